// The service against the co-processor's emulator: the handshake and its
// faults, frames both ways, the error handling with it enabled and disabled,
// re-synchronisation requests and co-processor resets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/kernel.h"
#include "core/pubsub.h"
#include "intercom_test_support.h"
#include "vexa_test_child.h"

namespace {

using namespace intercom_test;
using sim::coprocessor::Faults;
using sim::coprocessor::LinkState;

constexpr const char* kInitialSyncFailed = "[IntercomSrv] \x1b[0mInitial sync failed, retrying in 500 ms";

// What a channel's firmware-side receiver got.
struct Received {
    std::mutex m;
    std::vector<std::vector<uint8_t>> frames;
    static void callback(const void* data, size_t size, void* context) {
        Received* r = static_cast<Received*>(context);
        std::lock_guard<std::mutex> lk(r->m);
        const uint8_t* b = static_cast<const uint8_t*>(data);
        r->frames.emplace_back(b, b + size);
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(m);
        return frames.size();
    }
    std::vector<std::vector<uint8_t>> all() {
        std::lock_guard<std::mutex> lk(m);
        return frames;
    }
};

// The emulator's receiver on one channel.
class Recorder final : public sim::coprocessor::ChannelService {
public:
    explicit Recorder(uint8_t ch) : ch_(ch) {}
    uint8_t channel() const override { return ch_; }
    const char* name() const override { return "recorder"; }
    void on_frame(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lk(m_);
        frames_.emplace_back(data, data + size);
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> lk(m_);
        return frames_;
    }

private:
    uint8_t ch_;
    std::mutex m_;
    std::vector<std::vector<uint8_t>> frames_;
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for(size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

std::shared_ptr<Recorder> recorder(Rig& rig, uint8_t channel) {
    auto r = std::make_shared<Recorder>(channel);
    rig.coprocessor->add_service(r);
    return r;
}

TEST(IntercomLink, SynchronisesAtBootAndSendsTheKeysState) {
    Received keys;
    with_link([&](Rig& rig) {
        EXPECT_EQ(log_count("Initial sync failed"), 0u);
        EXPECT_EQ(rig.coprocessor->stats().syncs, 1u);
        EXPECT_TRUE(rig.intercom->is_initial_sync_done);
        intercom_set_rx_callback(rig.intercom, IntercomChannelInput, Received::callback, &keys);
        // The boot-time state may have gone before the callback existed: ask again.
        rig.coprocessor->reset();
        ASSERT_TRUE(advance_until(rig, [&] { return keys.count() >= 2; }, 3000));
        const auto got = keys.all();
        EXPECT_EQ(got[0], (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));  // switch at position 0
        EXPECT_EQ(got[1], (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));  // absolute state sent
        EXPECT_EQ(rig.coprocessor->stats().syncs, 2u);
    });
}

TEST(IntercomLink, TransmitSplitsIntoFramesOf1019) {
    with_link([&](Rig& rig) {
        auto r = recorder(rig, IntercomChannelCli);
        const struct {
            size_t size;
            std::vector<size_t> frames;
        } cases[] = {{1, {1}}, {1019, {1019}}, {1020, {1019, 1}}, {2038, {1019, 1019}}, {3000, {1019, 1019, 962}}};
        size_t expected_frames = 0;
        // (No SCOPED_TRACE on a task thread: its trace list outlives the test.)
        for(const auto& c : cases) {
            const auto data = bytes(c.size, static_cast<uint8_t>(c.size));
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), VexaWaitForever), c.size);
            settle(rig);
            const auto got = r->frames();
            ASSERT_EQ(got.size(), expected_frames + c.frames.size()) << c.size;
            std::vector<uint8_t> joined;
            for(size_t i = 0; i < c.frames.size(); i++) {
                EXPECT_EQ(got[expected_frames + i].size(), c.frames[i]) << c.size;
                joined.insert(joined.end(), got[expected_frames + i].begin(), got[expected_frames + i].end());
            }
            EXPECT_EQ(joined, data) << c.size;
            expected_frames += c.frames.size();
        }
        EXPECT_EQ(rig.coprocessor->stats().bad_frames_in, 0u);
    });
}

TEST(IntercomLink, FramesFromTheCoprocessorReachTheirChannel) {
    with_link([&](Rig& rig) {
        Received wifi, ble;
        intercom_set_rx_callback(rig.intercom, IntercomChannelWifi, Received::callback, &wifi);
        intercom_set_rx_callback(rig.intercom, IntercomChannelBle, Received::callback, &ble);
        rig.coprocessor->send(IntercomChannelWifi, bytes(168, 1));
        rig.coprocessor->send(IntercomChannelDebug, bytes(10, 2));  // nobody listens: dropped
        rig.coprocessor->send(IntercomChannelBle, bytes(1019, 3));
        rig.coprocessor->send(IntercomChannelBle, std::vector<uint8_t>{});
        settle(rig);
        ASSERT_EQ(wifi.count(), 1u);
        EXPECT_EQ(wifi.all()[0], bytes(168, 1));
        ASSERT_EQ(ble.count(), 2u);
        EXPECT_EQ(ble.all()[0], bytes(1019, 3));
        EXPECT_TRUE(ble.all()[1].empty());
        // Clearing the receiver drops later frames.
        intercom_set_rx_callback(rig.intercom, IntercomChannelWifi, nullptr, nullptr);
        rig.coprocessor->send(IntercomChannelWifi, bytes(5, 4));
        rig.coprocessor->send(IntercomChannelBle, bytes(5, 5));
        settle(rig);
        EXPECT_EQ(wifi.count(), 1u);
        EXPECT_EQ(ble.count(), 3u);
        EXPECT_EQ(log_count("error"), 0u);
    });
}

TEST(IntercomLink, TransmitBeforeTheFirstSyncTimesOutThenWaitsForTheLink) {
    RigOptions o;
    o.faults.silence = true;
    o.wait_sync = false;
    with_link(o, [&](Rig& rig) {
        Worker timed{[&] {
            const uint8_t b = 1;
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelStatusLights, &b, 1, 100), 0u);
        }};
        worker_start(timed, "Timed");
        ASSERT_TRUE(advance_until(rig, [&] { return timed.done.load(); }, 200));
        worker_join(timed);

        advance(rig, 2600);
        EXPECT_GE(log_count(kInitialSyncFailed), 2u);
        EXPECT_EQ(rig.coprocessor->state(), LinkState::Unsynced);

        const std::vector<uint8_t> command = {1, 0, 0, 0xFF};
        Worker forever{[&] {
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelStatusLights, command.data(), 4, VexaWaitForever), 4u);
        }};
        worker_start(forever, "Forever");
        advance(rig, 50);
        EXPECT_FALSE(forever.done.load());
        rig.coprocessor->set_faults(Faults{});
        ASSERT_TRUE(advance_until(rig, [&] { return forever.done.load(); }, 3000));
        worker_join(forever);
        settle(rig);
        auto* lights = dynamic_cast<sim::coprocessor::StatusLightsService*>(rig.coprocessor->service(3));
        ASSERT_NE(lights, nullptr);
        ASSERT_EQ(lights->commands().size(), 1u);
        EXPECT_EQ(lights->commands()[0].preset, 1);
        EXPECT_EQ(lights->commands()[0].r, 0xFF);
    });
}

// Handshake faults at power-up: how many attempts fail before the link is up.
TEST(IntercomLink, HandshakeFaults) {
    struct Case {
        const char* what;
        Faults faults;
        size_t failed_attempts;
    };
    const Case cases[] = {
        {"late echo within the limit", Faults{.late_echo = 20}, 0},
        {"late echo past the limit", Faults{.late_echo = 250}, 1},
        {"junk before the echo", Faults{.junk_before_echo = 40}, 0},
    };
    for(const Case& c : cases) {
        // One link per process: each case in a child of its own.
        SCOPED_TRACE(c.what);
        const VexaTestChild child = vexa_test_child_run([&] {
            RigOptions o;
            o.faults = c.faults;
            with_link(o, [&](Rig&) { std::printf("failed attempts: %zu\n", log_count(kInitialSyncFailed)); });
        });
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find("failed attempts: " + std::to_string(c.failed_attempts) + "\n"), std::string::npos)
            << child.output;
    }
}

// The firmware ends its handshake long after the co-processor ended its side: 180 junk bytes
// go ahead of each echo, so the firmware reads the 0xAA echo 181 ms after the co-processor
// sent it, past the co-processor's settle time, as when a loaded host holds the firmware's
// thread back. The co-processor's first frames (the keys' state at boot) wait for the
// firmware's receiver, so the flush that ends the handshake finds no frame begun: it neither
// cuts one nor waits for ever on bytes that keep coming in (the service thread then never gave
// the transmit gate back, and a status-light command waited for good).
TEST(IntercomLink, FramesAfterASlowHandshakeWaitForTheFirmwaresReceiver) {
    const VexaTestChild child = vexa_test_child_run([] {
        alarm(60);  // a firmware thread that never blocks stops the clock: end the child
        RigOptions o;
        o.faults.junk_before_echo = 100;
        with_link(o, [](Rig& rig) {
            advance(rig, 200);
            const std::vector<uint8_t> command = {1, 0, 0, 0xFF};
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelStatusLights, command.data(), 4, 100), 4u);
            settle(rig);
            auto* lights = dynamic_cast<sim::coprocessor::StatusLightsService*>(rig.coprocessor->service(3));
            const sim::coprocessor::LinkStats stats = rig.coprocessor->stats();
            std::printf("failed attempts: %zu\n", log_count(kInitialSyncFailed));
            std::printf("keys frames: %llu, bad: %u\n",
                        static_cast<unsigned long long>(stats.frames_out_by_channel[IntercomChannelInput]),
                        intercom_counter(&rig.intercom->rx_frames_bad));
            std::printf("lights: %zu\n", lights != nullptr ? lights->commands().size() : 0u);
        });
    });
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("failed attempts: 0\n"), std::string::npos) << child.output;
    // The switch's position and "absolute state sent", both whole.
    EXPECT_NE(child.output.find("keys frames: 2, bad: 0\n"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("lights: 1\n"), std::string::npos) << child.output;
}

struct ErrorEvents {
    std::mutex m;
    std::vector<std::string> messages;
    static void callback(const void* message, void* context) {
        auto* e = static_cast<ErrorEvents*>(context);
        const auto* event = static_cast<const IntercomEvent*>(message);
        std::lock_guard<std::mutex> lk(e->m);
        if(event->type == IntercomEventTypeError) e->messages.push_back(event->message);
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(m);
        return messages.size();
    }
};

// A corrupt frame with error handling disabled is logged and skipped.
TEST(IntercomLink, CorruptFramesWithErrorHandlingDisabled) {
    with_link([&](Rig& rig) {
        Received wifi;
        intercom_set_rx_callback(rig.intercom, IntercomChannelWifi, Received::callback, &wifi);
        intercom_error_handling_disable(rig.intercom);
        const struct {
            const char* what;
            Faults faults;
            const char* log;
        } cases[] = {
            {"bad crc", Faults{.bad_crc_next = true}, "Intercom error in disabled state: 1"},
            {"size 1020", Faults{.size_1020_next = true}, "Intercom error in disabled state: 1"},
            {"channel 16", Faults{.channel_next = 16}, "Frame for channel 16 dropped"},
            {"channel 255", Faults{.channel_next = 255}, "Frame for channel 255 dropped"},
        };
        size_t expected = 0;
        for(const auto& c : cases) {
            const size_t before = log_count(c.log);
            rig.coprocessor->set_faults(c.faults);
            rig.coprocessor->send(IntercomChannelWifi, bytes(100, 9));  // the faulty one
            rig.coprocessor->send(IntercomChannelWifi, bytes(100, 10));
            settle(rig);
            EXPECT_EQ(log_count(c.log), before + 1) << c.what;
            expected++;
            ASSERT_EQ(wifi.count(), expected) << c.what;
            EXPECT_EQ(wifi.all().back(), bytes(100, 10)) << c.what;
        }
        EXPECT_EQ(log_count("Corrupted frame received"), 0u);
    });
}

// With error handling enabled a corrupt frame is dumped, dropped and counted, and the error
// goes on the hub and the log at once and every 5 s from then on; the frames after it are
// received as before, and so is the other direction.
TEST(IntercomLink, CorruptFrameWithErrorHandlingEnabledIsDroppedCountedAndReported) {
    with_link([&](Rig& rig) {
        ErrorEvents events;
        vexa_pubsub_subscribe(intercom_get_pubsub(rig.intercom), ErrorEvents::callback, &events);
        Received wifi;
        intercom_set_rx_callback(rig.intercom, IntercomChannelWifi, Received::callback, &wifi);
        rig.coprocessor->set_faults(Faults{.bad_crc_next = true});
        rig.coprocessor->send(IntercomChannelWifi, std::vector<uint8_t>{0xDE, 0xAD});
        rig.coprocessor->send(IntercomChannelWifi, bytes(10, 1));
        settle(rig);
        ASSERT_EQ(wifi.count(), 1u);
        EXPECT_EQ(wifi.all()[0], bytes(10, 1));
        EXPECT_EQ(intercom_counter(&rig.intercom->rx_frames_bad), 1u);
        EXPECT_EQ(log_count("[IntercomSrv] \x1b[0mCorrupted frame received"), 1u);
        const std::string log = log_text();
        EXPECT_NE(log.find("chan : 1\r\nsize : 2\r\ndata : \r\nDE AD "), std::string::npos);
        EXPECT_NE(log.find("\r\ncheck: 0x"), std::string::npos);
        // 1019 bytes in rows of 32.
        const size_t at = log.find("data : \r\n");
        const size_t end = log.find("\r\ncheck: 0x", at);
        const std::string dump = log.substr(at + 9, end - at - 9);
        EXPECT_EQ(dump.size(), 1019u * 3 + 31u * 2);
        ASSERT_EQ(events.count(), 1u);
        EXPECT_EQ(events.messages[0], "Corrupted frame received");
        advance(rig, 4990);
        EXPECT_EQ(events.count(), 1u);
        advance(rig, 20);
        EXPECT_EQ(events.count(), 2u);  // every 5 s for good
        EXPECT_EQ(log_count("[IntercomSrv] \x1b[0mCorrupted frame received"), 2u);
        // A second corrupt frame before the next handshake is counted, not dumped again.
        rig.coprocessor->set_faults(Faults{.bad_crc_next = true});
        rig.coprocessor->send(IntercomChannelWifi, bytes(3, 2));
        rig.coprocessor->send(IntercomChannelWifi, bytes(4, 3));
        settle(rig);
        EXPECT_EQ(intercom_counter(&rig.intercom->rx_frames_bad), 2u);
        EXPECT_EQ(log_count("data : \r\n"), 1u);
        ASSERT_EQ(wifi.count(), 2u);
        EXPECT_EQ(wifi.all()[1], bytes(4, 3));
        // The other direction goes on.
        auto r = recorder(rig, IntercomChannelCli);
        const uint8_t b = 7;
        EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, &b, 1, 100), 1u);
        settle(rig);
        EXPECT_EQ(r->frames().size(), 1u);
        EXPECT_EQ(events.count(), 2u);
    });
}

// Frames from the co-processor that fall out of step (junk ahead of a frame) fail one after
// another, and keys with them, until the next handshake: a sync the co-processor asks for,
// or its reset. Then keys, lights and every other channel work again; the error, reported
// once, still repeats.
TEST(IntercomLink, TheNextHandshakeAfterCorruptFramesBringsEveryChannelBack) {
    for(const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "sync");
        const VexaTestChild child = vexa_test_child_run([&] {
            with_link([&](Rig& rig) {
                ErrorEvents events;
                vexa_pubsub_subscribe(intercom_get_pubsub(rig.intercom), ErrorEvents::callback, &events);
                Received keys;
                intercom_set_rx_callback(rig.intercom, IntercomChannelInput, Received::callback, &keys);
                auto* k = dynamic_cast<sim::coprocessor::KeysService*>(rig.coprocessor->service(0));
                auto* lights = dynamic_cast<sim::coprocessor::StatusLightsService*>(rig.coprocessor->service(3));
                if(k == nullptr || lights == nullptr) std::abort();
                rig.coprocessor->set_faults(Faults{.junk_next = 100});
                for(int i = 0; i < 3; i++) k->click(sim::coprocessor::Button::Ok);
                settle(rig);
                std::printf("keys out of step: %zu, bad %u, events %zu\n", keys.count(),
                            intercom_counter(&rig.intercom->rx_frames_bad), events.count());
                if(reset) {
                    rig.coprocessor->reset();
                } else {
                    rig.coprocessor->request_sync();
                }
                const size_t base = reset ? 2 : 0;  // a reset sends the switch and "absolute state sent" first
                const bool up = advance_until(rig, [&] {
                    return rig.coprocessor->state() == LinkState::Synced &&
                           vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
                }, 3000);
                advance(rig, 200);
                k->click(sim::coprocessor::Button::Start);
                const bool keys_back = advance_until(rig, [&] { return keys.count() == base + 2; }, 1000);
                const std::vector<uint8_t> command = {1, 0, 0, 0x96};
                const size_t sent = intercom_tx(rig.intercom, IntercomChannelStatusLights, command.data(), 4, 100);
                settle(rig);
                std::printf("up %d, keys back %d (%zu), lights %zu/%zu, bad since sync %u, dropped log %zu\n", up,
                            keys_back, keys.count(), sent, lights->commands().size(),
                            intercom_counter(&rig.intercom->rx_frames_bad_since_sync),
                            log_count("corrupted frames dropped since the last sync"));
                advance(rig, 5000);
                std::printf("events %zu\n", events.count());
            });
        });
        EXPECT_EQ(child.exit_code, 0) << child.output;
        // Six key packets in three frames went out of step: some frames fail, none gets through.
        EXPECT_NE(child.output.find("keys out of step: 0, bad "), std::string::npos) << child.output;
        EXPECT_NE(child.output.find(", events 1\n"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("up 1, keys back 1 ("), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("lights 4/1, bad since sync 0, dropped log 1\n"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("events 2\n"), std::string::npos) << child.output;
    }
}

TEST(IntercomLink, StalledPeerIsReportedAfterOneSecond) {
    for(const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        const VexaTestChild child = vexa_test_child_run([&] {
            with_link([&](Rig& rig) {
                if(disabled) intercom_error_handling_disable(rig.intercom);
                rig.coprocessor->set_faults(Faults{.stall = true});
                settle(rig);
                const auto data = bytes(200, 1);
                EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), 100), 200u);
                advance(rig, 999);
                std::printf("before: %zu\n", log_count("Other side has died") + log_count("disabled state: 2"));
                advance(rig, 2);
                std::printf("after: %zu %zu\n", log_count("[IntercomSrv] \x1b[0mOther side has died"),
                            log_count("[IntercomSrv] \x1b[0mIntercom error in disabled state: 2"));
                // Released, the peer takes the frame: it completes late and the gate opens again.
                auto r = recorder(rig, IntercomChannelCli);
                rig.coprocessor->set_faults(Faults{});
                settle(rig);
                std::printf("delivered: %zu\n", r->frames().size());
                // The gate is back: the next frame goes at once (a stall must not leave the link stuck).
                EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), 10, 100), 10u);
                settle(rig);
                std::printf("next: %zu\n", r->frames().size());
            });
        });
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_NE(child.output.find("before: 0\n"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find(disabled ? "after: 0 1\n" : "after: 1 0\n"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("delivered: 1\n"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("next: 2\n"), std::string::npos) << child.output;
    }
}

// The co-processor's receiver holds two frames while its link thread is busy with a third,
// so a firmware thread lowers CTS; while that lowering is on its way to the line, the link
// thread takes the two frames and raises CTS again. Whichever write comes last, the line
// must end as the newest decision left it (raised): a stale lowering written after the raise
// held the firmware's transmitter, and with it the transmit gate, for good.
struct CtsRace {
    std::mutex m;
    std::condition_variable cv;
    bool first_taken = false, release = false, lowering_held = false;
    size_t frames = 0;
    size_t raises = 0;
};

class HeldFirstFrame final : public sim::coprocessor::ChannelService {
public:
    explicit HeldFirstFrame(CtsRace* race) : race_(race) {}
    uint8_t channel() const override { return IntercomChannelCli; }
    const char* name() const override { return "held"; }
    void on_frame(const uint8_t*, size_t) override {
        std::unique_lock<std::mutex> lk(race_->m);
        race_->frames++;
        race_->cv.notify_all();
        if(race_->frames == 1) race_->cv.wait_for(lk, std::chrono::seconds(10), [&] { return race_->release; });
    }

private:
    CtsRace* race_;
};

TEST(IntercomLink, ARaiseOfCtsIsNeverOvertakenByAnOlderLowering) {
    static CtsRace* race = new CtsRace;  // the emulator outlives the test's body
    RigOptions o;
    o.cts_drive = [](bool clear, const std::function<void()>& drive) {
        std::unique_lock<std::mutex> lk(race->m);
        if(clear || race->lowering_held) {
            lk.unlock();
            drive();
            lk.lock();
            if(clear) race->raises++;
            race->cv.notify_all();
            return;
        }
        // The first lowering: let the link thread go on with its frames, wait until it has
        // taken the two that made us lower (and, as far as it can, raised the line), then write.
        race->lowering_held = true;
        race->release = true;
        race->cv.notify_all();
        race->cv.wait_for(lk, std::chrono::seconds(10), [] { return race->frames >= 3; });
        race->cv.wait_for(lk, std::chrono::milliseconds(200), [] { return race->raises > 0; });
        lk.unlock();
        drive();
    };
    with_link(o, [&](Rig& rig) {
        rig.coprocessor->add_service(std::make_shared<HeldFirstFrame>(race));
        const auto data = bytes(4 * 1019, 5);
        Worker sender{[&] {
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), VexaWaitForever),
                      data.size());
        }};
        worker_start(sender, "Sender");
        ASSERT_TRUE(advance_until(rig, [&] {
            std::lock_guard<std::mutex> lk(race->m);
            return sender.done.load() && race->frames == 4 && vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
        }, 500)) << sim::coprocessor::describe(*rig.coprocessor);
        worker_join(sender);
        EXPECT_TRUE(race->lowering_held);
        EXPECT_EQ(log_count("error"), 0u);
    });
}

TEST(IntercomLink, ResyncRequestWhileAFrameIsInFlight) {
    with_link([&](Rig& rig) {
        auto r = recorder(rig, IntercomChannelCli);
        Received wifi;
        intercom_set_rx_callback(rig.intercom, IntercomChannelWifi, Received::callback, &wifi);
        for(int round = 0; round < 3; round++) {
            rig.coprocessor->set_faults(Faults{.resync_in_flight_next = true});
            const auto data = bytes(1500, static_cast<uint8_t>(round));
            Worker sender{[&] {
                EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), VexaWaitForever),
                          data.size());
            }};
            worker_start(sender, "Sender");
            ASSERT_TRUE(advance_until(rig, [&] {
                return sender.done.load() && rig.coprocessor->state() == LinkState::Synced &&
                       vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
            }, 3000)) << round;
            worker_join(sender);
            EXPECT_EQ(rig.coprocessor->stats().syncs, 2u + round);
            rig.coprocessor->send(IntercomChannelWifi, bytes(20, static_cast<uint8_t>(round)));
            ASSERT_TRUE(advance_until(rig, [&] { return wifi.count() == static_cast<size_t>(round + 1); }, 1000)) << round;
        }
        std::vector<uint8_t> joined;
        for(const auto& f : r->frames()) joined.insert(joined.end(), f.begin(), f.end());
        EXPECT_EQ(joined.size(), 4500u);
        EXPECT_EQ(rig.coprocessor->stats().bad_frames_in, 0u);
        EXPECT_EQ(log_count("error"), 0u);
    });
}

TEST(IntercomLink, CoprocessorResetWhileSynchronised) {
    with_link([&](Rig& rig) {
        Received keys;
        intercom_set_rx_callback(rig.intercom, IntercomChannelInput, Received::callback, &keys);
        auto* k = dynamic_cast<sim::coprocessor::KeysService*>(rig.coprocessor->service(0));
        ASSERT_NE(k, nullptr);
        k->button(sim::coprocessor::Button::Back, true);
        k->set_switch(3);
        ASSERT_TRUE(advance_until(rig, [&] { return keys.count() == 2; }, 500));
        rig.coprocessor->reset();
        // After its boot it asks for a sync and sends its absolute state again.
        ASSERT_TRUE(advance_until(rig, [&] { return keys.count() == 5; }, 3000))
            << keys.count() << " keys; " << sim::coprocessor::describe(*rig.coprocessor);
        const auto got = keys.all();
        EXPECT_EQ(got[2], (std::vector<uint8_t>{0, 0, 0, 0, 1, 0}));  // Back held
        EXPECT_EQ(got[3], (std::vector<uint8_t>{0, 0, 1, 0, 3, 0}));  // switch at Apps
        EXPECT_EQ(got[4], (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
        EXPECT_EQ(rig.coprocessor->stats().sync_requests, 1u);
        EXPECT_EQ(log_count("error"), 0u);
        auto r = recorder(rig, IntercomChannelCli);
        const uint8_t b = 1;
        EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, &b, 1, 100), 1u);
        settle(rig);
        EXPECT_EQ(r->frames().size(), 1u);
    });
}

TEST(IntercomLink, FailedResyncWithErrorHandlingDisabledRecoversAtTheNextRequest) {
    with_link([&](Rig& rig) {
        intercom_error_handling_disable(rig.intercom);
        rig.coprocessor->set_faults(Faults{.silence = true});
        rig.coprocessor->request_sync();
        advance(rig, 2100);
        EXPECT_EQ(log_count("[IntercomSrv] \x1b[0mIntercom error in disabled state: 0"), 1u);
        // The gate is open again: a sender that waits without limit is not hung (its frame goes
        // to a peer that is not listening, as on the wire).
        const auto lost = bytes(10, 1);
        Worker waiting{[&] {
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, lost.data(), lost.size(), VexaWaitForever), 10u);
        }};
        worker_start(waiting, "Waiting");
        ASSERT_TRUE(advance_until(rig, [&] { return waiting.done.load(); }, 1100));
        worker_join(waiting);
        // And the request line is armed again: the peer's next request heals the link.
        auto r = recorder(rig, IntercomChannelCli);
        rig.coprocessor->set_faults(Faults{});
        rig.coprocessor->request_sync();
        ASSERT_TRUE(advance_until(rig, [&] {
            return rig.coprocessor->state() == LinkState::Synced &&
                   vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
        }, 3000));
        const auto data = bytes(30, 3);
        Worker sender{[&] {
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), VexaWaitForever), 30u);
        }};
        worker_start(sender, "Sender");
        ASSERT_TRUE(advance_until(rig, [&] { return sender.done.load() && r->frames().size() == 1; }, 1000));
        worker_join(sender);
        EXPECT_EQ(r->frames()[0], data);
        EXPECT_EQ(log_count("Intercom error in disabled state"), 1u);
    });
}

TEST(IntercomLink, FailedResyncWithErrorHandlingEnabledIsReportedAndRecoversAtTheNextRequest) {
    with_link([&](Rig& rig) {
        ErrorEvents events;
        vexa_pubsub_subscribe(intercom_get_pubsub(rig.intercom), ErrorEvents::callback, &events);
        rig.coprocessor->set_faults(Faults{.silence = true});
        rig.coprocessor->request_sync();
        advance(rig, 2100);
        EXPECT_EQ(log_count("[IntercomSrv] \x1b[0mExternally requested sync failed"), 1u);
        ASSERT_EQ(events.count(), 1u);
        EXPECT_EQ(events.messages[0], "Externally requested sync failed");
        // The error stays reported, but the service thread goes on: the peer's next request
        // heals the link and a sender that waits without limit gets through.
        auto r = recorder(rig, IntercomChannelCli);
        rig.coprocessor->set_faults(Faults{});
        rig.coprocessor->request_sync();
        ASSERT_TRUE(advance_until(rig, [&] {
            return rig.coprocessor->state() == LinkState::Synced &&
                   vexa_semaphore_get_count(rig.intercom->tx_semaphore) == 1;
        }, 3000));
        const auto data = bytes(30, 4);
        Worker sender{[&] {
            EXPECT_EQ(intercom_tx(rig.intercom, IntercomChannelCli, data.data(), data.size(), VexaWaitForever), 30u);
        }};
        worker_start(sender, "Sender");
        ASSERT_TRUE(advance_until(rig, [&] { return sender.done.load() && r->frames().size() == 1; }, 1000));
        worker_join(sender);
        EXPECT_EQ(r->frames()[0], data);
        EXPECT_TRUE(advance_until(rig, [&] { return events.count() == 2; }, 5000));  // 5 s after the report
        EXPECT_EQ(events.messages[1], "Externally requested sync failed");
    });
}

} // namespace
