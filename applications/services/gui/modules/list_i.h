/**
 * @file list_i.h
 * What the menu, submenu and settings list share: a flex column that jumps instead of
 * scrolling smoothly, a focus group of its own that does not wrap, and rows that scroll
 * into view when focused and mirror their focus onto their parts.
 */
#pragma once

#include "widget_class.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The row cursor of the submenu and the settings list: a small right-pointing triangle. */
#define LIST_CURSOR_TEXT "\xE2\x96\xB9"

/** Sets up `widget` as a list and returns its new focus group. */
lv_group_t* list_setup(Widget* widget, WidgetInputFeedCallback input_callback);
/** Deletes the list's focus group (rows may still be in it). */
void list_teardown(lv_group_t* group);

/** A row of `row_class` (a base object) in the list, joined to its group. */
lv_obj_t* list_row_create(const lv_obj_class_t* row_class, Widget* list, lv_group_t* group);
/** For the rows' event handlers: gives `parts` the row's focused state as it changes. */
void list_row_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count);

/** A library object of `class_p` under `parent`, with its theme applied. */
lv_obj_t* list_part_create(const lv_obj_class_t* class_p, lv_obj_t* parent);

/** Short Up / Down: next / previous row, no wrap. True when the event was one of them. */
bool list_move_focus(lv_group_t* group, const InputEvent* event);
/** Short Ok or Start. */
bool list_is_activation(const InputEvent* event);

#ifdef __cplusplus
}
#endif
