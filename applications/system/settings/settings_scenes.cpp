// The settings application's scenes: Start (the title cards), Main (the menu), Sound (the
// volume slider), Brightness (mode and level of both displays) and Debug apps.
#include "settings_app_i.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "applications.h"
#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

namespace {

// Builds and tears down the widgets of the five scenes and turns their input into scene changes,
// setting values or requests to the desktop. Each scene has an enter, an exit and an event
// function, and keeps its widgets in a data block owned by the scene manager. Widget callbacks do
// little themselves: they queue a custom event, which comes back to the current scene's event
// function, or hand over a latest value that bypasses the scenes. Widgets are created, changed and
// freed under the GUI lock. Main pushes a location on the navigation bar before it opens a scene,
// and that scene pops it on Back.
constexpr const char* kTag = "Settings";
// Stands for automatic in both directions: brightness_enter and main_enter compare the stored
// brightness with it, and the mode callback sends it.
constexpr uint8_t kBrightnessAuto = 255;
// The level a scene entered in Auto holds in reserve; switching to Manual then sends 50.
constexpr uint8_t kBrightnessAutoLevel = 50;
// Bounds the menu index and sizes both tables in main_event, so a new menu row needs this count
// and both tables changed together.
constexpr uint32_t kMainItems = 3;
constexpr uint32_t kVolumeMax = 100;
// Indexed by BrightnessMode: the selector's value is the position in this array, so the order must
// follow the enum.
const char* brightness_mode_names[BrightnessModesCount] = {"Manual", "Auto"};

SettingsApp* app_of(void* context) {
    vexa_check(context);
    return static_cast<SettingsApp*>(context);
}

// The cast is unchecked: T must be the type whose size the current scene gives in its Scene entry
// at the end of the file. Calling it for another scene's type would read the wrong layout.
template <typename T> T* data_of(SettingsApp* app) {
    return static_cast<T*>(scene_manager_get_current_scene_data(app->scene_manager));
}

// Takes no lock itself; the enter functions call it while they hold the GUI lock.
void show_nav_bar(SettingsApp* app, bool visible) {
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), visible);
}

// ---- Start ----

bool settings_scene_start_input_callback(const InputEvent* event, void* context) {
    // Back is declined here and so is left to the application's own callback on the same layer.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    settings_send_custom_event(app_of(context), SettingsStartCustomEventShortPressed);
    return true;
}

AppTitleCard* title_card(Widget* parent, const char* image) {
    AppTitleCard* card = app_title_card_alloc(parent);
    app_title_card_set_text(card, "SETTINGS");
    app_title_card_set_image(card, image);
    return card;
}

// The title card fills the role of the header, so the navigation bar is hidden; main_enter shows
// it again.
void start_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneStart>(app);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), settings_scene_start_input_callback, app);
    data->front_card = title_card(app->front_scene_window, SETTINGS_IMAGES "settings_front_13x13.bin");
    data->back_card = title_card(app->back_scene_window, SETTINGS_IMAGES "settings_back_18x18.bin");
    show_nav_bar(app, false);
    gui_unlock(app->gui);
}

// Custom events count as handled even when their number is unknown; other types, Back among them,
// return false.
bool start_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SettingsStartCustomEventShortPressed) {
        scene_manager_next_scene(app->scene_manager, SettingsAppSceneIdMain);
    }
    return true;
}

void start_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneStart>(app);
    gui_lock(app->gui);
    // The callback goes before the cards, so OK or Start can no longer queue this scene's event
    // once the scene is being left.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), settings_scene_start_input_callback);
    app_title_card_free(data->front_card);
    app_title_card_free(data->back_card);
    *data = {};
    gui_unlock(app->gui);
}

// ---- Main ----

void settings_scene_setup_menu_callback(uint32_t index, void* context) {
    // The index is the number given to menu_add_item and becomes the event number that main_event
    // looks up, so it must stay below kMainItems.
    vexa_check(index < kMainItems);
    settings_send_custom_event(app_of(context), index);
}

// Volume and brightness are read once, here, and put into the rows as text. The menus are not
// updated afterwards; new values appear when the scene is entered again and builds new menus.
void main_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneMain>(app);
    char volume[8];
    snprintf(volume, sizeof(volume), "%u%%", static_cast<unsigned>(settings_volume_percent(audio_get_volume(app->audio))));
    char brightness[8];
    const uint8_t b = back_display_get_brightness(app->back_display);
    // Must be tested before formatting, or automatic would be shown as "255%". A manual value is
    // printed as stored, not moved to the 5-step grid: 37 shows as "37%" here although the
    // Brightness scene opens at 35.
    if(b == kBrightnessAuto) {
        snprintf(brightness, sizeof(brightness), "Auto");
    } else {
        snprintf(brightness, sizeof(brightness), "%u%%", static_cast<unsigned>(b));
    }
    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_scene_window);
    data->back_menu = menu_alloc(app->back_scene_window);
    menu_add_item(data->front_menu, "Sound", volume, SETTINGS_IMAGES "sound_front_7x7.bin", 0, settings_scene_setup_menu_callback, app);
    // The back menu's rows have no callback: the front menu alone reports, so one selection queues
    // one event.
    menu_add_item(data->back_menu, "SOUND", volume, SETTINGS_IMAGES "sound_on_back_12x12.bin", 0, nullptr, nullptr);
    menu_add_item(data->front_menu, "Brightness", brightness, SETTINGS_IMAGES "brightness_front_7x7.bin", 1,
                  settings_scene_setup_menu_callback, app);
    menu_add_item(data->back_menu, "BRIGHTNESS", brightness, SETTINGS_IMAGES "brightness_back_12x12.bin", 1, nullptr,
                  nullptr);
    menu_add_item(data->front_menu, "Debug apps", nullptr, SETTINGS_IMAGES "debug_front_7x7.bin", 2,
                  settings_scene_setup_menu_callback, app);
    menu_add_item(data->back_menu, "DEBUG APPS", nullptr, SETTINGS_IMAGES "debug_back_12x12.bin", 2, nullptr, nullptr);
    show_nav_bar(app, true);
    gui_unlock(app->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Both tables follow the row numbers of main_enter: event 1 pushes "BRIGHTNESS" and opens
    // SettingsAppSceneIdBrightness. Reordering the rows means reordering both.
    static const char* const kLocations[kMainItems] = {"SOUND", "BRIGHTNESS", "DEBUG APPS"};
    static const uint32_t kScenes[kMainItems] = {SettingsAppSceneIdSound, SettingsAppSceneIdBrightness,
                                                 SettingsAppSceneIdDebugApps};
    // Numbers past the last row change nothing, yet the function still returns true for them.
    if(event->event < kMainItems) {
        // Pushed here, before the change of scene, and popped by the opened scene's event function
        // on Back. A scene added to the menu must pop as well, or its name would stay in the bar.
        settings_push_location(app, kLocations[event->event]);
        scene_manager_next_scene(app->scene_manager, kScenes[event->event]);
    }
    return true;
}

void main_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneMain>(app);
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    *data = {};
    gui_unlock(app->gui);
}

// ---- Sound ----

void settings_scene_sound_slider_view_callback(int32_t value, void* context) {
    // The value is whole percent within the slider's range, 0 to 100; settings_value_callback
    // later scales it, so 55 is set as a volume of 0.55.
    vexa_check(value >= 0 && static_cast<uint32_t>(value) <= kVolumeMax);
    settings_send_value(app_of(context), SettingsValueVolume, value);
}

// Used for both displays so that range, step and starting value agree. It attaches no callback;
// sound_enter does that for the front slider alone.
SliderView* volume_slider(Widget* parent, int32_t value, const char* on_image, const char* off_image) {
    SliderView* slider = slider_view_alloc(parent);
    slider_view_set_range(slider, 0, kVolumeMax);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, value);
    slider_view_set_suffix(slider, "%");
    slider_view_add_level_image(slider, 1, on_image);
    slider_view_add_level_image(slider, 0, off_image);
    return slider;
}

void sound_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneSound>(app);
    // The service's 0 to 1 volume becomes whole percent: 0.55 gives 55. It is not rounded to the
    // slider's step of 5.
    const int32_t volume = settings_volume_percent(audio_get_volume(app->audio));
    gui_lock(app->gui);
    data->front_slider = volume_slider(app->front_scene_window, volume, SETTINGS_IMAGES "sound_on_front_7x7.bin",
                                       SETTINGS_IMAGES "sound_off_front_7x7.bin");
    slider_view_set_bar_gradient(data->front_slider, Color{0x24, 0x42, 0x10}, Color{0x4A, 0xA3, 0x16});
    // Attached after the starting value is set, so opening the scene cannot report that value as a
    // change; an applied volume also plays a sound.
    slider_view_set_callback(data->front_slider, settings_scene_sound_slider_view_callback, app);
    data->back_slider = volume_slider(app->back_scene_window, volume, SETTINGS_IMAGES "sound_on_back_12x12.bin",
                                      SETTINGS_IMAGES "sound_off_back_12x12.bin");
    gui_unlock(app->gui);
}

bool sound_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    // Back pops the location that main_event pushed and still returns false, as for an event the
    // scene did not handle.
    if(event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false;
    }
    // The volume comes as the latest value (settings_send_value), not as a custom event.
    return false;
}

void sound_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneSound>(app);
    gui_lock(app->gui);
    slider_view_free(data->front_slider);
    slider_view_free(data->back_slider);
    *data = {};
    gui_unlock(app->gui);
}

// ---- Brightness ----

void brightness_show_level(SettingsSceneBrightness* data) {
    const bool manual = data->mode == BrightnessModeManual;
    var_item_set_visible(data->front_container.items[0], manual);
    var_item_set_visible(data->back_container.items[0], manual);
}

// Front list, GUI thread.
void settings_scene_brightness_mode_changed_callback(VarItem* item, void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneBrightness>(app);
    // Anything but Auto counts as Manual, so data->mode never holds a number outside the two
    // modes.
    data->mode = var_item_get_value(item) == BrightnessModeAuto ? BrightnessModeAuto : BrightnessModeManual;
    brightness_show_level(data);
    // Going to Auto sends 255 and leaves data->brightness alone, so a return to Manual sends the
    // earlier level again: 70, Auto, Manual ends at 70.
    settings_send_value(app, SettingsValueBrightness, data->mode == BrightnessModeAuto ? kBrightnessAuto : data->brightness);
}

void settings_scene_brightness_changed_callback(VarItem* item, void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneBrightness>(app);
    // Fits a byte, as the spinbox runs from 5 to 100.
    data->brightness = static_cast<uint8_t>(var_item_get_value(item));
    settings_send_value(app, SettingsValueBrightness, data->brightness);
}

// With reports false the same rows are built without callbacks, so that one change is not sent
// twice, once for each display. The mode and level must already be in data, because both rows
// start from it.
void brightness_list(VarItemListContainer* container, Widget* parent, SettingsApp* app,
                     const SettingsSceneBrightness* data, bool reports) {
    container->list = var_item_list_alloc(parent);
    VarItem* mode = var_item_list_add_selector(container->list, "Mode", nullptr, brightness_mode_names,
                                               BrightnessModesCount, reports ? settings_scene_brightness_mode_changed_callback : nullptr,
                                               reports ? app : nullptr);
    var_item_set_value(mode, data->mode);
    // Kept in items[0] because brightness_show_level hides and shows this row later.
    container->items[0] = var_item_list_add_spinbox(container->list, "Level", "%", 5, 100, 5,
                                                    reports ? settings_scene_brightness_changed_callback : nullptr,
                                                    reports ? app : nullptr);
    var_item_set_value(container->items[0], data->brightness);
}

void brightness_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneBrightness>(app);
    // The back display's value stands for both, as settings_value_callback sets the two displays
    // to the same number.
    const uint8_t b = back_display_get_brightness(app->back_display);
    if(b == kBrightnessAuto) {
        data->mode = BrightnessModeAuto;
        data->brightness = kBrightnessAutoLevel;
    } else {
        data->mode = BrightnessModeManual;
        // Moves the stored value to the spinbox's grid: 37 opens at 35, 38 at 40, and 0 at the
        // lowest level, 5. Only the shown level is rounded; nothing is sent to the displays here.
        data->brightness = settings_brightness_level(b);
    }
    gui_lock(app->gui);
    brightness_list(&data->front_container, app->front_scene_window, app, data, true);
    brightness_list(&data->back_container, app->back_scene_window, app, data, false);
    // Called once both lists exist, since it touches the level row of each.
    brightness_show_level(data);
    gui_unlock(app->gui);
}

bool brightness_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false;
    }
    // The brightness comes as the latest value (settings_send_value), not as a custom event.
    return false;
}

void brightness_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneBrightness>(app);
    gui_lock(app->gui);
    var_item_list_free(data->front_container.list);
    var_item_list_free(data->back_container.list);
    *data = {};
    gui_unlock(app->gui);
}

// ---- Debug apps ----

void settings_scene_debug_apps_submenu_item_callback(uint32_t index, void* context) {
    // The index is the row number from debug_apps_enter, which debug_apps_event uses to find the
    // application in ORVANTA_DEBUG_APPS.
    settings_send_custom_event(app_of(context), index);
}

void debug_apps_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneDebugApps>(app);
    gui_lock(app->gui);
    show_nav_bar(app, true);
    Widget* windows[2] = {app->front_scene_window, app->back_scene_window};
    for(size_t display = 0; display < 2; display++) {
        data->submenus[display] = submenu_alloc(windows[display]);
        // The row doubles as the item's index, so both submenus must keep the table's order for an
        // event to lead back to the right name.
        for(size_t row = 0; row < ORVANTA_DEBUG_APPS_COUNT; row++) {
            const char* name = ORVANTA_DEBUG_APPS[row].name;
            if(display == 0) {
                submenu_add_item(data->submenus[0], name, row, nullptr, nullptr);
                continue;
            }
            char upper[32];
            size_t i = 0;
            // Copies at most 31 characters and leaves room for the terminator, so a longer name is
            // cut on the back display. The cut affects the label only; the request uses the full
            // name from the table.
            for(; name[i] && i + 1 < sizeof(upper); i++) upper[i] = static_cast<char>(toupper(name[i]));
            upper[i] = '\0';
            submenu_add_item(data->submenus[1], upper, row, settings_scene_debug_apps_submenu_item_callback, app);
        }
    }
    gui_unlock(app->gui);
    // Kept open for as long as the scene is entered; debug_apps_event sends its requests through
    // it and debug_apps_exit closes the record.
    data->desktop = static_cast<Desktop*>(vexa_record_open(RECORD_DESKTOP));
}

bool debug_apps_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneDebugApps>(app);
    if(event->type == SceneManagerEventTypeBack) {
        settings_pop_location(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // The event number indexes the table directly below, so it is checked first.
    vexa_check(event->event < ORVANTA_DEBUG_APPS_COUNT);
    const char* name = ORVANTA_DEBUG_APPS[event->event].name;
    // A refused request leaves the scene open with a notice, and the user can choose again. An
    // accepted one changes nothing in the scene itself.
    if(!desktop_replace_current_app(data->desktop, name, nullptr)) {
        // The desktop has requests waiting already: say so instead of doing nothing.
        VEXA_LOG_E(kTag, "Cannot open %s: the desktop is busy", name);
        gui_lock(app->gui);
        // The label is made at the first refusal and reused for later ones, so repeated tries do
        // not stack labels. This relies on notice being null until then.
        if(!data->notice) {
            data->notice = label_alloc(app->back_scene_window);
            widget_set_align(label_get_base(data->notice), AlignBottomMid);
        }
        label_set_text_fmt(data->notice, "BUSY, TRY AGAIN");
        gui_unlock(app->gui);
    }
    return true;
}

void debug_apps_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* data = data_of<SettingsSceneDebugApps>(app);
    vexa_record_close(RECORD_DESKTOP);
    gui_lock(app->gui);
    // Present only if a request was refused during this visit.
    if(data->notice) label_free(data->notice);
    submenu_free(data->submenus[0]);
    submenu_free(data->submenus[1]);
    *data = {};
    gui_unlock(app->gui);
}

} // namespace

extern "C" {
// The order in each entry is enter, exit, event, then the size of the scene's data, which must
// belong to the same type its functions pass to data_of.
const Scene settings_scene_start = {start_enter, start_exit, start_event, sizeof(SettingsSceneStart)};
const Scene settings_scene_main = {main_enter, main_exit, main_event, sizeof(SettingsSceneMain)};
const Scene settings_scene_sound = {sound_enter, sound_exit, sound_event, sizeof(SettingsSceneSound)};
const Scene settings_scene_brightness = {brightness_enter, brightness_exit, brightness_event,
                                         sizeof(SettingsSceneBrightness)};
const Scene settings_scene_debug_apps = {debug_apps_enter, debug_apps_exit, debug_apps_event,
                                         sizeof(SettingsSceneDebugApps)};
}
