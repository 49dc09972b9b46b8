// The shared frame of the timer and the custom-status applications.
#include "timer_app_frame.h"

#include "core/check.h"

// Builds, switches and frees the widgets shared by the applications: a window with a transition
// overlay on the front display, and a column of navigation bar, window and timer card on the back
// one. TimerAppFrame holds pointers to the caller's own variables, so these functions read and
// write through them. The frame is allocated first; a start screen can then fill both windows, and
// timer_app_frame_show_card swaps the navigation bar for the card. A start screen has to be freed
// before the frame.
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
    // No growth, so the bar keeps its height of 20, while the back window below grows into the
    // free height.
    flex_layout_set_child_widget_grow(*frame->back_container, bar, 0);
    *frame->back_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(*frame->back_container, *frame->back_window, 1);
    *frame->timer_card = timer_card_alloc(column);
}

// The card comes up with its header and time switched off, whatever an earlier use left on; the
// caller turns on what it needs.
extern "C" void timer_app_frame_show_card(const TimerAppFrame* frame) {
    vexa_check(frame != nullptr);
    widget_set_visible(nav_bar_get_base(*frame->nav_bar), false);
    widget_set_visible(timer_card_get_base(*frame->timer_card), true);
    timer_card_show_header(*frame->timer_card, false);
    timer_card_show_time(*frame->timer_card, false);
}

extern "C" void timer_app_start_screen_alloc(const TimerAppFrame* frame, TimerAppStartScreen* screen,
    const TimerAppStartAssets* assets, AnimMenuCallback callback, void* context) {
    vexa_check(frame != nullptr && screen != nullptr && assets != nullptr);
    // Undoes the swap made by timer_app_frame_show_card, so the start screen can be built again
    // after the card was in use.
    widget_set_visible(timer_card_get_base(*frame->timer_card), false);
    widget_set_visible(nav_bar_get_base(*frame->nav_bar), true);

    screen->front_layout = flex_layout_alloc(*frame->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(screen->front_layout);
    screen->front_logo = anim_image_alloc(row);
    anim_image_set_source(screen->front_logo, assets->logo);
    anim_image_set_loop(screen->front_logo, false);
    screen->front_menu = anim_menu_alloc(row);
    // Only the front menu receives the callback and its context; the back menu's items below are
    // added without them.
    anim_menu_set_callback(screen->front_menu, callback, context);
    anim_menu_set_source(screen->front_menu, assets->menu, 120, 10);

    screen->back_menu = menu_alloc(*frame->back_window);
    menu_add_item(screen->back_menu, "START", "", assets->start_icon, assets->start_index, nullptr, nullptr);
    menu_add_item(screen->back_menu, "SETUP", "", assets->setup_icon, assets->setup_index, nullptr, nullptr);
}

// Has to run before timer_app_frame_free: the layout and the back menu live inside the frame's
// windows and would already be gone. Clearing the struct leaves no stale pointers in it.
extern "C" void timer_app_start_screen_free(TimerAppStartScreen* screen) {
    vexa_check(screen != nullptr);
    flex_layout_free(screen->front_layout);  // with the logo and the menu
    menu_free(screen->back_menu);
    *screen = {};
}

extern "C" void timer_app_frame_free(const TimerAppFrame* frame) {
    vexa_check(frame != nullptr);
    // Goes before the window, since it was handed that window as its pressed widget and must not
    // outlive it.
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
