/*
 * Turns a terminal's bytes into key combinations with a state machine that takes one byte per
 * call. A byte either leads further into an escape sequence and gives a result that is not done,
 * or completes a key and puts the parser back in its initial state. A lone Escape looks like the
 * start of a sequence, so the caller has to report the silence after it through the timeout
 * function.
 */
#include "cli_ansi.h"

#include "core/check.h"

// A state stands for the bytes seen so far: Escape is ESC, EscapeBrace is ESC [, the One states
// follow ESC [ 1 and its semicolon, and EscapeBraceNumber is ESC [ with a digit from 2 to 9.
typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    CliAnsiParserStateEscapeBraceNumber = 6,
} CliAnsiParserState;

struct CliAnsiParser {
    CliAnsiParserState state;
    // Set by the modifier byte and read only by the state right after it.
    CliModKey modifiers;
    // The digit of ESC [ n ~, kept until the next byte shows whether the sequence is complete.
    char number;
};

namespace {

constexpr CliAnsiParserResult kNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliAnsiParserResult done(CliModKey modifiers, CliKey key) {
    return {true, {modifiers, key}};
}

} // namespace

extern "C" CliKey cli_ansi_key_from_mnemonic(char c) {
    switch(c) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
    }
}

extern "C" CliKey cli_ansi_key_from_number(char c) {
    switch(c) {
    case '1':
    case '7': return CliKeyHome;
    case '4':
    case '8': return CliKeyEnd;
    default: return CliKeyUnrecognized;
    }
}

extern "C" CliAnsiParser* cli_ansi_parser_alloc(void) {
    return new CliAnsiParser{CliAnsiParserStateInitial, CliModKeyNo, 0};
}

extern "C" void cli_ansi_parser_free(CliAnsiParser* parser) {
    vexa_check(parser);
    delete parser;
}

extern "C" CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    vexa_check(parser);
    const CliKey key = static_cast<CliKey>(static_cast<uint8_t>(c));
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(key == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kNotDone;
        }
        return done(CliModKeyNo, key);
    case CliAnsiParserStateEscape:
        // A second ESC gives one Escape key and ends the sequence, so the byte after it is read
        // afresh.
        if(key == CliKeyEsc) {
            parser->state = CliAnsiParserStateInitial;
            return done(CliModKeyNo, CliKeyEsc);
        }
        if(c == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kNotDone;
        }
        parser->state = CliAnsiParserStateInitial;
        // ESC before another byte is how terminals send Alt: ESC b gives Alt with 'b'.
        return done(CliModKeyAlt, key);
    case CliAnsiParserStateEscapeBrace:
        if(c == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kNotDone;
        }
        if(c >= '2' && c <= '9') {
            parser->number = c;
            parser->state = CliAnsiParserStateEscapeBraceNumber;
            return kNotDone;
        }
        parser->state = CliAnsiParserStateInitial;
        // An unknown letter still completes the sequence, as an unrecognized key, so it isn't
        // taken for typed text.
        return done(CliModKeyNo, cli_ansi_key_from_mnemonic(c));
    case CliAnsiParserStateEscapeBraceOne:
        if(c == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kNotDone;
        }
        parser->state = CliAnsiParserStateInitial;
        // ESC [ 1 ~ is Home as the VT220 keypad (and tmux, screen, rxvt) send it.
        return done(CliModKeyNo, c == '~' ? CliKeyHome : CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceNumber:
        parser->state = CliAnsiParserStateInitial;
        return done(CliModKeyNo, c == '~' ? cli_ansi_key_from_number(parser->number) : CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // xterm's modifier parameter is 1 + a bit set; bit 0 dropped gives ours.
        parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1U);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return kNotDone;
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        parser->state = CliAnsiParserStateInitial;
        // ESC [ 1 ; 5 C ends here as Ctrl and Right: '5' gave 5, which is 4 without bit 0.
        return done(parser->modifiers, cli_ansi_key_from_mnemonic(c));
    }
    vexa_crash(nullptr);
}

extern "C" CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    vexa_check(parser);
    // Has to be read before the reset below. A longer unfinished sequence, such as ESC [, is
    // dropped without a key.
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    return lone_escape ? done(CliModKeyNo, CliKeyEsc) : kNotDone;
}
