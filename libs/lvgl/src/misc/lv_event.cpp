/*
 * Keeps lists of event handlers and runs those that match an event, in the order they were added.
 * Separately, running events form a stack linked through their own prev fields. When a target is
 * deleted from inside a handler, lv_event_mark_deleted flags its events on that stack, and
 * lv_event_send sees the flag as soon as the handler returns. lv_event_send does not push the
 * event itself, so its caller has to push before and pop after.
 */
#include "lv_event.h"

#include "../stdlib/lv_mem.h"
#include "lv_assert.h"

// Innermost running event, NULL when none runs. The events are linked, not copied, so each must
// stay alive until it is popped.
static lv_event_t * s_event_head;

lv_event_code_t lv_event_get_code(lv_event_t * e)
{
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}

void * lv_event_get_target(lv_event_t * e)
{
    return e->original_target;
}

void * lv_event_get_current_target(lv_event_t * e)
{
    return e->current_target;
}

void * lv_event_get_param(lv_event_t * e)
{
    return e->param;
}

void * lv_event_get_user_data(lv_event_t * e)
{
    return e->user_data;
}

void lv_event_stop_bubbling(lv_event_t * e)
{
    e->stop_bubbling = 1;
}

void lv_event_stop_processing(lv_event_t * e)
{
    e->stop_processing = 1;
}

lv_event_dsc_t * lv_event_add(lv_event_list_t * list, lv_event_cb_t cb, lv_event_code_t filter, void * user_data)
{
    // Each descriptor is its own allocation, so the returned pointer stays valid when the array
    // below is moved by growing. Adding the same callback twice stores it twice.
    lv_event_dsc_t * dsc = (lv_event_dsc_t *)lv_malloc(sizeof(lv_event_dsc_t));
    dsc->cb = cb;
    dsc->filter = filter;
    dsc->user_data = user_data;
    list->dsc = (lv_event_dsc_t **)lv_realloc(list->dsc, (list->cnt + 1) * sizeof(lv_event_dsc_t *));
    list->dsc[list->cnt++] = dsc;
    return dsc;
}

bool lv_event_remove(lv_event_list_t * list, uint32_t index)
{
    if(index >= list->cnt) return false;
    lv_free(list->dsc[index]);
    // Shifting down keeps the calling order; indexes after the removed one drop by one.
    for(uint32_t i = index; i + 1 < list->cnt; i++) list->dsc[i] = list->dsc[i + 1];
    list->cnt--;
    if(list->cnt == 0) {
        lv_free(list->dsc);
        list->dsc = NULL;
    }
    return true;
}

bool lv_event_remove_dsc(lv_event_list_t * list, lv_event_dsc_t * dsc)
{
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->dsc[i] == dsc) return lv_event_remove(list, i);
    }
    return false;
}

uint32_t lv_event_get_count(lv_event_list_t * list)
{
    return list ? list->cnt : 0;
}

lv_event_dsc_t * lv_event_get_dsc(lv_event_list_t * list, uint32_t index)
{
    if(list == NULL || index >= list->cnt) return NULL;
    return list->dsc[index];
}

void lv_event_remove_all(lv_event_list_t * list)
{
    for(uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    list->dsc = NULL;
    list->cnt = 0;
}

lv_result_t lv_event_send(lv_event_list_t * list, lv_event_t * e, bool preprocess)
{
    if(list == NULL) return LV_RESULT_OK;
    /* Handlers may remove handlers: walk by index and re-check the bounds. */
    for(uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t * dsc = list->dsc[i];
        if(dsc->cb == NULL) continue;
        bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        // Without the flag, a filter of just LV_EVENT_PREPROCESS becomes 0, which is LV_EVENT_ALL,
        // and so matches every code.
        uint32_t filter = dsc->filter & ~LV_EVENT_PREPROCESS;
        if(filter != LV_EVENT_ALL && filter != (uint32_t)e->code) continue;
        e->user_data = dsc->user_data;
        dsc->cb(e);
        // Checked before anything else because the list may have gone with its target. dsc is not
        // read after the call either, since the handler may have freed it.
        if(e->deleted) return LV_RESULT_INVALID;
        // Stopping still returns LV_RESULT_OK, so a caller with further lists to run must look at
        // e->stop_processing itself.
        if(e->stop_processing) return LV_RESULT_OK;
    }
    return LV_RESULT_OK;
}

void lv_event_push(lv_event_t * e)
{
    e->prev = s_event_head;
    s_event_head = e;
}

void lv_event_pop(lv_event_t * e)
{
    // Events must be popped in the reverse order of pushing.
    LV_ASSERT(s_event_head == e);
    s_event_head = e->prev;
}

void lv_event_mark_deleted(void * target)
{
    // The whole stack is walked, since nested events can share a target.
    for(lv_event_t * e = s_event_head; e; e = e->prev) {
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}
