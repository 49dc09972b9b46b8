/**
 * @file widget_class.h
 * For widget modules that define classes of their own: the Widget record, whose first
 * member is the library object, and its class. A derived class names widget_lvgl_class
 * (or a class derived from it) as its base and embeds Widget as its first member.
 */
#pragma once

#include "widget.h"

#include "lvgl_private.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback;
};

/** "widget": 100 % x 100 % of the parent, not editable, no default group, not
 *  theme-inheritable; its constructor turns the scrollbar off. */
extern const lv_obj_class_t widget_lvgl_class;

/** An object counts as a Widget when its class or one of its bases is widget_lvgl_class. */
bool widget_is_widget(const lv_obj_t* obj);

/** Creates an object of `class_p` (a class derived from widget_lvgl_class) under `parent`
 *  (not null): the theme applies and the constructors run. */
Widget* widget_alloc_of_class(const lv_obj_class_t* class_p, Widget* parent);

/** A Color as the library's colour: both hold blue, green, red. */
static inline lv_color_t widget_color(Color color) {
    const lv_color_t value = {color.b, color.g, color.r};
    return value;
}

#ifdef __cplusplus
}
#endif
