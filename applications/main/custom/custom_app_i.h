/**
 * @file custom_app_i.h
 * The custom-status application's record, scenes, tables and helpers, for its scenes' files
 * and tests.
 */
#pragma once

#include "custom_app.h"

#include "anim_image.h"
#include "anim_menu.h"
#include "audio.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "menu.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "status_lights.h"
#include "timer_card.h"
#include "timer_indicator.h"
#include "transition_overlay.h"
#include "timer_app_frame.h"

#include "core/event_loop.h"
#include "core/message_queue.h"

#define CUSTOM_IMAGES "/ext/apps_assets/custom/images/"
#define CUSTOM_ANIMATIONS "/ext/apps_assets/custom/animations/"

#define CUSTOM_INPUT_QUEUE_SIZE 8U
#define CUSTOM_EVENT_QUEUE_SIZE 8U

typedef enum {
    CustomAppSceneIdStart = 0,
    CustomAppSceneIdTimer = 1, /**< the status display */
    CustomAppSceneIdSetup = 2,
    CustomAppSceneIdSetupTheme = 3,
    CustomAppSceneIdMax = 4,
} CustomAppSceneId;

typedef enum {
    CustomTransitionTypeDefault = 0, /**< a black fade */
    CustomTransitionTypeSelect = 1,  /**< a white flash with the press effect */
    CustomTransitionTypeMax = 2,
} CustomTransitionType;

typedef enum {
    CustomStatusLightsTypeOff = 0,
    CustomStatusLightsTypeWork = 1, /**< static red */
    CustomStatusLightsTypeMax = 2,
} CustomStatusLightsType;

/** The menu indexes of the Start scene, sent as custom events. */
typedef enum {
    CustomStartMenuIndexStart = 0,
    CustomStartMenuIndexSetup = 1,
} CustomStartMenuIndex;

/** The one item of the Setup scene's menu, sent as a custom event. */
#define CUSTOM_SETUP_MENU_INDEX_THEME 0U

typedef TimerAppStartScreen CustomSceneStartData;

typedef struct {
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
} CustomSceneTimerData;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
} CustomSceneSetupData;

typedef struct {
    Label* front_label;
    Label* back_label;
} CustomSceneSetupThemeData;

typedef struct CustomApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue; /**< CUSTOM_INPUT_QUEUE_SIZE InputEvents */
    VexaMessageQueue* event_queue; /**< CUSTOM_EVENT_QUEUE_SIZE uint32_t custom events */
    SceneManager* scene_manager;
    StatusLights* status_lights;
    Audio* audio; /**< held for the whole run; the application plays no sound */
    Gui* gui;
    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    TimerCard* timer_card;
    NavBar* nav_bar;
} CustomApp;

/** The application's frame fields, for the shared frame functions. */
static inline TimerAppFrame custom_frame(CustomApp* app) {
    return {&app->front_window, &app->back_container, &app->back_window,
            &app->transition_overlay, &app->timer_card, &app->nav_bar};
}

#ifdef __cplusplus
extern "C" {
#endif

extern const TransitionOverlayPreset custom_transitions[CustomTransitionTypeMax];
extern const StatusLightsCommand custom_status_lights[CustomStatusLightsTypeMax];
extern const TimerIndicatorAnimSources custom_indicator_anim_sources;

extern const Scene custom_scene_start;
extern const Scene custom_scene_timer;
extern const Scene custom_scene_setup;
extern const Scene custom_scene_setup_theme;

CustomApp* custom_app_alloc(void);
void custom_app_free(CustomApp* app);

/** Queues a custom event for the current scene. Called on the GUI thread (the menus'
 *  callbacks), so it never waits: an event that finds the queue full is dropped and logged. */
void custom_send_custom_event(CustomApp* app, uint32_t event);
/** Under the GUI lock: sets the preset (a type out of range stops the system) and freezes the
 *  front display's picture until the transition starts. */
void custom_prepare_transition(CustomApp* app, CustomTransitionType type);
/** Under the GUI lock: reveals the scene beneath the frozen picture (nothing when none was
 *  prepared). */
void custom_start_transition(CustomApp* app);
/** A type out of range stops the system. */
void custom_set_status_lights(CustomApp* app, CustomStatusLightsType type);
/** Under the GUI lock, on the navigation bar; the name must outlive its place there. */
void custom_push_location(CustomApp* app, const char* name);
void custom_pop_location(CustomApp* app);

#ifdef __cplusplus
}
#endif
