/**
 * @file var_item_list_i.h
 * The settings list's records and classes.
 */
#pragma once

#include "list_i.h"
#include "var_item_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

typedef struct {
    char** texts;
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

struct VarItemList {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited;
};

struct VarItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

extern const lv_obj_class_t var_item_list_lvgl_class;   /**< "widget-var-item-list", 100 % x 100 % */
extern const lv_obj_class_t var_item_lvgl_class;        /**< "var-item", 100 % x content */
extern const lv_obj_class_t var_item_editor_lvgl_class; /**< "var-item-editor", content */
extern const lv_obj_class_t var_item_cursor_lvgl_class; /**< "var-item-cursor", a label */
extern const lv_obj_class_t var_item_arrow_lvgl_class;  /**< "var-item-arrow", a label */

/** Sets the arrows' disabled states and the value text. */
void var_item_editor_update(VarItemEditor* editor);

#ifdef __cplusplus
}
#endif
