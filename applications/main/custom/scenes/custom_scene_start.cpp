// Start: the logo beside the START / SETUP menu on the front, the same choice as a list on
// the back under the navigation bar. START brings up the status display, SETUP the setup.
#include "custom_app_i.h"

#include "core/check.h"

namespace {

// Turns a menu choice into the next scene. The callback runs on the GUI thread, checks the index
// and queues it; the event handler acts on it on the application's thread. START swaps the back
// display to the timer card and changes scene behind a frozen picture, while SETUP extends the
// trail and changes without a transition.
void custom_scene_start_menu_callback(uint32_t index, void* context) {
    vexa_check(index <= CustomStartMenuIndexSetup);
    custom_send_custom_event(static_cast<CustomApp*>(context), index);
}

void custom_scene_start_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneStartData*>(scene_manager_get_current_scene_data(app->scene_manager));
    // The two indexes at the end are what the menu callback receives and the event handler
    // switches on.
    static const TimerAppStartAssets assets = {CUSTOM_ANIMATIONS "start_logo_custom_41x16.anim",
                                               CUSTOM_ANIMATIONS "start_menu_31x16.anim",
                                               CUSTOM_IMAGES "start_12x12.bin",
                                               CUSTOM_IMAGES "setup_12x12.bin",
                                               CustomStartMenuIndexStart,
                                               CustomStartMenuIndexSetup};
    const TimerAppFrame frame = custom_frame(app);
    gui_lock(app->gui);
    timer_app_start_screen_alloc(&frame, data, &assets, custom_scene_start_menu_callback, app);
    gui_unlock(app->gui);
    // Called after the unlock because it takes the lock itself. On the first launch nothing was
    // prepared and it has no effect; coming back from Timer it reveals this screen.
    custom_start_transition(app);
}

bool custom_scene_start_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;  // Back ends the application
    const TimerAppFrame frame = custom_frame(app);
    switch(event->event) {
    case CustomStartMenuIndexStart:
        gui_lock(app->gui);
        timer_app_frame_show_card(&frame);
        gui_unlock(app->gui);
        // Must come before the scene change: the overlay holds Start's picture while its widgets
        // are freed and Timer's are built, and Timer's enter then starts the reveal.
        custom_prepare_transition(app, CustomTransitionTypeSelect);
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdTimer);
        break;
    case CustomStartMenuIndexSetup:
        // Setup's Back handler pops this name.
        custom_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdSetup);
        break;
    default:
        break;
    }
    return true;
}

// Also runs from scene_manager_free when the application ends on this screen, while the windows
// still exist.
void custom_scene_start_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneStartData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    timer_app_start_screen_free(data);
    gui_unlock(app->gui);
}

} // namespace

extern "C" const Scene custom_scene_start = {
    .enter_callback = custom_scene_start_enter,
    .exit_callback = custom_scene_start_exit,
    .event_callback = custom_scene_start_event,
    .data_size = sizeof(CustomSceneStartData),
};
