/**
 * @file lv_obj_event.h
 * Events on objects.
 */
#pragma once

#include "../misc/lv_area.h"
#include "../misc/lv_event.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Sends the event: preprocess handlers, class handlers (most derived first), then the handlers. */
lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param);
/** Passes the event to the base class of class_p (NULL: the object's own class). */
lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e);
lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
uint32_t lv_obj_get_event_count(lv_obj_t * obj);
lv_event_dsc_t * lv_obj_get_event_dsc(lv_obj_t * obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t * obj, uint32_t index);
/** Removes every handler with that function; returns how many. */
uint32_t lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc);
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data);
lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e);
lv_obj_t * lv_event_get_target_obj(lv_event_t * e);
/** The layer to draw on, for the draw events. */
lv_layer_t * lv_event_get_layer(lv_event_t * e);
/** For LV_EVENT_REFR_EXT_DRAW_SIZE: keeps the larger of the current and the given size. */
void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size);
/** For LV_EVENT_GET_SELF_SIZE. */
lv_point_t * lv_event_get_self_size_info(lv_event_t * e);

#ifdef __cplusplus
}
#endif
