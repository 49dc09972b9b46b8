// The shared frame of the timer and the custom-status applications.
#include "timer_app_frame.h"

#include "core/check.h"

extern "C" void timer_app_frame_alloc(Gui* gui, const TimerAppFrame* frame, const char* header_image) {
    vexa_check(gui != nullptr);
    vexa_check(frame != nullptr);
    vexa_check(header_image != nullptr);
    GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);
    Widget* front = gui_layer_get_root_widget(main_layer, GuiDisplayIdFront);
    *frame->front_window = widget_alloc(front);
    // Made after the window, so it lies above it.
    *frame->transition_overlay = transition_overlay_alloc(front);
    transition_overlay_set_pressed_widget(*frame->transition_overlay, *frame->front_window);

    *frame->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(*frame->back_container, 2);
    Widget* column = flex_layout_get_base(*frame->back_container);
    *frame->nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(*frame->nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 2, 2, 0, 0);
    nav_bar_set_header_image(*frame->nav_bar, header_image);
    flex_layout_set_child_widget_grow(*frame->back_container, bar, 0);
    *frame->back_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(*frame->back_container, *frame->back_window, 1);
    *frame->timer_card = timer_card_alloc(column);
}

extern "C" void timer_app_frame_free(const TimerAppFrame* frame) {
    vexa_check(frame != nullptr);
    transition_overlay_free(*frame->transition_overlay);
    widget_free(*frame->front_window);
    // The column's children (the bar, the back window, the card) go with it.
    flex_layout_free(*frame->back_container);
    *frame->transition_overlay = nullptr;
    *frame->front_window = nullptr;
    *frame->back_container = nullptr;
    *frame->back_window = nullptr;
    *frame->timer_card = nullptr;
    *frame->nav_bar = nullptr;
}
