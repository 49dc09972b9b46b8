// The command line on TCP port 23 against real clients in the harness's LAN
// namespace (a Python socket peer, telnet and nc under expect): banner, shell,
// disconnects, back-pressure both ways, many sessions, and the access gate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli_main_commands.h"
#include "cli_socket.h"
#include "cli_test_support.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "lwip/opt.h"
#include "lwip/tcp.h"
#include "lwip_test_support.h"
#include "net_harness.h"
#include "network.h"
#include "toolbox/api_access.h"
#include "version/version.h"
#include "vexa_test_boot.h"

namespace {

using k47net::Role;

constexpr const char* kDevice = "192.168.47.20";

void out(const std::string& text) {
    vexa_thread_stdout_write(text.data(), text.size());
    vexa_thread_stdout_flush();
}

// Prints numbered lines: more than the TCP send buffer holds.
void command_flood(PipeSide*, VexaString* args, void*) {
    int count = atoi(vexa_string_get_cstr(args));
    char line[32];
    for(int i = 0; i < count; i++) {
        snprintf(line, sizeof(line), "line %06d\r\n", i);
        vexa_thread_stdout_write(line, strlen(line));
    }
    vexa_thread_stdout_flush();
}

// Reads nothing for a while, so what the peer types meanwhile piles up.
void command_sleep(PipeSide*, VexaString*, void*) {
    vexa_delay_ms(1500);
    out("awake\r\n");
}

std::string peer_script() {
    return std::string(CLI_TEST_SOURCE_DIR) + "/cli_peer.py";
}

VexaTestBoot real_clock() {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    return boot;
}

// The device on the harness's LAN with the command line listening.
struct Device {
    k47net::Harness harness;
    TestWire wire;
    bool wired = false;
    CliRegistry* registry = nullptr;

    // The interface goes before the harness takes its TAP away.
    ~Device() {
        if(wired) test_wire_stop(&wire);
    }

    // `before_cli` runs once the stack is up, before the command line sets up its listener.
    void start(const std::function<void()>& before_cli = {}) {
        ASSERT_TRUE(harness.ok()) << "the network harness needs the rights for namespaces";
        network_on_system_start();
        test_wire_add(&wire, harness.open_tap(Role::Lan), kDevice, "255.255.255.0", true);
        wired = true;
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
        cli_registry_add_command(registry, "uptime", CliCommandFlagDefault, cli_command_uptime, nullptr);
        cli_registry_add_command(registry, "flood", CliCommandFlagDefault, command_flood, nullptr);
        cli_registry_add_command(registry, "sleep", CliCommandFlagDefault, command_sleep, nullptr);
        vexa_record_create(RECORD_CLI, registry);
        if(before_cli) before_cli();
        cli_socket_on_system_start();
    }

    // Runs the peer script from `role`'s namespace; its verdict line.
    std::string peer(const std::vector<std::string>& steps, Role role = Role::Lan, const char* host = kDevice) {
        // The steps go through a file: they hold every byte a shell would take apart.
        const std::string listing = "/tmp/" + harness.prefix() + "-steps.txt";
        FILE* file = fopen(listing.c_str(), "w");
        for(const std::string& step : steps) fprintf(file, "%s\n", step.c_str());
        fclose(file);
        std::string output = harness.output_in(role, "python3 " + peer_script() + " " + host + " 23 @" + listing + " 2>&1");
        remove(listing.c_str());
        return output;
    }
};

void set_access(const std::string& json) {
    std::vector<uint8_t>& file = cli_test_files()[API_ACCESS_SETTINGS_PATH];
    file.assign(json.begin(), json.end());
}

std::string banner_tail() {
    const Version* v = version_get();
    char line[256];
    snprintf(line, sizeof(line), "Firmware version: %s %s (%s%s built on %s)\r\n\r\n>: ", version_get_gitbranch(v),
             version_get_version(v), version_get_githash(v), version_get_dirty_flag(v) ? "-dirty" : "",
             version_get_builddate(v));
    return line;
}

// Escapes a byte text for a peer step.
std::string esc(const std::string& text) {
    std::string escaped;
    char hex[5];
    for(unsigned char c : text) {
        if(c == '\\' || c < 0x20 || c >= 0x7F) {
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            escaped += hex;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

const std::string kBanner =
    "\x1b[38;2;255;130;0m+-----------------------------------+\r\n"
    "\x1b[38;2;255;130;0m|  \x1b[91m _____  ____  _   _____ \x1b[38;2;255;130;0m         |\r\n"
    "\x1b[38;2;255;130;0m|  \x1b[91m|__  / / __ \\| | |_   _|\x1b[38;2;255;130;0m  \x1b[92m> CLI\x1b[38;2;255;130;0m  |\r\n"
    "\x1b[38;2;255;130;0m|  \x1b[91m  / / | |  | | |   | |  \x1b[38;2;255;130;0m         |\r\n"
    "\x1b[38;2;255;130;0m|  \x1b[91m / /__| |__| | |___| |  \x1b[38;2;255;130;0m         |\r\n"
    "\x1b[38;2;255;130;0m|  \x1b[91m/_____|\\____/|_____|_|  \x1b[38;2;255;130;0m         |\r\n"
    "\x1b[38;2;255;130;0m+-----------------------------------+\r\n"
    "\r\n"
    "\x1b[97mWelcome to ZOLT Bar \x1b[93mU5\x1b[97m Command Line Interface!\r\n"
    "Read the manual: docs/command-line.md\r\n"
    "Run `help` or `?` to list available commands\r\n\r\n\x1b[0m";

TEST(CliSocket, SessionOverTcp) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        std::string result = device.peer({
            "expect:" + esc(kBanner + banner_tail()),
            "send:echo  a b\\r",
            "expect:echo  a b\\r\\n a b\\r\\n\\r\\n>: ",
            "send:\\x1b[A",
            "expect:\\x1b[1G>: echo  a b\\x1b[0K",
            "send:\\x03ec\\t",
            "expect:^C\\r\\n>: ec\\x1b[4Gecho\\x1b[0K",
            // What a telnet client sends in character mode: negotiation, then CR NUL.
            "send:\\xff\\xfd\\x03\\xff\\xfd\\x01\\xff\\xfa\\x18\\x01\\xff\\xf0\\x03echo \\xff\\xfft\\r\\x00",
            "expect:^C\\r\\n>: echo t\\r\\nt\\r\\n",
            "send:exit\\r",
            "expect:\\r\\n>: exit\\r\\n",
            "closed",
        });
        EXPECT_EQ(result, "OK\n");
    });
}

bool wait_logged(const std::string& text, uint32_t bound_ms = 20000) {
    const uint32_t start = vexa_get_tick();
    while(vexa_test_log_text().find(text) == std::string::npos) {
        if(vexa_get_tick() - start > bound_ms) return false;
        vexa_delay_ms(10);
    }
    return true;
}

TEST(CliSocket, AListenerThatCannotBeSetUpIsLoggedAndTriedAgain) {
    vexa_test_boot(real_clock(), [] {
        vexa_test_log_capture();
        Device device;
        // Port 23 is taken when the command line starts: its listener cannot be set up.
        struct tcp_pcb* taken = nullptr;
        device.start([&] {
            lwip_test_on_tcpip([&] {
                taken = tcp_new();
                ASSERT_EQ(tcp_bind(taken, IP_ADDR_ANY, 23), ERR_OK);
                taken = tcp_listen(taken);
                ASSERT_NE(taken, nullptr);
            });
        });
        ASSERT_TRUE(wait_logged("Listener on port 23 not set up (tcp_")) << vexa_test_log_text();
        EXPECT_EQ(vexa_test_log_text().find("[CliSocketServer] \x1b[0mStarted"), std::string::npos);
        // The port is freed: the next try takes it and sessions are served.
        lwip_test_on_tcpip([&] { tcp_close(taken); });
        ASSERT_TRUE(wait_logged("[CliSocketServer] \x1b[0mStarted after ")) << vexa_test_log_text();
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        EXPECT_EQ(device.peer({"expect:>: ", "send:echo x\\r", "expect:\\r\\nx\\r\\n", "send:exit\\r", "closed"}), "OK\n");
    });
}

TEST(CliSocket, BackPressureBothWays) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        // A long paste while the command reads nothing: all of it, in order, afterwards.
        std::string pasted(3000, 'x');
        for(size_t i = 0; i < pasted.size(); i += 7) pasted[i] = static_cast<char>('a' + (i / 7) % 26);
        EXPECT_EQ(device.peer({"expect:>: ", "send:sleep\\r", "send:echo " + pasted + "\\r", "expect:awake\\r\\n",
                               "expect:\\r\\n" + pasted + "\\r\\n", "send:flood 20000\\r", "flood:20000",
                               "send:exit\\r", "closed"}),
                  "OK\n");
    });
}

TEST(CliSocket, DisconnectMidCommandAndManySessions) {
    vexa_test_boot(real_clock(), [] {
        vexa_test_log_capture();
        vexa_log_set_level(VexaLogLevelDebug);
        Device device;
        device.start();
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        EXPECT_EQ(device.peer({"expect:>: ", "send:sleep\\r", "sleep:0.2", "close"}), "OK\n");
        // The shell ends once the command has returned, and the client with it.
        const uint32_t start = vexa_get_tick();
        while(vexa_test_log_text().find("[CliShell] \x1b[0mStopped") == std::string::npos &&
              vexa_get_tick() - start < 20000) {
            vexa_delay_ms(10);
        }
        EXPECT_NE(vexa_test_log_text().find("Stopped for"), std::string::npos);
        EXPECT_NE(vexa_test_log_text().find("[CliShell] \x1b[0mStopped"), std::string::npos);
        vexa_log_set_level(VexaLogLevelInfo);
        // As many at once as the stack has TCP connections for (16, the listener holding
        // one of them), and one more on top.
        const std::string many = std::to_string(MEMP_NUM_TCP_PCB - 1);
        EXPECT_EQ(device.harness.output_in(Role::Lan, "python3 " + peer_script() + " " + kDevice + " 23 --many " + many),
                  "OK\n");
    });
}

TEST(CliSocket, RealTelnetAndNetcatClients) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        const std::string script = std::string(CLI_TEST_SOURCE_DIR) + "/cli_clients.exp";
        int status = -1;
        std::string output = device.harness.output_in(Role::Lan, "expect " + script + " " + kDevice + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("CLIENTS OK"), std::string::npos) << output;
    });
}

// Each wrong key costs a second of device time before the next try is read; keys typed
// ahead wait for it and are still taken in order.
TEST(CliSocket, WrongKeysCostASecondEach) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        set_access("{\"access_mode\":2,\"access_key\":\"s3cret\"}");
        struct Burst {
            const char* typed;
            const char* outcome;
            uint32_t at_least_ms;
        };
        for(const Burst& burst : {Burst{"a\\r\\nb\\r\\nc\\r\\nd\\r\\n", "expect:Access denied\\r\\n", 3000},
                                  Burst{"a\\r\\nb\\r\\ns3cret\\r\\n", "expect:Welcome to ZOLT Bar", 2000}}) {
            SCOPED_TRACE(burst.typed);
            const uint32_t start = vexa_get_tick();
            const std::string result =
                device.peer({"expect:Access key: ", std::string("send:") + burst.typed, burst.outcome, "close"});
            EXPECT_EQ(result, "OK\n");
            EXPECT_GE(vexa_get_tick() - start, burst.at_least_ms);
        }
    });
}

// Peers that send far more than anyone reads: eight denied ones side by side, a burst at
// the key prompt and a 100 KiB line in a shell. The stack's heap holds, and the command
// line still serves a session afterwards.
TEST(CliSocket, FloodsLeaveTheCommandLineServing) {
    vexa_test_boot(real_clock(), [] {
        vexa_test_log_capture();
        Device device;
        device.start();
        cli_test_files().erase(API_ACCESS_SETTINGS_PATH);
        const std::string flood = "python3 " + peer_script() + " " + kDevice + " 23 --flood 8 262144";
        EXPECT_EQ(device.harness.output_in(Role::Lan, flood).rfind("OK", 0), 0u);
        set_access("{\"access_mode\":2,\"access_key\":\"s3cret\"}");
        EXPECT_EQ(device.peer({"expect:Access key: ", "repeat:102400:k", "send:\\r\\n", "sleep:0.5", "close"}), "OK\n");
        set_access("{\"access_mode\":1,\"access_key\":\"abcd\"}");
        const std::string line = device.peer({"expect:>: ", "repeat:102400:x", "send:\\r", "sleep:0.5", "close"});
        EXPECT_EQ(line, "OK\n") << line.substr(0, 400);
        EXPECT_EQ(device.peer({"expect:>: ", "send:echo still here\\r", "expect:\\r\\nstill here\\r\\n", "send:exit\\r",
                               "closed"}),
                  "OK\n");
        EXPECT_EQ(vexa_test_log_text().find("out of memory"), std::string::npos);
    });
}

// Connections that come and go leave the heap where it was: the shells and gates of a few
// hundred short connections, let in or denied, are all given back.
TEST(CliSocket, ConnectionChurnGivesTheHeapBack) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        const std::string churn = "python3 " + peer_script() + " " + kDevice + " 23 --churn ";
        struct Round {
            const char* name;
            const char* settings;
        };
        for(const Round& round : {Round{"let in", "{\"access_mode\":1,\"access_key\":\"abcd\"}"},
                                  Round{"denied", "{\"access_mode\":0}"}}) {
            SCOPED_TRACE(round.name);
            set_access(round.settings);
            // The first ones set up what lives on (the stack's listener state, the log).
            ASSERT_EQ(device.harness.output_in(Role::Lan, churn + "20"), "OK\n");
            const auto settled = [](size_t level) {
                for(int waited = 0; waited < 20000; waited += 20) {
                    if(memmgr_get_free_heap() + 2048 >= level) return true;
                    vexa_delay_ms(20);
                }
                return false;
            };
            vexa_delay_ms(500);
            const size_t level = memmgr_get_free_heap();
            ASSERT_EQ(device.harness.output_in(Role::Lan, churn + "300"), "OK\n");
            EXPECT_TRUE(settled(level)) << "free " << memmgr_get_free_heap() << " of " << level << " before";
        }
    });
}

// The key prompt is bounded in number and in time (its time-out cut to 2 s here): one peer at
// the prompt more than the bound closes the one that has waited longest ("Access denied");
// the others are closed once their time is over ("Timed out"), none of them sooner.
// The device's loopback gets its session meanwhile.
TEST(CliSocket, KeyPromptsAreBoundedInNumberAndTime) {
    vexa_test_boot(real_clock(), [] {
        Device device;
        device.start();
        set_access("{\"access_mode\":2,\"access_key\":\"s3cret\"}");
        cli_socket_set_key_prompt_timeout(2000);
        const std::string dir = "/tmp/" + device.harness.prefix() + "-prompts";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/hold.py") << R"(
import pathlib, socket, sys, time
def read_until(sock, what):
    got = b""
    while what is None or what not in got:
        try:
            chunk = sock.recv(4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got
socks = []
for i in range(int(sys.argv[3]) + 1):
    s = socket.create_connection((sys.argv[1], 23), timeout=30)
    assert read_until(s, b"Access key: ").endswith(b"Access key: ")
    socks.append((s, time.monotonic()))
print("first", repr(read_until(socks[0][0], None)))
pathlib.Path(sys.argv[2]).touch()
for s, at in socks[1:]:
    got = read_until(s, None)
    print(repr(got), time.monotonic() - at >= 1.95)
)";
        std::string held;
        std::thread holder([&] {
            held = device.harness.output_in(Role::Lan, "timeout 60 python3 " + dir + "/hold.py " + kDevice + " " + dir +
                                                         "/evicted " + std::to_string(CLI_SOCKET_KEY_PROMPTS_MAX) + " 2>&1");
        });
        for(int i = 0; i < 3000 && !std::filesystem::exists(dir + "/evicted"); i++) vexa_delay_ms(10);
        EXPECT_EQ(device.peer({"expect:>: ", "send:echo here\\r", "expect:\\r\\nhere\\r\\n", "send:exit\\r", "closed"},
                              Role::Device, "127.0.0.1"),
                  "OK\n");
        holder.join();
        std::string expected = "first b'\\r\\nAccess denied\\r\\n'\n";
        for(unsigned i = 0; i < CLI_SOCKET_KEY_PROMPTS_MAX; i++) expected += "b'\\r\\nTimed out\\r\\nAccess denied\\r\\n' True\n";
        EXPECT_EQ(held, expected);
        cli_socket_set_key_prompt_timeout(CLI_SOCKET_KEY_PROMPT_TIMEOUT_MS);
        std::filesystem::remove_all(dir);
    });
}

struct GateCase {
    const char* name;
    Role role;
    const char* host;
    std::string settings;
    std::vector<std::string> typed;  // keys typed at the prompt
    bool let_in;
};

TEST(CliSocket, AccessGate) {
    const std::vector<GateCase> cases = {
        {"loopback, disabled", Role::Device, "127.0.0.1", "{\"access_mode\":0}", {}, true},
        {"lan, disabled", Role::Lan, kDevice, "{\"access_mode\":0,\"access_key\":\"abcd\"}", {}, false},
        {"lan, no file", Role::Lan, kDevice, "", {}, false},
        {"lan, enabled", Role::Lan, kDevice, "{\"access_mode\":1,\"access_key\":\"abcd\"}", {}, true},
        {"lan, enabled, short key", Role::Lan, kDevice, "{\"access_mode\":1,\"access_key\":\"abc\"}", {}, false},
        {"lan, key, right", Role::Lan, kDevice, "{\"access_mode\":2,\"access_key\":\"s3cret\"}", {"s3cret"}, true},
        {"lan, key, wrong twice then right", Role::Lan, kDevice, "{\"access_mode\":2,\"access_key\":\"s3cret\"}",
         {"s3cre", "s3crett", "s3cret"}, true},
        {"lan, key, wrong three times", Role::Lan, kDevice, "{\"access_mode\":2,\"access_key\":\"s3cret\"}",
         {"S3cret", "", "s3cret-and-more"}, false},
        {"lan, key, unknown mode", Role::Lan, kDevice, "{\"access_mode\":7,\"access_key\":\"s3cret\"}", {}, false},
    };
    vexa_test_boot(real_clock(), [&] {
        vexa_test_log_capture();
        Device device;
        device.start();
        for(const GateCase& c : cases) {
            SCOPED_TRACE(c.name);
            if(c.settings.empty()) {
                cli_test_files().erase(API_ACCESS_SETTINGS_PATH);
            } else {
                set_access(c.settings);
            }
            std::vector<std::string> steps;
            for(size_t i = 0; i < c.typed.size(); i++) {
                steps.push_back(i == 0 ? "expect:Access key: " : "expect:\\r\\nWrong key\\r\\nAccess key: ");
                steps.push_back("send:" + c.typed[i] + "\\r\\n");
            }
            if(c.let_in) {
                steps.push_back("expect:Welcome to ZOLT Bar");
                steps.push_back("expect:>: ");
                steps.push_back("send:exit\\r");
            } else {
                steps.push_back("expect:Access denied\\r\\n");
            }
            steps.push_back("closed");
            steps.push_back("dump");
            std::string result = device.peer(steps, c.role, c.host);
            EXPECT_NE(result.find("OK\n"), std::string::npos) << result;
            // The key is never echoed.
            EXPECT_EQ(result.find("s3cret"), std::string::npos) << result;
        }
        // Nor logged.
        EXPECT_EQ(vexa_test_log_text().find("s3cret"), std::string::npos);
    });
}

TEST(ApiAccess, KeyComparison) {
    EXPECT_TRUE(api_access_key_equal("abcd", "abcd", 4));
    EXPECT_FALSE(api_access_key_equal("abcd", "abce", 4));
    EXPECT_FALSE(api_access_key_equal("abcd", "abc", 3));
    EXPECT_FALSE(api_access_key_equal("abcd", "abcde", 5));
    EXPECT_FALSE(api_access_key_equal("", "", 0));  // no key never matches

    // The form the web server stores: salted, and told apart from a plain key.
    const uint8_t salt[API_ACCESS_KEY_SALT_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char stored[API_ACCESS_KEY_PROTECTED_LENGTH + 1];
    api_access_key_protect("s3cret", salt, stored);
    EXPECT_TRUE(api_access_key_is_protected(stored));
    EXPECT_FALSE(api_access_key_is_protected("s3cret"));
    EXPECT_EQ(std::string(stored).find("s3cret"), std::string::npos);
    EXPECT_TRUE(api_access_key_equal(stored, "s3cret", 6));
    EXPECT_FALSE(api_access_key_equal(stored, "s3creT", 6));
    EXPECT_FALSE(api_access_key_equal(stored, stored, strlen(stored)));
    stored[API_ACCESS_KEY_PROTECTED_LENGTH - 1] ^= 1; // a damaged digest matches nothing
    EXPECT_FALSE(api_access_key_equal(stored, "s3cret", 6));
}

} // namespace
