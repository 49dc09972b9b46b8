// The display test patterns end to end: the applications under the real GUI service, keys in,
// the frames the GUI hands to both panels out, in manual time. One table of (pattern, colour)
// -> probe pixels and lit counts for the front matrix, one for the back panel.
#include "diag_gui_test_support.h"
#include "display_test.h"

#include "core/thread.h"
#include "gui_test_support.h"
#include "label_i.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
int32_t front_display_test_app(void* arg);
int32_t back_display_test(void* arg);
}

namespace {

using diag_test::labels;
using diag_test::stop_app;
using gui_test::Env;

VexaThread* start(VexaThreadCallback entry, const char* name) { return diag_test::start_app(entry, name, name); }

// Zero presses send nothing, so a table row with pattern 0 or colour 0 stays on what the
// application shows at start.
void press(const Env& env, InputKey key, int times, InputType type = InputTypeShort) {
    for(int i = 0; i < times; i++) env.send(key, type);
}

// The equality and the stream operator below let EXPECT_EQ compare two pixels and print both when
// they differ.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The casts to int matter: a uint8_t would be streamed as a character, not as a number.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// The front frame as the GUI handed it on: three bytes a pixel, B, G, R.
Rgb front_pixel(const Env& env, int x, int y) {
    // Rows follow each other without padding. With 72 columns, pixel (71, 15) is number 15 * 72 +
    // 71 = 1151, so its bytes start at 3453.
    const uint8_t* p = env.peers.front_display->last_frame + (y * GUI_FRONT_WIDTH + x) * 3;
    return {p[2], p[1], p[0]};
}

// Counts a pixel as lit when any channel is non-zero, however dim: (1, 0, 0) counts like full red.
size_t front_lit(const Env& env) {
    size_t n = 0;
    for(int y = 0; y < GUI_FRONT_HEIGHT; y++)
        for(int x = 0; x < GUI_FRONT_WIDTH; x++) {
            Rgb c = front_pixel(env, x, y);
            n += (c.r | c.g | c.b) != 0;
        }
    return n;
}

// The back frame holds one grey byte a pixel, row after row, so no factor is needed as on the
// front.
uint8_t back_pixel(const Env& env, int x, int y) {
    return env.peers.back_display->last_frame[y * GUI_BACK_WIDTH + x];
}

// With a byte for each pixel, the number of non-zero bytes is the number of lit pixels; a full
// white panel gives 160 * 80 = 12800.
size_t back_lit(const Env& env) {
    size_t n = 0;
    for(size_t i = 0; i < GUI_BACK_FRAME_SIZE; i++) n += env.peers.back_display->last_frame[i] != 0;
    return n;
}

// Time is manual, so a redraw reaches the panels only when the test moves the clock. Call this
// between the last key and any look at last_frame; five GUI periods leave room for the redraw.
void frame_settle() {
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
}

struct Probe {
    int x, y;
    Rgb c;
};

// pattern and color serve twice: as the number of Ok and Down presses counted from the start
// state, and as the index whose name the labels must show. This holds only while the application
// starts at index 0 for both.
struct FrontCase {
    uint8_t pattern;
    uint8_t color;
    size_t lit; // SIZE_MAX: not checked
    std::vector<Probe> probes;
};

constexpr Rgb RED = {255, 0, 0};
constexpr Rgb OFF = {0, 0, 0};

// The counts follow from 72 * 16 = 1152 pixels. Chess has squares of 4, so (3, 3) is lit, (4, 0)
// dark and (4, 4) lit again, half of all: 576. Frame is 2 * 72 + 2 * 16 - 4 = 172, the corners
// counted once. The low gradient gives each column its own number as brightness, so column 0 is
// black and 1152 - 16 = 1136 remain.
const std::vector<FrontCase> front_cases = {
    {0, 0, 576, {{0, 0, RED}, {3, 3, RED}, {4, 0, OFF}, {4, 4, RED}, {0, 4, OFF}}},   // Chess
    {1, 1, 576, {{0, 0, {0, 255, 0}}, {71, 14, {0, 255, 0}}, {0, 1, OFF}}},            // Horizontal Lines
    {2, 2, 576, {{0, 0, {0, 0, 255}}, {70, 15, {0, 0, 255}}, {1, 0, OFF}}},            // Vertical Lines
    {3, 3, 1152, {{0, 0, {255, 255, 0}}, {71, 15, {255, 255, 0}}}},                    // Full Fill
    {4, 4, 576, {{0, 0, {0, 255, 255}}, {11, 15, {0, 255, 255}}, {12, 0, OFF}, {24, 0, {0, 255, 255}}, {59, 8, {0, 255, 255}}, {60, 8, OFF}, {71, 0, OFF}}},
    {5, 5, SIZE_MAX, {{0, 0, {255, 0, 255}}, {71, 15, {255, 0, 255}}, {0, 15, {255, 0, 255}}, {71, 0, {255, 0, 255}}, {36, 0, OFF}}},
    {6, 6, 172, {{0, 0, {255, 255, 255}}, {71, 15, {255, 255, 255}}, {1, 1, OFF}}},    // Frame
    {7, 0, 1152, {{0, 0, {1, 0, 0}}, {71, 15, {252, 0, 0}}, {36, 5, {128, 0, 0}}}},    // Gradient (Red)
    {8, 0, 1136, {{0, 0, OFF}, {1, 0, {1, 0, 0}}, {71, 15, {71, 0, 0}}}},              // Gradient Low Brightness
};

// The parameter is a row index into front_cases, not the row itself.
class FrontPatterns : public ::testing::TestWithParam<size_t> {};

TEST_P(FrontPatterns, ProbePixelsAndLitCount) {
    const FrontCase& c = front_cases[GetParam()];
    gui_test::run([&](Env& env) {
        VexaThread* app = start(front_display_test_app, "FrontDisplayTest");
        press(env, InputKeyOk, c.pattern);
        press(env, InputKeyDown, c.color);
        frame_settle();
        std::vector<std::string> back = labels(env, GuiDisplayIdBack);
        // An ASSERT, because the lines below index all three labels.
        ASSERT_EQ(back.size(), 3u);
        EXPECT_EQ(back[0], "Start/Ok - change pattern\nEncoder - change color");
        // The expected names come from the application's own functions, so this checks which entry
        // is selected, not how it is worded.
        EXPECT_EQ(back[1], std::string("Pattern: ") + front_display_get_pattern_str(c.pattern));
        EXPECT_EQ(back[2], std::string("Color: ") + front_display_get_color_str(static_cast<FrontDisplayTestColor>(c.color)));
        if(c.lit != SIZE_MAX) EXPECT_EQ(front_lit(env), c.lit);
        for(const Probe& p : c.probes) EXPECT_EQ(front_pixel(env, p.x, p.y), p.c) << "at " << p.x << "," << p.y;
        stop_app(app);
    });
}

// The range is half-open, rows 0 to 8. A new row in front_cases runs only when the upper bound
// grows with it, and a bound past the table would index outside it.
INSTANTIATE_TEST_SUITE_P(Table, FrontPatterns, ::testing::Range<size_t>(0, 9));

TEST(FrontDisplayTestApp, NoiseFractionsAndAnimatedRectangles) {
    gui_test::run([](Env& env) {
        VexaThread* app = start(front_display_test_app, "FrontDisplayTest");
        // Eleven presses pass patterns 0 to 10 and land on the first of three noise patterns.
        press(env, InputKeyOk, 11);
        const double expected[] = {0.10, 0.25, 0.50};
        for(double fraction : expected) {
            frame_settle();
            // The noise is random, so only the share of lit pixels is checked: 10 % within 0.03
            // means 81 to 149 of 1152.
            const double lit = static_cast<double>(front_lit(env)) / (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT);
            EXPECT_NEAR(lit, fraction, 0.03);
            // Steps to the next density; after the third one this press leaves the last pattern,
            // index 13, for index 0.
            press(env, InputKeyOk, 1);
        }
        // From the last pattern Ok wraps to Chess; Up from Red gives White.
        EXPECT_EQ(labels(env, GuiDisplayIdBack)[1], "Pattern: Chess");
        press(env, InputKeyUp, 1);
        EXPECT_EQ(labels(env, GuiDisplayIdBack)[2], "Color: White");
        // The animated rectangles grow with every redraw: three bars of equal width below 24.
        press(env, InputKeyOk, 9);
        frame_settle();
        // The width depends on how many redraws have run, so it is measured on row 0 and then used
        // to predict row 8. A width of 5 would mean columns 0-4, 24-28 and 48-52 lit and all
        // others dark.
        int w = 0;
        while(w < 24 && front_pixel(env, w, 0) == Rgb{255, 255, 255}) w++;
        EXPECT_LT(w, 24);
        for(int x = 0; x < 72; x++)
            EXPECT_EQ(front_pixel(env, x, 8) == (Rgb{255, 255, 255}), (x % 24) < w) << "column " << x;
        stop_app(app);
    });
}

TEST(FrontDisplayTestApp, LongStartSwitchesTheFrontPowerOffForGood) {
    gui_test::run([](Env& env) {
        // The power is switched on and read back first, so that the low pin later can only come
        // from the long press.
        vexa_hal_display_power_pin_init();
        vexa_hal_display_power_enable();
        ASSERT_TRUE(vexa_hal_display_power_pin_read());
        VexaThread* app = start(front_display_test_app, "FrontDisplayTest");
        press(env, InputKeyStart, 1, InputTypeLong);
        sim::kernel::time_settle();
        EXPECT_FALSE(vexa_hal_display_power_pin_read());
        // Neither a pattern change nor a short Start may bring the power back.
        press(env, InputKeyOk, 3);
        press(env, InputKeyStart, 1);
        frame_settle();
        EXPECT_FALSE(vexa_hal_display_power_pin_read());
        // Back must end the application by itself, hence the state check before stop_app; the pin
        // stays low after the exit too.
        press(env, InputKeyBack, 1);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_FALSE(vexa_hal_display_power_pin_read());
        stop_app(app);
    });
}

// downs counts Down presses from white: the grey level is 15 - downs and its byte is level * 0x11,
// so 5 presses give level 10, 0xAA. A probe is ((x, y), byte).
struct BackCase {
    uint8_t pattern;
    uint8_t downs;
    size_t lit;
    std::vector<std::pair<std::pair<int, int>, uint8_t>> probes;
};

// Checker squares are 16 wide: (159, 79) lies in square 9, 4, an odd sum, so it is dark. The
// gradients have 16 bands, 10 columns or 5 rows each; from white the last one is black, which
// takes 10 * 80 or 5 * 160 = 800 pixels off the count.
const std::vector<BackCase> back_cases = {
    {0, 0, 12800, {{{0, 0}, 255}, {{159, 79}, 255}}},                         // Fill, white
    {0, 5, 12800, {{{0, 0}, 0xAA}}},                                          // Fill, level 10
    {1, 0, 0, {}},                                                            // Fill inverted, white -> black
    {1, 15, 12800, {{{80, 40}, 255}}},                                        // Fill inverted, black -> white
    {2, 0, 6400, {{{0, 0}, 255}, {{16, 0}, 0}, {{16, 16}, 255}, {{159, 79}, 0}, {{128, 64}, 255}, {{144, 64}, 0}}}, // Checker
    {3, 0, 12800 - 800, {{{0, 0}, 255}, {{10, 40}, 0xEE}, {{145, 79}, 0x11}, {{150, 0}, 0}}},       // Gradient H, white
    {3, 15, 0, {}},                                                           // Gradient H, black: the black band only
    {4, 0, 12800 - 800, {{{0, 0}, 255}, {{80, 5}, 0xEE}, {{0, 75}, 0}}},       // Gradient V, white
    {5, 15, 0, {}},                                                           // Gradient HR, black: nothing
    {5, 0, 12800 - 800, {{{0, 0}, 255}, {{140, 0}, 0x11}, {{150, 0}, 0}}},     // Gradient HR, white: bands 0..14
};

class BackPatterns : public ::testing::TestWithParam<size_t> {};

TEST_P(BackPatterns, ProbePixelsAndLitCount) {
    const BackCase& c = back_cases[GetParam()];
    gui_test::run([&](Env& env) {
        VexaThread* app = start(back_display_test, "BackDisplayTest");
        press(env, InputKeyOk, c.pattern);
        press(env, InputKeyDown, c.downs);
        frame_settle();
        // For the all-black rows this count is the whole check, as they have no probes.
        EXPECT_EQ(back_lit(env), c.lit);
        for(const auto& p : c.probes)
            EXPECT_EQ(back_pixel(env, p.first.first, p.first.second), p.second)
                << "at " << p.first.first << "," << p.first.second;
        stop_app(app);
    });
}

// Ten rows, 0 to 9; the bound must follow the size of back_cases.
INSTANTIATE_TEST_SUITE_P(Table, BackPatterns, ::testing::Range<size_t>(0, 10));

TEST(BackDisplayTestApp, ColourLabelRunsFromWhiteToBlackAndWraps) {
    gui_test::run([](Env& env) {
        VexaThread* app = start(back_display_test, "BackDisplayTest");
        // The labels are read from the front panel here, since the pattern under test fills the
        // back one.
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 100%\nPattern: Fill"});
        // Sixteen levels, so 15 presses reach black and the next one wraps to white.
        press(env, InputKeyDown, 15);
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 0%\nPattern: Fill"});
        press(env, InputKeyDown, 1);
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 100%\nPattern: Fill"});
        press(env, InputKeyUp, 1);
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 0%\nPattern: Fill"});
        // Start steps the same pattern index as Ok: twelve presses reach the last pattern and one
        // Ok wraps to Fill, with the colour kept throughout.
        press(env, InputKeyStart, 12);
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 0%\nPattern: Tearing H"});
        press(env, InputKeyOk, 1);
        EXPECT_EQ(labels(env, GuiDisplayIdFront), std::vector<std::string>{"Color: 0%\nPattern: Fill"});
        press(env, InputKeyBack, 1);
        sim::kernel::time_settle();
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        frame_settle();
        EXPECT_EQ(back_lit(env), 0u) << "the canvas went with the application";
        stop_app(app);
    });
}

} // namespace
