// The cycle progress between the periods of an interval sequence.
#include "progress_view_i.h"

#include "core/check.h"

namespace {

// Shows finished periods as a count and as a flex row of four bars: done, a one-pixel slider, next
// and a filler. progress_view_set_progress writes the count, measures the row and starts two LVGL
// animations, progress_view_grow for the widths and progress_view_blink for the colour of the next
// bar. Because the row packs its bars side by side, changing the widths of the done and next bars
// is enough to move the slider and resize the filler.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr uint32_t next_bar_colour = 0x6F6F6F;
// Also the filler's colour, so at the dark end of each blink the next bar merges with the rest of
// the row.
constexpr uint32_t next_bar_dark = 0x333333;

lv_obj_t* progress_view_plain(lv_obj_t* parent, int32_t width, int32_t height, uint32_t colour) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_size(obj, width, height);
    lv_obj_set_style_bg_color(obj, lv_color_hex(colour), main_part);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, main_part);
    return obj;
}

lv_obj_t* progress_view_white_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_white(), main_part);
    return label;
}

void progress_view_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    ProgressView* view = reinterpret_cast<ProgressView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_left(obj, 2, main_part);
    lv_obj_set_style_pad_right(obj, 2, main_part);
    lv_obj_set_style_pad_top(obj, 1, main_part);
    lv_obj_set_style_pad_bottom(obj, 1, main_part);
    lv_obj_set_style_pad_row(obj, 1, main_part);

    lv_obj_t* counts = lv_obj_create(obj);
    lv_obj_set_size(counts, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(counts, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(counts, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(counts, 2, main_part);
    lv_obj_t* done = progress_view_white_label(counts);
    lv_label_set_text(done, "DONE");
    // Takes the spare width, which pushes the tick and the count to the right end.
    lv_obj_set_flex_grow(done, 1);
    lv_obj_t* tick = lv_image_create(counts);
    lv_image_set_src(tick, PROGRESS_VIEW_TICK_IMAGE);
    view->progress_label = progress_view_white_label(counts);
    lv_obj_set_style_text_font(view->progress_label, &lv_font_somybmp_7, main_part);
    lv_obj_set_style_margin_right(view->progress_label, -1, main_part);

    lv_obj_t* bars = lv_obj_create(obj);
    lv_obj_set_size(bars, LV_PCT(100), 6);
    lv_obj_set_flex_flow(bars, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(bars, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    view->done_bar = progress_view_plain(bars, 0, 4, 0x910000);
    // The gradient brightens towards the right, so the bright end of the done bar meets the
    // slider.
    lv_obj_set_style_bg_grad_color(view->done_bar, lv_color_make(255, 32, 32), main_part);
    lv_obj_set_style_bg_grad_dir(view->done_bar, LV_GRAD_DIR_HOR, main_part);
    view->slider = progress_view_plain(bars, 1, LV_PCT(100), 0xFF7778);
    view->next_bar = progress_view_plain(bars, 0, 4, next_bar_colour);
    lv_obj_t* filler = progress_view_plain(bars, 0, 4, next_bar_dark);
    // Fills what the other three bars leave, so the row looks complete at every step of the
    // growth.
    lv_obj_set_flex_grow(filler, 1);
}

// The done bar grows to the end value; while the row is wider than that, the next period's
// bar shrinks from about two segments to one.
void progress_view_grow(lv_anim_t* anim, int32_t value) {
    ProgressView* view = static_cast<ProgressView*>(lv_anim_get_user_data(anim));
    // The slider's pixel is part of the value: 30 means 29 pixels of done bar plus the slider.
    // Values of 1 or less, including the negative ones used when nothing is done yet, give an
    // empty bar.
    const int32_t done_width = value > 1 ? value - 1 : 0;
    lv_obj_set_width(view->done_bar, done_width);
    const int32_t row_width = lv_obj_get_width(lv_obj_get_parent(view->done_bar));
    if(row_width > anim->end_value) {
        // Keeps the right edge of the next bar still while the slider moves through it. For a
        // 60-pixel row, 4 periods and 2 done, the value runs from 15 to 30: the done bar goes from
        // 14 to 29 and the next bar from 31 to 16, and with the slider both sum to 46.
        lv_obj_set_width(view->next_bar, 2 * anim->end_value - anim->start_value - done_width);
    }
}

void progress_view_blink(void* var, int32_t value) {
    // The blink starts from the lighter colour at 0 and reaches the dark one at 255.
    const lv_color_t colour =
        lv_color_mix(lv_color_hex(next_bar_dark), lv_color_hex(next_bar_colour), static_cast<uint8_t>(value));
    lv_obj_set_style_bg_color(static_cast<lv_obj_t*>(var), colour, main_part);
}

ProgressView* progress_view_check(ProgressView* view) {
    vexa_check(view);
    return view;
}

}  // namespace

extern "C" {

const lv_obj_class_t progress_view_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_view_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-progress-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(ProgressView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressView* progress_view_alloc(Widget* parent) {
    vexa_check(parent);
    // LVGL creates objects in two steps: this one allocates the instance under the parent, the
    // next runs the constructors, base class first, so progress_view_constructor works on a set-up
    // base.
    lv_obj_t* obj = lv_obj_class_create_obj(&progress_view_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<ProgressView*>(obj);
}

void progress_view_free(ProgressView* progress_view) {
    widget_free(progress_view_get_base(progress_view));
}

void progress_view_set_progress(ProgressView* progress_view, uint32_t done, uint32_t total) {
    ProgressView* view = progress_view_check(progress_view);
    vexa_check(total > 0);
    vexa_check(done <= total);
    lv_label_set_text_fmt(view->progress_label, "%lu/%lu", (unsigned long)done, (unsigned long)total);
    // The row's width is read below and has to be resolved first, as LVGL defers layout.
    lv_obj_update_layout(&view->base.obj);

    // Both are stopped before the new state is set up. The blink repeats without end, so it would
    // otherwise go on after the last period.
    lv_anim_delete(view->done_bar, nullptr);
    lv_anim_delete(view->next_bar, nullptr);
    const int32_t width = lv_obj_get_width(lv_obj_get_parent(view->done_bar));
    const int32_t segment = width / static_cast<int32_t>(total);
    // Multiplies before dividing, so that done equal to total gives exactly the row's width, on
    // which the test in progress_view_grow relies. For width 68 and 3 periods the end is 68,
    // whereas three segments of 22 would stop at 66.
    const int32_t end = static_cast<int32_t>(done) * width / static_cast<int32_t>(total);
    lv_anim_t grow;
    lv_anim_init(&grow);
    lv_anim_set_var(&grow, view->done_bar);
    lv_anim_set_user_data(&grow, view);
    lv_anim_set_custom_exec_cb(&grow, progress_view_grow);
    // Only the latest period is animated; the earlier ones are there from the first step. With
    // nothing done the range is minus one segment to 0, which leaves the next bar one segment
    // wide.
    lv_anim_set_values(&grow, end - segment, end);
    lv_anim_set_delay(&grow, PROGRESS_VIEW_GROW_DELAY_MS);
    lv_anim_set_duration(&grow, PROGRESS_VIEW_GROW_MS);
    lv_anim_set_path_cb(&grow, lv_anim_path_custom_bezier3);
    // In 1024ths, so both curves run past the end and return: by about a fifth of a segment
    // normally, but only about 7 percent when every period is done and the bar already reaches the
    // row's end.
    lv_anim_set_bezier3_param(&grow, 378, 0, 307, done < total ? 1822 : 1433);
    lv_anim_start(&grow);

    if(done < total) {
        lv_anim_t blink;
        lv_anim_init(&blink);
        lv_anim_set_var(&blink, view->next_bar);
        lv_anim_set_exec_cb(&blink, progress_view_blink);
        lv_anim_set_values(&blink, 0, 255);
        // At 700 ms the blink begins while the bar is still growing, which lasts from 500 to 1000
        // ms.
        lv_anim_set_delay(&blink, PROGRESS_VIEW_BLINK_DELAY_MS);
        lv_anim_set_duration(&blink, PROGRESS_VIEW_BLINK_MS);
        lv_anim_set_reverse_duration(&blink, PROGRESS_VIEW_BLINK_MS);
        lv_anim_set_path_cb(&blink, lv_anim_path_ease_in_out);
        lv_anim_set_repeat_count(&blink, LV_ANIM_REPEAT_INFINITE);
        lv_anim_start(&blink);
    }
}

Widget* progress_view_get_base(ProgressView* progress_view) {
    return &progress_view_check(progress_view)->base;
}

}  // extern "C"
