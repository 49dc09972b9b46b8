/**
 * @file gui_i.h
 * The GUI service's records, and what it calls of the services it opens.
 */
#pragma once

#include "gui.h"
#include "gui_lvgl_port.h"

#include "core/event_loop.h"
#include "core/message_queue.h"
#include "core/pubsub.h"

#include "lvgl_private.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TAG "Gui"
#define GUI_INPUT_QUEUE_SIZE 16
/** The loop's tick that drives the library's timers (ms). */
#define GUI_TICK_PERIOD_MS 8

#define RECORD_POWER "power"
#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"

/* The GUI opens the record "power" only to start after the power service; it makes no call. */
typedef struct Power Power;

/* The display services own their panels; the GUI hands them its frames. */
typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;
/** Returns once the service has copied the 3456-byte frame. */
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer);
/** Packs the 12800-byte frame on the calling thread and returns. */
void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

struct GuiLayer {
    GuiInputItem* input_list; /**< newest first */
    /** Walks of input_list under way; while one runs, removed items are only marked
     * (callback NULL) and freed when the outermost walk ends, so a callback may remove any
     * callback of its layer, not only itself. */
    uint32_t input_walks;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; /**< the display's only frame buffer */
    void* driver;         /**< FrontDisplaySrv* or BackDisplaySrv* */
} GuiDisplay;

struct Gui {
    Power* power;
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue; /**< InputEvent */
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

/** Start-up: everything but the run of the loop. */
Gui* gui_alloc(void);

/** Offers one event to the layers in order, with the GUI lock held. */
void gui_input_route(Gui* gui, const InputEvent* event);

#ifdef __cplusplus
}
#endif
