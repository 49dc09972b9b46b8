// Setup: one item, the theme, on both displays; only the front menu reports the choice.
#include "custom_app_i.h"

#include "core/check.h"

namespace {

// Offers a single choice and turns it into a step to the theme scene. The front menu's callback
// runs on the GUI thread and merely queues the index; the event handler gets it later on the
// application's thread, extends the trail and changes scene. Enter keeps both menus in the scene's
// data and exit frees them.
void custom_scene_setup_menu_callback(uint32_t index, void* context) {
    vexa_check(index == CUSTOM_SETUP_MENU_INDEX_THEME);
    custom_send_custom_event(static_cast<CustomApp*>(context), index);
}

void custom_scene_setup_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneSetupData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    menu_add_item(data->front_menu, "Theme", "", CUSTOM_IMAGES "theme_8x8.bin", CUSTOM_SETUP_MENU_INDEX_THEME,
                  custom_scene_setup_menu_callback, app);
    data->back_menu = menu_alloc(app->back_window);
    // No callback here: if both menus reported a press, one choice would queue two events.
    menu_add_item(data->back_menu, "THEME", "", CUSTOM_IMAGES "theme_12x12.bin", CUSTOM_SETUP_MENU_INDEX_THEME,
                  nullptr, nullptr);
    gui_unlock(app->gui);
}

bool custom_scene_setup_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Removes "SETUP", which the Start scene pushed before coming here.
        custom_pop_location(app);
        return false;  // the scene manager goes back to Start
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == CUSTOM_SETUP_MENU_INDEX_THEME) {
        // Pushed before the change, so the trail is right when the new scene appears; that scene
        // pops it on Back.
        custom_push_location(app, "THEME");
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdSetupTheme);
    }
    return true;
}

// Runs on the way forward to the theme scene as well as on the way back, so enter builds both
// menus anew on return.
void custom_scene_setup_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneSetupData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene custom_scene_setup = {
    .enter_callback = custom_scene_setup_enter,
    .exit_callback = custom_scene_setup_exit,
    .event_callback = custom_scene_setup_event,
    .data_size = sizeof(CustomSceneSetupData),
};
