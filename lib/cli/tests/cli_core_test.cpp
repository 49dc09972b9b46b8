// The registry, the argument helpers and the key decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "cli_ansi.h"
#include "cli_main_commands.h"
#include "cli_registry.h"
#include "expect_crash.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include "core/thread.h"

#include <cstdio>

namespace {

void nop_command(PipeSide*, VexaString*, void*) {}

// Copies the text, so the result stays valid after the VexaString is changed or freed.
std::string str(const VexaString* s) {
    return vexa_string_get_cstr(s);
}

// One input sequence and the single key it must decode to.
struct AnsiCase {
    std::string bytes;
    // When true, a time-out is fed after the last byte, and that must finish the key.
    bool timeout;
    CliModKey modifiers;
    CliKey key;
};

TEST(CliAnsi, DecodesSequences) {
    const std::vector<AnsiCase> cases = {
        {"\x1b[A", false, CliModKeyNo, CliKeyUp},
        {"\x1b[B", false, CliModKeyNo, CliKeyDown},
        {"\x1b[H", false, CliModKeyNo, CliKeyHome},
        {"\x1b[F", false, CliModKeyNo, CliKeyEnd},
        {"\x1b[1;5D", false, CliModKeyCtrl, CliKeyLeft},
        {"\x1b[1;3C", false, CliModKeyAlt, CliKeyRight},
        {"\x1b[1;9A", false, CliModKeyMeta, CliKeyUp},
        {"\x1bx", false, CliModKeyAlt, static_cast<CliKey>('x')},
        {"\x1b\x1b", false, CliModKeyNo, CliKeyEsc},
        {"\x1b", true, CliModKeyNo, CliKeyEsc},
        {"\x1b[Z", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x1b[1x", false, CliModKeyNo, CliKeyUnrecognized},
        // The keypad's Home and End as tmux, screen and rxvt send them, whole (no "~" left over).
        {"\x1b[1~", false, CliModKeyNo, CliKeyHome},
        {"\x1b[4~", false, CliModKeyNo, CliKeyEnd},
        {"\x1b[7~", false, CliModKeyNo, CliKeyHome},
        {"\x1b[8~", false, CliModKeyNo, CliKeyEnd},
        {"\x1b[3~", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x1b[4x", false, CliModKeyNo, CliKeyUnrecognized},
        {"a", false, CliModKeyNo, static_cast<CliKey>('a')},
        {"\x83", false, CliModKeyNo, CliKeyUp},
        {"\r", false, CliModKeyNo, CliKeyCR},
    };
    for(const AnsiCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        CliAnsiParserResult result = {};
        for(size_t i = 0; i < c.bytes.size(); i++) {
            result = cli_ansi_parser_feed(parser, c.bytes[i]);
            // No byte before the last may complete a key. For "\x1b[1~" the parser has to stay
            // pending after ESC, "[" and "1"; finishing early would leave "~" to be read as typed
            // text.
            if(i + 1 < c.bytes.size()) EXPECT_FALSE(result.is_done);
        }
        // A lone ESC may be the Escape key or the start of a longer sequence, so only the time-out
        // can settle it as CliKeyEsc.
        if(c.timeout) result = cli_ansi_parser_feed_timeout(parser);
        EXPECT_TRUE(result.is_done);
        EXPECT_EQ(result.result.modifiers, c.modifiers);
        EXPECT_EQ(result.result.key, c.key);
        // The parser is back in its initial state.
        EXPECT_EQ(cli_ansi_parser_feed(parser, 'q').result.key, static_cast<CliKey>('q'));
        cli_ansi_parser_free(parser);
    }
}

// A time-out after ESC "[" drops the partial sequence without reporting a key, and a second one
// with nothing pending also reports none. The "A" that follows must then be a plain letter; had
// the prefix survived, it would complete ESC "[A" and decode as Up.
TEST(CliAnsi, TimeoutInsideASequenceGivesNothing) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    cli_ansi_parser_feed(parser, 0x1b);
    cli_ansi_parser_feed(parser, '[');
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
    EXPECT_EQ(cli_ansi_parser_feed(parser, 'A').result.key, static_cast<CliKey>('A'));
    cli_ansi_parser_free(parser);
}

// One argument line, the helper to run on it, and what must be taken and left over. On failure the
// word is expected empty and the rest is the whole input.
struct ArgsCase {
    const char* text;
    const char* how;  // "word", "quoted" or "int"
    bool ok;
    const char* word; // or the value for "int"
    const char* rest;
};

// The integer reader drops whatever is glued to the digits: "12abc 7" gives 12 and leaves "7". A
// number beyond int32_t, such as 99999999999, fails and leaves the text alone. An empty pair of
// quotes is a successful empty word, while an unclosed quote is a failure that consumes nothing.
TEST(CliArgs, TakeWords) {
    const std::vector<ArgsCase> cases = {
        {"12abc 7", "int", true, "12", "7"},
        {"abc", "int", false, "", "abc"},
        {"-5 x", "int", true, "-5", "x"},
        {"99999999999 x", "int", false, "", "99999999999 x"},
        {"", "int", false, "", ""},
        {"\"a b\" c", "quoted", true, "a b", "c"},
        {"\"a b", "quoted", false, "", "\"a b"},
        {"\"\" c", "quoted", true, "", "c"},
        {"plain  next ", "quoted", true, "plain", "next"},
        {"one   two three", "word", true, "one", "two three"},
        {"", "word", false, "", ""},
    };
    vexa_test_boot([&] {
        for(const ArgsCase& c : cases) {
            SCOPED_TRACE(c.text);
            VexaString* args = vexa_string_alloc_set_str(c.text);
            VexaString* word = vexa_string_alloc();
            std::string how = c.how;
            bool ok;
            std::string got;
            if(how == "int") {
                // A marker value: a failed read must leave the caller's variable as it was.
                int32_t value = 42;
                ok = args_read_int_and_trim(args, &value);
                got = ok ? std::to_string(value) : "";
                if(!ok) EXPECT_EQ(value, 42);
            } else {
                ok = how == "word" ? args_read_string_and_trim(args, word)
                                   : args_read_probably_quoted_string_and_trim(args, word);
                got = str(word);
            }
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(got, c.word);
            EXPECT_EQ(str(args), c.rest);
            vexa_string_free(word);
            vexa_string_free(args);
        }
    });
}

TEST(CliRegistryTest, AddReplaceDeleteAndGet) {
    vexa_test_boot([] {
        CliRegistry* registry = cli_registry_alloc();
        int first = 1;
        int second = 2;
        cli_registry_add_command(registry, "a_b", CliCommandFlagDefault, nop_command, &first);
        // Adding a name that exists replaces the entry whole: context, flags and stack depth all
        // come from the second call, and the count stays at one.
        cli_registry_add_command_ex(registry, "a_b", CliCommandFlagParallelSafe, nop_command, &second, 2048);
        VexaString* name = vexa_string_alloc_set_str("a_b");
        CliRegistryCommand command = {};
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.context, &second);
        EXPECT_EQ(command.stack_depth, 2048U);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(cli_registry_get_commands(registry)->size(), 1U);

        // Deletion normalizes the name it is given: the outer blanks and line end go and the inner
        // space matches the underscore, so this removes "a_b".
        cli_registry_delete_command(registry, " a b\r\n");
        EXPECT_FALSE(cli_registry_get_command(registry, name, &command));
        // Deleting a name that isn't registered must do nothing.
        cli_registry_delete_command(registry, "absent");

        cli_registry_add_command(registry, "x", CliCommandFlagDefault, nop_command, nullptr);
        vexa_string_set_str(name, "x");
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        // The depth given to a command added without an explicit stack size.
        EXPECT_EQ(command.stack_depth, 4096U);
        vexa_string_free(name);
        cli_registry_free(registry);
    });
}

TEST(CliRegistryDeathTest, RefusesBrokenContracts) {
    // Flags come in as int because OR-ing two enumerators yields an int in C++; the cast turns it
    // back.
    auto add = [](const char* name, int flags) {
        vexa_test_boot([&] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, name, static_cast<CliCommandFlag>(flags), nop_command, nullptr);
        });
    };
    // Unlike deletion, adding doesn't convert spaces: a name containing one stops the program.
    EXPECT_CRASH(add("a b", CliCommandFlagDefault), "vexa_check failed");
    // These two flags exclude each other.
    EXPECT_CRASH(add("ab", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio), "vexa_check failed");
}

} // namespace

namespace {

// Appends, since output may arrive in several pieces; the context must point to a live
// std::string.
void collect(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

} // namespace

// "uptime" counts whole days past the first one, on the manual clock started that far in; the
// hours, minutes and seconds wrap within the day.
TEST(CliUptime, PastADay) {
    struct Case {
        uint32_t seconds;
        const char* shown;
    };
    const Case cases[] = {
        {86399, "Uptime: 00d 23h 59m 59s"},
        {86400, "Uptime: 01d 00h 00m 00s"},
        {90061, "Uptime: 01d 01h 01m 01s"},
        {40 * 86400 + 3 * 3600 + 4 * 60 + 5, "Uptime: 40d 03h 04m 05s"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Each case boots with its own start tick in a child process. The string collected there
        // is out of the parent's reach, so the child prints it and the parent searches the
        // captured output.
        VexaTestChild child = vexa_test_child_run([&] {
            VexaTestBoot boot;
            boot.clock = sim::kernel::ClockMode::Manual;
            // Ticks are milliseconds here. The longest case, 3467045 s, gives 3467045000, which
            // still fits 32 unsigned bits; about 49.7 days is the limit.
            boot.start_tick = c.seconds * 1000u;
            vexa_test_boot(boot, [&] {
                std::string out;
                vexa_thread_set_stdout_callback(collect, &out);
                VexaString* args = vexa_string_alloc();
                cli_command_uptime(nullptr, args, nullptr);
                vexa_string_free(args);
                // Flush while the callback is still set, so that buffered text reaches the string;
                // then detach it before the string goes out of scope.
                vexa_thread_stdout_flush();
                vexa_thread_set_stdout_callback(nullptr, nullptr);
                std::printf("[%s]\n", out.c_str());
            });
        });
        // The brackets pin the whole output, so extra text or a trailing newline fails too. For
        // example, 90061 s is 86400 + 3600 + 60 + 1, shown as 01d 01h 01m 01s.
        EXPECT_NE(child.output.find(std::string("[") + c.shown + "]"), std::string::npos) << child.output;
    }
}
