/**
 * @file timer_app_frame.h
 * The frame the timer and the custom-status applications draw in, on layer Main of both
 * displays: an empty front window under a transition overlay (whose press effect moves the
 * window), and on the back a column of the navigation bar (20 high, its header image), the
 * back window (taking the rest) and the timer card. Each application keeps the pieces in its
 * own fields; the frame is given pointers to them. Calls are made with the GUI lock held.
 */
#pragma once

#include "flex_layout.h"
#include "gui.h"
#include "nav_bar.h"
#include "timer_card.h"
#include "transition_overlay.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget** front_window;
    FlexLayout** back_container;
    Widget** back_window;
    TransitionOverlay** transition_overlay;
    TimerCard** timer_card;
    NavBar** nav_bar;
} TimerAppFrame;

/** Builds the frame; `header_image` is the navigation bar's header. */
void timer_app_frame_alloc(Gui* gui, const TimerAppFrame* frame, const char* header_image);

/** Frees the overlay, the front window and the back column with all it holds. */
void timer_app_frame_free(const TimerAppFrame* frame);

#ifdef __cplusplus
}
#endif
