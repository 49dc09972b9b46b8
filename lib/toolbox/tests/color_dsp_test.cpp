/*
 * Checks two toolbox helpers against values worked out by hand: the split of a 24-bit
 * red-green-blue number into a Color, and a low-pass filter step, which is also run in a loop that
 * feeds each output back in as the next previous output.
 */
#include "toolbox/color.h"
#include "toolbox/dsp.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

TEST(ColorHexToRgb, SplitsRedGreenBlue) {
    struct Case {
        uint32_t hex;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {0x102030, 0x10, 0x20, 0x30},
        {0x000000, 0, 0, 0},
        {0xFFFFFF, 0xFF, 0xFF, 0xFF},
        {0xFF0000, 0xFF, 0, 0},
        {0x00FF00, 0, 0xFF, 0},
        {0x0000FF, 0, 0, 0xFF},
    };
    for(const Case& c : cases) {
        const Color color = color_hex_to_rgb(c.hex);
        EXPECT_EQ(color.r, c.r) << std::hex << c.hex;
        EXPECT_EQ(color.g, c.g) << std::hex << c.hex;
        EXPECT_EQ(color.b, c.b) << std::hex << c.hex;
    }
    // Stored blue, green, red: the byte order the displays take.
    const Color color = color_hex_to_rgb(0x102030);
    // The three bytes differ, so a swap of any two fields shows up here.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&color);
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x20);
    EXPECT_EQ(bytes[2], 0x10);
}

using ColorDeathTest = ::testing::Test;

TEST_F(ColorDeathTest, ValueAbove24BitsStopsTheSystem) {
    EXPECT_CRASH(color_hex_to_rgb(0x1000000), "vexa_check failed");
}

TEST(DspLowPass, WeighsPreviousOutputByAlpha) {
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 2.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 2.0f, 1.0f), 2.0f);
    // 0.75 * 2 + 0.25 * 10 = 1.5 + 2.5 = 4.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 2.0f, 0.75f), 4.0f);
    // A steady input is approached step by step and never overshot.
    float out = 0.0f;
    for(int i = 0; i < 200; i++) {
        const float next = dsp_low_pass(3700.0f, out, 0.9f);
        EXPECT_GE(next, out);
        EXPECT_LE(next, 3700.0f);
        out = next;
    }
    // In exact arithmetic 3700 * 0.9^200, about 0.000003, is left; the tolerance allows for float
    // rounding.
    EXPECT_NEAR(out, 3700.0f, 0.01f);
}
