/*
 * Runs animations from one linked list, driven by one timer. lv_anim_start copies the caller's
 * description to the heap and links the copy in; each timer run advances the entries' clocks,
 * turns time into a value through path_cb and hands changed values to the exec callbacks. An
 * animation that reaches its end is repeated, turned back or freed. Callbacks may start or delete
 * animations, so a change of the list raises a flag that makes the running loop begin again at the
 * head.
 */
#include "lv_anim.h"

#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"
#include "lv_math.h"
#include "lv_timer.h"

#include <limits.h>

namespace {
struct AnimState {
    lv_anim_t * head;
    lv_timer_t * timer;
    // Flips at each timer run. An entry whose own flag equals it has had its turn in this round.
    bool run_round;
    // Tells anim_timer after a callback that the entry it holds may have been freed.
    bool list_changed;
};
AnimState s_anim;

// Must follow a change of the list: it warns a running anim_timer and keeps the timer paused while
// there is nothing to animate.
void anim_mark_list_change()
{
    s_anim.list_changed = true;
    if(s_anim.timer == NULL) return;
    if(s_anim.head == NULL) lv_timer_pause(s_anim.timer);
    else lv_timer_resume(s_anim.timer);
}

void anim_list_remove(lv_anim_t * a)
{
    // link is the address of the pointer that leads to the entry, so the head needs no special
    // case. An entry that is not in the list leaves everything as it was. Nothing is freed here.
    lv_anim_t ** link = &s_anim.head;
    while(*link && *link != a) link = &(*link)->next;
    if(*link) *link = a->next;
}

/* The newest animation goes first: of those due at the same tick it runs first, as upstream's do. */
void anim_list_prepend(lv_anim_t * a)
{
    a->next = s_anim.head;
    s_anim.head = a;
}

// Runs once act_time has reached the duration, and either frees a or prepares its next run. The
// caller may use a afterwards only if list_changed is still false.
void anim_completed_handler(lv_anim_t * a)
{
    /* A forward run ends a repetition. */
    if(a->reverse_play_in_progress == 0 && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) {
        // With a count of 2 and no way back, the first end leaves 1 and plays again; the second
        // leaves 0 and finishes.
        a->repeat_cnt--;
    }
    // With a way back, a count of 0 is not enough, as the run back must end too: a count of 1
    // plays forward, then back, then finishes.
    if(a->repeat_cnt == 0 && (a->reverse_duration == 0 || a->reverse_play_in_progress == 1)) {
        /* Out of the list first, so the callbacks see it as gone. */
        anim_list_remove(a);
        anim_mark_list_change();
        // Both callbacks still get valid memory; a is freed only after they return.
        if(a->completed_cb) a->completed_cb(a);
        if(a->deleted_cb) a->deleted_cb(a);
        lv_free(a);
        return;
    }
    /* Every round, a repetition or the way back, starts again: its start callback runs again. */
    a->start_cb_called = 0;
    // Time past the end carries over, so rounds do not drift. At 530 of 500 ms with a repeat delay
    // of 100, act_time becomes 30 - 100 = -70, and the next round starts 70 ms later.
    int32_t over_time = a->act_time > a->duration ? a->act_time - a->duration : 0;
    if(a->reverse_duration != 0) {
        /* Turning back waits the reverse delay, turning forward again the repeat delay. */
        uint32_t delay = a->reverse_play_in_progress == 0 ? a->reverse_delay : a->repeat_delay;
        a->act_time = over_time - (int32_t)delay;
        a->reverse_play_in_progress = a->reverse_play_in_progress ? 0 : 1;
        // Swapping the values and the two durations lets the same forward code play the way back.
        // The swap at the end of that run restores them.
        int32_t tmp = a->start_value;
        a->start_value = a->end_value;
        a->end_value = tmp;
        uint32_t d = (uint32_t)a->duration;
        a->duration = (int32_t)a->reverse_duration;
        a->reverse_duration = d;
    }
    else {
        a->act_time = over_time - (int32_t)a->repeat_delay;
    }
}

void anim_timer(lv_timer_t * t)
{
    (void)t;
    s_anim.run_round = !s_anim.run_round;
    lv_anim_t * a = s_anim.head;
    while(a) {
        s_anim.list_changed = false;
        if(a->run_round != s_anim.run_round) {
            /* The list may be restarted after a change: each animation runs once per round. */
            a->run_round = s_anim.run_round;
            uint32_t now = lv_tick_get();
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 is 32 ms.
            a->act_time += (int32_t)(now - a->last_timer_run);
            a->last_timer_run = now;
            // A negative act_time is delay still to wait, so the start callback runs when it
            // reaches 0.
            if(!a->start_cb_called && a->act_time >= 0) {
                // Without early_apply the offset is read at the real start: values 0 to 100 with
                // an offset of 40 become 40 to 140. value_ofs_applied keeps later rounds from
                // adding it again.
                if(!a->early_apply && a->get_value_cb && !a->value_ofs_applied) {
                    int32_t v_ofs = a->get_value_cb(a);
                    a->start_value += v_ofs;
                    a->end_value += v_ofs;
                    a->value_ofs_applied = 1;
                }
                a->start_cb_called = 1;
                if(a->start_cb) a->start_cb(a);
            }
            // The flag is tested before a is touched, because the start callback may have deleted
            // it.
            if(!s_anim.list_changed && a->act_time >= 0) {
                int32_t act_time_original = a->act_time;
                // The path callback gets at most the full duration, so the last step lands on the
                // end of the curve even when the timer runs late.
                if(a->act_time > a->duration) a->act_time = a->duration;
                int32_t act_time_before_exec = a->act_time;
                int32_t new_value = a->path_cb(a);
                // An unchanged value calls no exec callback. current_value is stored first, so the
                // callbacks already see the new one.
                if(new_value != a->current_value) {
                    a->current_value = new_value;
                    if(a->exec_cb) a->exec_cb(a->var, new_value);
                    if(!s_anim.list_changed && a->custom_exec_cb) a->custom_exec_cb(a, new_value);
                }
                if(!s_anim.list_changed) {
                    /* Keep the overshoot so that repeats stay on time (unless exec moved the time). */
                    if(a->act_time == act_time_before_exec) a->act_time = act_time_original;
                    if(a->act_time >= a->duration) anim_completed_handler(a);
                }
            }
        }
        // After a change a->next cannot be relied on. Starting at the head is cheap, since entries
        // that already ran in this round are skipped.
        a = s_anim.list_changed ? s_anim.head : a->next;
    }
}

// step is a fraction of 1 << shift, and the 64-bit product leaves room for wide ranges. With shift
// 10, step 512 and values 0 to 100, the result is 51200 >> 10 = 50.
int32_t anim_value_from_step(const lv_anim_t * a, int32_t step, int32_t shift)
{
    int64_t v = (int64_t)step * ((int64_t)a->end_value - a->start_value);
    return (int32_t)((v >> shift) + a->start_value);
}

// Scales the elapsed time to the fixed-point range that lv_cubic_bezier takes as its input.
int32_t anim_bezier_time(const lv_anim_t * a)
{
    return lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
}
}

void lv_anim_core_init(void)
{
    s_anim = AnimState{};
    s_anim.timer = lv_timer_create(anim_timer, LV_DEF_REFR_PERIOD, NULL);
    // The list is empty here, so this pauses the new timer until an animation starts.
    anim_mark_list_change();
}

void lv_anim_core_deinit(void)
{
    lv_anim_delete_all();
    s_anim.timer = NULL;
}

// Clears the whole structure, so it must come before the setters.
void lv_anim_init(lv_anim_t * a)
{
    lv_memzero(a, sizeof(lv_anim_t));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
    // Stands for "no value applied yet", so that the first computed value counts as a change.
    a->current_value = INT32_MIN;
}

void lv_anim_set_var(lv_anim_t * a, void * var)
{
    a->var = var;
}

void lv_anim_set_exec_cb(lv_anim_t * a, lv_anim_exec_xcb_t exec_cb)
{
    a->exec_cb = exec_cb;
}

void lv_anim_set_duration(lv_anim_t * a, uint32_t duration)
{
    a->duration = (int32_t)duration;
}

void lv_anim_set_delay(lv_anim_t * a, uint32_t delay)
{
    // The delay is kept as negative time: 200 is stored as -200 and counts up to 0, where the run
    // begins.
    a->act_time = -(int32_t)delay;
}

void lv_anim_set_values(lv_anim_t * a, int32_t start, int32_t end)
{
    a->start_value = start;
    a->current_value = INT32_MIN;
    a->end_value = end;
}

void lv_anim_set_custom_exec_cb(lv_anim_t * a, lv_anim_custom_exec_cb_t exec_cb)
{
    a->custom_exec_cb = exec_cb;
}

void lv_anim_set_path_cb(lv_anim_t * a, lv_anim_path_cb_t path_cb)
{
    a->path_cb = path_cb;
}

void lv_anim_set_start_cb(lv_anim_t * a, lv_anim_start_cb_t start_cb)
{
    a->start_cb = start_cb;
}

void lv_anim_set_get_value_cb(lv_anim_t * a, lv_anim_get_value_cb_t get_value_cb)
{
    a->get_value_cb = get_value_cb;
}

void lv_anim_set_completed_cb(lv_anim_t * a, lv_anim_completed_cb_t completed_cb)
{
    a->completed_cb = completed_cb;
}

void lv_anim_set_deleted_cb(lv_anim_t * a, lv_anim_deleted_cb_t deleted_cb)
{
    a->deleted_cb = deleted_cb;
}

void lv_anim_set_reverse_duration(lv_anim_t * a, uint32_t duration)
{
    a->reverse_duration = duration;
}

void lv_anim_set_reverse_delay(lv_anim_t * a, uint32_t delay)
{
    a->reverse_delay = delay;
}

void lv_anim_set_repeat_count(lv_anim_t * a, uint32_t cnt)
{
    // LV_ANIM_REPEAT_INFINITE is never counted down, so such an animation runs until it is
    // deleted.
    a->repeat_cnt = cnt;
}

void lv_anim_set_repeat_delay(lv_anim_t * a, uint32_t delay)
{
    a->repeat_delay = delay;
}

void lv_anim_set_early_apply(lv_anim_t * a, bool en)
{
    a->early_apply = en ? 1 : 0;
}

void lv_anim_set_user_data(lv_anim_t * a, void * user_data)
{
    a->user_data = user_data;
}

// Takes effect with lv_anim_path_custom_bezier3 as the path. The numbers are used as they are, so
// they must be in the scale of LV_BEZIER_VAL_FLOAT.
void lv_anim_set_bezier3_param(lv_anim_t * a, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}

// The caller's structure is only copied and may be reused or go out of scope. The result belongs
// to the list and is valid until the animation ends or is deleted.
lv_anim_t * lv_anim_start(const lv_anim_t * a)
{
    /* One animation per variable and callback; a NULL callback would match them all. */
    if(a->exec_cb != NULL) lv_anim_delete(a->var, a->exec_cb);
    lv_anim_t * n = (lv_anim_t *)lv_malloc(sizeof(lv_anim_t));
    lv_memcpy(n, a, sizeof(lv_anim_t));
    // An animation that is its own variable must refer to the copy, as the original may be gone by
    // the first timer run.
    if(a->var == a) n->var = n;
    // Equal flags make a round in progress skip the new entry; it first runs in the next one.
    n->run_round = s_anim.run_round;
    n->last_timer_run = lv_tick_get();
    n->start_cb_called = 0;
    n->value_ofs_applied = 0;
    n->reverse_play_in_progress = 0;
    anim_list_prepend(n);
    // The start value is applied at once, even when a delay is still to pass.
    if(n->early_apply) {
        if(n->get_value_cb) {
            int32_t v_ofs = n->get_value_cb(n);
            n->start_value += v_ofs;
            n->end_value += v_ofs;
        }
        if(n->start_value != n->current_value) {
            n->current_value = n->start_value;
            if(n->exec_cb) n->exec_cb(n->var, n->start_value);
            if(n->custom_exec_cb) n->custom_exec_cb(n, n->start_value);
        }
    }
    anim_mark_list_change();
    return n;
}

uint32_t lv_anim_get_delay(const lv_anim_t * a)
{
    // An act_time of -150 means 150 ms are left; a running animation gives 0.
    return a->act_time < 0 ? (uint32_t)(-a->act_time) : 0;
}

uint32_t lv_anim_get_time(const lv_anim_t * a)
{
    return (uint32_t)a->duration;
}

uint32_t lv_anim_get_repeat_count(const lv_anim_t * a)
{
    return a->repeat_cnt;
}

void * lv_anim_get_user_data(const lv_anim_t * a)
{
    return a->user_data;
}

// NULL for var or exec_cb matches anything, so two NULLs delete every animation. The deleted
// callback runs, the completed callback does not.
bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb)
{
    bool del = false;
    lv_anim_t * a = s_anim.head;
    while(a) {
        lv_anim_t * next = a->next;
        if((a->var == var || var == NULL) && (a->exec_cb == exec_cb || exec_cb == NULL)) {
            anim_list_remove(a);
            // The entry is already unlinked, so a callback that deletes animations itself cannot
            // meet it again.
            if(a->deleted_cb) a->deleted_cb(a);
            lv_free(a);
            anim_mark_list_change();
            del = true;
            /* The deleted callback may have changed the list. */
            next = s_anim.head;
        }
        a = next;
    }
    return del;
}

// Frees the entries without calling their deleted callbacks, unlike lv_anim_delete.
void lv_anim_delete_all(void)
{
    while(s_anim.head) {
        lv_anim_t * a = s_anim.head;
        s_anim.head = a->next;
        lv_free(a);
    }
    anim_mark_list_change();
}

lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb)
{
    for(lv_anim_t * a = s_anim.head; a; a = a->next) {
        // A NULL var is compared like any other here and is no wildcard, unlike in lv_anim_delete.
        // With several matches the newest is returned.
        if(a->var == var && (a->exec_cb == exec_cb || exec_cb == NULL)) return a;
    }
    return NULL;
}

uint16_t lv_anim_count_running(void)
{
    uint16_t cnt = 0;
    for(lv_anim_t * a = s_anim.head; a; a = a->next) cnt++;
    return cnt;
}

void lv_anim_refr_now(void)
{
    // Runs one whole round outside the timer's schedule. The next timer run adds only the time
    // since this one, because last_timer_run is updated.
    anim_timer(NULL);
}

lv_timer_t * lv_anim_get_timer(void)
{
    return s_anim.timer;
}

int32_t lv_anim_path_linear(const lv_anim_t * a)
{
    // At 125 of 500 ms the step is a quarter of the resolution, so values 0 to 100 give 25.
    int32_t step = lv_map(a->act_time, 0, a->duration, 0, LV_ANIM_RESOLUTION);
    return anim_value_from_step(a, step, LV_ANIM_RES_SHIFT);
}

/* The eases are the cubic-bezier curves of CSS: (0.42, 0, 1, 1), (0, 0, 0.58, 1) and (0.42, 0, 0.58, 1). */
int32_t lv_anim_path_ease_in(const lv_anim_t * a)
{
    int32_t step = lv_cubic_bezier(anim_bezier_time(a), LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0),
                                   LV_BEZIER_VAL_FLOAT(1), LV_BEZIER_VAL_FLOAT(1));
    return anim_value_from_step(a, step, LV_BEZIER_VAL_SHIFT);
}

int32_t lv_anim_path_ease_out(const lv_anim_t * a)
{
    int32_t step = lv_cubic_bezier(anim_bezier_time(a), LV_BEZIER_VAL_FLOAT(0), LV_BEZIER_VAL_FLOAT(0),
                                   LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
    return anim_value_from_step(a, step, LV_BEZIER_VAL_SHIFT);
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t * a)
{
    int32_t step = lv_cubic_bezier(anim_bezier_time(a), LV_BEZIER_VAL_FLOAT(0.42), LV_BEZIER_VAL_FLOAT(0),
                                   LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
    return anim_value_from_step(a, step, LV_BEZIER_VAL_SHIFT);
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a)
{
    const lv_anim_bezier3_para_t * p = &a->parameter.bezier3;
    // A y parameter above LV_BEZIER_VAL_MAX can carry the step past the full range, and the value
    // beyond end_value for a while.
    int32_t step = lv_cubic_bezier(anim_bezier_time(a), p->x1, p->y1, p->x2, p->y2);
    return anim_value_from_step(a, step, LV_BEZIER_VAL_SHIFT);
}
