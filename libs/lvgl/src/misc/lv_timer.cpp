/*
 * Keeps timers in a singly linked list and runs the due ones from lv_timer_handler. Creating or
 * deleting a timer raises a flag in s_state, which the handler checks after running a timer
 * because a callback may change the list during the walk; it then restarts from the head until one
 * walk ends undisturbed. Due times are measured with the library's tick, last_run being the start
 * of the current period. lv_timer_core_init must come before the first handler call, since until
 * then run is false and the handler does nothing.
 */
#include "lv_timer.h"

#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"
#include "lv_assert.h"

namespace {
struct TimerState {
    lv_timer_t * head;
    bool already_running;
    bool run;
    bool timer_deleted;
    bool timer_created;
};
TimerState s_state;
}

void lv_timer_core_init(void)
{
    // Forgets the list without freeing it, so existing timers must go through lv_timer_core_deinit
    // first.
    s_state = TimerState{};
    s_state.run = true;
}

void lv_timer_core_deinit(void)
{
    while(s_state.head) lv_timer_delete(s_state.head);
}

static uint32_t timer_time_remaining(lv_timer_t * timer)
{
    uint32_t elp = lv_tick_elaps(timer->last_run);
    // Compared before subtracting because the values are unsigned: period 500 with 200 elapsed
    // leaves 300, with 620 elapsed it gives 0.
    if(elp >= timer->period) return 0;
    return timer->period - elp;
}

static bool timer_exec(lv_timer_t * timer)
{
    if(timer->paused) return false;
    bool exec = false;
    if(timer_time_remaining(timer) == 0) {
        /* Count down first: a callback that deletes other timers still leaves this count right. */
        int32_t original_repeat_count = timer->repeat_count;
        // With a count of 1 this drops to 0, yet the callback still runs because the test below
        // uses the original count. A negative count is left alone and never runs out.
        if(timer->repeat_count > 0) timer->repeat_count--;
        timer->last_run = lv_tick_get();
        if(timer->timer_cb && original_repeat_count != 0) timer->timer_cb(timer);
        if(!s_state.timer_deleted) exec = true;
    }
    // After a deletion the timer itself may be freed, so it must not be read. If another timer was
    // deleted, a count of 0 is dealt with in the restarted walk, where it also blocks the
    // callback.
    if(!s_state.timer_deleted && timer->repeat_count == 0) {
        if(timer->auto_delete) lv_timer_delete(timer);
        else lv_timer_pause(timer);
    }
    return exec;
}

uint32_t lv_timer_handler(void)
{
    // A call from inside a callback ends here, before it would take the lock a second time.
    if(s_state.already_running || !s_state.run) return 1;
    s_state.already_running = true;
    lv_lock();
    lv_timer_t * active;
    do {
        s_state.timer_deleted = false;
        s_state.timer_created = false;
        active = s_state.head;
        while(active) {
            lv_timer_t * next = active->next;
            /* Creating or deleting a timer may have changed the list: start over from the head. */
            if(timer_exec(active) && (s_state.timer_created || s_state.timer_deleted)) break;
            if(s_state.timer_deleted) break;
            active = next;
        }
    } while(active);
    // Stays LV_NO_TIMER_READY when the list is empty or all timers are paused.
    uint32_t time_until_next = LV_NO_TIMER_READY;
    for(lv_timer_t * t = s_state.head; t; t = t->next) {
        if(!t->paused) {
            uint32_t delay = timer_time_remaining(t);
            if(delay < time_until_next) time_until_next = delay;
        }
    }
    s_state.already_running = false;
    lv_unlock();
    return time_until_next;
}

lv_timer_t * lv_timer_create_basic(void)
{
    return lv_timer_create(NULL, 500, NULL);
}

lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data)
{
    lv_timer_t * t = (lv_timer_t *)lv_malloc_zeroed(sizeof(lv_timer_t));
    t->period = period;
    t->timer_cb = timer_xcb;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    t->next = s_state.head;
    s_state.head = t;
    s_state.timer_created = true;
    return t;
}

void lv_timer_delete(lv_timer_t * timer)
{
    LV_ASSERT_NULL(timer);
    // Walking the links rather than the timers lets the head be removed like any other entry.
    lv_timer_t ** link = &s_state.head;
    while(*link && *link != timer) link = &(*link)->next;
    LV_ASSERT_MSG(*link == timer, "lv_timer_delete: unknown timer");
    *link = timer->next;
    s_state.timer_deleted = true;
    lv_free(timer);
}

void lv_timer_pause(lv_timer_t * timer)
{
    timer->paused = 1;
}

void lv_timer_resume(lv_timer_t * timer)
{
    // last_run was not moved by the pause, so a timer paused for longer than its period is due at
    // once.
    timer->paused = 0;
}

void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb)
{
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t * timer, uint32_t period)
{
    timer->period = period;
}

void lv_timer_ready(lv_timer_t * timer)
{
    // At tick 1000 with period 500 this stores 499, so 501 ms seem to have elapsed.
    timer->last_run = lv_tick_get() - timer->period - 1;
}

void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count)
{
    // A count of 0 makes the handler delete or pause an unpaused timer on its next visit, due or
    // not.
    timer->repeat_count = repeat_count;
}

void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete)
{
    timer->auto_delete = auto_delete ? 1 : 0;
}

void lv_timer_set_user_data(lv_timer_t * timer, void * user_data)
{
    timer->user_data = user_data;
}

void lv_timer_reset(lv_timer_t * timer)
{
    timer->last_run = lv_tick_get();
}

void * lv_timer_get_user_data(lv_timer_t * timer)
{
    return timer->user_data;
}

bool lv_timer_get_paused(lv_timer_t * timer)
{
    return timer->paused != 0;
}

lv_timer_t * lv_timer_get_next(lv_timer_t * timer)
{
    return timer ? timer->next : s_state.head;
}

void lv_timer_enable(bool en)
{
    s_state.run = en;
}
