// Progress (Interval mode): after a work period the cycles done, after a rest its picture;
// then the Next scene.
#include "zolt_app_i.h"

#include "core/check.h"

namespace {

// GUI thread: Short Start goes on at once.
bool progress_input_callback(const InputEvent* event, void* context) {
    // The short press becomes a custom event, so the scene change happens in progress_event and
    // not on the GUI thread.
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(zolt_app_of(context), ZoltCustomEventStartShortPressed);
    return true;
}

// The path taken when nobody presses Start. It differs from the skip in progress_event only by its
// transition type.
void progress_timeout(void* context) {
    ZoltApp* app = zolt_app_of(context);
    zolt_prepare_transition(app, ZoltTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdNext);
}

void progress_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneProgressData*>(zolt_scene_data(app));
    // The engine has already moved on when this scene opens, so its state names the coming period
    // and the one just ended must be inferred from it.
    const ZoltTimerState state = zolt_timer_get_state(app->zolt_timer);
    // Rest or Idle: a work period has just ended; Work: a rest has.
    const bool work_done = state == ZoltTimerStateRest || state == ZoltTimerStateIdle;
    // A state outside Work, Rest and Idle has no picture here and stops the firmware.
    if(!work_done && state != ZoltTimerStateWork) vexa_crash(nullptr);
    ZoltTimerCycles cycles = {};
    // The cycle counts are fetched only after a work period; after a rest they stay zero and are
    // not used.
    if(work_done) zolt_timer_get_cycles(app->zolt_timer, &cycles);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), progress_input_callback, app);
    // Just one of the two widgets is made. The other pointer has to be null, as progress_exit
    // decides by it what to free.
    if(work_done) {
        data->front_progress_view = progress_view_alloc(app->front_window);
        progress_view_set_progress(data->front_progress_view, cycles.done_count, cycles.total_count);
    } else {
        data->front_rest_image = image_alloc(app->front_window);
        image_set_source(data->front_rest_image, ZOLT_IMAGES "rest_done_72x16.bin");
    }
    gui_unlock(app->gui);
    // The delay depends on which period ended, as the two pictures have their own display times.
    data->run_later = run_later(app->event_loop, progress_timeout, app,
                                work_done ? ZOLT_PROGRESS_WORK_DONE_DELAY_MS : ZOLT_PROGRESS_REST_DONE_DELAY_MS);
    // The lights follow the period that ended, not the engine's state: with the state at Rest,
    // work_done is true and the Work lights are shown.
    zolt_set_status_lights(app, work_done ? ZoltStatusLightsTypeWork : ZoltStatusLightsTypeRest);
    zolt_start_transition(app);
}

bool progress_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    // Back leaves the whole sequence through the shared helper. True is returned because the event
    // is then fully dealt with.
    if(event->type == SceneManagerEventTypeBack) {
        zolt_app_leave_sequence(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == ZoltCustomEventStartShortPressed) {
        zolt_prepare_transition(app, ZoltTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdNext);
    }
    return true;
}

void progress_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneProgressData*>(zolt_scene_data(app));
    // Needed even when the delay has fired, because the RunLater record lives until it is
    // cancelled.
    run_later_cancel(data->run_later);
    // Done here rather than in the event handler, so the lights go out whether the scene ends by
    // delay, Start or Back.
    zolt_set_status_lights(app, ZoltStatusLightsTypeOff);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), progress_input_callback);
    // Null for the widget that progress_enter did not make.
    if(data->front_progress_view) progress_view_free(data->front_progress_view);
    if(data->front_rest_image) image_free(data->front_rest_image);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene zolt_scene_progress = {progress_enter, progress_exit, progress_event,
                                              sizeof(ZoltSceneProgressData)};
