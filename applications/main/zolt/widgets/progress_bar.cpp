// The 1-pixel progress bar along the bottom of the front display.
#include "progress_bar_i.h"

#include "core/check.h"

#include <cmath>

namespace {

// Shows a value by sliding an animated strip sideways over a trough colour. A preset loads the
// strip and parks it at the left edge; each value then turns into a pixel offset that sets the
// strip's x position, and the glint frames are played. A new preset parks the strip again, so a
// value has to follow it before progress shows.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;

ProgressBar* progress_bar_check(ProgressBar* bar) {
    vexa_check(bar);
    return bar;
}

lv_obj_t* progress_bar_image_obj(ProgressBar* bar) {
    return &anim_image_get_base(bar->bar)->obj;
}

// Just outside the left edge, its last pixel column inside: the empty bar.
void progress_bar_park(ProgressBar* bar) {
    lv_obj_align_to(progress_bar_image_obj(bar), &bar->base.obj, LV_ALIGN_OUT_LEFT_MID, 1, 0);
    // No real offset equals INT32_MIN, so the next value is sure to place the strip, even at the
    // offset it had before parking.
    bar->prev_offset = PROGRESS_BAR_OFFSET_NONE;
}

void progress_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    ProgressBar* bar = reinterpret_cast<ProgressBar*>(obj);
    lv_obj_set_style_bg_color(obj, lv_color_black(), main_part);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, main_part);
    bar->bar = anim_image_alloc(&bar->base);
    progress_bar_park(bar);
}

}  // namespace

extern "C" {

const lv_obj_class_t progress_bar_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-progress-bar",
    .width_def = PROGRESS_BAR_WIDTH,
    .height_def = 1,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    return reinterpret_cast<ProgressBar*>(widget_alloc_of_class(&progress_bar_class, parent));
}

void progress_bar_free(ProgressBar* progress_bar) {
    widget_free(progress_bar_get_base(progress_bar));
}

void progress_bar_set_preset(ProgressBar* progress_bar, const ProgressBarPreset* preset) {
    ProgressBar* bar = progress_bar_check(progress_bar);
    vexa_check(preset);
    vexa_check(preset->file_path);
    anim_image_set_source(bar->bar, preset->file_path);
    anim_image_stop(bar->bar);
    // The new picture's width decides where it waits outside the edge.
    progress_bar_park(bar);
    lv_obj_set_style_bg_color(&bar->base.obj, widget_color(preset->trough_color), main_part);
}

void progress_bar_set_value(ProgressBar* progress_bar, float value) {
    ProgressBar* bar = progress_bar_check(progress_bar);
    // LVGL computes sizes lazily, so the layout is brought up to date before the width is read;
    // right after creation it could still be stale.
    lv_obj_update_layout(&bar->base.obj);
    const int32_t width = lv_obj_get_width(&bar->base.obj);
    // The offset is the part still missing. With width 70 and value 0.25, 17.5 rounds to 18 and
    // the offset is 52, so x becomes -52 and a 70-pixel strip shows its last 18 columns. A value
    // of 1 gives offset 0.
    const int32_t offset = width - static_cast<int32_t>(std::lround(static_cast<float>(width) * value));
    if(offset != bar->prev_offset) {
        bar->prev_offset = offset;
        lv_obj_set_x(progress_bar_image_obj(bar), -offset);
    }
    // Outside the test above, so a value that rounds to the same pixel still plays the glint.
    anim_image_set_range(bar->bar, 0, PROGRESS_BAR_GLINT_FRAMES - 1, false, false);
}

Widget* progress_bar_get_base(ProgressBar* progress_bar) {
    return &progress_bar_check(progress_bar)->base;
}

}  // extern "C"
