// The front display: brightness, gamma and transmit-order tables, the wire encoding read
// back by the LED chain model, and the service over the chip models with the scan
// timeline: start-up blanks, frames merged during a transfer, brightness re-sends, the
// power line, a battery that is not ready, and a burst of requests.
#include "front_display_driver.h"
#include "front_display_i.h"
#include "display_test_support.h"
#include "expect_crash.h"

#include "core/record.h"
#include "vexa_hal_resources.h"

#include <k47_device.h>
#include <sim/board/led_matrix.h>
#include <sim/chip/octospi.h>
#include <sim/chip/scan_timeline.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

// The power service's record as the front display uses it.
struct Power {
    bool battery_ready;
    VexaPubSub* hub;
};
extern "C" bool power_is_battery_ready(Power* power) {
    return power->battery_ready;
}
extern "C" VexaPubSub* power_get_pubsub(Power* power) {
    return power->hub;
}

namespace {

using sim::board::LedMatrix;
using Frame = std::vector<uint8_t>;

TEST(FrontDisplayTables, AutomaticAndFixedBrightness) {
    struct Case {
        uint32_t setting;
        uint8_t level, percent;
    } const cases[] = {{255, 0, 25},  {255, 1, 25},  {255, 2, 28}, {255, 5, 43}, {255, 8, 73}, {255, 10, 100},
                       {255, 11, 100}, {255, 255, 100}, {0, 10, 0},  {50, 0, 50}, {100, 3, 100}, {101, 0, 100},
                       {254, 0, 100}};
    for(const Case& c : cases) {
        EXPECT_EQ(front_display_get_brightness(c.setting, c.level), c.percent) << c.setting << "/" << int(c.level);
    }
}

TEST(FrontDisplayTables, GammaAnchors) {
    uint16_t lut[256];
    for(uint32_t b : {0u, 1u, 25u, 50u, 100u, 200u}) {
        front_display_gamma_lut_generate(lut, b);
        const uint32_t scale = std::min(b, 100u) * 65535u / 100u;
        EXPECT_EQ(lut[0], 0) << b;
        EXPECT_EQ(lut[255], scale) << b;
        for(int i = 1; i < 256; i++) {
            EXPECT_LE(lut[i - 1], lut[i]);
            const double want = scale * std::pow(i / 255.0, 1.0 / 0.35);
            EXPECT_NEAR(lut[i], want, 1.0 + want * 1e-5) << b << " " << i;
        }
    }
}

TEST(FrontDisplayTables, TransmitOrderIsABijectionWithItsAnchors) {
    std::vector<uint16_t> lut(FRONT_DISPLAY_PIXELS);
    front_display_index_lut_generate(lut.data());
    std::set<uint16_t> seen(lut.begin(), lut.end());
    EXPECT_EQ(seen.size(), FRONT_DISPLAY_PIXELS);
    EXPECT_EQ(*seen.rbegin(), FRONT_DISPLAY_PIXELS - 1);
    EXPECT_EQ(lut[26], 0) << "x 0, y 0: group 8, third slot";
    EXPECT_EQ(lut[1104], 72 * 15 + 71) << "x 71, y 15: group 368, first slot";
}

TEST(FrontDisplayTables, WordsAndRegisterWritesOnTheWire) {
    uint8_t w[4];
    led_driver_encode_word(w, 0x1730, 0);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), (std::vector<uint8_t>{0x01, 0x15, 0x05, 0x00}));
    led_driver_encode_word(w, 0x1730, 4);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), (std::vector<uint8_t>{0x01, 0x15, 0x05, 0xAA}));
    led_driver_encode_word(w, 0xFFFF, 1);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x57}));
    led_driver_encode_word(w, 0, 16);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA}));

    const uint16_t values[3] = {0x7FFF, 0x73FF, 0x5FFF};  // red, green, blue
    uint8_t reg[FRONT_DISPLAY_REG_WRITE_SIZE];
    led_driver_encode_reg(reg, LedDriverCmdWriteCfg2, values);
    // Preactive: latch enable through the last 14 cycles of word 0, data 0.
    EXPECT_EQ(std::vector<uint8_t>(reg, reg + 4), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));
    led_driver_encode_word(w, 0x5FFF, 0);
    EXPECT_EQ(std::vector<uint8_t>(reg + 4, reg + 8), std::vector<uint8_t>(w, w + 4)) << "blue first";
    led_driver_encode_word(w, 0x7FFF, LedDriverCmdWriteCfg2);
    EXPECT_EQ(std::vector<uint8_t>(reg + 36, reg + 40), std::vector<uint8_t>(w, w + 4)) << "red last, with the command";

    // The chips read it back as register 2 with blue in the blue chips.
    LedMatrix m;
    for(uint8_t b : reg) m.octospi_byte(b);
    m.octospi_idle();
    const LedMatrix::Status s = m.status();
    EXPECT_EQ(s.commands[LedDriverCmdPreactive], 1u);
    EXPECT_EQ(s.commands[LedDriverCmdWriteCfg2], 1u);
    for(unsigned w9 = 0; w9 < LedMatrix::kChips; w9++) EXPECT_EQ(s.config[1][w9], values[2 - w9 % 3]) << w9;
}

Frame random_frame(unsigned seed) {
    std::mt19937 rng(seed);
    Frame f(FRONT_DISPLAY_FRAME_SIZE);
    for(auto& b : f) b = static_cast<uint8_t>(rng());
    return f;
}

// What the LEDs must show for a frame at a brightness: the gamma of each byte, in place.
void expect_shown(LedMatrix& m, const Frame& f, uint32_t brightness) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, brightness);
    const LedMatrix::Image img = m.image();
    unsigned wrong = 0;
    for(unsigned p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
        // Frame bytes are blue, green, red; the image holds red, green, blue.
        for(unsigned c = 0; c < 3; c++) {
            if(img[p][2 - c] != lut[f[3 * p + c]] && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << p % 72 << "," << p / 72 << " channel " << c << ": " << img[p][2 - c]
                              << " for " << lut[f[3 * p + c]];
            }
        }
    }
    const LedMatrix::Status s = m.status();
    EXPECT_EQ(wrong, 0u) << "frames " << s.frames << ", lines lit " << s.lines_lit << ", selector " << int(s.selector)
                         << ", outputs " << s.outputs_enabled;
}

// Enables the chips' outputs and walks the scan as the board does.
void scan_passes(LedMatrix& m, unsigned passes) {
    for(unsigned i = 0; i < passes * LedMatrix::kLines; i++) {
        m.scan_burst(138);
        m.spi_receive(LedMatrix::kLineSelect[i % LedMatrix::kLines], true);
        m.scan_latch();
    }
}

TEST(FrontDisplayTables, AFrameComesOutAtEveryLedAsTheGammaOfItsByte) {
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXELS), gamma(256);
    front_display_index_lut_generate(index.data());
    front_display_gamma_lut_generate(gamma.data(), 100);
    LedMatrix m;
    uint8_t reg[FRONT_DISPLAY_REG_WRITE_SIZE];
    const uint16_t zero[3] = {0, 0, 0};
    led_driver_encode_reg(reg, LedDriverCmdEnOp, zero);
    for(uint8_t b : reg) m.octospi_byte(b);
    m.octospi_idle();
    m.octospi_byte(0xA8);  // vsync
    m.octospi_idle();
    for(unsigned seed : {1u, 2u}) {
        const Frame f = random_frame(seed);
        std::vector<uint8_t> wire(FRONT_DISPLAY_SPI_BUF_SIZE);
        led_driver_encode_buffer(f.data(), wire.data(), gamma.data(), index.data());
        for(uint8_t b : wire) m.octospi_byte(b);
        m.octospi_idle();
        scan_passes(m, 2);
        expect_shown(m, f, 100);
    }
    EXPECT_EQ(m.status().frames, 2u);
    EXPECT_EQ(m.status().lines_lit, 24u);
}

// The service over the whole chip path, the panel attached, in real time.
struct Panel {
    LedMatrix leds;
    Power power{true, nullptr};
    FrontDisplaySrv* srv = nullptr;

    explicit Panel(bool battery_ready = true) : power{battery_ready, vexa_pubsub_alloc()} {
        leds.attach();
        sim::chip::scan_timeline_start();
        vexa_record_create(FRONT_DISPLAY_RECORD_POWER, &power);
        srv = static_cast<FrontDisplaySrv*>(display_test::start_service(
            "FrontDisplaySrv", "front_display", 4096, front_display_srv, RECORD_FRONT_DISPLAY));
        // The last blank's completion interrupt comes when its bytes have left the DMA; the
        // panel latches that frame once they are shifted out, a little later.
        if(srv->enabled) {
            EXPECT_TRUE(display_test::wait_until([&] { return frames() >= FRONT_DISPLAY_START_BLANKS; }));
        }
    }
    ~Panel() {
        sim::chip::scan_timeline_hold(false);
        sim::chip::scan_timeline_stop();
        leds.detach();
    }
    uint64_t frames() { return leds.status().frames; }
    bool idle() { return !srv->send_in_progress && !srv->need_update; }
    // Waits until `n` more frames are latched and nothing is left to send.
    void wait_frames(uint64_t from, uint64_t n) {
        ASSERT_TRUE(display_test::wait_until([&] { return frames() >= from + n && idle(); }));
        sim::chip::scan_timeline_wait_steps(3 * LedMatrix::kLines, 30000);  // a full pass shows it
    }
};

TEST(FrontDisplayService, BlanksThenTheFirstFrameShownAndReportedComplete) {
    display_test::run(
        [](display_test::Env& env) {
            Panel p;
            EXPECT_TRUE(p.srv->enabled);
            const LedMatrix::Status s = p.leds.status();
            EXPECT_EQ(s.frames, FRONT_DISPLAY_START_BLANKS);
            EXPECT_EQ(s.commands[LedDriverCmdVsync], FRONT_DISPLAY_START_BLANKS);
            EXPECT_EQ(s.config[0][0], 0x1730);
            EXPECT_EQ(s.config[1][0], 0x5FFF) << "blue, farthest";
            EXPECT_EQ(s.config[1][2], 0x7FFF) << "red";
            EXPECT_EQ(s.config[2][4], 0x41F7);
            EXPECT_EQ(s.config[3][8], 0x4001);
            EXPECT_TRUE(s.outputs_enabled);
            EXPECT_EQ(s.lines_lit, 0u) << "every line off until the first frame";
            EXPECT_NE(env.settings("front_display").find("255"), std::string::npos);

            const Frame f = random_frame(3);
            front_display_draw(p.srv, f.data());
            p.wait_frames(FRONT_DISPLAY_START_BLANKS, 1);
            EXPECT_FALSE(p.srv->send_in_progress) << "the first real frame is reported complete";
            EXPECT_EQ(p.leds.status().lines_lit, 24u);
            expect_shown(p.leds, f, 25);  // automatic at level 0
        },
        true);
}

TEST(FrontDisplayService, DrawsDuringATransferMergeIntoTheNewest) {
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            const uint64_t start = p.frames();
            sim::chip::scan_timeline_hold(true);
            const Frame a = random_frame(4), b = random_frame(5), c = random_frame(6), d = random_frame(7);
            front_display_draw(p.srv, a.data());
            EXPECT_TRUE(p.srv->send_in_progress);
            for(const Frame* f : {&b, &c, &d}) front_display_draw(p.srv, f->data());
            EXPECT_TRUE(p.srv->need_update);
            EXPECT_EQ(p.frames(), start) << "nothing moves while the scan is held";
            sim::chip::scan_timeline_hold(false);
            p.wait_frames(start, 2);
            EXPECT_EQ(p.frames(), start + 2) << "the first, then only the last";
            expect_shown(p.leds, d, 25);
        },
        true);
}

TEST(FrontDisplayService, BrightnessAndLightResendTheLastFrame) {
    display_test::run(
        [](display_test::Env& env) {
            Panel p;
            const Frame f = random_frame(8);
            front_display_draw(p.srv, f.data());
            p.wait_frames(FRONT_DISPLAY_START_BLANKS, 1);
            uint64_t n = p.frames();
            front_display_set_brightness(p.srv, 50);
            p.wait_frames(n, 1);
            expect_shown(p.leds, f, 50);
            EXPECT_EQ(front_display_get_brightness_setting(p.srv), 50);
            EXPECT_NE(env.settings("front_display").find("50"), std::string::npos);
            n = p.frames();
            front_display_set_brightness(p.srv, 0);
            p.wait_frames(n, 1);
            expect_shown(p.leds, f, 0);  // black while frames still flow
            n = p.frames();
            front_display_set_brightness(p.srv, FRONT_DISPLAY_BRIGHTNESS_AUTO);
            p.wait_frames(n, 1);
            n = p.frames();
            env.light_level(8);
            p.wait_frames(n, 1);
            expect_shown(p.leds, f, 73);
            n = p.frames();
            env.light_level(12);
            p.wait_frames(n, 1);
            expect_shown(p.leds, f, 100);
        },
        true);
}

TEST(FrontDisplayService, ThePanelFollowsItsPowerLine) {
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            const Frame shown = random_frame(11);
            front_display_draw(p.srv, shown.data());
            p.wait_frames(FRONT_DISPLAY_START_BLANKS, 1);
            ASSERT_EQ(p.leds.status().lines_lit, 24u);
            vexa_hal_display_power_disable();
            ASSERT_TRUE(display_test::wait_until([&] { return !p.srv->enabled; }));
            // Without its supply the panel is dark, whatever it showed last.
            EXPECT_EQ(p.leds.status().lines_lit, 0u);
            EXPECT_FALSE(p.leds.status().outputs_enabled);
            size_t lit = 0;
            for(const auto& led : p.leds.image()) lit += led[0] || led[1] || led[2];
            EXPECT_EQ(lit, 0u);
            EXPECT_EQ(TIM5->CR1 & TIM_CR1_CEN, 0u);
            EXPECT_EQ(OCTOSPI1->CR & OCTOSPI_CR_EN, 0u);
            const Frame f = random_frame(9);
            front_display_draw(p.srv, f.data());  // kept, not sent
            EXPECT_FALSE(p.srv->send_in_progress);
            const uint64_t vsyncs = p.leds.status().commands[LedDriverCmdVsync];
            const uint64_t n = p.frames();
            vexa_hal_display_power_enable();
            p.wait_frames(n, FRONT_DISPLAY_START_BLANKS + 1);
            EXPECT_TRUE(p.srv->enabled);
            EXPECT_EQ(p.leds.status().commands[LedDriverCmdVsync], vsyncs + FRONT_DISPLAY_START_BLANKS);
            expect_shown(p.leds, f, 25);
        },
        true);
}

TEST(FrontDisplayService, ABatteryNotReadyLeavesThePanelOffUntilThePowerLineRises) {
    display_test::run(
        [](display_test::Env&) {
            Panel p(false);
            EXPECT_FALSE(p.srv->enabled);
            EXPECT_EQ(TIM5->CR1, 0u);
            EXPECT_EQ(OCTOSPI1->CR, 0u);
            const Frame f = random_frame(10);
            front_display_draw(p.srv, f.data());
            EXPECT_FALSE(p.srv->send_in_progress);
            EXPECT_TRUE(p.srv->need_update);
            EXPECT_EQ(std::memcmp(p.srv->last_frame, f.data(), f.size()), 0);
            // An Off while never started, and a second one, stop nothing.
            vexa_hal_display_power_disable();
            display_test::settle();
            EXPECT_FALSE(p.srv->enabled);
            vexa_hal_display_power_enable();
            p.wait_frames(0, FRONT_DISPLAY_START_BLANKS + 1);
            expect_shown(p.leds, f, 25);
        },
        true);
}

// A boot with the battery not ready leaves the power line high, so no edge comes later: the
// power service's battery-present event starts the panel. Other power events start nothing.
TEST(FrontDisplayService, ABatteryThatComesAfterTheStartLightsThePanel) {
    display_test::run(
        [](display_test::Env&) {
            Panel p(false);
            const Frame f = random_frame(12);
            front_display_draw(p.srv, f.data());
            const uint8_t not_present = 6, charging = 8;
            for(uint8_t type : {not_present, charging}) vexa_pubsub_publish(p.power.hub, &type);
            display_test::settle();
            EXPECT_FALSE(p.srv->enabled);
            EXPECT_EQ(TIM5->CR1, 0u);
            uint8_t present = FRONT_DISPLAY_POWER_BATTERY_PRESENT;
            vexa_pubsub_publish(p.power.hub, &present);
            p.wait_frames(0, FRONT_DISPLAY_START_BLANKS + 1);
            EXPECT_TRUE(p.srv->enabled);
            expect_shown(p.leds, f, 25);
            // Once on, another battery-present event changes nothing.
            const uint64_t n = p.frames();
            vexa_pubsub_publish(p.power.hub, &present);
            display_test::settle();
            EXPECT_EQ(p.frames(), n);
        },
        true);
}

TEST(FrontDisplayService, ABurstOfRequestsNeverCrowdsOutTheInterrupts) {
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            const Frame f = random_frame(11);
            // A transfer in flight, then more requests than the queue holds: its end
            // still gets through, and every request is served.
            front_display_draw(p.srv, f.data());
            for(int i = 0; i < 40; i++) front_display_set_brightness(p.srv, static_cast<uint8_t>(i % 2 ? 60 : 40));
            for(int i = 0; i < 5; i++) front_display_draw(p.srv, f.data());
            p.wait_frames(FRONT_DISPLAY_START_BLANKS, 1);
            expect_shown(p.leds, f, 60);
        },
        true);
}

// The scan's circular channel, which feeds the row selector a byte a step.
DMA_Channel_TypeDef* scan_channel() {
    for(uint32_t n = 0; n < K47_GPDMA1_CHANNELS; n++) {
        DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(n);
        if((ch->CCR & DMA_CCR_EN) && (ch->CTR2 & DMA_CTR2_REQSEL_Msk) == K47_GPDMA1_REQUEST_SPI2_TX) return ch;
    }
    return nullptr;
}

// A transfer starts, and the start-up's vsync restarts the chips' line count, at the end of a
// scan pass, so the count keeps step with the row selector. Arming clears the scan's stale
// pass-end flag and then enables its interrupt: a pass end between the two writes (the arming
// thread held up meanwhile) raises the interrupt at once, steps after that pass end. Here that
// is done on purpose with the scan held: the interrupt enable taken back, a pass end let by,
// the enable written again. The vsync must still come at a pass end, or every line shows the
// wrong row for good.
TEST(FrontDisplayService, APassEndBetweenTheArmsTwoWritesStillStartsAtAPassEnd) {
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            const Frame a = random_frame(13), b = random_frame(14);
            front_display_draw(p.srv, a.data());
            p.wait_frames(FRONT_DISPLAY_START_BLANKS, 1);
            DMA_Channel_TypeDef* scan = scan_channel();
            ASSERT_NE(scan, nullptr);
            // The next transfer carries the vsync, as the start-up's last blank does.
            FrontDisplayDriver* driver = front_display_driver_get();
            driver->vsync_count = FRONT_DISPLAY_START_BLANKS - 1;
            const uint64_t vsyncs = p.leds.status().commands[LedDriverCmdVsync];
            const uint64_t n = p.frames();
            sim::chip::scan_timeline_hold(true);
            front_display_draw(p.srv, b.data());
            ASSERT_TRUE(scan->CCR & DMA_CCR_TCIE) << "armed";
            ASSERT_FALSE(scan->CSR & DMA_CSR_TCF) << "its stale flag cleared";
            scan->CCR &= ~DMA_CCR_TCIE;
            // Step by step until a pass end has gone by, and one step more where the next step
            // would end a pass (one byte left): the late enable must not meet a pass end.
            for(int steps = 0; !(scan->CSR & DMA_CSR_TCF) || (scan->CBR1 & DMA_CBR1_BNDT_Msk) == 1u; steps++) {
                ASSERT_LT(steps, 2 * FRONT_DISPLAY_SCAN_LINES);
                const uint64_t ran = sim::chip::scan_timeline_stats().detailed_steps;
                ASSERT_TRUE(sim::chip::scan_timeline_hold_after(1, 30000));
                ASSERT_EQ(sim::chip::scan_timeline_stats().detailed_steps, ran + 1) << "one step from the hold";
            }
            scan->CCR |= DMA_CCR_TCIE;  // the flag is set: the interrupt comes at once
            display_test::settle();
            EXPECT_EQ(driver->vsync_count, FRONT_DISPLAY_START_BLANKS - 1) << "nothing sent while the scan is held";
            sim::chip::scan_timeline_hold(false);
            p.wait_frames(n, 1);
            EXPECT_EQ(p.leds.status().commands[LedDriverCmdVsync], vsyncs + 1);
            expect_shown(p.leds, b, 25);
        },
        true);
}

// Simulated time from the GUI's hand-over to the last data latch of the frame in the
// chips, against the GUI's refresh period (16 ms) and the matrix's scan pass (432 us).
TEST(FrontDisplayBenchmark, FrameTimeFromDrawToTheLeds) {
    // Real time on a loaded machine says nothing: the test command leaves it out.
    if(!std::getenv("K47_DISPLAY_BENCH")) GTEST_SKIP() << "a real-time measurement: K47_DISPLAY_BENCH=1 runs it";
    display_test::run(
        [](display_test::Env&) {
            Panel p;
            constexpr int kFrames = 20;
            uint64_t total = 0, worst = 0;
            for(int i = 0; i < kFrames; i++) {
                const Frame f = random_frame(100 + i);
                const uint64_t n = p.frames();
                const uint64_t start = sim::chip::scan_timeline_stats().time_ns;
                front_display_draw(p.srv, f.data());
                ASSERT_TRUE(display_test::wait_until([&] { return p.frames() > n; }));
                const uint64_t took = p.leds.status().frame_ns - start;
                total += took;
                worst = std::max(worst, took);
            }
            const double mean_us = total / 1000.0 / kFrames, worst_us = worst / 1000.0;
            std::printf("benchmark: front frame, draw to LEDs: mean %.0f us, worst %.0f us; %.1f %% / %.1f %% of "
                        "the 16 ms refresh, %.1f scan passes\n",
                        mean_us, worst_us, mean_us / 160.0, worst_us / 160.0, mean_us / 432.0);
            // The wire alone takes 2.8 ms; a frame may wait a pass for the sync point.
            EXPECT_GE(mean_us, 2700.0);
        },
        true);
}

TEST(FrontDisplayDeathTest, NullArgumentsStopTheSystem) {
    EXPECT_CRASH(display_test::run([](display_test::Env&) { front_display_draw(nullptr, nullptr); }),
                 "vexa_check failed");
    EXPECT_CRASH(display_test::run([](display_test::Env&) {
                     static uint8_t frame[FRONT_DISPLAY_FRAME_SIZE];
                     front_display_draw(nullptr, frame);
                 }),
                 "vexa_check failed");
    EXPECT_CRASH(display_test::run([](display_test::Env&) { front_display_get_brightness_setting(nullptr); }),
                 "vexa_check failed");
}

}  // namespace
