// The packet-error-rate tests' link over the real intercom service and bridge to the
// co-processor emulator's test programs on channel 4, on the kernel's manual clock: the reply
// parser and the parameter blocks as tables, then both programs end to end (counts that follow
// from the device's time and the simulated loss), and the program's faults.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli_intercom.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "cli_intercom_test_support.h"
#include "per_cli.h"

using namespace intercom_test;

namespace {

// Runs `body` on a firmware thread, moving the clock until it is done.
bool run(Rig& rig, const std::function<void()>& body, uint32_t limit_ms = 10000) {
    return run_on_thread(rig, "PerTestApp", body, limit_ms);
}

// What the update callback saw.
struct Updates {
    std::atomic<size_t> calls{0};
    std::atomic<uint64_t> tx_dones{0}, crc_pass{0}, crc_fail{0};
    std::atomic<int64_t> rssi{0};
    static void callback(const PerCliCounters* c, void* context) {
        auto* u = static_cast<Updates*>(context);
        u->tx_dones = c->tx_dones;
        u->crc_pass = c->crc_pass_cnt;
        u->crc_fail = c->crc_fail_cnt;
        u->rssi = c->rssi;
        u->calls++;
    }
};

// Opens the BLE link on a firmware thread; true when it opened.
bool ble_open(Rig& rig, Updates& updates) {
    bool ok = false;
    return run(rig, [&] { ok = ble_per_cli_init(Updates::callback, &updates); }) && ok;
}

std::vector<std::string> lines_of(const std::string& block) {
    std::vector<std::string> lines;
    size_t at = 0;
    while(at < block.size()) {
        const size_t end = block.find("\r\n", at);
        lines.push_back(block.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace

TEST(PerCli, ReplyLinesAreParsedByTheirWordAfterTheFirstSpace) {
    struct Case {
        const char* line;
        bool match;
        PerCliCounters after;  // from {0, 0, 0, 0, -40}
    };
    const Case cases[] = {
        {"ble_per tx_dones: 25", true, {0, 25, 0, 0, -40}},
        {"x start_app: 1", true, {1, 0, 0, 0, -40}},
        {"x crc_fail_cnt: 3", true, {0, 0, 3, 0, -40}},
        {"x crc_pass_cnt: 7", true, {0, 0, 0, 7, -40}},
        {"x rssi: -52", true, {0, 0, 0, 0, -52}},
        {"tx_dones: 10", false, {0, 0, 0, 0, -40}},   // the key itself is dropped as the tag
        {"tx_dones:", true, {0, 0, 0, 0, -40}},       // no space: the whole line, no number: 0
        {"x tx_dones:", true, {0, 0, 0, 0, -40}},     // a key without a number adds 0
        {"x tx_dones: many", true, {0, 0, 0, 0, -40}},  // not a number: unchanged, still a match
        {"x tx_dones: 12abc", true, {0, 0, 0, 0, -40}},
        {"x rssi: loud", true, {0, 0, 0, 0, -40}},    // the last signal strength stays
        {"x  tx_dones:  5", true, {0, 5, 0, 0, -40}},  // blanks between words
        {"x tx_dones:25", false, {0, 0, 0, 0, -40}},
        {"x tx_done: 25", false, {0, 0, 0, 0, -40}},
        {"x", false, {0, 0, 0, 0, -40}},
        {"", false, {0, 0, 0, 0, -40}},
        {"channel 0", false, {0, 0, 0, 0, -40}},
    };
    for(const Case& c : cases) {
        PerCliCounters counters = {0, 0, 0, 0, -40};
        EXPECT_EQ(per_cli_parse_line(&counters, c.line, " "), c.match) << c.line;
        EXPECT_EQ(counters.start_app, c.after.start_app) << c.line;
        EXPECT_EQ(counters.tx_dones, c.after.tx_dones) << c.line;
        EXPECT_EQ(counters.crc_fail_cnt, c.after.crc_fail_cnt) << c.line;
        EXPECT_EQ(counters.crc_pass_cnt, c.after.crc_pass_cnt) << c.line;
        EXPECT_EQ(counters.rssi, c.after.rssi) << c.line;
    }
    // Sums over lines; the signal strength is the last one.
    PerCliCounters counters = {};
    for(const char* line : {"t tx_dones: 10", "t tx_dones: 15", "t rssi: -40", "t rssi: -52"})
        per_cli_parse_line(&counters, line, " ");
    EXPECT_EQ(counters.tx_dones, 25u);
    EXPECT_EQ(counters.rssi, -52);
}

TEST(PerCli, ParameterBlocksAreTheProgramsLinesInOrder) {
    char block[256];
    BlePerCliSettings ble = ble_per_cli_settings_default();
    std::string text(block, ble_per_cli_block(&ble, block, sizeof(block)));
    EXPECT_EQ(text, "channel 0\r\nphy_rate 1\r\npayload_len 32\r\npayload_type 0\r\nmode 0\r\nhopping 0\r\n"
                    "tx_power 127\r\ntx\r\n");
    ble.mode = 1;
    ble.mode_work = 2;
    ble.channel = 39;
    ble.tx_power = 10;
    text.assign(block, ble_per_cli_block(&ble, block, sizeof(block)));
    EXPECT_EQ(text, "channel 39\r\nphy_rate 1\r\npayload_len 32\r\npayload_type 0\r\nmode 2\r\nhopping 0\r\n"
                    "tx_power 10\r\nrx\r\n");
    WifiPerCliSettings wifi = wifi_per_cli_settings_default();
    text.assign(block, wifi_per_cli_block(&wifi, block, sizeof(block)));
    EXPECT_EQ(text, "set_power 127\r\nset_rate 6\r\nset_channel 1\r\nset_mode burst\r\ntx_start\r\n");
    wifi.mode = 1;
    wifi.rate = "MCS7_SG";
    wifi.channel = 14;
    wifi.mode_work = "cw_low";
    wifi.tx_power = 2;
    text.assign(block, wifi_per_cli_block(&wifi, block, sizeof(block)));
    EXPECT_EQ(text, "set_power 2\r\nset_rate MCS7_SG\r\nset_channel 14\r\nset_mode cw_low\r\nrx 1000\r\n");
}

// BLE: one link from the first start to the end; the counters are the emulator's, which
// follow from the device's time, the packet length and the rate.
TEST(PerCli, BleTestCountsWhatTheProgramSentAndHeard) {
    with_link([](Rig& rig) {
        bridge_start(rig);
        Updates updates;
        ASSERT_TRUE(ble_open(rig, updates));
        EXPECT_TRUE(ble_per_cli_is_running());
        EXPECT_EQ(cli_of(rig).per_status().program, "ble_per_test");
        EXPECT_EQ(ble_per_cli_init(Updates::callback, &updates), false);  // one link at a time

        BlePerCliSettings settings = ble_per_cli_settings_default();
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_start(settings); }));
        advance(rig, 1000);
        EXPECT_GT(updates.tx_dones.load(), 0u);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_stop(); }));
        const sim::coprocessor::PerStatus sent = cli_of(rig).per_status();
        EXPECT_FALSE(sent.running);
        // 32 + 10 bytes at 2 Mbit/s and 150 us between packets: 318 us a packet.
        EXPECT_GE(sent.sent, 1000000u / 318);
        EXPECT_EQ(ble_per_cli_counters().tx_dones, sent.sent);  // the last report brought the rest
        EXPECT_EQ(updates.tx_dones.load(), sent.sent);

        // A receiving test with 10 % of the packets failing their checksum; the link is kept,
        // so the start sends only the parameter block.
        sim::coprocessor::PerKnobs knobs = cli_of(rig).per_knobs();
        knobs.loss_percent = 10;
        knobs.rssi = -61;
        cli_of(rig).set_per_knobs(knobs);
        settings.mode = 1;
        settings.rate = 0;
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_start(settings); }));
        advance(rig, 700);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_stop(); }));
        const sim::coprocessor::PerStatus heard = cli_of(rig).per_status();
        const PerCliCounters counters = ble_per_cli_counters();
        EXPECT_EQ(counters.tx_dones, 0u);  // zeroed at the start
        EXPECT_EQ(counters.crc_pass_cnt, heard.passed);
        EXPECT_EQ(counters.crc_fail_cnt, heard.failed);
        EXPECT_EQ(heard.failed, (heard.passed + heard.failed) * 10 / 100);
        EXPECT_GT(heard.failed, 0u);
        EXPECT_EQ(counters.rssi, -61);

        ASSERT_TRUE(run(rig, [&] { ble_per_cli_deinit(); }));
        EXPECT_FALSE(ble_per_cli_is_running());
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        const std::vector<std::string> commands = cli_of(rig).lines();
        const std::vector<std::string> expected = {"ble_per_test", "channel 0", "phy_rate 1", "payload_len 32",
                                                   "payload_type 0", "mode 0", "hopping 0", "tx_power 127", "tx",
                                                   "stop", "channel 0", "phy_rate 0", "payload_len 32",
                                                   "payload_type 0", "mode 0", "hopping 0", "tx_power 127", "rx",
                                                   "stop", "exit"};
        EXPECT_EQ(commands, expected);
        EXPECT_EQ(log_count("[BlePerCli] \x1b[0mStop"), 1u);  // the worker ended
    });
}

// Wi-Fi: a link per test, closed at its stop; Rx mode ends its block with "rx 1000" and the
// program reports once a second.
TEST(PerCli, WifiTestOpensAndClosesItsLinkPerTest) {
    with_link([](Rig& rig) {
        bridge_start(rig);
        sim::coprocessor::PerKnobs knobs = cli_of(rig).per_knobs();
        knobs.loss_percent = 25;
        cli_of(rig).set_per_knobs(knobs);
        Updates updates;
        WifiPerCliSettings settings = wifi_per_cli_settings_default();
        settings.mode = 1;
        bool ok = false;
        ASSERT_TRUE(run(rig, [&] { ok = wifi_per_cli_start(Updates::callback, &updates, settings); }));
        ASSERT_TRUE(ok);
        EXPECT_TRUE(wifi_per_cli_is_running());
        const size_t before = updates.calls.load();
        advance(rig, 2100);
        EXPECT_EQ(updates.calls.load(), before + 2 * 3);  // two reports of three lines
        ASSERT_TRUE(run(rig, [&] { wifi_per_cli_stop(); }));
        EXPECT_FALSE(wifi_per_cli_is_running());
        const sim::coprocessor::PerStatus heard = cli_of(rig).per_status();
        EXPECT_EQ(updates.crc_pass.load(), heard.passed);
        EXPECT_EQ(updates.crc_fail.load(), heard.failed);
        EXPECT_EQ(heard.failed, (heard.passed + heard.failed) / 4);
        EXPECT_EQ(updates.rssi.load(), -48);
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        const std::vector<std::string> commands = cli_of(rig).lines();
        const std::vector<std::string> expected = {"wifi_rf_test", "set_power 127", "set_rate 6", "set_channel 1",
                                                   "set_mode burst", "rx 1000", "tx_stop", "exit"};
        EXPECT_EQ(commands, expected);
        // The next test opens a new session.
        settings.mode = 0;
        ASSERT_TRUE(run(rig, [&] { ok = wifi_per_cli_start(Updates::callback, &updates, settings); }));
        EXPECT_TRUE(ok);
        ASSERT_TRUE(run(rig, [&] { wifi_per_cli_stop(); }));
        EXPECT_EQ(cli_of(rig).sessions(), 2u);
        EXPECT_EQ(cli_of(rig).lines().back(), "exit");
    });
}

// A program that never confirms: false after 5 s of device time, and the link whose start
// failed is closed again (its session too), for BLE and Wi-Fi alike.
TEST(PerCli, AProgramThatNeverStartsFailsAfterFiveSeconds) {
    with_link([](Rig& rig) {
        bridge_start(rig);
        sim::coprocessor::PerKnobs knobs = cli_of(rig).per_knobs();
        knobs.never_start = true;
        cli_of(rig).set_per_knobs(knobs);
        Updates updates;
        bool ok = true;
        uint32_t took = 0;
        ASSERT_TRUE(run(rig, [&] {
            const uint32_t start = vexa_get_tick();
            ok = ble_per_cli_init(Updates::callback, &updates);
            took = vexa_get_tick() - start;
        }));
        EXPECT_FALSE(ok);
        EXPECT_GE(took, 4900u);
        EXPECT_LE(took, 5100u);
        EXPECT_FALSE(ble_per_cli_is_running());
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        // What the application does after a failed start changes nothing.
        ASSERT_TRUE(run(rig, [&] {
            ble_per_cli_stop();
            ble_per_cli_deinit();
        }));
        EXPECT_FALSE(ble_per_cli_is_running());

        ASSERT_TRUE(run(rig, [&] { ok = wifi_per_cli_start(Updates::callback, &updates, wifi_per_cli_settings_default()); }));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(wifi_per_cli_is_running());
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        ASSERT_TRUE(run(rig, [&] { wifi_per_cli_stop(); }));
        EXPECT_FALSE(wifi_per_cli_is_running());
        EXPECT_EQ(cli_of(rig).sessions(), 2u);
    });
}

// Reports the parser does not count, and a line whose end comes late: the counters stay right.
TEST(PerCli, OddReportsLeaveTheCountersRight) {
    with_link([](Rig& rig) {
        bridge_start(rig);
        Updates updates;
        ASSERT_TRUE(ble_open(rig, updates));
        sim::coprocessor::PerKnobs knobs = cli_of(rig).per_knobs();

        // Words for numbers: every line still refreshes, none counts.
        knobs.non_numeric = true;
        cli_of(rig).set_per_knobs(knobs);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_start(ble_per_cli_settings_default()); }));
        const size_t calls = updates.calls.load();
        advance(rig, 350);
        EXPECT_EQ(updates.calls.load(), calls + 3);
        EXPECT_EQ(ble_per_cli_counters().tx_dones, 0u);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_stop(); }));

        // No spaces: nothing matches, no refresh.
        knobs.non_numeric = false;
        knobs.no_spaces = true;
        cli_of(rig).set_per_knobs(knobs);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_start(ble_per_cli_settings_default()); }));
        const size_t quiet = updates.calls.load();
        advance(rig, 350);
        EXPECT_EQ(updates.calls.load(), quiet);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_stop(); }));
        EXPECT_EQ(ble_per_cli_counters().tx_dones, 0u);

        // A report whose line end follows 3 s later counts once it has come.
        knobs.no_spaces = false;
        knobs.no_line_end_ms = 3000;
        cli_of(rig).set_per_knobs(knobs);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_start(ble_per_cli_settings_default()); }));
        advance(rig, 1500);
        EXPECT_EQ(ble_per_cli_counters().tx_dones, 0u);
        advance(rig, 2000);
        EXPECT_GT(ble_per_cli_counters().tx_dones, 0u);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_stop(); }));
        EXPECT_EQ(ble_per_cli_counters().tx_dones, cli_of(rig).per_status().sent);
        ASSERT_TRUE(run(rig, [&] { ble_per_cli_deinit(); }));
    });
}

// A session someone else holds (a terminal's "sl_cli"): the test finds no program and fails
// its start instead of stopping the device; the terminal's session is left alone.
TEST(PerCli, ACommandLineInUseFailsTheStart) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle terminal = pipe_alloc(1024, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "PerTestApp", 10000), CliIntercomSpawnStatusOk);
        Updates updates;
        bool ok = true;
        ASSERT_TRUE(run(rig, [&] { ok = wifi_per_cli_start(Updates::callback, &updates, wifi_per_cli_settings_default()); }));
        EXPECT_FALSE(ok);
        ASSERT_TRUE(run(rig, [&] { wifi_per_cli_stop(); }));
        EXPECT_FALSE(wifi_per_cli_is_running());
        EXPECT_TRUE(cli_of(rig).session_open());
        EXPECT_TRUE(cli_of(rig).lines().empty());
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(terminal.bobs_side);
    });
}

// A terminal holds the co-processor's command line while the BLE test is started and stopped
// again and again, as its application does (a start that failed is followed by a stop): every
// start fails at once, nothing is written into a pipe nobody reads, and nothing ever blocks.
// Then a session the co-processor closed under a running test: what the test still sends finds
// nobody reading, is dropped after a bounded wait, and the test ends.
TEST(PerCli, NothingBlocksWhenNobodyReadsTheLink) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle terminal = pipe_alloc(1024, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "PerTestApp", 10000), CliIntercomSpawnStatusOk);
        Updates updates;
        for(int round = 0; round < 12; round++) {
            SCOPED_TRACE(round);
            bool ok = true;
            uint32_t took = 0;
            ASSERT_TRUE(run(rig, [&] {
                const uint32_t start = vexa_get_tick();
                if(ble_per_cli_is_running()) {
                    ble_per_cli_start(ble_per_cli_settings_default());
                } else {
                    ok = ble_per_cli_init(Updates::callback, &updates);
                    if(ok) ble_per_cli_start(ble_per_cli_settings_default());
                }
                ble_per_cli_stop();
                took = vexa_get_tick() - start;
            }));
            EXPECT_FALSE(ok);
            EXPECT_FALSE(ble_per_cli_is_running());
            EXPECT_LT(took, 1000u);
        }
        EXPECT_TRUE(cli_of(rig).session_open());
        EXPECT_TRUE(cli_of(rig).lines().empty());
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(terminal.bobs_side);
        ASSERT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));

        ASSERT_TRUE(ble_open(rig, updates));
        rig.coprocessor->send(IntercomChannelCli, std::vector<uint8_t>{0x40});  // the co-processor closes
        advance(rig, 100);
        for(int round = 0; round < 12; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(run(rig, [&] {
                ble_per_cli_start(ble_per_cli_settings_default());
                ble_per_cli_stop();
            }));
        }
        ASSERT_TRUE(run(rig, [&] {
            ble_per_cli_stop();
            ble_per_cli_deinit();
        }));
        EXPECT_FALSE(ble_per_cli_is_running());
        EXPECT_GT(log_count("Co-processor does not read"), 0u);
    });
}
