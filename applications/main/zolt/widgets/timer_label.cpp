// The remaining-time label of the front display.
#include "timer_label_i.h"

#include "core/check.h"

namespace {

// Splits a number of seconds over a main label and a smaller seconds label, and picks the font by
// how many digits are needed. Below an hour the main label holds minutes and seconds and the other
// is hidden; from an hour on it holds hours and minutes. Each new time first stops a running blink
// and restores full opacity, and zero then starts a new blink. The blink acts on the whole widget,
// so the labels fade together.
constexpr uint32_t seconds_per_hour = 3600;
// From ten hours on, "hh:mm" needs the condensed digits to fit.
constexpr uint32_t condensed_from_s = 36000;

void timer_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    TimerLabel* label = reinterpret_cast<TimerLabel*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);

    label->top_layout = lv_obj_create(obj);
    lv_obj_set_size(label->top_layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(label->top_layout, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(label->top_layout, 1, LV_PART_MAIN | LV_STATE_DEFAULT);

    label->main_label = lv_label_create(label->top_layout);
    lv_obj_set_style_text_color(label->main_label, lv_color_white(), LV_PART_MAIN | LV_STATE_DEFAULT);
    lv_obj_set_style_text_font(label->main_label, &lv_font_ark_numerals_regular_10, LV_PART_MAIN | LV_STATE_DEFAULT);

    label->seconds_label = lv_label_create(label->top_layout);
    lv_obj_set_style_text_color(label->seconds_label, lv_color_white(), LV_PART_MAIN | LV_STATE_DEFAULT);
    lv_obj_set_style_text_font(label->seconds_label, &lv_font_ark_numerals_small_10, LV_PART_MAIN | LV_STATE_DEFAULT);
    // Hidden until a time of an hour or more is set; a hidden child takes no room in the row.
    lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);

    label->bottom_label = lv_label_create(obj);
    lv_label_set_text(label->bottom_label, "LEFT");
}

void timer_label_set_opa(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_MAIN | LV_STATE_DEFAULT);
}

// Each round fades out and back in, 166 ms each way, with 500 ms of full visibility before it.
// Three rounds last 3 x (500 + 166 + 166) = 2496 ms and end at full opacity, so no completion
// callback is needed to make the label visible again.
void timer_label_blink(TimerLabel* label) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, &label->base.obj);
    lv_anim_set_exec_cb(&anim, timer_label_set_opa);
    lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&anim, TIMER_LABEL_BLINK_DELAY_MS);
    lv_anim_set_duration(&anim, TIMER_LABEL_BLINK_FADE_MS);
    lv_anim_set_reverse_duration(&anim, TIMER_LABEL_BLINK_FADE_MS);
    lv_anim_set_repeat_delay(&anim, TIMER_LABEL_BLINK_DELAY_MS);
    lv_anim_set_repeat_count(&anim, TIMER_LABEL_BLINK_COUNT);
    lv_anim_start(&anim);
}

TimerLabel* timer_label_check(TimerLabel* label) {
    vexa_check(label);
    return label;
}

}  // namespace

extern "C" {

const lv_obj_class_t timer_label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = timer_label_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-timer-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(TimerLabel),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TimerLabel* timer_label_alloc(Widget* parent) {
    vexa_check(parent);
    // Creating the object only allocates it and attaches it to the parent; the init call after it
    // runs the constructors, which build the labels.
    lv_obj_t* obj = lv_obj_class_create_obj(&timer_label_lvgl_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<TimerLabel*>(obj);
}

void timer_label_free(TimerLabel* timer_label) {
    widget_free(timer_label_get_base(timer_label));
}

void timer_label_set_time(TimerLabel* timer_label, uint32_t time_s) {
    TimerLabel* label = timer_label_check(timer_label);
    const unsigned long hours = time_s / seconds_per_hour;
    const unsigned long minutes = (time_s / 60) % 60;
    const unsigned long seconds = time_s % 60;
    // For example, 3599 shows "59:59" and 3600 shows "1:00" with "00" beside it. Both branches set
    // the font and the hidden flag, so the time may cross the hour in either direction.
    if(time_s < seconds_per_hour) {
        lv_label_set_text_fmt(label->main_label, "%02lu:%02lu", minutes, seconds);
        lv_obj_set_style_text_font(label->main_label, &lv_font_ark_numerals_regular_10, LV_PART_MAIN | LV_STATE_DEFAULT);
        lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_label_set_text_fmt(label->main_label, "%lu:%02lu", hours, minutes);
        // The limit itself is already condensed: 35999 shows "9:59" in the regular digits, 36000
        // shows "10:00" in the condensed ones.
        const lv_font_t* font =
            time_s < condensed_from_s ? &lv_font_ark_numerals_regular_10 : &lv_font_ark_numerals_condensed_10;
        lv_obj_set_style_text_font(label->main_label, font, LV_PART_MAIN | LV_STATE_DEFAULT);
        lv_label_set_text_fmt(label->seconds_label, "%02lu", seconds);
        lv_obj_remove_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    }
    // A new time ends a blink still running.
    lv_obj_t* obj = &label->base.obj;
    // A deleted animation leaves the opacity wherever the fade had got to, so it is set back to
    // full.
    if(lv_anim_delete(obj, timer_label_set_opa)) timer_label_set_opa(obj, LV_OPA_COVER);
    // This has to follow the delete above, which would otherwise remove the blink just started.
    // Setting zero again restarts the blink from its first delay.
    if(time_s == 0) timer_label_blink(label);
}

Widget* timer_label_get_base(TimerLabel* timer_label) {
    return &timer_label_check(timer_label)->base;
}

}  // extern "C"
