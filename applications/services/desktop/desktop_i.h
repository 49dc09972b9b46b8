/**
 * @file desktop_i.h
 * The desktop's record, its start requests and the dimmer over the front display.
 */
#pragma once

#include "desktop.h"

#include "gui.h"
#include "input.h"
#include "loader.h"

#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/string.h"

typedef struct {
    const char* name;
    const char* args;
} DesktopDefaultApp;

/** The default application of each switch position, indexed by InputSwitchPosition. */
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

typedef struct {
    VexaString* name;
    VexaString* args; /**< empty: no arguments */
} DesktopStartRequest;

typedef struct {
    Gui* gui;
    Widget* dimmer;      /**< black, over the front display's System layer */
    bool show_requested; /**< from show to hide: a switch is in progress */
} DesktopOverlay;

struct Desktop {
    VexaEventLoop* event_loop;
    VexaSemaphore* exit_semaphore; /**< taken by the loader's hub callback when an application stopped */
    VexaMessageQueue* input_queue; /**< switch positions */
    VexaMessageQueue* start_queue; /**< DesktopStartRequest pointers */
    VexaEventLoopTimer* switch_timer;
    VexaEventLoopTimer* start_timer;
    VexaString* error_message;
    Loader* loader;
    DesktopOverlay overlay;
    DesktopStartRequest* current_request;
    InputSwitchPosition switch_pos;
    bool pin_current_app;
    bool stop_pending; /**< the loader was told to stop the application; its end is awaited */
    VexaPubSubSubscription* loader_subscription;
    VexaPubSubSubscription* input_subscription;
};

#define DESKTOP_INPUT_QUEUE_SIZE 8U
#define DESKTOP_START_QUEUE_SIZE 3U
#define DESKTOP_SETTLE_MS 300U
#define DESKTOP_DIM_MS 300U
#define DESKTOP_DIMMER_ANIM_MS 100U

DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args);
void desktop_start_request_free(DesktopStartRequest* request);

void desktop_overlay_init(DesktopOverlay* overlay);
void desktop_overlay_show(DesktopOverlay* overlay);
void desktop_overlay_hide(DesktopOverlay* overlay);
