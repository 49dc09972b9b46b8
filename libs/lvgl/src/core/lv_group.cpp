#include "lv_group.h"

#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"

struct lv_group_t {
    lv_obj_t ** objs; /**< in the order of adding */
    uint32_t obj_cnt;
    lv_obj_t * focused;
    lv_group_focus_cb_t focus_cb;
    bool wrap;
};

static lv_group_t * s_default_group;

static int32_t group_index_of(const lv_group_t * group, const lv_obj_t * obj)
{
    for(uint32_t i = 0; i < group->obj_cnt; i++) {
        if(group->objs[i] == obj) return (int32_t)i;
    }
    return -1;
}

/* Hidden objects, objects inside a hidden parent and disabled objects take no focus; nor do objects
 * on their way out (a parent being deleted deletes its children first). */
static bool group_can_focus(const lv_obj_t * obj)
{
    if(lv_obj_has_state(obj, LV_STATE_DISABLED)) return false;
    for(const lv_obj_t * o = obj; o; o = o->parent) {
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN) || o->is_deleting) return false;
    }
    return true;
}

/* Moves the focus one focusable object on (forward) or back; true when it moved. Without a focused
 * object the search starts at the first (last) object; without wrap it stops at the end. */
static bool group_focus_step(lv_group_t * group, bool forward)
{
    int32_t cnt = (int32_t)group->obj_cnt;
    if(cnt == 0) return false;
    int32_t cur = group->focused ? group_index_of(group, group->focused) : -1;
    int32_t step = forward ? 1 : -1;
    lv_obj_t * next = NULL;
    if(cur < 0) {
        for(int32_t k = 0; k < cnt && next == NULL; k++) {
            lv_obj_t * o = group->objs[forward ? k : cnt - 1 - k];
            if(group_can_focus(o)) next = o;
        }
    }
    else {
        for(int32_t k = 1; k < cnt && next == NULL; k++) {
            int32_t i = cur + step * k;
            if(i < 0 || i >= cnt) {
                if(!group->wrap) break;
                i = (i + cnt) % cnt;
            }
            if(group_can_focus(group->objs[i])) next = group->objs[i];
        }
    }
    if(next == NULL) return false;
    if(group->focused) {
        if(lv_obj_send_event(group->focused, LV_EVENT_DEFOCUSED, NULL) != LV_RESULT_OK) return false;
        lv_obj_invalidate(group->focused);
    }
    group->focused = next;
    if(lv_obj_send_event(next, LV_EVENT_FOCUSED, NULL) != LV_RESULT_OK) return false;
    lv_obj_invalidate(next);
    if(group->focus_cb) group->focus_cb(group);
    return true;
}

/* After the focused object leaves, focus goes back to the one before it, round the ends. */
static void group_refocus(lv_group_t * group)
{
    bool wrap = group->wrap;
    group->wrap = true;
    group_focus_step(group, false);
    group->wrap = wrap;
}

lv_group_t * lv_group_create(void)
{
    lv_group_t * group = (lv_group_t *)lv_malloc_zeroed(sizeof(lv_group_t));
    group->wrap = true;
    return group;
}

static void group_release_all(lv_group_t * group)
{
    if(group->focused) {
        lv_obj_t * focused = group->focused;
        lv_obj_send_event(focused, LV_EVENT_DEFOCUSED, NULL);
        lv_obj_invalidate(focused);
        group->focused = NULL;
    }
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->spec_attr->group_p = NULL;
    lv_free(group->objs);
    group->objs = NULL;
    group->obj_cnt = 0;
}

void lv_group_delete(lv_group_t * group)
{
    LV_ASSERT_NULL(group);
    group_release_all(group);
    if(s_default_group == group) s_default_group = NULL;
    lv_free(group);
}

void lv_group_set_default(lv_group_t * group)
{
    s_default_group = group;
}

lv_group_t * lv_group_get_default(void)
{
    return s_default_group;
}

void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj)
{
    if(group == NULL) return;
    LV_ASSERT_NULL(obj);
    /* An object is in one group at most; adding it again moves it to the end. */
    lv_group_remove_obj(obj);
    group->objs = (lv_obj_t **)lv_realloc(group->objs, sizeof(lv_obj_t *) * (group->obj_cnt + 1));
    group->objs[group->obj_cnt++] = obj;
    obj->spec_attr->group_p = group;
    if(group->obj_cnt == 1) group_refocus(group);
}

void lv_group_remove_obj(lv_obj_t * obj)
{
    LV_ASSERT_NULL(obj);
    lv_group_t * group = lv_obj_get_group(obj);
    if(group == NULL) return;
    if(group->focused == obj) {
        if(group->obj_cnt > 1) group_refocus(group);
        /* Alone, or no other object could take the focus: the object loses it all the same. */
        if(group->focused == obj) {
            lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, NULL);
            group->focused = NULL;
        }
    }
    int32_t i = group_index_of(group, obj);
    LV_ASSERT(i >= 0);
    for(uint32_t k = (uint32_t)i; k + 1 < group->obj_cnt; k++) group->objs[k] = group->objs[k + 1];
    group->obj_cnt--;
    if(group->obj_cnt == 0) {
        lv_free(group->objs);
        group->objs = NULL;
    }
    obj->spec_attr->group_p = NULL;
}

void lv_group_remove_all_objs(lv_group_t * group)
{
    LV_ASSERT_NULL(group);
    group_release_all(group);
}

void lv_group_focus_obj(lv_obj_t * obj)
{
    if(obj == NULL) return;
    lv_group_t * group = lv_obj_get_group(obj);
    if(group == NULL) return;
    /* Focusing the focused object again tells it again, without a defocus first. */
    if(group->focused != NULL && group->focused != obj) {
        if(lv_obj_send_event(group->focused, LV_EVENT_DEFOCUSED, NULL) != LV_RESULT_OK) return;
        lv_obj_invalidate(group->focused);
    }
    group->focused = obj;
    if(group->focus_cb) group->focus_cb(group);
    if(lv_obj_send_event(obj, LV_EVENT_FOCUSED, NULL) != LV_RESULT_OK) return;
    lv_obj_invalidate(obj);
}

void lv_group_focus_next(lv_group_t * group)
{
    LV_ASSERT_NULL(group);
    group_focus_step(group, true);
}

void lv_group_focus_prev(lv_group_t * group)
{
    LV_ASSERT_NULL(group);
    group_focus_step(group, false);
}

void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb)
{
    LV_ASSERT_NULL(group);
    group->focus_cb = focus_cb;
}

lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t * group)
{
    return group ? group->focus_cb : NULL;
}

void lv_group_set_wrap(lv_group_t * group, bool en)
{
    LV_ASSERT_NULL(group);
    group->wrap = en;
}

bool lv_group_get_wrap(lv_group_t * group)
{
    return group ? group->wrap : false;
}

lv_obj_t * lv_group_get_focused(const lv_group_t * group)
{
    return group ? group->focused : NULL;
}

uint32_t lv_group_get_obj_count(lv_group_t * group)
{
    return group ? group->obj_cnt : 0;
}

lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index)
{
    if(group == NULL || index >= group->obj_cnt) return NULL;
    return group->objs[index];
}

lv_group_t * lv_obj_get_group(const lv_obj_t * obj)
{
    return obj && obj->spec_attr ? obj->spec_attr->group_p : NULL;
}
