/**
 * @file lv_obj_private.h
 * The object record, for classes that derive from the base object.
 */
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_event.h"
#include "lv_obj.h"
#include "lv_obj_draw.h"
#include "lv_obj_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Data that only some objects need. */
typedef struct {
    lv_obj_t ** children;
    lv_group_t * group_p;
    lv_event_list_t event_list;
    lv_point_t scroll;              /**< content offset: negative when scrolled towards the end */
    int32_t ext_draw_size;          /**< drawing reaches this far outside the coordinates */
    uint16_t child_cnt;
    uint16_t scrollbar_mode : 2;
    uint16_t scroll_snap_x : 2;
    uint16_t scroll_snap_y : 2;
    uint16_t scroll_dir : 4;
    uint16_t layer_type : 2;
} lv_obj_spec_attr_t;

struct lv_obj_t {
    const lv_obj_class_t * class_p;
    lv_obj_t * parent;
    lv_obj_spec_attr_t * spec_attr;
    lv_obj_style_t * styles;
    void * user_data;
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t style_cnt : 6;
    uint16_t h_layout : 1;
    uint16_t w_layout : 1;
    uint16_t is_deleting : 1;
};

void lv_obj_allocate_spec_attr(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif
