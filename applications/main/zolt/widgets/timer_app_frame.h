/**
 * @file timer_app_frame.h
 * The frame the timer and the custom-status applications draw in, on layer Main of both
 * displays: an empty front window under a transition overlay (whose press effect moves the
 * window), and on the back a column of the navigation bar (20 high, its header image), the
 * back window (taking the rest) and the timer card. Each application keeps the pieces in its
 * own fields; the frame is given pointers to them. Calls are made with the GUI lock held.
 */
#pragma once

#include "anim_image.h"
#include "anim_menu.h"
#include "flex_layout.h"
#include "gui.h"
#include "menu.h"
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

/** Hides the navigation bar and shows the timer card without its header and time: the
 *  back display once START is chosen. */
void timer_app_frame_show_card(const TimerAppFrame* frame);

/** The start screen: the logo beside the START / SETUP animated menu on the front, the same
 *  two rows as a menu on the back. */
typedef struct {
    FlexLayout* front_layout;
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
} TimerAppStartScreen;

typedef struct {
    const char* logo;       /**< the logo's animation, played once */
    const char* menu;       /**< the menu's animation: 120 idle and 10 scrolling frames an item */
    const char* start_icon; /**< the back menu's icons */
    const char* setup_icon;
    uint32_t start_index;   /**< the back rows' indexes */
    uint32_t setup_index;
} TimerAppStartAssets;

/** Shows the navigation bar, hides the card and builds the start screen in the windows; the
 *  front menu reports its choice to `callback`. */
void timer_app_start_screen_alloc(const TimerAppFrame* frame, TimerAppStartScreen* screen,
    const TimerAppStartAssets* assets, AnimMenuCallback callback, void* context);

/** Frees the start screen and clears it. */
void timer_app_start_screen_free(TimerAppStartScreen* screen);

#ifdef __cplusplus
}
#endif
