/**
 * @file lv_layout.h
 * Layouts: callbacks that place the children of an object.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_layout_update_cb_t)(lv_obj_t *, void * user_data);

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
    LV_LAYOUT_LAST,
} lv_layout_t;

/** Registers a layout; the result is its id for the layout style property. */
uint32_t lv_layout_register(lv_layout_update_cb_t cb, void * user_data);
/** Runs the layout of obj, if it has one. */
void lv_layout_apply(lv_obj_t * obj);

/* Internal */
void lv_layout_init(void);

#ifdef __cplusplus
}
#endif
