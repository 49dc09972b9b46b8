// Start: the logo and the START / SETUP menu on the front, the same menu on the back under
// the navigation bar.
#include "zolt_app_i.h"

namespace {

void start_enter(void* context) {
    ZoltApp* app = zolt_app_of(context);
    auto* data = static_cast<ZoltSceneStartData*>(zolt_scene_data(app));
    gui_lock(app->gui);
    widget_set_visible(timer_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->front_layout);
    data->front_logo = anim_image_alloc(row);
    anim_image_set_source(data->front_logo, ZOLT_ANIMATIONS "start_logo_41x16.anim");
    anim_image_set_loop(data->front_logo, false);
    data->front_menu = anim_menu_alloc(row);
    anim_menu_set_callback(data->front_menu, zolt_app_menu_callback, app);
    anim_menu_set_source(data->front_menu, ZOLT_ANIMATIONS "start_menu_31x16.anim", 120, 10);

    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "START", "", ZOLT_IMAGES "start_12x12.bin", ZoltStartMenuIndexStart, nullptr,
                  nullptr);
    menu_add_item(data->back_menu, "SETUP", "", ZOLT_IMAGES "setup_12x12.bin", ZoltStartMenuIndexSetup, nullptr,
                  nullptr);
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

void start_open_timer(ZoltApp* app) {
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(timer_card_get_base(app->timer_card), true);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    gui_unlock(app->gui);
    zolt_prepare_transition(app, ZoltTransitionTypeSelect);
    ZoltTimerConfig config;
    zolt_timer_get_config(app->zolt_timer, &config);
    scene_manager_next_scene(app->scene_manager,
                             config.mode == ZoltTimerModeInterval ? ZoltAppSceneIdOverview : ZoltAppSceneIdTimer);
}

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
    flex_layout_free(data->front_layout);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene zolt_scene_start = {start_enter, start_exit, start_event, sizeof(ZoltSceneStartData)};
