// Timer, the status display: the keep-out label loops on the front, the lights are red and
// the back shows the timer card with its header over the mirror of the front (no time).
#include "custom_app_i.h"

namespace {

// Every key but Back passes on untouched: nothing on this screen answers them.
bool custom_scene_timer_input_callback(const InputEvent* event, void* context) {
    (void)event;
    (void)context;
    // Back gets the same answer, which lets it reach custom_gui_input_callback and from there the
    // queue.
    return false;
}

// Builds the screen under the lock, sets the lights without it, then starts the label and last the
// transition, so the overlay lifts from a finished screen.
void custom_scene_timer_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneTimerData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), custom_scene_timer_input_callback, app);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->front_flex, 2);
    // The indicator sits inside the row, which fixes the order in which exit frees them.
    data->timer_indicator = timer_indicator_alloc(flex_layout_get_base(data->front_flex));
    timer_indicator_set_anim_sources(data->timer_indicator, &custom_indicator_anim_sources);
    timer_card_show_header(app->timer_card, true);
    gui_unlock(app->gui);

    // The lock is released around this call so that the GUI thread keeps drawing while the lights
    // service is busy.
    custom_set_status_lights(app, CustomStatusLightsTypeWork);
    gui_lock(app->gui);
    // Needs the animation sources set above; this is the one state the scene sets.
    timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateWorkBig);
    gui_unlock(app->gui);
    custom_start_transition(app);
}

bool custom_scene_timer_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if(event->type != SceneManagerEventTypeBack) return false;
    // Freezes the status picture before its widgets go; Start's enter begins the fade.
    custom_prepare_transition(app, CustomTransitionTypeDefault);
    scene_manager_search_and_switch_to_previous_scene(app->scene_manager, CustomAppSceneIdStart);
    // The scene has already changed, so Back must count as handled; false would ask the scene
    // manager for a back step of its own.
    return true;
}

void custom_scene_timer_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneTimerData*>(scene_manager_get_current_scene_data(app->scene_manager));
    // Done before taking the lock: if the service blocks, the GUI goes on and further Backs are
    // queued or dropped. Leaving by any route passes here, so the red does not outlast the scene.
    custom_set_status_lights(app, CustomStatusLightsTypeOff);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), custom_scene_timer_input_callback);
    // The card belongs to the frame and outlives this scene, so its header and time are hidden
    // rather than freed.
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    // The child goes before the row that contains it; the other order would leave the indicator's
    // pointer to a widget whose parent is gone.
    timer_indicator_free(data->timer_indicator);
    flex_layout_free(data->front_flex);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene custom_scene_timer = {
    .enter_callback = custom_scene_timer_enter,
    .exit_callback = custom_scene_timer_exit,
    .event_callback = custom_scene_timer_event,
    .data_size = sizeof(CustomSceneTimerData),
};
