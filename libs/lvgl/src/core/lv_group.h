/**
 * @file lv_group.h
 * Focus groups: an ordered set of objects of which at most one is focused.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_group_focus_cb_t)(lv_group_t * group);

/** An empty group that wraps around at its ends. */
lv_group_t * lv_group_create(void);
/** Defocuses the focused object, lets every object leave the group and frees it. */
void lv_group_delete(lv_group_t * group);
/** The group that objects of classes with a default group join when created (NULL: none). */
void lv_group_set_default(lv_group_t * group);
lv_group_t * lv_group_get_default(void);

/** Moves obj to the end of group (out of any group it was in); the first object is focused. */
void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj);
/** Takes obj out of its group; if it was focused, the previous object is focused instead. */
void lv_group_remove_obj(lv_obj_t * obj);
void lv_group_remove_all_objs(lv_group_t * group);

/** Focuses obj in its own group (nothing if it has none). */
void lv_group_focus_obj(lv_obj_t * obj);
/** Focus the next or previous object that is neither hidden (nor inside a hidden parent) nor disabled. */
void lv_group_focus_next(lv_group_t * group);
void lv_group_focus_prev(lv_group_t * group);

/** Called after the focus moved to another object. */
void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb);
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t * group);
/** Whether focusing past the last object goes to the first and before the first to the last. */
void lv_group_set_wrap(lv_group_t * group, bool en);
bool lv_group_get_wrap(lv_group_t * group);

lv_obj_t * lv_group_get_focused(const lv_group_t * group);
uint32_t lv_group_get_obj_count(lv_group_t * group);
/** The object at index in the order of adding (NULL when index is out of range). */
lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index);

/** The group obj belongs to, or NULL. */
lv_group_t * lv_obj_get_group(const lv_obj_t * obj);

#ifdef __cplusplus
}
#endif
