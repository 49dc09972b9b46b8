/**
 * @file diag_app_gui.h
 * The screen's set-up and tear-down that the diagnostic applications with a screen share.
 */
#pragma once

#include "core/record.h"
#include "flex_layout.h"
#include "gui.h"

/**
 * Opens the GUI and, under its lock, puts `on_input` on the main layer and calls
 * `build(gui, main_layer)` for the application's widgets; returns the GUI, unlocked.
 */
template <typename Build> Gui* diag_app_gui_open(GuiInputCallback on_input, void* context, Build build) {
    Gui* gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    gui_lock(gui);
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, context);
    build(gui, layer);
    gui_unlock(gui);
    return gui;
}

/** The other end of diag_app_gui_open: under the lock, takes `on_input` off and calls `free_widgets()`. */
template <typename Free> void diag_app_gui_close(Gui* gui, GuiInputCallback on_input, Free free_widgets) {
    gui_lock(gui);
    gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_input);
    free_widgets();
    gui_unlock(gui);
    vexa_record_close(RECORD_GUI);
}

/** A column layout filling `root` (a display's root widget), for a read-out of labels. */
static inline FlexLayout* diag_app_column_alloc(Widget* root) {
    FlexLayout* flex = flex_layout_alloc(root, FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(flex), widget_get_width(root), widget_get_height(root));
    return flex;
}
