// Setup: the Timer and Theme entries on both displays; the front menu reports the choice.
#include "zolt_app_i.h"

namespace {

void setup_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupData*>(zolt_scene_data(app));
    ZoltTimerConfig config;
    zolt_timer_get_config(app->zolt_timer, &config);
    // The mode is used directly as an index into the names. It is read anew at each entry, so a
    // mode edited in SetupTimer shows here once that scene's exit has given it to the engine.
    const char* mode_name = zolt_timer_get_mode_names()[config.mode];
    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    // The item's index comes back as the number of a custom event, which setup_event compares with
    // the same ZoltSetupMenuIndex values.
    menu_add_item(data->front_menu, "Timer", mode_name, ZOLT_IMAGES "timer_8x8.bin", ZoltSetupMenuIndexTimer,
                  zolt_app_menu_callback, app);
    menu_add_item(data->front_menu, "Theme", "", ZOLT_IMAGES "theme_8x8.bin", ZoltSetupMenuIndexTheme,
                  zolt_app_menu_callback, app);
    // The back menu mirrors the front one with the same indexes but no callbacks, so one choice
    // yields one event and not two.
    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "TIMER", mode_name, ZOLT_IMAGES "timer_12x12.bin", ZoltSetupMenuIndexTimer, nullptr,
                  nullptr);
    menu_add_item(data->back_menu, "THEME", "", ZOLT_IMAGES "theme_12x12.bin", ZoltSetupMenuIndexTheme, nullptr,
                  nullptr);
    gui_unlock(app->gui);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    ZoltApp* app = zolt_app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Removes one entry from the location path. Likewise, the "TIMER" and "THEME" entries
        // pushed below are removed by the Back handling of the scenes they lead to.
        zolt_pop_location(app);
        return false;  // back to Start
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Menu indexes arrive in the same number space as the other custom events, so their values
    // must not overlap with events that can reach this scene.
    if(event->event == ZoltSetupMenuIndexTimer) {
        zolt_push_location(app, "TIMER");
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdSetupTimer);
    } else if(event->event == ZoltSetupMenuIndexTheme) {
        zolt_push_location(app, "THEME");
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdSetupTheme);
    }
    return true;
}

void setup_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    // Both menus are freed under the lock, which keeps the GUI thread from using them meanwhile.
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

// SetupTheme: nothing to choose yet.
Label* setup_theme_label(Widget* parent) {
    // Call with the GUI lock held, as setup_theme_enter does; the caller owns the label and frees
    // it. One helper serves both displays, so they show the same text.
    Label* label = label_alloc(parent);
    label_set_text(label, "Not Implemented");
    label_set_text_align(label, TextAlignCenter);
    // Centres the label within its parent, whereas the text alignment above works inside the label
    // itself.
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

void setup_theme_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupThemeData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    data->front_label = setup_theme_label(app->front_window);
    data->back_label = setup_theme_label(app->back_window);
    gui_unlock(app->gui);
}

bool setup_theme_event(const SceneManagerEvent* event, void* context) {
    // Back undoes the "THEME" entry pushed by setup_event. False is returned even so, leaving the
    // actual return to Setup to the scene manager.
    if(event->type == SceneManagerEventTypeBack) zolt_pop_location(zolt_app_of(context));
    return false;
}

void setup_theme_exit(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneSetupThemeData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    // Pairs with the two labels made in setup_theme_enter; the data is cleared afterwards so no
    // stale pointers remain.
    label_free(data->front_label);
    label_free(data->back_label);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" {
// As in the other scenes, exit comes before event in this initialiser.
const Scene zolt_scene_setup = {setup_enter, setup_exit, setup_event, sizeof(ZoltSceneSetupData)};
const Scene zolt_scene_setup_theme = {setup_theme_enter, setup_theme_exit, setup_theme_event,
                                      sizeof(ZoltSceneSetupThemeData)};
}
