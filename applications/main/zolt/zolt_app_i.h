/**
 * @file zolt_app_i.h
 * The timer application's record, scene ids and scene data, its tables and helpers, for
 * the scenes' files and the tests.
 */
#pragma once

#include "zolt_app.h"

#include "run_later.h"
#include "zolt_settings.h"
#include "zolt_timer.h"

#include "audio.h"
#include "status_lights.h"

#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/mutex.h"

#include "gui.h"
#include "scene_manager.h"

#include "anim_image.h"
#include "flex_layout.h"
#include "image.h"
#include "label.h"
#include "menu.h"
#include "nav_bar.h"
#include "var_item_list.h"

#include "anim_menu.h"
#include "overview_label.h"
#include "pause_overlay.h"
#include "progress_bar.h"
#include "progress_view.h"
#include "timer_card.h"
#include "timer_indicator.h"
#include "timer_label.h"
#include "transition_overlay.h"
#include "timer_app_frame.h"

#define ZOLT_TAG "Zolt"

#define ZOLT_ANIMATIONS "/ext/apps_assets/zolt/animations/"
#define ZOLT_IMAGES "/ext/apps_assets/zolt/images/"
#define ZOLT_SOUNDS "/ext/apps_assets/zolt/sounds/"

#define ZOLT_SOUND_COUNTDOWN_TICK ZOLT_SOUNDS "countdown_tick.snd"
#define ZOLT_SOUND_COUNTDOWN_FINISH ZOLT_SOUNDS "countdown_finish.snd"
#define ZOLT_SOUND_SESSION_COMPLETED ZOLT_SOUNDS "session_completed.snd"

/** Places of `event_queue`. Each of the engine's four kinds of notification holds at most one
 *  (newer values replace the pending one's), so keys get the rest and the engine never waits. */
#define ZOLT_EVENT_QUEUE_SIZE 8u
#define ZOLT_ENGINE_EVENT_COUNT 4u
#define ZOLT_KEY_EVENT_MAX (ZOLT_EVENT_QUEUE_SIZE - ZOLT_ENGINE_EVENT_COUNT)
#define ZOLT_INPUT_QUEUE_SIZE 8u

/** Delays of the scenes' deferred steps. */
#define ZOLT_OVERVIEW_DELAY_MS 2250u
#define ZOLT_PERIOD_END_DELAY_MS 1000u
#define ZOLT_PROGRESS_WORK_DONE_DELAY_MS 4000u
#define ZOLT_PROGRESS_REST_DONE_DELAY_MS 1500u

/** Minutes added or removed by Up and Down while a period counts. */
#define ZOLT_ADD_TIME_MN 5

/** The Next scene's prompt: looping frames, then the pressed look. */
#define ZOLT_PROMPT_LOOP_LAST_FRAME 179u
#define ZOLT_PROMPT_PRESS_FIRST_FRAME 180u
#define ZOLT_PROMPT_PRESS_LAST_FRAME 185u

typedef enum {
    ZoltAppSceneIdStart = 0,
    ZoltAppSceneIdOverview = 1,
    ZoltAppSceneIdTimer = 2,
    ZoltAppSceneIdNext = 3,
    ZoltAppSceneIdProgress = 4,
    ZoltAppSceneIdSetup = 5,
    ZoltAppSceneIdSetupTimer = 6,
    ZoltAppSceneIdSetupTheme = 7,
    ZoltAppSceneIdMax = 8,
} ZoltAppSceneId;

typedef enum {
    ZoltTransitionTypeDefault = 0,
    ZoltTransitionTypeAutomatic = 1,
    ZoltTransitionTypeSkip = 2,
    ZoltTransitionTypeSelect = 3,
    ZoltTransitionTypeWork = 4,
    ZoltTransitionTypeRest = 5,
    ZoltTransitionTypeWorkDone = 6,
    ZoltTransitionTypeRestDone = 7,
    ZoltTransitionTypeMax = 8,
} ZoltTransitionType;

typedef enum {
    ZoltStatusLightsTypeOff = 0,
    ZoltStatusLightsTypeWork = 1,
    ZoltStatusLightsTypeRest = 2,
    ZoltStatusLightsTypeMax = 3,
} ZoltStatusLightsType;

typedef enum {
    ZoltProgressBarPresetWork = 0,
    ZoltProgressBarPresetRest = 1,
    ZoltProgressBarPresetMax = 2,
} ZoltProgressBarPresetId;

/** Menu indexes of the Start scene (also its custom events). */
typedef enum {
    ZoltStartMenuIndexStart = 0,
    ZoltStartMenuIndexSetup = 1,
} ZoltStartMenuIndex;

/** Menu indexes of the Setup scene (also its custom events). */
typedef enum {
    ZoltSetupMenuIndexTimer = 0,
    ZoltSetupMenuIndexTheme = 1,
} ZoltSetupMenuIndex;

/** The engine's last notifications as the application thread took them. */
typedef struct {
    ZoltTimerTime time;
    ZoltTimerMode mode;
    ZoltTimerState state;
    bool is_force_ended;
} ZoltEngineView;

/**
 * What the engine thread and the GUI thread hand over to the application thread, under
 * `lock`: the newest value of each kind of engine notification and which of them wait in
 * `event_queue` (bit = event type), and how many key events wait there.
 */
typedef struct {
    VexaMutex* lock;
    ZoltEngineView newest;
    uint32_t pending;
    uint32_t key_events;
} ZoltAppMailbox;

struct ZoltApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue; /**< ZOLT_INPUT_QUEUE_SIZE InputEvent */
    VexaMessageQueue* event_queue; /**< ZOLT_EVENT_QUEUE_SIZE uint32_t */
    SceneManager* scene_manager;
    ZoltTimer* zolt_timer;
    StatusLights* status_lights;
    Audio* audio;
    Gui* gui;
    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    TimerCard* timer_card;
    NavBar* nav_bar;
    ZoltSettings settings;
    ZoltAppMailbox mailbox;
    /** The engine's notifications as taken from `event_queue` (application thread only). */
    ZoltEngineView engine;
};

/** The application's frame fields, for the shared frame functions. */
static inline TimerAppFrame zolt_frame(ZoltApp* app) {
    return {&app->front_window, &app->back_container, &app->back_window,
            &app->transition_overlay, &app->timer_card, &app->nav_bar};
}

/* Scene data, zero-filled once and kept across visits. */

typedef TimerAppStartScreen ZoltSceneStartData;

typedef struct {
    AnimImage* front_bg_anim;
    OverviewLabel* front_overview_label;
    RunLater* run_later;
} ZoltSceneOverviewData;

typedef struct {
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    ProgressBar* progress_bar;
    PauseOverlay* pause_overlay;
    RunLater* run_later;
    ZoltTimerMode timer_mode;
    ZoltTimerTime timer_time;
    ZoltTimerState timer_state;
    bool is_paused;
    bool is_force_ended;
    /** The period has ended and the scene is about to move on: Start is ignored. */
    bool is_period_ended;
} ZoltSceneTimerData;

typedef struct {
    AnimImage* front_anim;
    ZoltTimerState timer_state;
    /** Start went down in this scene: only then does its release lead on. */
    bool is_start_pressed;
} ZoltSceneNextData;

typedef struct {
    ProgressView* front_progress_view;
    Image* front_rest_image;
    RunLater* run_later;
} ZoltSceneProgressData;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
} ZoltSceneSetupData;

typedef enum {
    ZoltSetupTimerItemTime = 0,
    ZoltSetupTimerItemWork = 1,
    ZoltSetupTimerItemRest = 2,
    ZoltSetupTimerItemCycles = 3,
    ZoltSetupTimerItemAutostart = 4,
    ZoltSetupTimerItemMax = 5,
} ZoltSetupTimerItem;

typedef struct {
    VarItemList* list;
    VarItem* items[ZoltSetupTimerItemMax];
} ZoltSetupTimerContainer;

typedef struct {
    ZoltSetupTimerContainer containers[GuiDisplayIdMax];
    ZoltTimerConfig timer_config;
} ZoltSceneSetupTimerData;

typedef struct {
    Label* front_label;
    Label* back_label;
} ZoltSceneSetupThemeData;

#ifdef __cplusplus
extern "C" {
#endif

extern const TransitionOverlayPreset zolt_transitions[ZoltTransitionTypeMax];
extern const StatusLightsCommand zolt_status_lights[ZoltStatusLightsTypeMax];
extern const ProgressBarPreset zolt_progress_bar[ZoltProgressBarPresetMax];
extern const TimerIndicatorAnimSources zolt_indicator_anim_sources;

extern const Scene zolt_scene_start;
extern const Scene zolt_scene_overview;
extern const Scene zolt_scene_timer;
extern const Scene zolt_scene_next;
extern const Scene zolt_scene_progress;
extern const Scene zolt_scene_setup;
extern const Scene zolt_scene_setup_timer;
extern const Scene zolt_scene_setup_theme;

/** Everything `zolt_app` runs its loop over (the settings loaded, the Start scene entered),
 *  and its tear-down. Application thread. */
ZoltApp* zolt_alloc(void);
void zolt_free(ZoltApp* app);

/** The application of a scene's context (null is a contract violation). */
ZoltApp* zolt_app_of(void* context);

/** The current scene's data block. */
void* zolt_scene_data(ZoltApp* app);

/** Under the GUI lock: sets the preset on the overlay and freezes the picture (type above 7:
 *  contract violation). */
void zolt_prepare_transition(ZoltApp* app, ZoltTransitionType type);
/** Under the GUI lock: runs the prepared transition (nothing when none is prepared). */
void zolt_start_transition(ZoltApp* app);
/** Type above 2: contract violation. */
void zolt_set_status_lights(ZoltApp* app, ZoltStatusLightsType type);
/** Under the GUI lock, on the navigation bar; the name must live for ever. */
void zolt_push_location(ZoltApp* app, const char* name);
void zolt_pop_location(ZoltApp* app);
/** Plays a sound; one that fails to play is ignored. */
void zolt_play_sound(ZoltApp* app, const char* path);

/** The engine callback of the Timer scene: keeps the newest value and queues its event once
 *  (engine thread, never waits). */
void zolt_app_engine_callback(const ZoltTimerEvent* event, void* context);

/** The Start and Setup menus' callback: the item's index as a custom event (GUI thread). */
void zolt_app_menu_callback(uint32_t index, void* context);

/** Takes the scene stack down to the Start scene. */
void zolt_app_back_to_start(ZoltApp* app);
/** Back out of a sequence: the engine stops (the next START begins anew) and the black fade
 *  leads to the Start scene. */
void zolt_app_leave_sequence(ZoltApp* app);

#ifdef __cplusplus
}
#endif
