// A shell over a pipe, typed into from the other side: prompt, help, errors,
// commands in their own threads, history, editing and completion, Ctrl+C,
// exit and a broken pipe, and random byte streams.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <string>

#include "cli.h"
#include "cli_main_commands.h"
#include "cli_shell.h"
#include "core/log.h"
#include "cli_test_support.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "vexa_test_boot.h"

namespace {

std::atomic<int> g_loops{0};
std::string g_thread_name;

// Test code is host code: its printf is the host's, so commands write through the thread's stdout.
void out(const std::string& text) {
    vexa_thread_stdout_write(text.data(), text.size());
    vexa_thread_stdout_flush();
}

void motd(void*) {
    out("MOTD\r\n");
}

void command_show(PipeSide*, VexaString* args, void*) {
    g_thread_name = vexa_thread_get_name(vexa_thread_get_current_id());
    out(std::string("[") + vexa_string_get_cstr(args) + "]\r\n");
}

void command_spin(PipeSide* pipe, VexaString*, void*) {
    out("spinning\r\n");
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        g_loops++;
        vexa_delay_ms(5);
    }
    out("stopped\r\n");
}

VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

// A shell over a fresh pipe, with "show", "spin", "alpha" and "alpine" in the main registry.
struct Session {
    CliRegistry* registry;
    PipeSideBundle pipe;
    CliShell* shell;
    CliTestTerminal terminal;

    explicit Session(bool system_commands = false)
        : registry(cli_registry_alloc()), pipe(pipe_alloc(1024, 1)), shell(nullptr), terminal(pipe.alices_side) {
        if(system_commands) {
            cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
            cli_registry_add_command(registry, "log", CliCommandFlagDefault, cli_command_log, nullptr);
            cli_registry_add_command(registry, "top", CliCommandFlagDefault, cli_command_top, nullptr);
            cli_registry_add_command(registry, "free", CliCommandFlagDefault, cli_command_free, nullptr);
            cli_registry_add_command(registry, "uptime", CliCommandFlagDefault, cli_command_uptime, nullptr);
        }
        cli_registry_add_command(registry, "show", CliCommandFlagDefault, command_show, nullptr);
        cli_registry_add_command(registry, "spin", CliCommandFlagDefault, command_spin, nullptr);
        cli_registry_add_command(registry, "alpha", CliCommandFlagDefault, command_show, nullptr);
        cli_registry_add_command(registry, "alpine", CliCommandFlagDefault, command_show, nullptr);
        shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        EXPECT_TRUE(terminal.wait_for(">: "));
        EXPECT_EQ(terminal.take(), "MOTD\r\n\r\n>: ");
    }
    // Types a line and returns what came back up to the next prompt.
    std::string run(const std::string& line) {
        terminal.type(line + "\r");
        EXPECT_TRUE(terminal.wait_for("\r\n>: "));
        return terminal.take();
    }
    void end() {
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};

TEST(CliShell, GoldenTranscripts) {
    struct Case {
        std::string typed;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"", "\r\n>: "},
        {"   ", "   \r\n>: "},
        {"nope", "nope\r\n\x1b[31mcould not find command `nope`, try `help`\x1b[0m\r\n>: "},
        {"show  a b", "show  a b\r\n[ a b]\r\n\r\n>: "},
        {"show", "show\r\n[]\r\n\r\n>: "},
        {"  show x ", "  show x \r\n[x]\r\n\r\n>: "},
    };
    vexa_test_boot(real_clock(), [&] {
        Session s;
        for(const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            EXPECT_EQ(s.run(c.typed), c.answer);
        }
        EXPECT_EQ(g_thread_name, "show");  // a thread named after the command
        s.end();
    });
}

TEST(CliShell, HelpListsBothRegistriesThreePerLine) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        std::string out = s.run("help");
        // Seven names: the four of the main registry, then help, ? and exit.
        const std::string head = "help\r\nAvailable commands:\r\n\x1b[32m";
        ASSERT_EQ(out.substr(0, head.size()), head);
        const std::string tail = "\x1b[0m\r\nFind out more: docs/command-line.md\r\n>: ";
        ASSERT_GE(out.size(), head.size() + tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        std::string body = out.substr(head.size(), out.size() - head.size() - tail.size());
        // Rows of three 30-column names, each row ended by "\r\n".
        ASSERT_EQ(body.size(), 7 * 30 + 2 * 2);
        EXPECT_EQ(body.substr(90, 2), "\r\n");
        EXPECT_EQ(body.substr(182, 2), "\r\n");
        for(const char* name : {"show", "spin", "alpha", "alpine", "help", "?", "exit"}) {
            EXPECT_NE(body.find(std::string(name) + " "), std::string::npos) << name;
        }
        s.end();
    });
}

TEST(CliShell, HistoryKeepsNineAndMovesRepeatsToTheFront) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        s.run("show a");
        s.run("show b");
        s.run("show a");
        s.terminal.type("\x1b[A");  // Up: the most recent, "show a"
        ASSERT_TRUE(s.terminal.wait_for("\x1b[1G>: show a\x1b[0K"));
        s.terminal.type("\x1b[A");  // then "show b"; a third Up goes no further
        ASSERT_TRUE(s.terminal.wait_for("\x1b[1G>: show b\x1b[0K"));
        s.terminal.type("\x1b[A\x1b[B");
        ASSERT_TRUE(s.terminal.wait_for("\x1b[1G>: show a\x1b[0K"));
        s.terminal.type("\x1b[B\x1b[B");  // back to the empty editing line, then nothing
        ASSERT_TRUE(s.terminal.wait_for("\x1b[1G>: \x1b[0K"));
        s.terminal.type("\x03");
        ASSERT_TRUE(s.terminal.wait_for("^C\r\n>: "));
        s.terminal.take();
        for(int i = 0; i < 11; i++) s.run("show " + std::to_string(i));
        for(int i = 0; i < 12; i++) s.terminal.type("\x1b[A");
        s.terminal.type("\r");
        // The ninth most recent is the oldest left: "show 2".
        ASSERT_TRUE(s.terminal.wait_for("[2]\r\n"));
        s.end();
    });
}

TEST(CliShell, EditingKeys) {
    struct Case {
        std::string typed;
        std::string echoed;  // what the terminal shows for the keys after the prompt
        std::string ran;     // the arguments "show" then got
    };
    const std::vector<Case> cases = {
        {"show ac\x1b[Db", "show ac\x1b[1D\x1b[4hb\x1b[4l", "abc"},
        {"\x7fshow x", "\x07show x", "x"},
        {"show xy\x08", "show xy\x1b[1D\x1b[0K", "x"},
        {"show ab\x1b[D\x7f", "show ab\x1b[1D\x1b[1Db\x1b[0K\x1b[1D", "b"},
        {"show a\x1b[H\x1b[F!", "show a\x1b[4G\x1b[10G!", "a!"},
        {"show a\x1b[1~\x1b[4~!", "show a\x1b[4G\x1b[10G!", "a!"},
        {"show /ext\x17\x17\x17 z", "show /ext\x1b[10G\x1b[0K\x1b[10G\x1b[9G\x1b[0K\x1b[9G\x1b[8G\x1b[0K\x1b[8G z", "z"},
        {"show one two\x1b[1;5D\x1b[1;5D\x1b[1;5C_", "show one two\x1b[13G\x1b[12G\x1b[13G\x1b[4h_\x1b[4l", "one _two"},
    };
    vexa_test_boot(real_clock(), [&] {
        Session s;
        for(const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            std::string out = s.run(c.typed);
            std::string expected = c.echoed + "\r\n[" + c.ran + "]\r\n\r\n>: ";
            EXPECT_EQ(out, expected);
        }
        s.terminal.type("ab\x0c");
        ASSERT_TRUE(s.terminal.wait_for("\x1b[2J\x1b[3J\x1b[1;1H>: ab\x1b[6G"));
        s.end();
    });
}

TEST(CliShell, Completion) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        // One match: applied at once.
        s.terminal.type("  he\t");
        ASSERT_TRUE(s.terminal.wait_for("\x1b[4G  help\x1b[0K"));
        s.terminal.type("\x03");
        ASSERT_TRUE(s.terminal.wait_for("^C\r\n>: "));
        s.terminal.take();
        // An argument is never completed.
        s.terminal.type("show \t");
        ASSERT_TRUE(s.terminal.wait_for("show \n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[9G"));
        s.terminal.type("x");  // closes the list and is then inserted
        ASSERT_TRUE(s.terminal.wait_for("\x1b[9G\x1b[0J\x1b[9Gx"));
        s.terminal.type("\x03");
        ASSERT_TRUE(s.terminal.wait_for("^C\r\n>: "));
        s.terminal.take();
        // Two matches: the line grows to their common beginning ("alp"), then the list; Tab
        // moves on, Enter takes it.
        s.terminal.type("al\t");
        ASSERT_TRUE(s.terminal.wait_for("\x1b[4Galp\x1b[0K"));
        ASSERT_TRUE(s.terminal.wait_for("\x1b[0J\x1b[1A\x1b[7G"));
        std::string list = s.terminal.take();
        EXPECT_NE(list.find("\n\r\x1b[7m"), std::string::npos);
        bool alpha_first = list.find("\x1b[7malpha ") != std::string::npos;
        s.terminal.type("\t\r");
        ASSERT_TRUE(s.terminal.wait_for("\x1b[0J"));
        s.terminal.take();
        s.terminal.type("\r");
        ASSERT_TRUE(s.terminal.wait_for("[]\r\n"));
        EXPECT_EQ(g_thread_name, alpha_first ? "alpine" : "alpha");
        s.end();
    });
}

TEST(CliShell, CtrlCStopsARunningCommand) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        s.terminal.type("spin\r");
        ASSERT_TRUE(s.terminal.wait_for("spinning\r\n"));
        s.terminal.type("\x03");
        ASSERT_TRUE(s.terminal.wait_for("stopped\r\n\r\n>: "));
        EXPECT_GT(g_loops.load(), 0);
        s.terminal.take();
        EXPECT_EQ(s.run("show z").find("[z]"), 8U);  // the shell reads again
        s.end();
    });
}

TEST(CliShell, BrokenPipeMidCommandEndsTheShellAfterTheCommand) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        s.terminal.type("spin\r");
        ASSERT_TRUE(s.terminal.wait_for("spinning\r\n"));
        pipe_free(s.pipe.alices_side);
        cli_shell_join(s.shell);  // the command saw the broken pipe and returned
        cli_shell_free(s.shell);
        cli_registry_free(s.registry);
    });
}

TEST(CliShell, ExitAndCtrlDEndTheShell) {
    vexa_test_boot(real_clock(), [] {
        for(const std::string typed : {"exit\r", "\x04"}) {
            SCOPED_TRACE(typed);
            Session s;
            s.terminal.type(typed);
            cli_shell_join(s.shell);  // ends by itself, the pipe still open
            EXPECT_EQ(pipe_state(s.pipe.alices_side), PipeStateBroken);
            EXPECT_TRUE(s.terminal.wait_for(typed == "exit\r" ? "exit\r\n" : "^D"));
            EXPECT_EQ(s.terminal.seen().find(">: "), std::string::npos);  // no prompt after it
            pipe_free(s.pipe.alices_side);
            cli_shell_free(s.shell);
            cli_registry_free(s.registry);
        }
    });
}

TEST(CliShell, SystemCommands) {
    vexa_test_boot(real_clock(), [] {
        Session s(true);
        EXPECT_EQ(s.run("echo  a b"), "echo  a b\r\n a b\r\n\r\n>: ");
        EXPECT_TRUE(std::regex_match(s.run("uptime"), std::regex("uptime\r\nUptime: 00d 00h 00m 0[0-9]s\r\n>: ")));
        EXPECT_TRUE(std::regex_match(s.run("free"), std::regex("free\r\nFree heap size: [0-9]+\r\nTotal heap size: [0-9]+\r\n"
                                                              "Minimum heap size: [0-9]+\r\nMaximum heap block: [0-9]+\r\n"
                                                              "Pool free: 0\r\nMaximum pool block: 0\r\n\r\n>: ")));
        EXPECT_EQ(s.run("log nonsense"),
                  "log nonsense\r\n"
                  "<log> — start logging using the current level from the system settings\r\n"
                  "<log error> — only critical errors and other important messages\r\n"
                  "<log warn> — non-critical errors and warnings including <log error>\r\n"
                  "<log info> — non-critical information including <log warn>\r\n"
                  "<log default> — the default system log level (equivalent to <log info>)\r\n"
                  "<log debug> — debug information including <log info> (may impact system performance)\r\n"
                  "<log trace> — system traces including <log debug> (may impact system performance)\r\n"
                  "\r\n>: ");
        // Debug lines reach the terminal until Ctrl+C; the level is restored then.
        s.terminal.type("log debug\r");
        ASSERT_TRUE(s.terminal.wait_for("Current log level: debug\r\nUse <log ?> to list available log levels\r\n"
                                        "Press CTRL+C to stop...\r\n"));
        VEXA_LOG_D("Probe", "seen %d", 47);
        ASSERT_TRUE(s.terminal.wait_for("[D][Probe] \x1b[0mseen 47\r\n"));
        s.terminal.type("\x03");
        ASSERT_TRUE(s.terminal.wait_for("\r\n>: "));
        EXPECT_EQ(vexa_log_get_level(), VexaLogLevelInfo);
        s.terminal.take();
        // One table, the cursor left where it was.
        std::string top = s.run("top 0");
        EXPECT_EQ(top.find("top 0\r\nThreads: "), 0U) << top;
        EXPECT_EQ(top.find("\x1b[1;1H"), std::string::npos);
        EXPECT_NE(top.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\x1b[0K\r\n"),
                  std::string::npos) << top;
        EXPECT_NE(top.find(" CliShell "), std::string::npos);
        EXPECT_NE(top.find("\x1b[0J\r\n>: "), std::string::npos);
        s.end();
    });
}

// Random byte streams through the key decoder and the line editor: the shell
// survives them and still runs a command afterwards.
TEST(CliShell, RandomByteStreams) {
    vexa_test_boot(real_clock(), [] {
        Session s;
        std::mt19937 random(47);
        const std::string alphabet = std::string("\x1b[1;5ABCDFHZ\x7f\x08\x17\x0c\x03\t\r ae/~", 25) + "\x81\x82\x83\x84\x85\x86";
        for(int round = 0; round < 200; round++) {
            std::string bytes;
            size_t length = 1 + random() % 40;
            for(size_t i = 0; i < length; i++) {
                if(random() % 4 == 0) {
                    bytes.push_back(static_cast<char>(random() % 256));
                } else {
                    bytes.push_back(alphabet[random() % alphabet.size()]);
                }
            }
            // Keys that end the shell or run a command that waits for input stay out.
            for(char& c : bytes) {
                if(c == 0x04) c = 'x';
            }
            size_t at;
            while((at = bytes.find("exit")) != std::string::npos) bytes[at] = 'E';
            while((at = bytes.find("spin")) != std::string::npos) bytes[at] = 'S';
            s.terminal.type(bytes);
            s.terminal.discard();
        }
        s.terminal.type("\x03show end\r");
        ASSERT_TRUE(s.terminal.wait_for("[end]\r\n", 30));
        s.end();
    });
}

} // namespace
