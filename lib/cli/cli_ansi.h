/**
 * @file cli_ansi.h
 * Keys of an ANSI/VT100 terminal: the decoder that turns its bytes into key
 * combinations for the shell. A parser belongs to one shell thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Any other byte value stands for itself; bytes of 128 and more outside an escape
 *  sequence are taken unchanged as key codes. */
typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 0x01,
    CliKeyETX = 0x03,
    CliKeyEOT = 0x04,
    CliKeyBell = 0x07,
    CliKeyBackspace = 0x08,
    CliKeyTab = 0x09,
    CliKeyLF = 0x0A,
    CliKeyFF = 0x0C,
    CliKeyCR = 0x0D,
    CliKeyETB = 0x17,
    CliKeyEsc = 0x1B,
    CliKeyUS = 0x1F,
    CliKeySpace = 0x20,
    CliKeyDEL = 0x7F,
    CliKeySpecial = 0x80,
    CliKeyLeft,
    CliKeyRight,
    CliKeyUp,
    CliKeyDown,
    CliKeyHome,
    CliKeyEnd,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef struct CliAnsiParser CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);

/** One byte; a result not done needs more bytes. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);

/** No byte followed within the escape timeout: a lone Escape is a key. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

/** The final letter of a cursor sequence: A Up, B Down, C Right, D Left, F End, H Home. */
CliKey cli_ansi_key_from_mnemonic(char c);

/** The number of a keypad sequence ESC [ n ~: 1 or 7 Home, 4 or 8 End; others (Insert,
 *  Delete, Page Up and Down) are not keys of the shell. */
CliKey cli_ansi_key_from_number(char c);

#ifdef __cplusplus
}
#endif
