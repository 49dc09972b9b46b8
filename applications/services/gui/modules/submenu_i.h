/**
 * @file submenu_i.h
 * The text list's records and classes.
 */
#pragma once

#include "submenu.h"
#include "list_i.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Submenu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_lvgl_class;        /**< "widget-submenu", 100 % x 100 % */
extern const lv_obj_class_t submenu_item_lvgl_class;   /**< "submenu-item", 100 % x content */
extern const lv_obj_class_t submenu_cursor_lvgl_class; /**< "submenu-cursor", a label */

#ifdef __cplusplus
}
#endif
