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

/** The menu's and submenu's keys: Up / Down move, Ok or Start call `activate` with the
 *  focused row (if any). True when consumed. */
bool list_input(lv_group_t* group, const InputEvent* event, void (*activate)(lv_obj_t* row));

/** Short Up / Down: next / previous row, no wrap. True when the event was one of them. */
bool list_move_focus(lv_group_t* group, const InputEvent* event);
/** Short Ok or Start. */
bool list_is_activation(const InputEvent* event);

#ifdef __cplusplus
}

/** The class record of a list or one of its parts: content-sized unless given. */
constexpr lv_obj_class_t list_class(const lv_obj_class_t* base, const char* name, uint32_t instance_size,
                                    void (*constructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr,
                                    void (*destructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr,
                                    void (*event)(const lv_obj_class_t*, lv_event_t*) = nullptr,
                                    int32_t width = LV_SIZE_CONTENT, int32_t height = LV_SIZE_CONTENT) {
    return lv_obj_class_t{
        .base_class = base,
        .constructor_cb = constructor,
        .destructor_cb = destructor,
        .event_cb = event,
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
        .instance_size = instance_size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

/** A row: a base object, 100 % x content, with its event handler. */
constexpr lv_obj_class_t list_row_class(const char* name, uint32_t instance_size,
                                        void (*event)(const lv_obj_class_t*, lv_event_t*)) {
    return list_class(&lv_obj_class, name, instance_size, nullptr, nullptr, event, LV_PCT(100), LV_SIZE_CONTENT);
}

/** A label part under its own name, for the themes to match. */
constexpr lv_obj_class_t list_label_class(const char* name) {
    return list_class(&lv_label_class, name, sizeof(lv_label_t));
}
#endif
