// Full-frame rendering of both displays: a screen of a dozen rectangles, screens of plain, rounded and
// bordered rectangles side by side, a screen of a dozen labels and
// images, a full-screen animation, and a list scrolling its focused row to the centre.
#include "../tests/lv_test_env.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

/* The cost of rounding and borders beside plain rectangles: eight opaque rectangles of a quarter of the
 * display by a half, plain, rounded (radius a quarter of the height), with a border (a sixth of the height),
 * or both. */
enum RectKind { kPlain, kRounded, kBordered, kRoundedBordered };

void rectangles_of_kind(lv_obj_t * scr, RectKind kind)
{
    lv_obj_t * row = plain_obj(scr, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
    int32_t w = lv_obj_get_width(scr) / 4;
    int32_t h = lv_obj_get_height(scr) / 2;
    for(int i = 0; i < 8; i++) {
        lv_obj_t * r = plain_obj(row, w, h, 0x204080 + 0x101010 * static_cast<uint32_t>(i), LV_OPA_COVER);
        if(kind == kRounded || kind == kRoundedBordered) lv_obj_set_style_radius(r, h / 4, 0);
        if(kind == kBordered || kind == kRoundedBordered) {
            lv_obj_set_style_border_width(r, LV_MAX(h / 6, 1), 0);
            lv_obj_set_style_border_color(r, lv_color_hex(0xFFFFFF), 0);
        }
    }
}

void BM_FullFrameRectangles(benchmark::State & state)
{
    static const char * const kNames[] = {"plain", "rounded", "bordered", "rounded and bordered"};
    RectKind kind = static_cast<RectKind>(state.range(0));
    state.SetLabel(kNames[kind]);
    Panels p;
    rectangles_of_kind(p.front->screen(), kind);
    rectangles_of_kind(p.back->screen(), kind);
    for(auto _ : state) {
        lv_obj_invalidate(p.front->screen());
        lv_obj_invalidate(p.back->screen());
        lv_refr_now(nullptr);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullFrameRectangles)->DenseRange(kPlain, kRoundedBordered)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* An image in memory: w x h pixels of the format, a pattern with a soft alpha edge for ARGB8888. */
struct BenchImage {
    std::vector<uint8_t> bytes;
    lv_image_dsc_t dsc{};
    BenchImage(lv_color_format_t cf, uint32_t w, uint32_t h)
    {
        uint32_t px = lv_color_format_get_size(cf);
        for(uint32_t y = 0; y < h; y++) {
            for(uint32_t x = 0; x < w; x++) {
                uint8_t v = static_cast<uint8_t>(40 + (x * 181 + y * 97) % 200);
                for(uint32_t c = 0; c < px; c++) bytes.push_back(static_cast<uint8_t>(v + 30 * c));
                if(cf == LV_COLOR_FORMAT_ARGB8888) {
                    uint32_t edge = LV_MIN(LV_MIN(x, w - 1 - x), LV_MIN(y, h - 1 - y));
                    bytes.back() = static_cast<uint8_t>(edge == 0 ? 96 : 255);
                }
            }
        }
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = cf;
        dsc.header.w = w;
        dsc.header.h = h;
        dsc.header.stride = w * px;
        dsc.data = bytes.data();
        dsc.data_size = static_cast<uint32_t>(bytes.size());
    }
};

/* A dozen labels and images in a wrapping flex row, as a menu or a status screen has them: labels in
 * two fonts, one recoloured; icons with alpha, plain grey and colour ones, scaled, recoloured and
 * half-transparent ones. */
void dozen_labels_and_images(lv_obj_t * scr, bool front, const std::vector<BenchImage *> & images)
{
    lv_obj_t * row = plain_obj(scr, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_SPACE_EVENLY);
    const char * texts[] = {"12:34", "Wi-Fi", "#FF8000 25# min", "Timer", "Sound 7", "OK"};
    for(int i = 0; i < 6; i++) {
        lv_obj_t * label = lv_label_create(row);
        lv_obj_set_style_text_font(label, front ? (i % 2 ? &lv_font_tiny_6 : &lv_font_tiny5_8)
                                               : (i % 2 ? &lv_font_tiny5_8 : &lv_font_cubic_12), 0);
        lv_obj_set_style_text_color(label, lv_color_hex(0xE0E0E0 - 0x202020 * static_cast<uint32_t>(i % 3)), 0);
        lv_label_set_recolor(label, i == 2);
        lv_label_set_text(label, texts[i]);
        lv_obj_t * img = lv_image_create(row);
        lv_image_set_src(img, &images[static_cast<size_t>(i) % images.size()]->dsc);
        if(i == 1) lv_image_set_scale(img, 384);
        if(i == 3) {
            lv_obj_set_style_image_recolor(img, lv_color_hex(0x40C0FF), 0);
            lv_obj_set_style_image_recolor_opa(img, LV_OPA_70, 0);
        }
        if(i == 5) lv_obj_set_style_image_opa(img, LV_OPA_50, 0);
    }
}

void BM_FullFrameDozenLabelsAndImages(benchmark::State & state)
{
    /* The images outlive the objects that show them. */
    BenchImage icon_f(LV_COLOR_FORMAT_ARGB8888, 6, 6), colour_f(LV_COLOR_FORMAT_RGB888, 5, 5), grey_f(LV_COLOR_FORMAT_L8, 5, 5);
    BenchImage icon_b(LV_COLOR_FORMAT_ARGB8888, 14, 14), colour_b(LV_COLOR_FORMAT_RGB888, 12, 12), grey_b(LV_COLOR_FORMAT_L8, 12, 12);
    Panels p;
    dozen_labels_and_images(p.front->screen(), true, {&icon_f, &colour_f, &grey_f});
    dozen_labels_and_images(p.back->screen(), false, {&icon_b, &colour_b, &grey_b});
    for(auto _ : state) {
        lv_obj_invalidate(p.front->screen());
        lv_obj_invalidate(p.back->screen());
        lv_refr_now(nullptr);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    /* To look at the screen: set LV_TEST_PNG_DIR. */
    p.front->write_png("bench_labels_images_front");
    p.back->write_png("bench_labels_images_back", 4);
}
BENCHMARK(BM_FullFrameDozenLabelsAndImages)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

/* A column of a dozen rows (label and icon) that centres its focused row, as the lists of the front
 * display do; the focus moves on every 25 steps (400 ms, the longest scroll), so the list is always
 * scrolling. One step is one 16 ms timer period. */
void BM_FocusedRowScrollsToTheCentre(benchmark::State & state)
{
    BenchImage icon(LV_COLOR_FORMAT_ARGB8888, 6, 6);
    Panels p;
    lv_group_t * groups[2];
    int k = 0;
    for(TestDisplay * d : {p.front.get(), p.back.get()}) {
        lv_obj_t * list = plain_obj(d->screen(), LV_PCT(100), LV_PCT(100));
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
        lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_AUTO);
        lv_obj_set_style_width(list, 2, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(list, lv_color_hex(0xFFFFFF), LV_PART_SCROLLBAR);
        groups[k] = lv_group_create();
        for(int i = 0; i < 12; i++) {
            lv_obj_t * item = plain_obj(list, LV_PCT(100), LV_SIZE_CONTENT);
            lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
            lv_obj_set_style_bg_color(item, lv_color_hex(0xFFFFFF), LV_STATE_FOCUSED);
            lv_obj_set_style_bg_opa(item, LV_OPA_COVER, LV_STATE_FOCUSED);
            lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
            lv_obj_t * img = lv_image_create(item);
            lv_image_set_src(img, &icon.dsc);
            lv_obj_t * label = lv_label_create(item);
            lv_obj_set_style_text_font(label, k == 0 ? &lv_font_tiny5_8 : &lv_font_cubic_12, 0);
            lv_obj_set_style_text_color(label, lv_color_hex(0x808080), 0);
            lv_label_set_text_fmt(label, "Item %d", i);
            lv_group_add_obj(groups[k], item);
        }
        k++;
    }
    uint32_t step = 0;
    for(auto _ : state) {
        if(step++ % 25 == 0) {
            lv_group_focus_next(groups[0]);
            lv_group_focus_next(groups[1]);
        }
        tick_set(tick_now() + LV_DEF_REFR_PERIOD);
        lv_timer_handler();
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    for(lv_group_t * g : groups) lv_group_delete(g);
}
BENCHMARK(BM_FocusedRowScrollsToTheCentre)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* One primitive over a 480 x 272 RGB888 frame, the size upstream's renderer was timed at: two dozen
 * plain borders (no radius, no background), ARGB8888 images with alpha drawn as they are, the same
 * images turned by 30 degrees at 1.2 times their size, and rectangles with horizontal and vertical
 * gradients. */
enum Primitive { kBorders, kArgbImages, kTransformedImages, kGradients };

void BM_Primitive480x272(benchmark::State & state)
{
    static const char * const kNames[] = {"plain borders", "ARGB images", "transformed images", "gradients"};
    Primitive kind = static_cast<Primitive>(state.range(0));
    state.SetLabel(kNames[kind]);
    BenchImage icon(LV_COLOR_FORMAT_ARGB8888, 64, 64);
    lib_init();
    TestDisplay d(480, 272, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x203040), 0);
    for(int i = 0; i < 24; i++) {
        int32_t x = (i % 6) * 80 + 4, y = (i / 6) * 68 + 2;
        if(kind == kBorders || kind == kGradients) {
            lv_obj_t * r = plain_obj(d.screen(), 72, 64, 0x4080C0, kind == kGradients ? LV_OPA_COVER : LV_OPA_TRANSP);
            lv_obj_set_pos(r, x, y);
            if(kind == kBorders) {
                lv_obj_set_style_border_width(r, 2 + i % 3, 0);
                lv_obj_set_style_border_color(r, lv_color_hex(0xFFFFFF - 0x080808 * static_cast<uint32_t>(i)), 0);
            }
            else {
                lv_obj_set_style_bg_grad_color(r, lv_color_hex(0xFF2020), 0);
                lv_obj_set_style_bg_grad_dir(r, i % 2 ? LV_GRAD_DIR_VER : LV_GRAD_DIR_HOR, 0);
            }
            continue;
        }
        lv_obj_t * img = lv_image_create(d.screen());
        lv_image_set_src(img, &icon.dsc);
        lv_obj_set_pos(img, x + 4, y);
        if(kind == kTransformedImages) {
            lv_image_set_rotation(img, 300);
            lv_image_set_scale(img, 307);
        }
    }
    for(auto _ : state) {
        lv_obj_invalidate(d.screen());
        lv_refr_now(d.disp);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Primitive480x272)->DenseRange(kBorders, kGradients)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
