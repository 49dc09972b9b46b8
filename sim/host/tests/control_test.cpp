/*
 * Checks the control interface from the inside out: the parsers that handlers use on their words,
 * then whole command lines run in this process by control_execute, then the same commands sent
 * over a socket by several clients at once. Commands registered with control_register are found by
 * both ways in. A reply is the handler's text followed by "ok", or a single line starting with
 * "error", and control_send turns that ending into its true or false.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control.h"

namespace {

// A new folder for each call keeps the socket's name unused, so test runs side by side do not
// meet; without one the socket goes straight into /tmp.
std::string socket_path() {
    char dir[] = "/tmp/k47-control-XXXXXX";
    const char* d = ::mkdtemp(dir);
    return std::string(d ? d : "/tmp") + "/control.sock";
}

// The handlers' word parsers: each word either gives its value or the error text.
TEST(Control, WordsParseWholeOrNotAtAll) {
    // `value` counts only where `taken` is true; both bounds belong to the range, as "0" in 0 to 0
    // shows.
    struct Case {
        std::string word;
        long lo, hi;
        bool taken;
        long value;
    };
    const Case signed_cases[] = {
        {"12", 0, 100, true, 12},   {"-127", -127, 0, true, -127}, {"0", 0, 0, true, 0},
        {"101", 0, 100, false, 0},  {"-1", 0, 100, false, 0},      {"", 0, 100, false, 0},
        {"12x", 0, 100, false, 0},  {"x", 0, 100, false, 0},       {"99999999999999999999", 0, 100, false, 0},
    };
    for(const Case& c : signed_cases) {
        // No accepted word has the value -999, so finding it afterwards proves that a refused word
        // left the output alone.
        long v = -999;
        EXPECT_EQ(k47sim::control_integer(c.word, c.lo, c.hi, &v), c.taken) << c.word;
        EXPECT_EQ(v, c.taken ? c.value : -999) << c.word;
        if(c.taken) {
            EXPECT_EQ(k47sim::control_number(c.word, c.lo, c.hi), c.value);
        } else {
            try {
                k47sim::control_number(c.word, c.lo, c.hi);
                // Reached only if nothing was thrown. It records a failure without throwing, so
                // the catch below does not see it.
                ADD_FAILURE() << "took '" << c.word << "'";
            } catch(const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "not a number from " + std::to_string(c.lo) + " to " +
                                                     std::to_string(c.hi) + ": " + c.word);
            }
        }
    }

    struct UnsignedCase {
        std::string word;
        unsigned long hi;
        bool taken;
        unsigned long value;
    };
    // The prefix picks the base: "0xff" is 255 and "010" is octal 8. strtoul by itself would skip
    // the blank in " 5" and wrap "-1" to a huge value, and it gives the largest unsigned long on
    // overflow, which equals the limit in the last case, so a range test alone would take that
    // word.
    const UnsignedCase unsigned_cases[] = {
        {"255", 255, true, 255},  {"0xff", 255, true, 255},  {"010", 255, true, 8},
        {"256", 255, false, 0},   {"", 255, false, 0},       {"-1", 0xFFFFFFFFul, false, 0},
        {" 5", 255, false, 0},    {"5 ", 255, false, 0},     {"0x", 255, false, 0},
        {"99999999999999999999999", ~0ul, false, 0},
    };
    for(const UnsignedCase& c : unsigned_cases) {
        if(c.taken) {
            EXPECT_EQ(k47sim::control_unsigned(c.word, c.hi), c.value) << c.word;
            continue;
        }
        try {
            k47sim::control_unsigned(c.word, c.hi);
            ADD_FAILURE() << "took '" << c.word << "'";
        } catch(const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "not a number up to " + std::to_string(c.hi) + ": " + c.word);
        }
    }

    const std::vector<std::string> args = {"fault", "silence", "on", "off", "maybe"};
    EXPECT_TRUE(k47sim::control_on_off(args, 2));
    EXPECT_FALSE(k47sim::control_on_off(args, 3));
    EXPECT_TRUE(k47sim::control_on_off(args, 5));  // no word: on
    try {
        k47sim::control_on_off(args, 4);
        ADD_FAILURE() << "took 'maybe'";
    } catch(const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "on or off, not maybe");
    }
}

TEST(Control, RepliesTextThenOk) {
    k47sim::control_register("echo", "repeats its words", [](const std::vector<std::string>& args) {
        std::string out;
        // args[0] is the command's own name, so the words to repeat start at 1.
        for(size_t i = 1; i < args.size(); i++) out += (i > 1 ? " " : "") + args[i];
        return out;
    });
    // Runs of spaces and tabs part the words. Text without a final newline gets one before "ok",
    // empty text adds no blank line, and a line with no words gets no reply at all.
    EXPECT_EQ(k47sim::control_execute("echo a  b\tc"), "a b c\nok\n");
    EXPECT_EQ(k47sim::control_execute("echo"), "ok\n");
    EXPECT_EQ(k47sim::control_execute("   "), "");
}

// Each test that needs "fail" registers it itself, so it also passes when run alone; a second
// registration of the name must therefore be accepted.
void register_fail() {
    k47sim::control_register("fail", "always fails", [](const std::vector<std::string>&) -> std::string {
        // The newline in the message would split the reply into two lines; it has to come out as a
        // space.
        throw std::runtime_error("bad\nthing");
    });
}

TEST(Control, ErrorsAreOneLine) {
    register_fail();
    EXPECT_EQ(k47sim::control_execute("fail"), "error bad thing\n");
    EXPECT_EQ(k47sim::control_execute("nosuch x"), "error unknown command nosuch\n");
    // Lines are split at blanks, so a name with a space could never be matched as a first word.
    EXPECT_THROW(k47sim::control_register("two words", "", nullptr), std::invalid_argument);
}

TEST(Control, HelpListsCommands) {
    k47sim::control_register("listed", "shows up in help", [](const std::vector<std::string>&) { return ""; });
    const std::string help = k47sim::control_execute("help");
    EXPECT_NE(help.find("listed: shows up in help\n"), std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 3), "ok\n");
}

TEST(Control, SocketServesClientsSideBySide) {
    std::atomic<int> count{0};
    k47sim::control_register("count", "counts", [&](const std::vector<std::string>&) {
        return std::to_string(++count);
    });
    register_fail();
    const std::string path = socket_path();
    const int fd = k47sim::control_listen(path);
    ASSERT_GE(fd, 0);
    k47sim::control_serve(fd);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for(int i = 0; i < 4; i++)
        clients.emplace_back([&] {
            for(int j = 0; j < 25; j++) {
                std::string reply;
                // "ok\n" alone is 3 characters, so a longer reply means the count came with it, as
                // in "7\nok\n".
                if(k47sim::control_send(path, "count", &reply) && reply.size() > 3) good++;
            }
        });
    for(auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 100);
    // 4 clients times 25 requests: the handler ran exactly once for each, with none lost or
    // repeated.
    EXPECT_EQ(count.load(), 100);
    std::string reply;
    // The socket works here; false also stands for a command that answered with an error.
    EXPECT_FALSE(k47sim::control_send(path, "fail", &reply));
    EXPECT_EQ(reply, "error bad thing\n");
}

TEST(Control, SendFailsWithoutServer) {
    std::string reply;
    // The missing folder makes the connection fail, and the client's own error has the same "error
    // " start as a server's.
    EXPECT_FALSE(k47sim::control_send("/tmp/k47-no-such-dir/control.sock", "help", &reply, 100));
    EXPECT_EQ(reply.rfind("error cannot connect", 0), 0u);
}

}  // namespace
