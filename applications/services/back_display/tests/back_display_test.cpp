// The back display service over the OLED controller model: packing and contrast rules,
// frames written at once into the RAM's hidden half and shown from the next frame (in
// device time, and with frames starting in the middle of a transfer), brightness from the
// setting and the light level, the settings file, and the sleep holders.
#include "back_display_i.h"
#include "display_test_support.h"
#include "expect_crash.h"

#include "core/kernel.h"

#include <sim/board/oled.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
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

// The frame as the service packs it for the controller's RAM.
std::vector<uint8_t> packed(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out(BACK_DISPLAY_PACKED_SIZE);
    buffer_l8_to_l4(f.data(), out.data(), BACK_DISPLAY_PACKED_SIZE);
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
    void draw(const std::vector<uint8_t>& f) {
        back_display_draw(srv, f.data());
        display_test::settle();
    }
    // The RAM's half of 80 rows: 0 from row 0, 1 from row 80.
    std::vector<uint8_t> half(unsigned h) { return oled.ram_rows(h * 80, 80); }
    unsigned shown_half() { return oled.shown_start_line() / 80; }
};

TEST(BackDisplayService, AFrameGoesAtOnceIntoTheHiddenHalfAndShowsFromTheNextFrame) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const std::vector<uint8_t> blank = p.oled.panel();
        const uint64_t bytes = p.oled.data_bytes();
        const uint64_t torn = p.oled.shown_row_writes();
        const auto a = frame(1), b = frame(2), c = frame(3), d = frame(4);
        p.draw(a);
        EXPECT_EQ(p.half(1), packed(a)) << "no wait for the edge";
        EXPECT_EQ(p.oled.data_bytes(), bytes + BACK_DISPLAY_PACKED_SIZE);
        EXPECT_EQ(p.oled.start_line(), 80);
        EXPECT_EQ(p.oled.panel(), blank) << "shown from the next frame";
        p.sync();
        EXPECT_EQ(p.oled.panel(), levels(a));
        p.sync();
        EXPECT_EQ(p.oled.data_bytes(), bytes + BACK_DISPLAY_PACKED_SIZE) << "a frame edge alone sends nothing";
        p.draw(b);
        EXPECT_EQ(p.half(0), packed(b));
        EXPECT_EQ(p.oled.panel(), levels(a));
        p.sync();
        EXPECT_EQ(p.oled.panel(), levels(b));
        // Two frames before an edge: the newer one takes the waiting one's place, each sent once.
        p.draw(c);
        p.draw(d);
        EXPECT_EQ(p.half(1), packed(d));
        EXPECT_EQ(p.oled.panel(), levels(b));
        EXPECT_EQ(p.oled.data_bytes(), bytes + 4 * BACK_DISPLAY_PACKED_SIZE);
        p.sync();
        EXPECT_EQ(p.oled.panel(), levels(d));
        EXPECT_EQ(p.oled.shown_row_writes(), torn) << "nothing written into the rows on show";
    });
}

// The panel's 60 Hz frames in device time, frames drawn every 7 ms at every phase of them:
// each lands in the RAM within half a frame period of its draw (one drawn just before an
// edge, while another waits for it, waits for that edge), the panel shows whole frames in
// order, from every edge at least the newest frame drawn before the edge before it, and
// no byte goes into the rows on show.
TEST(BackDisplayService, InDeviceTimeEveryFrameIsInRamWithinHalfAPeriodAndNeverTorn) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const uint64_t torn = p.oled.shown_row_writes();
        constexpr unsigned kMs = 500, kDrawEveryMs = 7;
        std::vector<std::vector<uint8_t>> drawn = {p.oled.panel()};  // levels, in order
        std::vector<uint8_t> waiting;                                 // packed, not yet in the RAM
        size_t shown = 0, due = 0, newest_at_edge = 0;
        unsigned drawn_at = 0, worst_ms = 0, waited = 0, next_edge = 1;
        for(unsigned ms = 0; ms < kMs; ms++) {
            // Edges at k x 1000 / 60 ms, rounded down; in the same millisecond as a draw
            // the edge comes first on odd edges and after it on even ones.
            const bool edge = ms == next_edge * 1000 / 60;
            const bool edge_first = edge && next_edge % 2 == 1;
            auto take_edge = [&] {
                p.sync();
                due = newest_at_edge;
                newest_at_edge = drawn.size() - 1;
            };
            if(edge_first) take_edge();
            if(ms % kDrawEveryMs == 0) {
                const auto f = frame(static_cast<uint8_t>(drawn.size()));
                back_display_draw(p.srv, f.data());
                display_test::settle();
                waiting = packed(f);
                drawn.push_back(levels(f));
                drawn_at = ms;
            }
            if(edge && !edge_first) take_edge();
            if(edge) next_edge++;
            if(!waiting.empty() && (p.half(0) == waiting || p.half(1) == waiting)) {
                worst_ms = std::max(worst_ms, ms - drawn_at);
                if(ms != drawn_at) waited++;
                waiting.clear();
            }
            const auto at = std::find(drawn.begin() + static_cast<long>(shown), drawn.end(), p.oled.panel());
            ASSERT_NE(at, drawn.end()) << "a whole frame, never an older one, at " << ms << " ms";
            shown = static_cast<size_t>(at - drawn.begin());
            ASSERT_GE(shown, due) << "at " << ms << " ms";
            sim::kernel::time_advance(1);
        }
        EXPECT_TRUE(waiting.empty());
        EXPECT_LT(worst_ms * 2, 1000u / 60) << "draw to RAM, worst, in device time";
        EXPECT_GT(waited, 0u) << "frames drawn just before an edge wait for it";
        EXPECT_EQ(p.oled.shown_row_writes(), torn);
    });
}

// A frame that starts in the middle of the service's transfers (the model's edge after a
// given byte): the panel never shows a half being written, and a frame that cannot be
// written safely waits for the next edge.
TEST(BackDisplayService, AFrameStartingDuringATransferNeverShowsAHalfBeingWritten) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const uint64_t torn = p.oled.shown_row_writes();
        constexpr uint64_t kCommand = 2, kWindow = 6, kData = BACK_DISPLAY_PACKED_SIZE;
        uint8_t seed = 10;
        auto settled = [&] {
            const auto f = frame(seed++);
            p.draw(f);
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(f));
            return f;
        };
        {
            SCOPED_TRACE("an edge while a frame is written, none waiting");
            const auto before = settled(), x = frame(seed++);
            p.oled.frame_sync_after(kWindow + 100);
            p.draw(x);
            EXPECT_EQ(p.oled.panel(), levels(before)) << "the shown half was shown again";
            EXPECT_EQ(p.half(1 - p.shown_half()), packed(x));
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(x));
        }
        {
            SCOPED_TRACE("edges while waiting frames are replaced");
            const auto before = settled(), w = frame(seed++), x = frame(seed++), y = frame(seed++),
                       z = frame(seed++);
            p.draw(w);
            p.oled.frame_sync_after(kCommand + kWindow + 100);
            p.draw(x);
            EXPECT_EQ(p.oled.panel(), levels(before)) << "its start line was taken back first";
            const unsigned hidden = 1 - p.shown_half();
            EXPECT_EQ(p.half(hidden), packed(x));
            p.oled.frame_sync_after(kCommand + kWindow + 100);
            p.draw(y);
            EXPECT_EQ(p.oled.panel(), levels(before)) << "a second edge without a new frame";
            EXPECT_EQ(p.half(hidden), packed(y));
            p.draw(z);
            EXPECT_EQ(p.half(hidden), packed(y)) << "two edges went by: y is shown before it is replaced";
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(y));
            EXPECT_EQ(p.half(1 - p.shown_half()), packed(z)) << "written at that edge";
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(z));
        }
        {
            SCOPED_TRACE("an edge inside the start-line command of a flip");
            const auto before = settled(), x = frame(seed++), y = frame(seed++);
            const unsigned old_half = p.shown_half();
            p.oled.frame_sync_after(kWindow + kData + 1);
            p.draw(x);
            EXPECT_EQ(p.oled.panel(), levels(before));
            p.draw(y);
            EXPECT_EQ(p.half(old_half), packed(before)) << "which half shows is unknown: y waits";
            EXPECT_EQ(p.half(1 - old_half), packed(x));
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(x));
            EXPECT_EQ(p.half(old_half), packed(y));
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(y));
        }
        {
            SCOPED_TRACE("an edge inside the command that takes a waiting flip back");
            settled();
            const auto w = frame(seed++), x = frame(seed++);
            const unsigned old_half = p.shown_half();
            p.draw(w);
            p.oled.frame_sync_after(1);
            p.draw(x);
            EXPECT_EQ(p.oled.panel(), levels(w)) << "the edge took w's start line";
            EXPECT_EQ(p.half(1 - old_half), packed(w)) << "w is not overwritten";
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(w)) << "and the start line stays on it";
            EXPECT_EQ(p.half(old_half), packed(x));
            p.sync();
            EXPECT_EQ(p.oled.panel(), levels(x));
        }
        EXPECT_EQ(p.oled.shown_row_writes(), torn);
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

// Asleep, the panel starts no frames: frames drawn meanwhile replace each other in the hidden
// half, and the newest shows from the first frame after waking.
TEST(BackDisplayService, FramesDrawnAsleepShowTheNewestOnWaking) {
    display_test::run([](display_test::Env&) {
        Panel p;
        const auto a = frame(5), b = frame(6), c = frame(7);
        p.draw(a);
        p.sync();
        back_display_sleep_mode(p.srv, true);
        display_test::settle();
        p.draw(b);
        p.draw(c);
        EXPECT_EQ(p.half(1 - p.shown_half()), packed(c));
        EXPECT_EQ(p.half(p.shown_half()), packed(a));
        back_display_sleep_mode(p.srv, false);
        display_test::settle();
        EXPECT_EQ(p.oled.panel(), levels(a)) << "until the next frame";
        p.sync();
        EXPECT_EQ(p.oled.panel(), levels(c));
    });
}

// Host time from `start` until `done` holds, polled finely (bounded at 5 s); -1 on the time-out.
double ms_until(std::chrono::steady_clock::time_point start, const std::function<bool()>& done) {
    const auto deadline = start + std::chrono::seconds(5);
    while(!done()) {
        if(std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Times {
    double total = 0, worst = 0;
    int n = 0;
    void add(double ms) {
        total += ms;
        worst = std::max(worst, ms);
        n++;
    }
    double mean() const { return n ? total / n : 0; }
};

// Host time from the GUI's hand-over to the frame in the controller's RAM and on the panel,
// with the panel's frame sync running at 60 Hz: frames drawn once the previous one shows,
// at every phase of the sync, and a stream drawn faster than the panel shows them (each as
// soon as the previous one is in the RAM). A frame goes at once into the half not on show;
// the panel shows it from the next edge (up to one period). Goal: draw to RAM, worst case,
// under half the period. scripts/bench back_display runs it.
TEST(BackDisplayBenchmark, FrameTimeFromDrawToThePanel) {
    // Real time on a loaded machine says nothing: the test command leaves it out.
    if(!std::getenv("K47_DISPLAY_BENCH")) GTEST_SKIP() << "a real-time measurement: K47_DISPLAY_BENCH=1 runs it";
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            const uint64_t torn = p.oled.shown_row_writes();
            p.oled.set_frame_sync_running(true);
            constexpr int kFrames = 40;
            Times ram, shown, stream;
            for(int i = 0; i < kFrames; i++) {
                const auto f = frame(static_cast<uint8_t>(i + 3));
                const auto want = levels(f), bytes = packed(f);
                vexa_delay_ms(static_cast<uint32_t>(i * 7 % 17));  // at every phase of the sync
                const auto start = std::chrono::steady_clock::now();
                back_display_draw(p.srv, f.data());
                const double in_ram = ms_until(start, [&] { return p.half(0) == bytes || p.half(1) == bytes; });
                const double on_panel = ms_until(start, [&] { return p.oled.panel() == want; });
                ASSERT_GE(in_ram, 0);
                ASSERT_GE(on_panel, 0);
                ram.add(in_ram);
                shown.add(on_panel);
            }
            for(int i = 0; i < kFrames; i++) {
                const auto f = frame(static_cast<uint8_t>(i + 50));
                const auto bytes = packed(f);
                vexa_delay_ms(static_cast<uint32_t>(i * 3 % 9));  // 0..8 ms: up to three frames a period
                const auto start = std::chrono::steady_clock::now();
                back_display_draw(p.srv, f.data());
                const double in_ram = ms_until(start, [&] { return p.half(0) == bytes || p.half(1) == bytes; });
                ASSERT_GE(in_ram, 0);
                stream.add(in_ram);
            }
            p.oled.set_frame_sync_running(false);
            constexpr double kPeriodMs = 1000.0 / 60;
            std::printf("benchmark: back frame, draw to panel RAM: mean %.2f ms, worst %.2f ms; worst over half the "
                        "%.1f ms period %.2f (goal < 1)\n",
                        ram.mean(), ram.worst, kPeriodMs, ram.worst / (kPeriodMs / 2));
            std::printf("benchmark: back frame, draw to panel RAM, frames drawn faster than the panel's rate: mean "
                        "%.2f ms, worst %.2f ms; worst over half the period %.2f\n",
                        stream.mean(), stream.worst, stream.worst / (kPeriodMs / 2));
            std::printf("benchmark: back frame, draw to shown: mean %.2f ms, worst %.2f ms (from the next frame "
                        "edge: up to one period, %.0f %% / %.0f %% of it)\n",
                        shown.mean(), shown.worst, shown.mean() / kPeriodMs * 100, shown.worst / kPeriodMs * 100);
            std::printf("benchmark: back frame, bytes written into the rows on show: %llu\n",
                        static_cast<unsigned long long>(p.oled.shown_row_writes() - torn));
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
