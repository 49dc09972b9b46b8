// Start: the logo beside the START / SETUP menu on the front, the same choice as a list on
// the back under the navigation bar. START brings up the status display, SETUP the setup.
#include "custom_app_i.h"

#include "core/check.h"

namespace {

void custom_scene_start_menu_callback(uint32_t index, void* context) {
    vexa_check(index <= CustomStartMenuIndexSetup);
    custom_send_custom_event(static_cast<CustomApp*>(context), index);
}

void custom_scene_start_enter(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneStartData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    widget_set_visible(timer_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->front_layout);
    data->front_logo = anim_image_alloc(row);
    anim_image_set_source(data->front_logo, CUSTOM_ANIMATIONS "start_logo_custom_41x16.anim");
    anim_image_set_loop(data->front_logo, false);
    data->front_menu = anim_menu_alloc(row);
    anim_menu_set_callback(data->front_menu, custom_scene_start_menu_callback, app);
    anim_menu_set_source(data->front_menu, CUSTOM_ANIMATIONS "start_menu_31x16.anim", 120, 10);

    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "START", "", CUSTOM_IMAGES "start_12x12.bin", CustomStartMenuIndexStart, nullptr,
                  nullptr);
    menu_add_item(data->back_menu, "SETUP", "", CUSTOM_IMAGES "setup_12x12.bin", CustomStartMenuIndexSetup, nullptr,
                  nullptr);
    gui_unlock(app->gui);
    custom_start_transition(app);
}

bool custom_scene_start_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;  // Back ends the application
    switch(event->event) {
    case CustomStartMenuIndexStart:
        gui_lock(app->gui);
        widget_set_visible(nav_bar_get_base(app->nav_bar), false);
        timer_card_show_header(app->timer_card, false);
        timer_card_show_time(app->timer_card, false);
        widget_set_visible(timer_card_get_base(app->timer_card), true);
        gui_unlock(app->gui);
        custom_prepare_transition(app, CustomTransitionTypeSelect);
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdTimer);
        break;
    case CustomStartMenuIndexSetup:
        custom_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, CustomAppSceneIdSetup);
        break;
    default:
        break;
    }
    return true;
}

void custom_scene_start_exit(void* context) {
    CustomApp* app = static_cast<CustomApp*>(context);
    auto* data = static_cast<CustomSceneStartData*>(scene_manager_get_current_scene_data(app->scene_manager));
    gui_lock(app->gui);
    flex_layout_free(data->front_layout);  // with the logo and the menu
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

} // namespace

extern "C" const Scene custom_scene_start = {
    .enter_callback = custom_scene_start_enter,
    .exit_callback = custom_scene_start_exit,
    .event_callback = custom_scene_start_event,
    .data_size = sizeof(CustomSceneStartData),
};
