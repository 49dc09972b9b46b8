// The work and rest lengths side by side on the front display.
#include "overview_label_i.h"

#include "core/check.h"

namespace {

// Builds two columns of a title over a length, and lights them in turn with LVGL animations. The
// constructor creates the labels, paints them grey and starts one animation for each column. On
// every step overview_label_animate finds the column whose title is being animated and recolours
// both its labels through overview_label_light. The lighting therefore runs once, from creation,
// while overview_label_set_intervals rewrites just the length texts and can be called at any point
// of it.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr uint32_t minutes_per_hour = 60;

struct ColumnLook {
    const char* title;
    uint32_t colour;
    uint32_t delay_ms;
};

// Indexed by OverviewLabelColumn, like the instance's columns, so the rows must keep the enum's
// order. The Rest delay of 1000 ms equals Work's 250 ms rise plus its 750 ms hold, so Rest starts
// to light as Work starts to fade.
constexpr ColumnLook column_looks[OverviewLabelColumnCount] = {
    {"WORK", OVERVIEW_LABEL_WORK_COLOR, 0},
    {"REST", OVERVIEW_LABEL_REST_COLOR, OVERVIEW_LABEL_REST_DELAY_MS},
};

OverviewLabel* overview_label_check(OverviewLabel* label) {
    vexa_check(label);
    return label;
}

// At `value` (0 grey .. 255 lit) the title takes the column's colour, the length white.
void overview_label_light(OverviewLabelColumnParts* column, uint32_t colour, int32_t value) {
    const lv_color_t grey = lv_color_hex(OVERVIEW_LABEL_GREY);
    // The mix is the weight of the first colour given to lv_color_mix: 0 yields pure grey, 255 the
    // pure column colour or white. Values must stay within 0 to 255, as the cast would wrap larger
    // ones.
    const uint8_t mix = static_cast<uint8_t>(value);
    lv_obj_set_style_text_color(column->top_label, lv_color_mix(lv_color_hex(colour), grey, mix), main_part);
    lv_obj_set_style_text_color(column->bottom_label, lv_color_mix(lv_color_white(), grey, mix), main_part);
}

void overview_label_animate(lv_anim_t* anim, int32_t value) {
    // A custom exec callback receives the animation itself, so the instance can travel as user
    // data while the animated variable tells the columns apart.
    OverviewLabel* label = static_cast<OverviewLabel*>(lv_anim_get_user_data(anim));
    for(uint32_t i = 0; i < OverviewLabelColumnCount; i++) {
        if(label->columns[i].top_label == anim->var) {
            overview_label_light(&label->columns[i], column_looks[i].colour, value);
        }
    }
}

// Lights the column up after its delay, holds it, and lets it fade back to grey, once.
void overview_label_start_light(OverviewLabel* label, uint32_t column) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, label->columns[column].top_label);  // deleted with it
    lv_anim_set_user_data(&anim, label);
    lv_anim_set_custom_exec_cb(&anim, overview_label_animate);
    lv_anim_set_values(&anim, 0, 255);
    lv_anim_set_delay(&anim, column_looks[column].delay_ms);
    lv_anim_set_duration(&anim, OVERVIEW_LABEL_FADE_MS);
    lv_anim_set_reverse_delay(&anim, OVERVIEW_LABEL_HOLD_MS);
    lv_anim_set_reverse_duration(&anim, OVERVIEW_LABEL_FADE_MS);
    // One run covers the rise, the hold and the fade: 250 + 750 + 250 = 1250 ms after the delay,
    // so Work ends at 1250 ms and Rest at 2250 ms.
    lv_anim_set_repeat_count(&anim, 1);
    // LVGL copies the descriptor here, which is why a local variable is enough.
    lv_anim_start(&anim);
}

void overview_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The cast needs the LVGL object to lie at the very start of OverviewLabel; instance_size in
    // the class reserves the room for the fields behind it.
    OverviewLabel* label = reinterpret_cast<OverviewLabel*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    for(uint32_t i = 0; i < OverviewLabelColumnCount; i++) {
        lv_obj_t* column = lv_obj_create(obj);
        lv_obj_set_size(column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        // Equal grow factors split the row evenly, whatever the widths of the two texts.
        lv_obj_set_flex_grow(column, 1);
        lv_obj_set_style_pad_row(column, 1, main_part);
        lv_obj_set_style_translate_y(column, 1, main_part);

        OverviewLabelColumnParts* parts = &label->columns[i];
        parts->top_label = lv_label_create(column);
        lv_obj_set_style_text_font(parts->top_label, lv_theme_get_font_small(obj), main_part);
        lv_label_set_text(parts->top_label, column_looks[i].title);
        parts->bottom_label = lv_label_create(column);
        lv_obj_set_style_text_font(parts->bottom_label, lv_theme_get_font_large(obj), main_part);
        lv_label_set_text(parts->bottom_label, "");
        // Painted grey by hand first, so the column has its resting colours before its animation
        // takes its first step.
        overview_label_light(parts, column_looks[i].colour, 0);
        overview_label_start_light(label, i);
    }
}

void overview_label_format(lv_obj_t* bottom_label, uint32_t minutes) {
    // unsigned long matches %lu on targets where uint32_t is a different type.
    const unsigned long hours = minutes / minutes_per_hour;
    const unsigned long rest = minutes % minutes_per_hour;
    // Tested before the whole-hour case, because 0 minutes also has no remainder and would
    // otherwise read "0h" instead of "0m". The last case pads the minutes: 125 gives 2 hours and 5
    // minutes, shown as "2:05".
    if(minutes < minutes_per_hour) {
        lv_label_set_text_fmt(bottom_label, "%lum", rest);
    } else if(rest == 0) {
        lv_label_set_text_fmt(bottom_label, "%luh", hours);
    } else {
        lv_label_set_text_fmt(bottom_label, "%lu:%02lu", hours, rest);
    }
}

}  // namespace

extern "C" {

// No destructor is needed: the instance's own fields point to children, which LVGL deletes with
// the object.
const lv_obj_class_t overview_label_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = overview_label_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-overview-label",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(OverviewLabel),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

OverviewLabel* overview_label_alloc(Widget* parent) {
    return reinterpret_cast<OverviewLabel*>(widget_alloc_of_class(&overview_label_class, parent));
}

void overview_label_free(OverviewLabel* overview_label) {
    widget_free(overview_label_get_base(overview_label));
}

void overview_label_set_intervals(OverviewLabel* overview_label, uint32_t work_time_mn, uint32_t rest_time_mn) {
    OverviewLabel* label = overview_label_check(overview_label);
    overview_label_format(label->columns[OverviewLabelColumnWork].bottom_label, work_time_mn);
    overview_label_format(label->columns[OverviewLabelColumnRest].bottom_label, rest_time_mn);
}

Widget* overview_label_get_base(OverviewLabel* overview_label) {
    return &overview_label_check(overview_label)->base;
}

}  // extern "C"
