/*
 * Delivers events to objects and manages the handler list each object holds in
 * spec_attr->event_list, which must exist. A send builds one event on the stack and passes it
 * through the target's preprocess handlers, its class chain and its remaining handlers, then
 * repeats this on the parent when the bubble flag is set. Class handlers call lv_obj_event_base
 * themselves to reach their base, so the chain runs only as far as they forward it.
 */
#include "lv_obj_event.h"

#include "../misc/lv_assert.h"
#include "lv_obj_private.h"

// In the first two stages a non-OK result or stop_processing ends the delivery, parents included,
// while stop_bubbling only keeps it from the parents. current_target climbs with each level;
// original_target stays the object first sent to.
static lv_result_t event_send_core(lv_event_t * e)
{
    lv_obj_t * target = (lv_obj_t *)e->current_target;
    lv_event_list_t * list = &target->spec_attr->event_list;
    lv_result_t res = lv_event_send(list, e, true);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(NULL, e);
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_event_send(list, e, false);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_bubbling && lv_obj_has_flag(target, LV_OBJ_FLAG_EVENT_BUBBLE) && target->parent) {
        e->current_target = target->parent;
        return event_send_core(e);
    }
    return res;
}

lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param)
{
    if(obj == NULL) return LV_RESULT_OK;
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    // The event lives in this stack frame, so it has to be popped before returning.
    lv_event_push(&e);
    lv_result_t res = event_send_core(&e);
    lv_event_pop(&e);
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e)
{
    const lv_obj_class_t * base;
    // NULL starts at the most derived class, so a class handler must pass its own class or it
    // would be entered again.
    if(class_p == NULL) base = ((lv_obj_t *)e->current_target)->class_p;
    else base = class_p->base_class;
    /* Classes without a handler pass the event straight to their base. */
    while(base && base->event_cb == NULL) base = base->base_class;
    if(base == NULL) return LV_RESULT_OK;
    base->event_cb(base, e);
    // The handler may have deleted the object; on LV_RESULT_INVALID callers must not touch it any
    // more.
    if(e->deleted) return LV_RESULT_INVALID;
    return LV_RESULT_OK;
}

lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data)
{
    LV_ASSERT_NULL(obj);
    return lv_event_add(&obj->spec_attr->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t * obj)
{
    return lv_event_get_count(&obj->spec_attr->event_list);
}

lv_event_dsc_t * lv_obj_get_event_dsc(lv_obj_t * obj, uint32_t index)
{
    return lv_event_get_dsc(&obj->spec_attr->event_list, index);
}

bool lv_obj_remove_event(lv_obj_t * obj, uint32_t index)
{
    return lv_event_remove(&obj->spec_attr->event_list, index);
}

uint32_t lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb)
{
    return lv_obj_remove_event_cb_with_user_data(obj, event_cb, NULL);
}

bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc)
{
    return lv_event_remove_dsc(&obj->spec_attr->event_list, dsc);
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data)
{
    /* NULL user data matches any. */
    lv_event_list_t * list = &obj->spec_attr->event_list;
    uint32_t removed = 0;
    uint32_t i = 0;
    while(i < list->cnt) {
        lv_event_dsc_t * dsc = list->dsc[i];
        if(dsc->cb == event_cb && (user_data == NULL || dsc->user_data == user_data)) {
            // The index stays put after a removal because the next handler moves into this slot;
            // advancing would skip it.
            lv_event_remove(list, i);
            removed++;
        }
        else {
            i++;
        }
    }
    return removed;
}

lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e)
{
    return (lv_obj_t *)e->current_target;
}

lv_obj_t * lv_event_get_target_obj(lv_event_t * e)
{
    return (lv_obj_t *)e->original_target;
}

lv_layer_t * lv_event_get_layer(lv_event_t * e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_DRAW_MAIN_BEGIN || code == LV_EVENT_DRAW_MAIN || code == LV_EVENT_DRAW_MAIN_END ||
       code == LV_EVENT_DRAW_POST_BEGIN || code == LV_EVENT_DRAW_POST || code == LV_EVENT_DRAW_POST_END) {
        return (lv_layer_t *)e->param;
    }
    // For other events param is not a layer, so it is not handed out.
    return NULL;
}

void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size)
{
    if(lv_event_get_code(e) != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    int32_t * cur = (int32_t *)e->param;
    if(*cur < size) *cur = size;
}

lv_point_t * lv_event_get_self_size_info(lv_event_t * e)
{
    if(lv_event_get_code(e) != LV_EVENT_GET_SELF_SIZE) return NULL;
    return (lv_point_t *)e->param;
}
