// The apps menu: its frame (front window, back column with the navigation bar and the back
// window), its queues and the scene manager over its two scenes.
#include "apps_menu_i.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#define TAG "AppsMenu"

namespace {

const Scene* const apps_menu_scenes[AppsMenuSceneIdMax] = {&apps_menu_scene_start, &apps_menu_scene_main};

// Layer Main, GUI thread, after every widget declined the key. The GUI holds its lock here and
// the application may be waiting for it: a full queue drops the key rather than wait.
bool apps_menu_gui_input_callback(const InputEvent* event, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(vexa_message_queue_put(app->input_queue, event, 0) != VexaStatusOk) VEXA_LOG_W(TAG, "Back dropped, queue full");
    return true;
}

void apps_menu_input_queue_callback(void* object, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    vexa_check(object == app->input_queue);
    InputEvent event;
    vexa_check(vexa_message_queue_get(app->input_queue, &event, 0) == VexaStatusOk);
    // The title card has nowhere to go back to: the menu runs until the loader stops it.
    if(event.key == InputKeyBack && event.type == InputTypeShort &&
       scene_manager_get_current_scene_id(app->scene_manager) != AppsMenuSceneIdStart)
        scene_manager_handle_back_event(app->scene_manager);
}

void apps_menu_event_queue_callback(void* object, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    vexa_check(object == app->event_queue);
    uint32_t event = 0;
    vexa_check(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk);
    scene_manager_handle_custom_event(app->scene_manager, event);
}

AppsMenu* apps_menu_alloc(void) {
    AppsMenu* app = static_cast<AppsMenu*>(malloc(sizeof(AppsMenu)));
    vexa_check(app);
    memset(app, 0, sizeof(*app));
    app->event_loop = vexa_event_loop_alloc();
    app->input_queue = vexa_message_queue_alloc(1, sizeof(InputEvent));
    app->event_queue = vexa_message_queue_alloc(1, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(apps_menu_scenes, AppsMenuSceneIdMax, app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexaEventLoopEventIn,
                                            apps_menu_input_queue_callback, app);
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            apps_menu_event_queue_callback, app);

    gui_lock(app->gui);
    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main_layer, apps_menu_gui_input_callback, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* column = flex_layout_get_base(app->back_container);
    app->back_nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(app->back_nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 6, 6, 0, 0);
    nav_bar_set_header_image(app->back_nav_bar, APPS_MENU_IMAGES "apps_menu_back_7x7.bin");
    nav_bar_set_header_text(app->back_nav_bar, "APPS");
    app->back_scene_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdStart);
    return app;
}

void apps_menu_free(AppsMenu* app) {
    // The current scene's exit runs while the windows holding its widgets still exist.
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), apps_menu_gui_input_callback);
    widget_free(app->back_scene_window);
    nav_bar_free(app->back_nav_bar);
    flex_layout_free(app->back_container);
    widget_free(app->front_scene_window);
    gui_unlock(app->gui);
    vexa_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->input_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_record_close(RECORD_GUI);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

} // namespace

// From the scenes' layer callbacks on the GUI thread, under the GUI lock: never waits.
extern "C" void apps_menu_send_custom_event(AppsMenu* app, uint32_t event) {
    vexa_check(app);
    if(vexa_message_queue_put(app->event_queue, &event, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Event %lu dropped, queue full", static_cast<unsigned long>(event));
    }
}

extern "C" int32_t apps_menu_app(void* arg) {
    (void)arg;
    AppsMenu* app = apps_menu_alloc();
    vexa_event_loop_run(app->event_loop);
    apps_menu_free(app);
    return 0;
}
