/**
 * @file label_i.h
 * The label's record and class (the themes style it by class).
 */
#pragma once

#include "label.h"
#include "widget_class.h"

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Label {
    Widget base;
    lv_obj_t* label;  /**< the library's label, showing `text` in place */
    VexaString* text; /**< the text shown */
};

/** "widget-label": content x content, theme-inheritable (it gets the Widget's styles first). */
extern const lv_obj_class_t label_lvgl_class;

#ifdef __cplusplus
}
#endif
