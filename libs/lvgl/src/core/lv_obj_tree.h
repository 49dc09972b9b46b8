/**
 * @file lv_obj_tree.h
 * The object tree and its queries.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj);
/** Child by index; a negative index counts from the end (-1 is the last). */
lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t * obj);
/** Position among its siblings, or -1 for a screen. */
int32_t lv_obj_get_index(const lv_obj_t * obj);
lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj);
lv_display_t * lv_obj_get_display(const lv_obj_t * obj);
/** Moves obj under a new parent, keeping its relative position. */
void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent);
/** Moves obj to position index among its siblings (negative counts from the end). */
void lv_obj_move_to_index(lv_obj_t * obj, int32_t index);
lv_obj_t * lv_obj_get_sibling(const lv_obj_t * obj, int32_t idx);

#ifdef __cplusplus
}
#endif
