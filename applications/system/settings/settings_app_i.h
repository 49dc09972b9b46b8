/**
 * @file settings_app_i.h
 * The settings application's record and scenes, for its scenes' files and tests.
 */
#pragma once

#include "app_title_card.h"
#include "audio.h"
#include "back_display.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "desktop.h"
#include "flex_layout.h"
#include "front_display.h"
#include "gui.h"
#include "label.h"
#include "menu.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "slider_view.h"
#include "submenu.h"
#include "var_item_list.h"

#define SETTINGS_IMAGES "/ext/apps_assets/settings/images/"
#define SETTINGS_VOLUME_SOUND "/ext/apps_assets/settings/sounds/volume_change.snd"

typedef enum {
    SettingsAppSceneIdStart = 0,
    SettingsAppSceneIdMain = 1,
    SettingsAppSceneIdSound = 2,
    SettingsAppSceneIdBrightness = 3,
    SettingsAppSceneIdDebugApps = 4,
    SettingsAppSceneIdMax = 5,
} SettingsAppSceneId;

typedef enum : uint8_t {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
    BrightnessModesCount = 2,
} BrightnessMode;

typedef enum {
    SettingsStartCustomEventShortPressed = 0,
} SettingsStartCustomEvent;

typedef struct {
    AppTitleCard* front_card;
    AppTitleCard* back_card;
} SettingsSceneStart;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
} SettingsSceneMain;

typedef struct {
    SliderView* front_slider;
    SliderView* back_slider;
} SettingsSceneSound;

typedef struct {
    VarItemList* list;
    VarItem* items[1]; /**< the level */
} VarItemListContainer;

typedef struct {
    VarItemListContainer front_container;
    VarItemListContainer back_container;
    BrightnessMode mode;
    uint8_t brightness;
} SettingsSceneBrightness;

typedef struct {
    Submenu* submenus[2]; /**< by display: front, back */
    Desktop* desktop;
    Label* notice; /**< shown on the back display when the desktop could not take a request */
} SettingsSceneDebugApps;

/** The values the GUI thread hands over by their latest (custom event bits of the loop). */
typedef enum {
    SettingsValueVolume = 1u << 0,     /**< latest_volume: percent */
    SettingsValueBrightness = 1u << 1, /**< latest_brightness: percent, or 255 for automatic */
} SettingsValue;

/** No value waiting in a latest_ slot. */
#define SETTINGS_VALUE_NONE (-1)

typedef struct SettingsApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue; /**< 8 InputEvent */
    VexaMessageQueue* event_queue; /**< 8 uint32_t */
    SceneManager* scene_manager;
    Gui* gui;
    Audio* audio;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    /** Written by the GUI thread, taken by the application's (SETTINGS_VALUE_NONE when taken):
     *  a burst of slider or level steps never loses its last value to a full queue. */
    int32_t latest_volume;
    int32_t latest_brightness;
} SettingsApp;

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene settings_scene_start;
extern const Scene settings_scene_main;
extern const Scene settings_scene_sound;
extern const Scene settings_scene_brightness;
extern const Scene settings_scene_debug_apps;

/** The application with its frame, on its Start scene; freed by settings_free. */
SettingsApp* settings_alloc(void);
void settings_free(SettingsApp* app);

void settings_send_custom_event(SettingsApp* app, uint32_t event);
/** From the GUI thread: `value` becomes the latest of its kind and the application's loop is
 *  told; it applies only the latest one (the volume to the audio service, the brightness to
 *  both displays), however many came before it took them. */
void settings_send_value(SettingsApp* app, SettingsValue kind, int32_t value);
void settings_push_location(SettingsApp* app, const char* location_name);
void settings_pop_location(SettingsApp* app);

/** The volume (0..1) in whole percent, halves away from zero, as a byte. */
uint8_t settings_volume_percent(float volume);
/** A stored brightness as the level list takes it: on the 5-step grid, within 5..100. */
uint8_t settings_brightness_level(uint8_t brightness);

int32_t settings_app(void* arg);

#ifdef __cplusplus
}
#endif
