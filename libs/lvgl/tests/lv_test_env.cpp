/*
 * Gives tests a display that renders into memory, together with a fixture that puts the library
 * into a known state. A refresh renders into the display's frame vector, and the flush callback
 * records the call and reports completion at once. Tests then read pixels from the frame or save
 * it as a picture. The callbacks reach the TestDisplay through a raw pointer, so it must stay at
 * its address while the display exists.
 */
#include "lv_test_env.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace lvtest {

static void test_flush_cb(lv_display_t * disp, const lv_area_t * area, uint8_t * px_map)
{
    TestDisplay * td = static_cast<TestDisplay *>(lv_display_get_user_data(disp));
    td->flushes.push_back({*area, lv_display_flush_is_last(disp), px_map});
    // Nothing is really transferred, so the flush is finished at once and the refresh need not
    // wait for it.
    lv_display_flush_ready(disp);
}

static void test_refr_ready_cb(lv_event_t * e)
{
    TestDisplay * td = static_cast<TestDisplay *>(lv_event_get_user_data(e));
    td->refr_ready++;
}

TestDisplay::TestDisplay(int32_t w, int32_t h, lv_color_format_t cf)
{
    disp = lv_display_create(w, h);
    lv_display_set_user_data(disp, this);
    lv_display_set_color_format(disp, cf);
    // Holds the whole screen, as direct mode requires: the stride in bytes times the height. The
    // library keeps a pointer into this vector, so it must not be resized later.
    frame.assign(lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf) * static_cast<uint32_t>(h), 0);
    lv_display_set_buffers(disp, frame.data(), nullptr, static_cast<uint32_t>(frame.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, test_flush_cb);
    lv_display_add_event_cb(disp, test_refr_ready_cb, LV_EVENT_REFR_READY, this);
}

TestDisplay::~TestDisplay()
{
    // The display goes first; the frame it points to is freed only after this body has run.
    lv_display_delete(disp);
}

void TestDisplay::refresh()
{
    lv_refr_now(disp);
}

lv_obj_t * TestDisplay::screen() const
{
    return lv_display_get_screen_active(disp);
}

uint32_t TestDisplay::stride() const
{
    return lv_draw_buf_width_to_stride(static_cast<uint32_t>(lv_display_get_horizontal_resolution(disp)),
                                       lv_display_get_color_format(disp));
}

uint32_t TestDisplay::px(int32_t x, int32_t y) const
{
    const uint8_t * p = frame.data() + stride() * static_cast<uint32_t>(y);
    if(lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8) return p[x];
    p += 3 * x;
    // Three-byte pixels lie in memory as blue, green, red: the bytes 10, 20, 30 (hex) give
    // 0x302010.
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

void TestDisplay::write_png(const std::string & name, int scale) const
{
    const char * dir = std::getenv("LV_TEST_PNG_DIR");
    if(dir == nullptr) return;
    int32_t w = lv_display_get_horizontal_resolution(disp);
    int32_t h = lv_display_get_vertical_resolution(disp);
    std::string path = std::string(dir) + "/" + name + ".png";
    FILE * f = std::fopen(path.c_str(), "wb");
    if(f == nullptr) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w * scale), static_cast<png_uint_32>(h * scale), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w * scale * 3));
    bool grey = lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8;
    for(int32_t y = 0; y < h * scale; y++) {
        for(int32_t x = 0; x < w * scale; x++) {
            // Integer division repeats each source pixel scale times in both directions. At scale
            // 8, output columns 0 to 7 read pixel 0 and column 8 reads pixel 1.
            uint32_t v = px(x / scale, y / scale);
            uint8_t * o = &row[static_cast<size_t>(x * 3)];
            // PNG rows want red first, the reverse of the frame's order. A grey level is repeated
            // in all three channels.
            o[0] = grey ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 16);
            o[1] = grey ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
            o[2] = static_cast<uint8_t>(v);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

lv_obj_t * plain_obj(lv_obj_t * parent, int32_t w, int32_t h, uint32_t bg_rgb, lv_opa_t bg_opa)
{
    lv_obj_t * o = lv_obj_create(parent);
    // Must come before the setters below, since it would remove their local styles as well.
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(bg_rgb), 0);
    lv_obj_set_style_bg_opa(o, bg_opa, 0);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

void LvTest::SetUp()
{
    // A death test's child is a fresh run of this program, not a bare fork: a fork would copy a
    // lock that the renderer's thread may hold at that moment, and the child would wait for ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lib_init();
    // The clock has to be back at 0 before the timers are reset, because a reset takes the current
    // tick as the last run. A timer last run at 500 would otherwise see an unsigned difference of
    // over four thousand million milliseconds and be due at once.
    tick_set(0);
    // Tests in one process each restart the clock: timers start their periods anew.
    for(lv_timer_t * t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t)) lv_timer_reset(t);
}

void LvTest::TearDown()
{
    // Leftover animations would otherwise run on into the next test, perhaps on objects that are
    // gone.
    lv_anim_delete_all();
}

}  // namespace lvtest
