// The bridge to the co-processor's command line over the intercom service and the
// emulator's channel 4, on the kernel's manual clock: the one-command query, the
// session a terminal holds, who closes it, one session at a time, and bad frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli_intercom.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "cli_intercom_test_support.h"

using namespace intercom_test;

namespace {

// Runs `body` on a firmware thread, moving the clock until it is done.
bool run(Rig& rig, const std::function<void()>& body, uint32_t limit_ms = 3000) {
    return run_on_thread(rig, "Caller", body, limit_ms);
}

// What `side` holds now (the bridge has already put it there).
std::string drain(PipeSide* side) {
    std::string out;
    char chunk[64];
    while(size_t n = pipe_bytes_available(side)) {
        if(n > sizeof(chunk)) n = sizeof(chunk);
        out.append(chunk, pipe_receive(side, chunk, n));
    }
    return out;
}

// Reads from `side`, moving the clock, until `text` has arrived; all that came.
std::string read_until(Rig& rig, PipeSide* side, const std::string& text, uint32_t limit_ms = 2000) {
    std::string out;
    advance_until(rig, [&] {
        out += drain(side);
        return out.find(text) != std::string::npos;
    }, limit_ms);
    return out;
}

std::string property(const char* key, const char* value) {
    char text[128];
    snprintf(text, sizeof(text), "%-30s: %s\r\n", key, value);
    return text;
}

} // namespace

TEST(CliIntercom, TheQueryCopiesTheOutputOfOneCommandWithoutPromptOrEcho) {
    with_link([](Rig& rig) {
        bridge_start(rig);
        PipeSideBundle out = pipe_alloc(1024, 1);
        bool ok = false;
        ASSERT_TRUE(run(rig, [&] { ok = cli_command_sl_cli_send_command_get_response(out.bobs_side, "device_info"); }));
        EXPECT_TRUE(ok);
        const std::string text = drain(out.alices_side);
        EXPECT_EQ(text.find(property("917_firmware", "k47-sim emulator")), 0u) << text;
        EXPECT_NE(text.find(property("917_cli_sessions", "1")), std::string::npos) << text;
        EXPECT_EQ(text.find("917>"), std::string::npos) << text;
        EXPECT_EQ(text.find("device_info"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // The query's side went away: the bridge closed the session on the co-processor.
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        EXPECT_EQ(cli_of(rig).lines(), std::vector<std::string>{"device_info"});
        // A second query opens a session of its own.
        ASSERT_TRUE(run(rig, [&] { ok = cli_command_sl_cli_send_command_get_response(out.bobs_side, "device_info"); }));
        EXPECT_TRUE(ok);
        EXPECT_NE(drain(out.alices_side).find(property("917_cli_sessions", "2")), std::string::npos);
        pipe_free(out.alices_side);
        pipe_free(out.bobs_side);
    });
}

// A terminal's session: typed bytes reach the co-processor, its long output comes back
// whole across several messages, a second spawn finds the channel taken, and the
// co-processor's own close ends the join.
TEST(CliIntercom, ATerminalSessionEndsWhenTheCoprocessorClosesIt) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle terminal = pipe_alloc(1024, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        EXPECT_EQ(read_until(rig, terminal.alices_side, CLI_INTERCOM_PROMPT), CLI_INTERCOM_PROMPT);

        PipeSideBundle other = pipe_alloc(128, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, other.bobs_side, "Caller", 3000), CliIntercomSpawnStatusChannelTaken);
        pipe_free(other.alices_side);
        pipe_free(other.bobs_side);

        pipe_send(terminal.alices_side, "help\r", 5);
        const std::string help = read_until(rig, terminal.alices_side, CLI_INTERCOM_PROMPT);
        EXPECT_GT(help.size(), 63u);  // two messages or more
        EXPECT_EQ(help.find("help\r\nhelp "), 0u) << help;
        EXPECT_NE(help.find("exit          close this session\r\n" CLI_INTERCOM_PROMPT), std::string::npos) << help;

        // A line longer than one message reaches the co-processor whole.
        const std::string long_line(70, 'x');
        pipe_send(terminal.alices_side, (long_line + "\r").data(), long_line.size() + 1);
        const std::string unknown = read_until(rig, terminal.alices_side, CLI_INTERCOM_PROMPT);
        EXPECT_NE(unknown.find("Unknown command: " + long_line + "\r\n"), std::string::npos) << unknown;
        EXPECT_EQ(cli_of(rig).lines(), (std::vector<std::string>{"help", long_line}));

        Worker joiner;
        joiner.body = [&] { cli_intercom_join(bridge); };
        worker_start(joiner, "Joiner");
        advance(rig, 50);
        EXPECT_FALSE(joiner.done.load());
        pipe_send(terminal.alices_side, "exit\r", 5);
        EXPECT_TRUE(advance_until(rig, [&] { return joiner.done.load(); }, 2000));
        worker_join(joiner);
        EXPECT_FALSE(cli_of(rig).session_open());
        // Detached: the terminal's side may be freed, and a new session spawned.
        pipe_free(terminal.bobs_side);
        pipe_free(terminal.alices_side);
        PipeSideBundle again = pipe_alloc(128, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, again.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        pipe_free(again.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(again.bobs_side);
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        EXPECT_EQ(cli_of(rig).sessions(), 2u);
        EXPECT_EQ(cli_of(rig).malformed(), 0u);
    });
}

TEST(CliIntercom, FramesWhoseSizeDoesNotFitTheirStatusAreDropped) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle terminal = pipe_alloc(256, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        read_until(rig, terminal.alices_side, CLI_INTERCOM_PROMPT);
        const std::vector<std::vector<uint8_t>> bad = {
            {0x85, 'a'},       // Data of 5 bytes carrying 1
            {0x80},            // Data of none
            {0x41, 'x'},       // Disconnect with a payload
            {0xC0},            // type 3
        };
        for(const auto& frame : bad) rig.coprocessor->send(4, frame);
        rig.coprocessor->send(4, {0x82, 'o', 'k'});
        EXPECT_EQ(read_until(rig, terminal.alices_side, "ok"), "ok");
        EXPECT_EQ(log_count("Invalid frame dropped"), bad.size());
        // A spawn from the co-processor changes nothing; the session is still there.
        rig.coprocessor->send(4, {0x00});
        advance(rig, 20);
        EXPECT_TRUE(cli_of(rig).session_open());
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(terminal.bobs_side);
    });
}

TEST(CliIntercom, WithoutALinkTheQueryReportsTheCoprocessorUnreachable) {
    RigOptions options;
    options.faults.silence = true;
    options.wait_sync = false;
    with_link(options, [](Rig& rig) {
        bridge_start(rig);
        PipeSideBundle out = pipe_alloc(128, 1);
        bool ok = true;
        ASSERT_TRUE(run(rig, [&] { ok = cli_command_sl_cli_send_command_get_response(out.bobs_side, "device_info"); }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(pipe_bytes_available(out.alices_side), 0u);
        pipe_free(out.alices_side);
        pipe_free(out.bobs_side);
    });
}

// Sessions end whatever the link does: a query whose answer the link loses to noise gives up
// within its bound and closes its session, a query that finds the channel taken returns at
// once without waiting on the other session, and after a sync the next query answers.
TEST(CliIntercom, AQueryEndsWhateverTheLinkDoes) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle out = pipe_alloc(1024, 1);
        bool ok = true;
        uint32_t took = 0;
        auto query = [&] {
            const uint32_t start = vexa_get_tick();
            ok = cli_command_sl_cli_send_command_get_response(out.bobs_side, "device_info");
            took = vexa_get_tick() - start;
        };

        // The stream from the co-processor falls out of step before the session's prompt.
        sim::coprocessor::Faults junk;
        junk.junk_next = 500;
        rig.coprocessor->set_faults(junk);
        ASSERT_TRUE(run(rig, query, 20000));
        EXPECT_FALSE(ok);
        EXPECT_GE(took, 4900u);
        EXPECT_LE(took, 5100u);
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));

        // Still out of step: a terminal's session is on, and a query beside it is refused at once.
        PipeSideBundle terminal = pipe_alloc(256, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        ASSERT_TRUE(run(rig, query, 1000));
        EXPECT_FALSE(ok);
        EXPECT_LT(took, 200u);
        EXPECT_TRUE(cli_of(rig).session_open());
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(terminal.bobs_side);

        // A sync brings the stream back in step; the next query answers.
        const uint64_t syncs = rig.coprocessor->stats().syncs;
        rig.coprocessor->request_sync();
        ASSERT_TRUE(advance_until(rig, [&] {
            return rig.coprocessor->stats().syncs > syncs && rig.coprocessor->state() == sim::coprocessor::LinkState::Synced;
        }, 3000));
        advance(rig, 300);
        drain(out.alices_side);
        ASSERT_TRUE(run(rig, query, 10000));
        EXPECT_TRUE(ok);
        const std::string text = drain(out.alices_side);
        EXPECT_EQ(text.find(property("917_firmware", "k47-sim emulator")), 0u) << text;
        EXPECT_TRUE(advance_until(rig, [&] { return !cli_of(rig).session_open(); }, 1000));
        pipe_free(out.alices_side);
        pipe_free(out.bobs_side);
    });
}

// A link that takes nothing (the co-processor holds its CTS low): what a terminal types is
// dropped after a bounded wait instead of holding the bridge, so the terminal's close still
// ends the session and its join, and a new session can be asked for.
TEST(CliIntercom, AStalledLinkNeverHoldsTheBridge) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        PipeSideBundle terminal = pipe_alloc(256, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        read_until(rig, terminal.alices_side, CLI_INTERCOM_PROMPT);
        sim::coprocessor::Faults stall;
        stall.stall = true;
        rig.coprocessor->set_faults(stall);
        for(int i = 0; i < 4; i++) {
            const std::string line(60, static_cast<char>('a' + i));
            pipe_send(terminal.alices_side, line.data(), line.size());
            advance(rig, 20);
        }
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }, 10000));
        pipe_free(terminal.bobs_side);
        EXPECT_GT(log_count("Link does not take the terminal's bytes"), 0u) << log_text();
        // The bridge still answers: a spawn is refused by the stalled link within its bound.
        PipeSideBundle again = pipe_alloc(128, 1);
        EXPECT_EQ(terminal_spawn(rig, bridge, again.bobs_side, "Caller", 3000), CliIntercomSpawnStatusTimeout);
        rig.coprocessor->set_faults(sim::coprocessor::Faults{});
        pipe_free(again.alices_side);
        pipe_free(again.bobs_side);
    });
}

namespace {

// What the firmware's channel-0 receiver got (the keys).
struct Keys {
    std::atomic<size_t> packets{0};
    static void callback(const void*, size_t, void* context) { static_cast<Keys*>(context)->packets++; }
};

} // namespace

// A terminal that stops reading: what neither its pipe nor the receive buffer can hold is
// dropped and counted, after a bounded wait, and the link goes on: keys still arrive while
// it is stalled. Once it reads again it gets what was kept, and later output whole.
TEST(CliIntercom, AStalledTerminalHoldsUpNoOtherChannel) {
    with_link([](Rig& rig) {
        CliIntercom* bridge = bridge_start(rig);
        static Keys keys;
        intercom_set_rx_callback(rig.intercom, IntercomChannelInput, Keys::callback, &keys);
        PipeSideBundle terminal = pipe_alloc(128, 1);
        ASSERT_EQ(terminal_spawn(rig, bridge, terminal.bobs_side, "Caller", 3000), CliIntercomSpawnStatusOk);
        // Nobody reads the terminal from here on; the co-processor sends 20 messages of 63 bytes.
        std::string sent = CLI_INTERCOM_PROMPT;
        for(int i = 0; i < 20; i++) {
            std::vector<uint8_t> message = {static_cast<uint8_t>(0x80 | 63)};
            for(int j = 0; j < 63; j++) message.push_back(static_cast<uint8_t>('A' + (i + j) % 26));
            sent.append(message.begin() + 1, message.end());
            rig.coprocessor->send(IntercomChannelCli, message);
        }
        auto* k = dynamic_cast<sim::coprocessor::KeysService*>(rig.coprocessor->service(0));
        ASSERT_NE(k, nullptr);
        k->click(sim::coprocessor::Button::Ok);
        EXPECT_TRUE(advance_until(rig, [&] { return keys.packets.load() == 2; }, 3000));
        const uint32_t dropped = cli_intercom_rx_dropped(bridge);
        EXPECT_GT(dropped, 0u);
        EXPECT_EQ(log_count("Terminal does not read: bytes from the co-processor dropped"), 1u);
        // Keys go on while it stays stalled.
        k->click(sim::coprocessor::Button::Back);
        EXPECT_TRUE(advance_until(rig, [&] { return keys.packets.load() == 4; }, 1000));
        // It reads again: what was kept arrives (the oldest bytes, in order), and so does the next line.
        std::string got;
        advance_until(rig, [&] {
            got += drain(terminal.alices_side);
            return got.size() + dropped >= sent.size();
        }, 1000);
        EXPECT_EQ(got.size() + dropped, sent.size());
        EXPECT_EQ(got, sent.substr(0, got.size()));
        rig.coprocessor->send(IntercomChannelCli, {0x82, 'o', 'k'});
        EXPECT_EQ(read_until(rig, terminal.alices_side, "ok"), "ok");
        EXPECT_EQ(cli_intercom_rx_dropped(bridge), dropped);
        EXPECT_EQ(log_count("Terminal reads again; " + std::to_string(dropped) + " bytes from the co-processor were dropped"),
                  1u);
        pipe_free(terminal.alices_side);
        EXPECT_TRUE(run(rig, [&] { cli_intercom_join(bridge); }));
        pipe_free(terminal.bobs_side);
    });
}
