/**
 * @file gui.h
 * The GUI service ("Gui", record "gui"): the one graphics-library instance that draws both
 * displays, four layers per display, and key events routed to the layers' widgets and
 * input callbacks.
 *
 * Widget calls are made on the GUI thread or between gui_lock and gui_unlock. Input
 * callbacks of layers and widgets already run on the GUI thread with the lock held: they
 * must not take it again.
 */
#pragma once

#include "input.h"
#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0, /**< 72 x 16 LED matrix, RGB888 (bytes B, G, R) */
    GuiDisplayIdBack = 1,  /**< 160 x 80 OLED, L8 */
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/** Input is offered in this order; on screen System is drawn over Top over Main over Bottom. */
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

/** Frame buffers as the display services and the screen streaming read them. */
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_FRAME_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
#define GUI_BACK_WIDTH 160
#define GUI_BACK_HEIGHT 80
#define GUI_BACK_FRAME_SIZE (GUI_BACK_WIDTH * GUI_BACK_HEIGHT)
/** The right-hand strip of the back display that lies outside its Main layer (status bar). */
#define GUI_BACK_STATUS_BAR_WIDTH 12

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

/** True when the event was consumed. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/** Takes the graphics library's global lock (normal, not recursive). */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);

/** The layer's root on that display: the parent of an application's top widgets
 *  (a plain library object, not a Widget itself). */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/** Puts {callback, context} at the head of the layer's list; a null callback or one already
 *  listed (compared by function) stops the system. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);

/** Removes the first item with that function; nothing when there is none. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's frame buffer (read only): GUI_FRONT_FRAME_SIZE or GUI_BACK_FRAME_SIZE bytes. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

/** The service thread's entry. */
int32_t gui_srv(void* context);

#ifdef __cplusplus
}
#endif
