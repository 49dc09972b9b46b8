// Golden frames for graphics tests: render a display, keep its frame as PNG, compare with a frozen copy.
//
// A test renders with lv_test_display_render() and checks with
//   EXPECT_TRUE(lv_test_golden_match(frame, GOLDEN_DIR "/name.png"));
// where GOLDEN_DIR is the suite's golden folder in the source tree (k47_gtest(... DEFINES
// GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")). With K47_GOLDEN_UPDATE=1 in the environment the
// golden file is (re)written from the frame instead; look at it, then commit it.
// On a mismatch the frame is written beside the build as "<name>.actual.png" (in K47_GOLDEN_OUT, or
// the current folder). With LV_TEST_PNG_DIR set, every checked frame is also written there,
// enlarged, for looking at.
#pragma once

#include "lvgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

/** A frame, one pixel after another without padding: RGB888 as bytes R, G, B; L8 one grey byte. */
struct LvTestFrame {
    int32_t w = 0;
    int32_t h = 0;
    lv_color_format_t cf = LV_COLOR_FORMAT_UNKNOWN;
    std::vector<uint8_t> px;
};

/** Copies pixel rows (RGB888 as the library stores it, B, G, R; or L8) into a frame. */
LvTestFrame lv_test_frame_from_data(const uint8_t * data, int32_t w, int32_t h, uint32_t stride, lv_color_format_t cf);
/** Copies a draw buffer (RGB888 or L8). */
LvTestFrame lv_test_frame_from_buf(const lv_draw_buf_t * buf);
/** Refreshes the display now (its flush callback must call lv_display_flush_ready) and copies its frame buffer. */
LvTestFrame lv_test_display_render(lv_display_t * disp);
/** Pixel as 0xRRGGBB (RGB888) or the grey level (L8). */
uint32_t lv_test_frame_px(const LvTestFrame & frame, int32_t x, int32_t y);

/** Writes RGB888 frames as RGB PNG, L8 frames as grey PNG, each pixel as scale x scale pixels. */
bool lv_test_png_write(const LvTestFrame & frame, const std::string & path, int scale = 1);
/** Reads an 8-bit RGB or grey PNG (as lv_test_png_write writes them) into a frame. */
bool lv_test_png_read(const std::string & path, LvTestFrame * out);

/** Compares the frame with the golden PNG pixel by pixel (or rewrites it, see above). */
::testing::AssertionResult lv_test_golden_match(const LvTestFrame & frame, const std::string & golden_path);
