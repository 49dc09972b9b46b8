// The settings application: its frame (the front window; the back column of the navigation
// bar and the back window), its queues and the scene manager over its five scenes.
#include "settings_app_i.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#define TAG "Settings"

namespace {

constexpr size_t kQueueDepth = 8;

const Scene* const settings_scenes[SettingsAppSceneIdMax] = {
    &settings_scene_start, &settings_scene_main, &settings_scene_sound, &settings_scene_brightness,
    &settings_scene_debug_apps,
};

void settings_value_callback(uint32_t events, void* context);

// Layer Main, GUI thread, after every widget declined the key.
bool settings_gui_input_callback(const InputEvent* event, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // The GUI thread never waits on a put: a full queue drops the key.
    if(vexa_message_queue_put(app->input_queue, event, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Back dropped, queue full");
    }
    return true;
}

void settings_input_queue_callback(void* object, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    vexa_check(object == app->input_queue);
    // Values still waiting are applied first: a scene left now shows them.
    settings_value_callback(SettingsValueVolume | SettingsValueBrightness, app);
    InputEvent event;
    while(vexa_message_queue_get(app->input_queue, &event, 0) == VexaStatusOk) {
        // The title card has nowhere to go back to: the application runs until the loader stops it.
        if(event.key == InputKeyBack && event.type == InputTypeShort &&
           scene_manager_get_current_scene_id(app->scene_manager) != SettingsAppSceneIdStart)
            scene_manager_handle_back_event(app->scene_manager);
    }
}

void settings_event_queue_callback(void* object, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    vexa_check(object == app->event_queue);
    uint32_t event = 0;
    while(vexa_message_queue_get(app->event_queue, &event, 0) == VexaStatusOk) {
        scene_manager_handle_custom_event(app->scene_manager, event);
    }
}

int32_t* latest_slot(SettingsApp* app, uint32_t kind) {
    return kind == SettingsValueVolume ? &app->latest_volume : &app->latest_brightness;
}

// Application thread: the latest value of each kind the GUI thread handed over.
void settings_value_callback(uint32_t events, void* context) {
    SettingsApp* app = static_cast<SettingsApp*>(context);
    if(events & SettingsValueVolume) {
        const int32_t v = __atomic_exchange_n(&app->latest_volume, SETTINGS_VALUE_NONE, __ATOMIC_ACQ_REL);
        if(v != SETTINGS_VALUE_NONE) {
            audio_set_volume(app->audio, static_cast<float>(v) * 0.01f);
            audio_play_file(app->audio, SETTINGS_VOLUME_SOUND); // a sound that cannot play leaves the volume set
        }
    }
    if(events & SettingsValueBrightness) {
        const int32_t v = __atomic_exchange_n(&app->latest_brightness, SETTINGS_VALUE_NONE, __ATOMIC_ACQ_REL);
        if(v != SETTINGS_VALUE_NONE) {
            front_display_set_brightness(app->front_display, static_cast<uint8_t>(v));
            back_display_set_brightness(app->back_display, static_cast<uint8_t>(v));
        }
    }
}

} // namespace

extern "C" SettingsApp* settings_alloc(void) {
    SettingsApp* app = static_cast<SettingsApp*>(malloc(sizeof(SettingsApp)));
    memset(app, 0, sizeof(*app));
    app->latest_volume = SETTINGS_VALUE_NONE;
    app->latest_brightness = SETTINGS_VALUE_NONE;
    app->event_loop = vexa_event_loop_alloc();
    vexa_event_loop_set_custom_event_callback(app->event_loop, settings_value_callback, app);
    app->input_queue = vexa_message_queue_alloc(kQueueDepth, sizeof(InputEvent));
    app->event_queue = vexa_message_queue_alloc(kQueueDepth, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(settings_scenes, SettingsAppSceneIdMax, app);
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    app->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
    app->front_display = static_cast<FrontDisplaySrv*>(vexa_record_open(RECORD_FRONT_DISPLAY));
    app->back_display = static_cast<BackDisplaySrv*>(vexa_record_open(RECORD_BACK_DISPLAY));

    gui_lock(app->gui);
    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main_layer, settings_gui_input_callback, app);
    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    app->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* column = flex_layout_get_base(app->back_container);
    app->back_nav_bar = nav_bar_alloc(column);
    nav_bar_set_header_image(app->back_nav_bar, SETTINGS_IMAGES "settings_back_7x7.bin");
    nav_bar_set_header_text(app->back_nav_bar, "SETTINGS");
    Widget* bar = nav_bar_get_base(app->back_nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 6, 6, 0, 0);
    app->back_scene_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    vexa_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, VexaEventLoopEventIn,
                                            settings_input_queue_callback, app);
    vexa_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VexaEventLoopEventIn,
                                            settings_event_queue_callback, app);
    scene_manager_next_scene(app->scene_manager, SettingsAppSceneIdStart);
    return app;
}

extern "C" void settings_free(SettingsApp* app) {
    // The current scene's exit runs while the windows holding its widgets still exist.
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), settings_gui_input_callback);
    widget_free(app->front_scene_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    vexa_record_close(RECORD_GUI);
    vexa_record_close(RECORD_AUDIO);
    vexa_record_close(RECORD_FRONT_DISPLAY);
    vexa_record_close(RECORD_BACK_DISPLAY);
    vexa_event_loop_unsubscribe(app->event_loop, app->input_queue);
    vexa_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vexa_message_queue_free(app->input_queue);
    vexa_message_queue_free(app->event_queue);
    vexa_event_loop_free(app->event_loop);
    free(app);
}

extern "C" void settings_send_custom_event(SettingsApp* app, uint32_t event) {
    vexa_check(app);
    // Called from the widgets' callbacks on the GUI thread, which never waits on a put.
    if(vexa_message_queue_put(app->event_queue, &event, 0) != VexaStatusOk) {
        VEXA_LOG_W(TAG, "Event %lu dropped, queue full", static_cast<unsigned long>(event));
    }
}

extern "C" void settings_send_value(SettingsApp* app, SettingsValue kind, int32_t value) {
    vexa_check(app);
    vexa_check(value >= 0);
    __atomic_store_n(latest_slot(app, kind), value, __ATOMIC_RELEASE);
    vexa_event_loop_set_custom_event(app->event_loop, kind);
}

extern "C" void settings_push_location(SettingsApp* app, const char* location_name) {
    vexa_check(app);
    vexa_check(location_name);
    gui_lock(app->gui);
    nav_bar_push_location(app->back_nav_bar, location_name);
    gui_unlock(app->gui);
}

extern "C" void settings_pop_location(SettingsApp* app) {
    vexa_check(app);
    gui_lock(app->gui);
    nav_bar_pop_location(app->back_nav_bar);
    gui_unlock(app->gui);
}

extern "C" uint8_t settings_volume_percent(float volume) {
    return static_cast<uint8_t>(lroundf(volume * 100.0f));
}

extern "C" uint8_t settings_brightness_level(uint8_t brightness) {
    // The level list steps by 5 from 5 to 100; a stored value off that grid (the command line
    // and the API take any) opens at the nearest step.
    uint32_t level = (static_cast<uint32_t>(brightness) + 2u) / 5u * 5u;
    if(level < 5u) level = 5u;
    if(level > 100u) level = 100u;
    return static_cast<uint8_t>(level);
}

extern "C" int32_t settings_app(void* arg) {
    (void)arg;
    SettingsApp* app = settings_alloc();
    vexa_event_loop_run(app->event_loop);
    settings_free(app);
    return 0;
}
