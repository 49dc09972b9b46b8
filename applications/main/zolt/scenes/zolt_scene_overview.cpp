// Overview (Interval mode): the work and rest lengths for a moment before the first period.
#include "zolt_app_i.h"

namespace {

// GUI thread: Short Start skips the pause.
bool overview_input_callback(const InputEvent* event, void* context) {
    // Only a short press of Start is taken; its other input types and the other keys return false.
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    zolt_send_custom_event(zolt_app_of(context), ZoltCustomEventStartShortPressed);
    return true;
}

// Runs on the event loop's thread once the delay is over. Should the switch run overview_exit
// before it returns, the RunLater is freed inside its own callback, which run_later permits.
void overview_timeout(void* context) {
    ZoltApp* app = zolt_app_of(context);
    zolt_prepare_transition(app, ZoltTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdTimer);
}

void overview_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneOverviewData*>(zolt_scene_data(app));
    ZoltTimerConfig config;
    // Works on a copy of the engine's configuration; just the work and rest minutes are shown.
    zolt_timer_get_config(app->zolt_timer, &config);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), overview_input_callback, app);
    data->front_bg_anim = anim_image_alloc(app->front_window);
    anim_image_set_source(data->front_bg_anim, ZOLT_ANIMATIONS "overview_72x16.anim");
    anim_image_set_loop(data->front_bg_anim, false);
    data->front_overview_label = overview_label_alloc(app->front_window);
    overview_label_set_intervals(data->front_overview_label, config.work_time_mn, config.rest_time_mn);
    gui_unlock(app->gui);
    // The handle is kept because overview_exit has to cancel it whether or not the delay has run
    // out.
    data->run_later = run_later(app->event_loop, overview_timeout, app, ZOLT_OVERVIEW_DELAY_MS);
    zolt_start_transition(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        // The transition is chosen before the scene changes, since a scene's enter function ends
        // by starting the prepared one.
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        return false;  // the scene manager returns to Start
    }
    // Same destination as overview_timeout, but with the Skip transition instead of Automatic.
    // Other custom events are taken without effect.
    if(event->type == SceneManagerEventTypeCustom && event->event == ZoltCustomEventStartShortPressed) {
        zolt_prepare_transition(app, ZoltTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdTimer);
    }
    return true;
}

void overview_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneOverviewData*>(zolt_scene_data(app));
    // Comes first: a delay still running after Start or Back would otherwise push the Timer scene
    // from wherever the application is by then. It also frees the record.
    run_later_cancel(data->run_later);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), overview_input_callback);
    anim_image_free(data->front_bg_anim);
    overview_label_free(data->front_overview_label);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene zolt_scene_overview = {overview_enter, overview_exit, overview_event,
                                              sizeof(ZoltSceneOverviewData)};
