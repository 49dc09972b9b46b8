// Timer: the running period. The WORK or REST indicator, the time left and the progress bar
// on the front, the timer card with "ACTIVE" and the time on the back; Start pauses, Ok
// skips (Interval mode), Up and Down add or remove five minutes.
#include "zolt_app_i.h"

#include "core/check.h"


namespace {

// The cast is unchecked: call this only while Timer is the scene whose data zolt_scene_data
// returns.
ZoltSceneTimerData* timer_data(ZoltApp* app) {
    return static_cast<ZoltSceneTimerData*>(zolt_scene_data(app));
}

// GUI thread: the keys of the running period.
bool timer_input_callback(const InputEvent* event, void* context) {
    // A click arrives as Press, Short and Release; taking Short alone gives one event per click.
    if(event->type != InputTypeShort) return false;
    uint32_t custom = 0;
    switch(event->key) {
    case InputKeyUp:
        custom = ZoltCustomEventTimeIncrement;
        break;
    case InputKeyDown:
        custom = ZoltCustomEventTimeDecrement;
        break;
    case InputKeyOk:
        custom = ZoltCustomEventTimerSkip;
        break;
    case InputKeyStart:
        custom = ZoltCustomEventTimerToggle;
        break;
    default:
        return false;
    }
    // Nothing of the scene is touched on this thread. The key is only posted, and
    // timer_custom_event acts on it later. Back is not mapped above, so it reaches timer_event as
    // a Back event instead.
    zolt_send_custom_event(zolt_app_of(context), custom);
    return true;
}

// A pause wins over the state. A state that is neither Work nor Rest leaves the lights as they
// were, so they stay on while a finished period waits for the next scene.
void timer_update_lights(ZoltApp* app, const ZoltSceneTimerData* data) {
    if(data->is_paused) {
        zolt_set_status_lights(app, ZoltStatusLightsTypeOff);
    } else if(data->timer_state == ZoltTimerStateWork) {
        zolt_set_status_lights(app, ZoltStatusLightsTypeWork);
    } else if(data->timer_state == ZoltTimerStateRest) {
        zolt_set_status_lights(app, ZoltStatusLightsTypeRest);
    }
}

void timer_on_tick(ZoltApp* app, ZoltSceneTimerData* data) {
    // Taken from app->engine when the event is handled, not when the second passed. After a delay
    // the newest time is shown, and the sounds of the seconds missed are not made up.
    data->timer_time = app->engine.time;
    const ZoltTimerTime time = data->timer_time;
    gui_lock(app->gui);
    if(widget_is_visible(progress_bar_get_base(data->progress_bar))) {
        const uint32_t total = time.elapsed_s + time.remain_s;
        // With 75 s gone and 225 s left the total is 300 and the bar stands at 0.25. A total of
        // zero gives an empty bar instead of a division by zero.
        const float value = total ? static_cast<float>(time.elapsed_s) / static_cast<float>(total) : 0.0f;
        progress_bar_set_value(data->progress_bar, value);
    }
    timer_label_set_time(data->timer_label, time.remain_s);
    timer_card_set_time(app->timer_card, time.remain_s);
    gui_unlock(app->gui);
    // Seconds 3, 2 and 1 tick, and 0 plays the finish. The sound comes after the unlock because it
    // can hold this thread up, and the GUI must not wait for it.
    if(time.remain_s == 0) {
        zolt_play_sound(app, ZOLT_SOUND_COUNTDOWN_FINISH);
    } else if(time.remain_s <= 3) {
        zolt_play_sound(app, ZOLT_SOUND_COUNTDOWN_TICK);
    }
}

// Infinite mode has no time to show, so the label, the bar and the time on the card are hidden.
// The mode can change while the scene runs: Up in Infinite mode turns it into a countdown and they
// appear.
void timer_on_mode(ZoltApp* app, ZoltSceneTimerData* data) {
    data->timer_mode = app->engine.mode;
    const bool counts = data->timer_mode != ZoltTimerModeInfinite;
    gui_lock(app->gui);
    Widget* flex = flex_layout_get_base(data->front_flex);
    if(data->timer_mode == ZoltTimerModeInfinite) {
        widget_set_pos(flex, 1, 1);
    } else if(data->timer_mode == ZoltTimerModeSimple) {
        widget_set_pos(flex, 0, 1);
    } else {
        widget_set_pos(flex, 0, 0);
    }
    widget_set_visible(timer_label_get_base(data->timer_label), counts);
    widget_set_visible(progress_bar_get_base(data->progress_bar), counts);
    timer_card_show_time(app->timer_card, counts);
    gui_unlock(app->gui);
}

// The choice of indicator depends on data->timer_mode, so a mode change has to be handled before
// the state that goes with it; timer_on_mode does not update the indicator or the bar's preset.
void timer_on_state(ZoltApp* app, ZoltSceneTimerData* data) {
    data->timer_state = app->engine.state;
    gui_lock(app->gui);
    if(data->timer_state == ZoltTimerStateWork) {
        const bool big = data->timer_mode == ZoltTimerModeInfinite;
        timer_indicator_set_state(data->timer_indicator, big ? TimerIndicatorStateWorkBig : TimerIndicatorStateWork);
        // A counting work period shows its bar, in Simple mode as in Interval mode.
        if(!big) progress_bar_set_preset(data->progress_bar, &zolt_progress_bar[ZoltProgressBarPresetWork]);
    } else if(data->timer_state == ZoltTimerStateRest) {
        // Rest periods exist in Interval mode only.
        vexa_check(data->timer_mode == ZoltTimerModeInterval);
        timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateRest);
        progress_bar_set_preset(data->progress_bar, &zolt_progress_bar[ZoltProgressBarPresetRest]);
    }
    gui_unlock(app->gui);
    timer_update_lights(app, data);
}

void timer_toggle_pause(ZoltApp* app, ZoltSceneTimerData* data) {
    data->is_paused = !data->is_paused;
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, data->is_paused);
    timer_card_show_header(app->timer_card, !data->is_paused);
    AnimImage* indicator = timer_indicator_get_anim_image(data->timer_indicator);
    if(data->is_paused) {
        anim_image_stop(indicator);
    } else {
        anim_image_start(indicator);
    }
    gui_unlock(app->gui);
    timer_update_lights(app, data);
    // The engine is told to flip, not which way. Each flip of is_paused therefore needs exactly
    // one call here, or the screen and the engine would disagree from then on.
    zolt_timer_toggle(app->zolt_timer);
}

// A forced end gives the Skip transition whatever was running. Otherwise Rest gives RestDone, and
// any other state counts as work done.
void timer_move_on(ZoltApp* app, ZoltSceneTimerData* data) {
    ZoltTransitionType transition = ZoltTransitionTypeWorkDone;
    if(data->is_force_ended) {
        transition = ZoltTransitionTypeSkip;
    } else if(data->timer_state == ZoltTimerStateRest) {
        transition = ZoltTransitionTypeRestDone;
    }
    zolt_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager, data->timer_mode == ZoltTimerModeInterval ? ZoltAppSceneIdProgress
                                                                                          : ZoltAppSceneIdNext);
}

// timer_exit cancels this call, so when it does run the scene data still belongs to Timer.
void timer_period_end_timeout(void* context) {
    ZoltApp* app = zolt_app_of(context);
    timer_move_on(app, timer_data(app));
}

void timer_on_period_ended(ZoltApp* app, ZoltSceneTimerData* data) {
    data->is_force_ended = app->engine.is_force_ended;
    // A period ends only while it counts: paused now, the pause was sent after the end and
    // the engine took it for a resume of the next period. Toggling back halts that one again.
    if(data->is_paused) timer_toggle_pause(app, data);
    // From here until timer_exit the Start key is ignored. The toggle above is a direct call and
    // does not pass that test.
    data->is_period_ended = true;
    if(data->is_force_ended) {
        timer_move_on(app, data);
        return;
    }
    vexa_check(data->run_later == nullptr);
    // A period that ran out stays on the screen for this delay before the scene changes; a skipped
    // one has moved on above without it.
    data->run_later = run_later(app->event_loop, timer_period_end_timeout, app, ZOLT_PERIOD_END_DELAY_MS);
}

void timer_skip(ZoltApp* app, ZoltSceneTimerData* data) {
    if(data->timer_mode != ZoltTimerModeInterval || data->is_paused) return;
    // The transition is started here because the scene may stay: with autostart, skipping a rest
    // begins the next work period in this same scene. If the sequence stops instead, the period's
    // end arrives as forced and timer_move_on changes the scene.
    zolt_prepare_transition(app, ZoltTransitionTypeSkip);
    zolt_start_transition(app);
    zolt_timer_skip(app->zolt_timer);
}

bool timer_custom_event(ZoltApp* app, ZoltSceneTimerData* data, uint32_t event) {
    switch(event) {
    case ZoltCustomEventTimerTick:
        timer_on_tick(app, data);
        break;
    case ZoltCustomEventTimerModeChanged:
        timer_on_mode(app, data);
        break;
    case ZoltCustomEventTimerStateChanged:
        timer_on_state(app, data);
        break;
    case ZoltCustomEventTimerIntervalEnded:
        timer_on_period_ended(app, data);
        break;
    case ZoltCustomEventTimerToggle:
        // Between the end of a period and the next scene nothing is paused: a toggle now
        // would start the next period unseen.
        if(!data->is_period_ended) timer_toggle_pause(app, data);
        break;
    case ZoltCustomEventTimerSkip:
        timer_skip(app, data);
        break;
    case ZoltCustomEventTimeIncrement:
        // The engine decides what the key does, and the label changes only when its tick comes
        // back. From 04:00 Up gives 05:00, then 10:00; while paused it changes nothing.
        zolt_timer_add_time(app->zolt_timer, ZOLT_ADD_TIME_MN);
        break;
    case ZoltCustomEventTimeDecrement:
        zolt_timer_add_time(app->zolt_timer, -ZOLT_ADD_TIME_MN);
        break;
    default:
        break;
    }
    return true;
}

void timer_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    ZoltSceneTimerData* data = timer_data(app);
    gui_lock(app->gui);
    // Keys may arrive from now on, but they are only posted as events, so the widgets allocated
    // below need not exist yet.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_input_callback, app);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->front_flex, 2);
    Widget* row = flex_layout_get_base(data->front_flex);
    data->timer_indicator = timer_indicator_alloc(row);
    timer_indicator_set_anim_sources(data->timer_indicator, &zolt_indicator_anim_sources);
    data->timer_label = timer_label_alloc(row);
    data->progress_bar = progress_bar_alloc(app->front_window);
    widget_set_pos(progress_bar_get_base(data->progress_bar), 1, 15);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    timer_card_show_header(app->timer_card, true);
    gui_unlock(app->gui);
    // The widgets must exist before this, since the handlers use them unchecked, and the callback
    // is set before the start so that the first mode, state and time are not missed. The start
    // runs whichever period the engine has ready, for example a rest after Next.
    zolt_timer_set_callback(app->zolt_timer, zolt_app_engine_callback, app);
    zolt_timer_start(app->zolt_timer);
    zolt_start_transition(app);
}

bool timer_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    ZoltSceneTimerData* data = timer_data(app);
    if(event->type == SceneManagerEventTypeCustom) return timer_custom_event(app, data, event->event);
    if(event->type != SceneManagerEventTypeBack) return false;
    // Back in a pause only resumes; a second Back is needed to leave the sequence.
    if(data->is_paused) {
        timer_toggle_pause(app, data);
    } else {
        zolt_app_leave_sequence(app);
    }
    return true;
}

void timer_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    ZoltSceneTimerData* data = timer_data(app);
    zolt_set_status_lights(app, ZoltStatusLightsTypeOff);
    // Synchronous: once it returns no notification can reach the scene.
    zolt_timer_set_callback(app->zolt_timer, nullptr, nullptr);
    // A move still pending would otherwise fire in a later scene and read that scene's data as
    // this one's.
    if(data->run_later) run_later_cancel(data->run_later);
    data->run_later = nullptr;
    // timer_enter does not set these flags, so they are cleared here for the next period. A
    // leftover is_period_ended would make its Start key dead.
    data->is_force_ended = false;
    data->is_paused = false;
    data->is_period_ended = false;
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_input_callback);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    // The indicator and the label were allocated inside this row and go with it; the bar and the
    // overlay belong to the front window and are freed separately.
    flex_layout_free(data->front_flex);
    progress_bar_free(data->progress_bar);
    pause_overlay_free(data->pause_overlay);
    gui_unlock(app->gui);
    data->front_flex = nullptr;
    data->timer_indicator = nullptr;
    data->timer_label = nullptr;
    data->progress_bar = nullptr;
    data->pause_overlay = nullptr;
}

} // namespace

extern "C" const Scene zolt_scene_timer = {timer_enter, timer_exit, timer_event, sizeof(ZoltSceneTimerData)};
