// The animated WORK or REST word of the front display.
#include "timer_indicator_i.h"

#include "core/check.h"

namespace {

// Shows one looping animation for each state and changes the animation when the state changes.
// Only the step from big Work to Work is special: a one-shot animation plays while an LVGL
// animation narrows the widget, and its completion callback then starts the loop of the current
// state. The paths have to be set before the first state, since a state change reads them from the
// indicator. The stored state links the two halves, so it is updated before a transition starts.
TimerIndicator* timer_indicator_check(TimerIndicator* indicator) {
    vexa_check(indicator);
    return indicator;
}

lv_obj_t* timer_indicator_obj(TimerIndicator* indicator) {
    return &indicator->base.base.obj;
}

void timer_indicator_set_width(void* var, int32_t width) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), width);
}

// Plays the state's own animation in a loop, at its own size.
void timer_indicator_show_state(TimerIndicator* indicator, TimerIndicatorState state) {
    anim_image_set_source(&indicator->base, indicator->sources.states[state]);
    anim_image_set_loop(&indicator->base, true);
    // After a transition the width is still the fixed last value, so it is handed back to the
    // content here.
    lv_obj_set_width(timer_indicator_obj(indicator), LV_SIZE_CONTENT);
}

void timer_indicator_width_done(lv_anim_t* anim) {
    TimerIndicator* indicator = static_cast<TimerIndicator*>(lv_anim_get_user_data(anim));
    timer_indicator_show_state(indicator, indicator->state);
}

// A width transition still running is dropped, and the width goes back to the content's.
void timer_indicator_cancel_transition(TimerIndicator* indicator) {
    lv_obj_t* obj = timer_indicator_obj(indicator);
    // LVGL does not run the completion callback of a deleted animation, so the width has to be
    // restored here. Only the width animation is matched; others on the object go on.
    if(lv_anim_delete(obj, timer_indicator_set_width)) lv_obj_set_width(obj, LV_SIZE_CONTENT);
}

void timer_indicator_start_transition(TimerIndicator* indicator, TimerIndicatorTransition transition) {
    const TimerTransitionPreset& preset = timer_indicator_transition_presets[transition];
    anim_image_set_source(&indicator->base, indicator->sources.transitions[transition]);
    // The transition plays once; the loop is switched on again when the next state is shown.
    anim_image_set_loop(&indicator->base, false);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, timer_indicator_obj(indicator));
    lv_anim_set_exec_cb(&anim, timer_indicator_set_width);
    lv_anim_set_user_data(&anim, indicator);
    lv_anim_set_values(&anim, preset.start_width, preset.end_width);
    lv_anim_set_duration(&anim, preset.duration_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    // The control points are in 1024ths, about (0.3, 0) and (0.3, 1), so the width changes quickly
    // at first and settles slowly towards its end.
    lv_anim_set_bezier3_param(&anim, 307, 0, 307, 1024);
    lv_anim_set_completed_cb(&anim, timer_indicator_width_done);
    // LVGL copies the descriptor on start, so the local variable may go out of scope.
    lv_anim_start(&anim);
}

void timer_indicator_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Zero would mean Work, and a first request for Work would then be dropped as no change. The
    // out-of-range value makes the first valid state always take effect.
    reinterpret_cast<TimerIndicator*>(obj)->state = TimerIndicatorStateMax;
}

}  // namespace

extern "C" {

// Indexed by the transition's enum value, so the entries must keep the enum's order.
const TimerTransitionPreset timer_indicator_transition_presets[TimerIndicatorTransitionMax] = {
    {.start_width = 70, .end_width = 40, .duration_ms = 666},  // big Work to Work
};

const lv_obj_class_t timer_indicator_class = {
    .base_class = &anim_image_lvgl_class,
    .constructor_cb = timer_indicator_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget-timer-indicator",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(TimerIndicator),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    return reinterpret_cast<TimerIndicator*>(widget_alloc_of_class(&timer_indicator_class, parent));
}

void timer_indicator_free(TimerIndicator* timer_indicator) {
    widget_free(timer_indicator_get_base(timer_indicator));
}

void timer_indicator_set_anim_sources(TimerIndicator* timer_indicator, const TimerIndicatorAnimSources* sources) {
    TimerIndicator* indicator = timer_indicator_check(timer_indicator);
    vexa_check(sources);
    for(const char* path : sources->states) vexa_check(path);
    for(const char* path : sources->transitions) vexa_check(path);
    // This copies the pointers, not the characters, so the strings must stay valid for as long as
    // states are set. What is on screen does not change until the next state change.
    indicator->sources = *sources;
}

void timer_indicator_set_state(TimerIndicator* timer_indicator, TimerIndicatorState state) {
    TimerIndicator* indicator = timer_indicator_check(timer_indicator);
    vexa_check(state < TimerIndicatorStateMax);
    // Repeating the current state neither restarts its loop nor disturbs a transition that is
    // already heading to it.
    if(state == indicator->state) return;
    const TimerIndicatorState from = indicator->state;
    indicator->state = state;
    // This comes before both branches: a width animation left running would go on resizing the
    // widget under the new state's picture.
    timer_indicator_cancel_transition(indicator);
    if(from == TimerIndicatorStateWorkBig && state == TimerIndicatorStateWork) {
        timer_indicator_start_transition(indicator, TimerIndicatorTransitionOffToSimple);
    } else {
        timer_indicator_show_state(indicator, state);
    }
}

AnimImage* timer_indicator_get_anim_image(TimerIndicator* timer_indicator) {
    return &timer_indicator_check(timer_indicator)->base;
}

Widget* timer_indicator_get_base(TimerIndicator* timer_indicator) {
    return &timer_indicator_check(timer_indicator)->base.base;
}

}  // extern "C"
