// Full-frame rendering of both displays: a screen of a dozen rectangles, and a full-screen animation.
#include "../tests/lv_test_env.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace lvtest;

namespace {

struct Panels {
    std::unique_ptr<TestDisplay> front;
    std::unique_ptr<TestDisplay> back;
    Panels()
    {
        lib_init();
        front = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        back = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        for(TestDisplay * d : {front.get(), back.get()}) {
            lv_obj_set_style_bg_opa(d->screen(), LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(d->screen(), lv_color_hex(0x000000), 0);
        }
    }
};

/* A dozen rectangles in a wrapping flex row: rounded, bordered, a gradient and half-transparent ones. */
void dozen_rectangles(lv_obj_t * scr)
{
    lv_obj_t * row = plain_obj(scr, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_SPACE_EVENLY);
    int32_t w = lv_obj_get_width(scr) / 7;
    int32_t h = lv_obj_get_height(scr) / 3;
    for(int i = 0; i < 12; i++) {
        lv_obj_t * r = plain_obj(row, w, h, 0x204080 + 0x101010 * static_cast<uint32_t>(i), i % 3 == 2 ? LV_OPA_50 : LV_OPA_COVER);
        lv_obj_set_style_radius(r, i % 4, 0);
        if(i % 2) {
            lv_obj_set_style_border_width(r, 1, 0);
            lv_obj_set_style_border_color(r, lv_color_hex(0xFFFFFF), 0);
        }
        if(i % 5 == 0) {
            lv_obj_set_style_bg_grad_dir(r, LV_GRAD_DIR_HOR, 0);
            lv_obj_set_style_bg_grad_color(r, lv_color_hex(0xFF2020), 0);
        }
    }
}

void BM_FullFrameDozenRectangles(benchmark::State & state)
{
    Panels p;
    dozen_rectangles(p.front->screen());
    dozen_rectangles(p.back->screen());
    for(auto _ : state) {
        lv_obj_invalidate(p.front->screen());
        lv_obj_invalidate(p.back->screen());
        lv_refr_now(nullptr);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullFrameDozenRectangles)->Unit(benchmark::kMicrosecond)->UseRealTime();

void opa_exec(void * obj, int32_t v)
{
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t *>(obj), static_cast<lv_opa_t>(v), 0);
}

void x_exec(void * obj, int32_t v)
{
    lv_obj_set_x(static_cast<lv_obj_t *>(obj), v);
}

/* A full-screen object fading and sliding for ever; one step is one 16 ms timer period. Real time is
 * measured: the rendering runs on the renderer thread. */
void BM_FullScreenAnimation(benchmark::State & state)
{
    Panels p;
    for(TestDisplay * d : {p.front.get(), p.back.get()}) {
        lv_obj_t * o = plain_obj(d->screen(), LV_PCT(100), LV_PCT(100), 0x80C0FF, LV_OPA_COVER);
        lv_obj_set_style_radius(o, 4, 0);
        lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_HOR, 0);
        for(int k = 0; k < 2; k++) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, o);
            lv_anim_set_exec_cb(&a, k == 0 ? opa_exec : x_exec);
            lv_anim_set_values(&a, k == 0 ? 60 : -8, k == 0 ? 255 : 8);
            lv_anim_set_duration(&a, 500);
            lv_anim_set_reverse_duration(&a, 500);
            lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
            lv_anim_start(&a);
        }
    }
    for(auto _ : state) {
        tick_set(tick_now() + LV_DEF_REFR_PERIOD);
        lv_timer_handler();
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenAnimation)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
