// Start: the logo and the START / SETUP menu on the front, the same menu on the back under
// the navigation bar.
#include "zolt_app_i.h"

namespace {

// Builds the start screen under the GUI lock and starts the transition only after the lock is
// released, when there is a complete screen to show.
void start_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneStartData*>(zolt_scene_data(app));
    // Static, so the pointer handed to the screen stays valid after this function returns.
    static const TimerAppStartAssets assets = {ZOLT_ANIMATIONS "start_logo_41x16.anim",
                                               ZOLT_ANIMATIONS "start_menu_31x16.anim",
                                               ZOLT_IMAGES "start_12x12.bin",
                                               ZOLT_IMAGES "setup_12x12.bin",
                                               ZoltStartMenuIndexStart,
                                               ZoltStartMenuIndexSetup};
    const TimerAppFrame frame = zolt_frame(app);
    gui_lock(app->gui);
    timer_app_start_screen_alloc(&frame, data, &assets, zolt_app_menu_callback, app);
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

// Interval mode goes through Overview first, the other modes straight to Timer. The transition is
// only prepared here; the scene being entered starts it, as timer_enter does in its last step.
void start_open_timer(ZoltApp* app) {
    const TimerAppFrame frame = zolt_frame(app);
    gui_lock(app->gui);
    timer_app_frame_show_card(&frame);
    gui_unlock(app->gui);
    zolt_prepare_transition(app, ZoltTransitionTypeSelect);
    // Read on each START, so a mode changed in SETUP since this scene was entered already counts.
    ZoltTimerConfig config;
    zolt_timer_get_config(app->zolt_timer, &config);
    scene_manager_next_scene(app->scene_manager,
                             config.mode == ZoltTimerModeInterval ? ZoltAppSceneIdOverview : ZoltAppSceneIdTimer);
}

// Custom events that match neither menu entry are still reported as handled and do nothing.
bool start_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;  // Back ends the application
    if(event->event == ZoltStartMenuIndexStart) {
        start_open_timer(app);
    } else if(event->event == ZoltStartMenuIndexSetup) {
        zolt_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdSetup);
    }
    return true;
}

void start_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneStartData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    timer_app_start_screen_free(data);
    gui_unlock(app->gui);
}

} // namespace

// The exit handler stands before the event handler in this initialiser.
extern "C" const Scene zolt_scene_start = {start_enter, start_exit, start_event, sizeof(ZoltSceneStartData)};
