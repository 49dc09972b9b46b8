// SetupTheme: themes cannot be chosen yet; both displays say so.
#include "custom_app_i.h"

namespace {

// Puts the same centred text on both displays and waits for Back. Enter makes one label per window
// through a shared helper and keeps them in the scene's data, from which exit frees them.
constexpr const char custom_scene_setup_theme_text[] = "Not Implemented";

// The caller must hold the GUI lock and owns the returned label.
Label* custom_scene_setup_theme_label(Widget* window) {
    Label* label = label_alloc(window);
    label_set_text(label, custom_scene_setup_theme_text);
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

void custom_scene_setup_theme_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneSetupThemeData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    data->front_label = custom_scene_setup_theme_label(app->front_window);
    data->back_label = custom_scene_setup_theme_label(app->back_window);
    gui_unlock(app->gui);
}

bool custom_scene_setup_theme_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Takes off "THEME", pushed by Setup, so the trail reads SETUP again.
        custom_pop_location(app);
        return false;  // the scene manager goes back to Setup
    }
    // Custom events count as handled although none has an effect here.
    return event->type == SceneManagerEventTypeCustom;
}

void custom_scene_setup_theme_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneSetupThemeData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    // Both labels go under one hold of the lock, so no frame shows just one of them.
    label_free(data->front_label);
    label_free(data->back_label);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene custom_scene_setup_theme = {
    .enter_callback = custom_scene_setup_theme_enter,
    .exit_callback = custom_scene_setup_theme_exit,
    .event_callback = custom_scene_setup_theme_event,
    .data_size = sizeof(CustomSceneSetupThemeData),
};
