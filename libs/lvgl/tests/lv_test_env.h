// Shared set-up of the graphics library's tests.
#pragma once

#include "lvgl_private.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lvtest {

/** The library with the manual clock at 0. */
void lib_init();
void tick_set(uint32_t ms);
uint32_t tick_now();
/** Advances the clock by ms in steps, running the timer handler after each step. */
void run_for(uint32_t ms, uint32_t step = 1);
/** The renderer thread, once started. */
std::thread::id swdraw_thread_id();

struct FlushCall {
    lv_area_t area;
    bool last;
    uint8_t * px_map;
};

/** A display with its own frame buffer that records its flushes. */
struct TestDisplay {
    lv_display_t * disp = nullptr;
    std::vector<uint8_t> frame;
    std::vector<FlushCall> flushes;
    uint32_t refr_ready = 0;

    TestDisplay(int32_t w, int32_t h, lv_color_format_t cf);
    ~TestDisplay();
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay & operator=(const TestDisplay &) = delete;

    /** Runs the refresh now (layout, render, flush). */
    void refresh();
    lv_obj_t * screen() const;
    uint32_t stride() const;
    /** Pixel as 0xRRGGBB (RGB888) or the grey level (L8). */
    uint32_t px(int32_t x, int32_t y) const;
    /** Writes the frame as PNG, scaled, when LV_TEST_PNG_DIR names a folder. */
    void write_png(const std::string & name, int scale = 8) const;
};

/** A plain object of the given size and background, without theme or scrollbars. */
lv_obj_t * plain_obj(lv_obj_t * parent, int32_t w, int32_t h, uint32_t bg_rgb = 0, lv_opa_t bg_opa = LV_OPA_TRANSP);

/** Every test starts with the library up and the clock at 0; tests make their own displays. */
class LvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace lvtest
