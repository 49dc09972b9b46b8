// A seeded soak of the link: frames of random channels and sizes in both
// directions at once, with receivers on both sides that now and then take
// their time; not one frame may be lost, doubled or changed.
//
// K47_SOAK_FRAMES sets its size (about that many frames in all): the test
// command runs 1,000, the load check (scripts/loadcheck) 10,000. The wait is
// bounded in proportion: a minute and 60 ms of host time a frame (2 minutes for
// 1,000, 11 for 10,000; ThreadSanitizer on two loaded cores needs about half).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/kernel.h"
#include "intercom_test_support.h"

namespace {

using namespace intercom_test;

constexpr uint32_t kSeed = 0x5eed917;

// About this many frames in all: 15 % of them messages from each sender
// (a message is one or two frames), 45 % frames from the co-processor.
uint32_t soak_frames() {
    const char* text = std::getenv("K47_SOAK_FRAMES");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 100 ? static_cast<uint32_t>(n) : 1000u;
}

// Receivers that are slow every so often: the other side must wait, not lose.
void sometimes_slow(uint32_t n) {
    if(n % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

struct Stream {
    std::mutex m;
    std::vector<uint8_t> bytes;
    uint32_t frames = 0;
    void add(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lk(m);
        bytes.insert(bytes.end(), data, data + size);
        sometimes_slow(++frames);
    }
    size_t size() {
        std::lock_guard<std::mutex> lk(m);
        return bytes.size();
    }
};

void firmware_rx(const void* data, size_t size, void* context) {
    static_cast<Stream*>(context)->add(static_cast<const uint8_t*>(data), size);
}

class Sink final : public sim::coprocessor::ChannelService {
public:
    Sink(uint8_t ch, Stream* s) : ch_(ch), s_(s) {}
    uint8_t channel() const override { return ch_; }
    const char* name() const override { return "soak"; }
    void on_frame(const uint8_t* data, size_t size) override { s_->add(data, size); }

private:
    uint8_t ch_;
    Stream* s_;
};

std::vector<uint8_t> random_bytes(std::mt19937& r, size_t n) {
    std::vector<uint8_t> v(n);
    for(auto& b : v) b = static_cast<uint8_t>(r());
    return v;
}

TEST(IntercomSoak, TenThousandFramesBothWaysLoseNothing) {
    const uint32_t frames = soak_frames();
    std::printf("soak of about %u frames (K47_SOAK_FRAMES)\n", frames);
    with_link([&](Rig& rig) {
        // Firmware to co-processor: one sender per channel, so each channel's
        // bytes arrive in the order sent.
        const uint8_t tx_channels[] = {IntercomChannelWifi, IntercomChannelCli};
        Stream at_coprocessor[2];
        std::vector<uint8_t> sent[2];
        for(int i = 0; i < 2; i++)
            rig.coprocessor->add_service(std::make_shared<Sink>(tx_channels[i], &at_coprocessor[i]));
        // Co-processor to firmware.
        const uint8_t rx_channels[] = {IntercomChannelWifiData, IntercomChannelBle, IntercomChannelCryptoBackup};
        Stream at_firmware[3];
        std::vector<uint8_t> queued[3];
        for(int i = 0; i < 3; i++)
            intercom_set_rx_callback(rig.intercom, static_cast<IntercomChannel>(rx_channels[i]), firmware_rx,
                                     &at_firmware[i]);

        uint64_t frames_from_firmware = 0;
        Worker senders[2];
        for(int i = 0; i < 2; i++) {
            std::mt19937 r(kSeed + i);
            std::vector<std::vector<uint8_t>> plan;
            for(uint32_t k = 0; k < frames * 3 / 20; k++) {
                plan.push_back(random_bytes(r, 1 + r() % 2600));
                frames_from_firmware += (plan.back().size() + 1018) / 1019;
                sent[i].insert(sent[i].end(), plan.back().begin(), plan.back().end());
            }
            senders[i].body = [&rig, ch = tx_channels[i], plan] {
                for(const auto& p : plan)
                    EXPECT_EQ(intercom_tx(rig.intercom, static_cast<IntercomChannel>(ch), p.data(), p.size(),
                                          VexaWaitForever),
                              p.size());
            };
        }
        std::mt19937 r(kSeed + 7);
        const int frames_from_coprocessor = static_cast<int>(frames * 9 / 20);
        for(int k = 0; k < frames_from_coprocessor; k++) {
            const int i = static_cast<int>(r() % 3);
            const auto data = random_bytes(r, r() % 1020);
            queued[i].insert(queued[i].end(), data.begin(), data.end());
            rig.coprocessor->send(rx_channels[i], data);
        }
        worker_start(senders[0], "Soak1");
        worker_start(senders[1], "Soak2");

        // No clock: frames move by themselves; the wait is bounded on one side only.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(60) + std::chrono::milliseconds(60) * frames;
        auto done = [&] {
            return senders[0].done && senders[1].done && at_coprocessor[0].size() == sent[0].size() &&
                   at_coprocessor[1].size() == sent[1].size() && at_firmware[0].size() == queued[0].size() &&
                   at_firmware[1].size() == queued[1].size() && at_firmware[2].size() == queued[2].size();
        };
        while(!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(done());
        worker_join(senders[0]);
        worker_join(senders[1]);
        settle(rig);
        for(int i = 0; i < 2; i++) EXPECT_TRUE(at_coprocessor[i].bytes == sent[i]) << "channel " << int(tx_channels[i]);
        for(int i = 0; i < 3; i++) EXPECT_TRUE(at_firmware[i].bytes == queued[i]) << "channel " << int(rx_channels[i]);
        const auto stats = rig.coprocessor->stats();
        EXPECT_EQ(stats.bad_frames_in, 0u);
        EXPECT_EQ(stats.frames_in, frames_from_firmware);
        EXPECT_GE(stats.frames_out, static_cast<uint64_t>(frames_from_coprocessor));
        EXPECT_EQ(log_count("[E]"), 0u);
        std::printf("frames: %llu from the firmware, %llu from the co-processor\n",
                    static_cast<unsigned long long>(stats.frames_in), static_cast<unsigned long long>(stats.frames_out));
    });
}

} // namespace
