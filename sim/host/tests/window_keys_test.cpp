// The window's key holds on a manual clock: a person's hold reaches the device as long in
// device time as it was in host time, at every time scale.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "window_keys.h"

namespace {

using k47sim::WindowKeyHolds;

struct Sent {
    unsigned key;
    bool pressed;
    uint64_t device_ms;
};

// Host and device clocks that the test moves, the device `scale` times faster.
struct Rig {
    double scale;
    uint64_t host = 1000;
    double device = 7;
    std::multimap<uint64_t, std::function<void()>> due;
    std::vector<Sent> sent;
    WindowKeyHolds holds;

    explicit Rig(double s)
        : scale(s),
          holds({[this] { return host; }, [this] { return static_cast<uint64_t>(device); },
                 [this](uint64_t at, std::function<void()> fn) { due.emplace(at, std::move(fn)); }},
                s, [this](unsigned key, bool pressed) { sent.push_back({key, pressed, static_cast<uint64_t>(device)}); }) {}

    // Host time passes a millisecond at a time; what falls due in device time runs.
    void pass(uint64_t host_ms) {
        for(uint64_t i = 0; i < host_ms; i++) {
            host++;
            device += scale;
            while(!due.empty() && due.begin()->first <= static_cast<uint64_t>(device)) {
                auto fn = std::move(due.begin()->second);
                due.erase(due.begin());
                fn();
            }
        }
    }
};

TEST(WindowKeyHolds, AHoldLastsAsLongInDeviceTimeAsInHostTime) {
    struct Case {
        double scale;
        uint64_t hold_ms;
        uint64_t device_hold_ms;  // from the press to the release the device gets
    } const cases[] = {
        {1.0, 50, 50},   {1.0, 100, 100},  {1.0, 200, 200},   {1.0, 1500, 1500},
        {10.0, 50, 50},  {10.0, 100, 100}, {10.0, 200, 200},  {10.0, 499, 499},
        {4.0, 120, 120}, {0.5, 100, 100},
        // Held past the hold-back: pressed then, released when let go (10 x 200 ms later).
        {10.0, 700, 2000},
    };
    for(const Case& c : cases) {
        Rig rig(c.scale);
        rig.holds.down(2);
        rig.pass(c.hold_ms);
        rig.holds.up(2);
        rig.pass(3000);
        ASSERT_EQ(rig.sent.size(), 2u) << c.scale << " " << c.hold_ms;
        EXPECT_TRUE(rig.sent[0].pressed);
        EXPECT_FALSE(rig.sent[1].pressed);
        EXPECT_EQ(rig.sent[0].key, 2u);
        EXPECT_EQ(rig.sent[1].key, 2u);
        const uint64_t held = rig.sent[1].device_ms - rig.sent[0].device_ms;
        EXPECT_NEAR(static_cast<double>(held), static_cast<double>(c.device_hold_ms), c.scale + 1)
            << "scale " << c.scale << ", held " << c.hold_ms << " ms";
    }
}

TEST(WindowKeyHolds, AtScaleOneThePressGoesAtOnceAndFasterItWaitsForTheRelease) {
    Rig now(1.0);
    now.holds.down(0);
    ASSERT_EQ(now.sent.size(), 1u) << "a device in step with the person gets the press as it comes";

    Rig fast(10.0);
    fast.holds.down(0);
    fast.pass(WindowKeyHolds::kHoldBackMs - 1);
    EXPECT_TRUE(fast.sent.empty()) << "a hold that may still be short waits for its release";
    fast.pass(2);
    ASSERT_EQ(fast.sent.size(), 1u) << "a hold past the hold-back is long whatever follows: pressed now";
    EXPECT_TRUE(fast.sent[0].pressed);
}

TEST(WindowKeyHolds, KeysAreHeldApartAndRepeatedDownsOrStrayUpsChangeNothing) {
    Rig rig(10.0);
    rig.holds.up(1);  // never pressed
    rig.holds.down(0);
    rig.pass(30);
    rig.holds.down(0);  // the window's own repeat
    rig.holds.down(1);
    rig.pass(70);
    rig.holds.up(0);  // held 100 ms
    rig.pass(50);
    rig.holds.up(1);  // held 120 ms
    rig.holds.down(7);  // no such key
    rig.pass(3000);
    ASSERT_EQ(rig.sent.size(), 4u);
    std::map<unsigned, std::vector<Sent>> by_key;
    for(const Sent& s : rig.sent) by_key[s.key].push_back(s);
    ASSERT_EQ(by_key[0].size(), 2u);
    ASSERT_EQ(by_key[1].size(), 2u);
    EXPECT_NEAR(static_cast<double>(by_key[0][1].device_ms - by_key[0][0].device_ms), 100, 11);
    EXPECT_NEAR(static_cast<double>(by_key[1][1].device_ms - by_key[1][0].device_ms), 120, 11);
}

}  // namespace
