/**
 * @file canvas_app_i.h
 * The canvas application's record, for its own file and its tests.
 */
#pragma once

#include "canvas_app.h"

#include "gui.h"
#include "image.h"
#include "label.h"

#include "core/containers.h"
#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/mutex.h"

#include <string.h>

#define CANVAS_APP_QUEUE_SIZE 16U
/** How long the drawing thread waits for room in the queue for one element's time-out. */
#define CANVAS_APP_POST_TIMEOUT_MS 1000U

typedef enum : uint8_t {
    CanvasAppEventExit = 0,
    CanvasAppEventSetTimeout = 1,
} CanvasAppEventType;

/** A queued event; a SetTimeout carries its own copy of the id, which the handler frees, so a
 *  late one for an element that has gone meanwhile reads nothing of it. */
typedef struct {
    CanvasAppEventType type;
    char* element_id;
    uint32_t timeout_value; /**< seconds */
    uint32_t serial;        /**< of the element it was asked for: another one of that id ignores it */
} CanvasAppQueueEvent;

typedef struct {
    CanvasApp* canvas;
    char* id;
} CanvasWidgetTimeoutContext;

typedef struct {
    char* id; /**< the dictionary's key */
    uint32_t serial; /**< tells this element from an earlier one of the same id */
    size_t cost;     /**< what it holds, as canvas_element_cost counts it */
    VexaEventLoopTimer* timeout_timer;
    CanvasWidgetTimeoutContext* timeout_context;
    CanvasElementType type;
    uint8_t display;
    union {
        Image* image;
        Label* text;
    };
} CanvasWidget;

struct CanvasKeyHash {
    size_t operator()(const char* key) const {
        uint32_t hash = 2166136261U;  // FNV-1a
        for(const char* c = key; *c; c++) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619U;
        return hash;
    }
};

struct CanvasKeyEqual {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

typedef VexaDict<const char*, CanvasWidget*, CanvasKeyHash, CanvasKeyEqual> CanvasWidgets;

struct CanvasApp {
    VexaEventLoop* event_loop;
    VexaMessageQueue* event_queue;
    VexaMutex* widget_list_mutex; /**< guards widgets, app_id and ending */
    Gui* gui;
    CanvasWidgets* widgets;
    VexaString* app_id; /**< empty until the first drawing call claims the canvas */
    bool ending;        /**< the loop has stopped: drawing calls are refused */
    uint32_t next_serial;
    size_t held; /**< the sum of the elements' costs */
};

extern "C" {

/** Posts a SetTimeout for the element `id` of that serial (a copy of the id goes with it),
 *  waiting at most CANVAS_APP_POST_TIMEOUT_MS for room; false when there was none. */
bool canvas_app_post_set_timeout(CanvasApp* app, const char* id, uint32_t serial, uint32_t timeout);

CanvasApp* canvas_app_alloc(void);
void canvas_app_free(CanvasApp* app);

}
