/**
 * @file nav_bar.h
 * A navigation bar: an optional header image and text, then the trail of locations the user
 * went through, the newest in white.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NavBar NavBar;

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);

/** Shows the image from the file; null hides it. */
void nav_bar_set_header_image(NavBar* bar, const char* file_path);
/** Shows the text; null hides it. */
void nav_bar_set_header_text(NavBar* bar, const char* text);

/** The name is not copied: it must outlive its place on the bar. */
void nav_bar_push_location(NavBar* bar, const char* location_name);
/** The stack must not be empty. */
void nav_bar_pop_location(NavBar* bar);

#ifdef __cplusplus
}
#endif
