// The back display service over the OLED controller model: packing and contrast rules,
// frames reaching the controller only on the frame-sync edge, brightness from the setting
// and the light level, the settings file, and the sleep holders.
#include "back_display_i.h"
#include "display_test_support.h"
#include "expect_crash.h"

#include "core/kernel.h"

#include <sim/board/oled.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

TEST(BackDisplayRules, PackingKeepsTheUpperNibbleLeftPixelLow) {
    struct Case {
        uint8_t left, right, packed;
    } const cases[] = {{0x9F, 0x3C, 0x39}, {0x00, 0x0F, 0x00}, {0x0F, 0x00, 0x00}, {0xFF, 0xFF, 0xFF},
                       {0x10, 0x00, 0x01}, {0x00, 0x10, 0x10}};
    for(const Case& c : cases) {
        const uint8_t in[2] = {c.left, c.right};
        uint8_t out = 0xAA;
        buffer_l8_to_l4(in, &out, 1);
        EXPECT_EQ(out, c.packed) << int(c.left) << "," << int(c.right);
    }
}

TEST(BackDisplayRules, FixedAndAutomaticContrast) {
    struct Case {
        uint32_t brightness;
        uint8_t contrast;
    } const fixed[] = {{0, 1}, {1, 2}, {50, 59}, {99, 116}, {100, 118}, {101, 118}, {200, 118}, {254, 118}};
    for(const Case& c : fixed) EXPECT_EQ(back_display_contrast_fixed(c.brightness), c.contrast) << c.brightness;
    const uint8_t by_level[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for(uint8_t level = 0; level <= 10; level++) EXPECT_EQ(back_display_contrast_auto(level), by_level[level]);
    EXPECT_EQ(back_display_contrast_auto(11), 118);
    EXPECT_EQ(back_display_contrast_auto(255), 118);
}

// A frame whose every pixel pair packs to a distinct byte pattern.
std::vector<uint8_t> frame(uint8_t seed) {
    std::vector<uint8_t> f(BACK_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < f.size(); i++) f[i] = static_cast<uint8_t>((i * 37 + seed * 16) & 0xFF);
    return f;
}

// The controller's RAM as the panel shows it: levels 0..15, row by row.
std::vector<uint8_t> levels(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out(f.size());
    for(size_t i = 0; i < f.size(); i++) out[i] = f[i] >> 4;
    return out;
}

struct Panel {
    sim::board::Oled oled;
    BackDisplaySrv* srv = nullptr;
    Panel() {
        oled.attach();
        srv = static_cast<BackDisplaySrv*>(display_test::start_service(
            "BackDisplaySrv", "back_display", 4096, back_display_srv, RECORD_BACK_DISPLAY));
    }
    ~Panel() { oled.detach(); }
    void sync() {
        oled.frame_sync();
        display_test::settle();
    }
};

TEST(BackDisplayService, FramesReachTheControllerOnlyOnTheSyncEdgeNewestFirst) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const std::vector<uint8_t> blank = p.oled.panel();
        const uint64_t bytes = p.oled.data_bytes();
        const auto a = frame(1), b = frame(2);
        back_display_draw(p.srv, a.data());
        back_display_draw(p.srv, b.data());
        display_test::settle();
        EXPECT_EQ(p.oled.data_bytes(), bytes) << "nothing before the sync";
        EXPECT_EQ(p.oled.panel(), blank);
        p.sync();
        // The frame leaves on the service's thread after the edge: wait for it, bounded.
        EXPECT_TRUE(display_test::wait_until([&] { return p.oled.panel() == levels(b); })) << "only the second frame";
        EXPECT_EQ(p.oled.data_bytes(), bytes + BACK_DISPLAY_PACKED_SIZE);
        p.sync();
        EXPECT_EQ(p.oled.data_bytes(), bytes + BACK_DISPLAY_PACKED_SIZE) << "a sync without a frame sends nothing";
        back_display_draw(p.srv, a.data());
        p.sync();
        EXPECT_TRUE(display_test::wait_until([&] { return p.oled.panel() == levels(a); }));
    });
}

// A frame drawn while the loop takes the previous frame's event raises the event once more
// after that swap: the extra event must not swap the stale buffer back in.
TEST(BackDisplayService, AFrameEventWithoutANewFrameKeepsTheNewestFrame) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const auto a = frame(3);
        back_display_draw(p.srv, a.data());
        display_test::settle();
        vexa_event_loop_set_custom_event(p.srv->event_loop, BackDisplayEventFrame);
        display_test::settle();
        p.sync();
        EXPECT_TRUE(display_test::wait_until([&] { return p.oled.panel() == levels(a); })) << "the newest frame";
    });
}

TEST(BackDisplayService, BrightnessFollowsTheSettingOrTheLightLevelAndIsSaved) {
    display_test::run([](display_test::Env& env) {
        Panel p;
        EXPECT_EQ(back_display_get_brightness(p.srv), BACK_DISPLAY_BRIGHTNESS_AUTO);
        EXPECT_EQ(p.oled.contrast(), 7) << "automatic at level 0";
        EXPECT_NE(env.settings("back_display").find("255"), std::string::npos) << "the default is written back";
        env.light_level(10);
        EXPECT_EQ(p.oled.contrast(), 118);
        env.light_level(3, 1);
        EXPECT_EQ(p.oled.contrast(), 118) << "only level changes count";
        env.light_level(3);
        EXPECT_EQ(p.oled.contrast(), 16);
        back_display_set_brightness(p.srv, 50);
        display_test::settle();
        EXPECT_EQ(p.oled.contrast(), 59);
        EXPECT_EQ(back_display_get_brightness(p.srv), 50);
        EXPECT_NE(env.settings("back_display").find("50"), std::string::npos);
        env.light_level(10);
        EXPECT_EQ(p.oled.contrast(), 59) << "a fixed setting ignores the light";
        back_display_set_brightness(p.srv, 0);
        display_test::settle();
        EXPECT_EQ(p.oled.contrast(), 1) << "dimmest, still lit";
        back_display_set_brightness(p.srv, BACK_DISPLAY_BRIGHTNESS_AUTO);
        display_test::settle();
        EXPECT_EQ(p.oled.contrast(), 118) << "automatic again, at the last level";
    });
}

TEST(BackDisplayService, TheStoredSettingIsReadAtStart) {
    display_test::run([](display_test::Env& env) {
        env.write_settings("back_display", "{\"brightness\":100}");
        Panel p;
        EXPECT_EQ(back_display_get_brightness(p.srv), 100);
        EXPECT_EQ(p.oled.contrast(), 118);
    });
}

TEST(BackDisplayService, ThePanelSleepsWhileAnyHolderRemains) {
    display_test::run([](display_test::Env&) {
        Panel p;
        EXPECT_TRUE(p.oled.display_on());
        back_display_sleep_mode(p.srv, true);
        back_display_sleep_mode(p.srv, true);
        back_display_sleep_mode(p.srv, false);
        display_test::settle();
        EXPECT_FALSE(p.oled.display_on());
        back_display_sleep_mode(p.srv, false);
        display_test::settle();
        EXPECT_TRUE(p.oled.display_on());
    });
}

// Host time from the GUI's hand-over to the frame in the controller's RAM, with the
// panel's frame sync running at 60 Hz, against that frame period. A frame waits for the
// first sync edge after it (so that it never tears): that wait is up to one period by
// design, and the service's own part, from the edge to the RAM, is what must leave room
// (goal: its worst case under half the period). scripts/bench back_display runs it.
TEST(BackDisplayBenchmark, FrameTimeFromDrawToThePanel) {
    // Real time on a loaded machine says nothing: the test command leaves it out.
    if(!std::getenv("K47_DISPLAY_BENCH")) GTEST_SKIP() << "a real-time measurement: K47_DISPLAY_BENCH=1 runs it";
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            p.oled.set_frame_sync_running(true);
            constexpr int kFrames = 20;
            double total = 0, worst = 0;
            for(int i = 0; i < kFrames; i++) {
                const auto f = frame(static_cast<uint8_t>(i + 3));
                const auto want = levels(f);
                vexa_delay_ms(static_cast<uint32_t>(i * 7 % 17));  // at every phase of the sync
                const auto start = std::chrono::steady_clock::now();
                back_display_draw(p.srv, f.data());
                ASSERT_TRUE(display_test::wait_until([&] { return p.oled.panel() == want; }));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                total += ms;
                worst = std::max(worst, ms);
            }
            p.oled.set_frame_sync_running(false);
            // The part that is the controller transfer of this simulator: from the edge to the RAM.
            double transfer = 0, transfer_worst = 0;
            for(int i = 0; i < kFrames; i++) {
                const auto f = frame(static_cast<uint8_t>(i + 50));
                const auto want = levels(f);
                back_display_draw(p.srv, f.data());
                display_test::settle();
                const auto start = std::chrono::steady_clock::now();
                p.oled.frame_sync();
                ASSERT_TRUE(display_test::wait_until([&] { return p.oled.panel() == want; }));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                transfer += ms;
                transfer_worst = std::max(transfer_worst, ms);
            }
            constexpr double kPeriodMs = 1000.0 / 60;
            std::printf("benchmark: back frame, draw to panel: mean %.2f ms, worst %.2f ms; %.0f %% / %.0f %% of the "
                        "%.1f ms frame period (a frame waits for the next sync edge: up to one period)\n",
                        total / kFrames, worst, total / kFrames / kPeriodMs * 100, worst / kPeriodMs * 100, kPeriodMs);
            std::printf("benchmark: back frame, sync edge to panel RAM: mean %.2f ms, worst %.2f ms; worst over half "
                        "the period %.2f (goal < 1)\n",
                        transfer / kFrames, transfer_worst, transfer_worst / (kPeriodMs / 2));
        },
        true);
}

TEST(BackDisplayDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_EQ(back_display_get_width(), 160u);
    EXPECT_EQ(back_display_get_height(), 80u);
    EXPECT_CRASH(display_test::run([](display_test::Env&) {
                     Panel p;
                     back_display_sleep_mode(p.srv, false);
                 }),
                 "unpaired sleep release");
    EXPECT_CRASH(display_test::run([](display_test::Env&) { back_display_draw(nullptr, nullptr); }),
                 "vexa_check failed");
    EXPECT_CRASH(display_test::run([](display_test::Env&) {
                     Panel p;
                     back_display_draw(p.srv, nullptr);
                 }),
                 "vexa_check failed");
}

} // namespace
