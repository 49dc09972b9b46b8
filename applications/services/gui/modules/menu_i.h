/**
 * @file menu_i.h
 * The icon menu's records and classes.
 */
#pragma once

#include "menu.h"
#include "list_i.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Menu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_lvgl_class;          /**< "widget-menu", 100 % x 100 % */
extern const lv_obj_class_t menu_item_lvgl_class;     /**< "menu-item", 100 % x content */
extern const lv_obj_class_t menu_icon_lvgl_class;     /**< "menu-icon", an image */
extern const lv_obj_class_t menu_sublabel_lvgl_class; /**< "menu-sublabel", a label */
extern const lv_obj_class_t menu_arrow_lvgl_class;    /**< "menu-arrow", a label */

#ifdef __cplusplus
}
#endif
