/*
 * Reads time from the system's callback or, without one, from a counter advanced by lv_tick_inc,
 * which is atomic so that another thread may advance it.
 */
#include "lv_tick.h"

#include <atomic>

static lv_tick_get_cb_t s_tick_cb;
static lv_delay_cb_t s_delay_cb;
static std::atomic<uint32_t> s_sys_time;

void lv_tick_set_cb(lv_tick_get_cb_t cb)
{
    s_tick_cb = cb;
}

void lv_delay_set_cb(lv_delay_cb_t cb)
{
    s_delay_cb = cb;
}

void lv_tick_inc(uint32_t tick_period)
{
    s_sys_time.fetch_add(tick_period);
}

uint32_t lv_tick_get(void)
{
    if(s_tick_cb) return s_tick_cb();
    return s_sys_time.load();
}

uint32_t lv_tick_elaps(uint32_t prev_tick)
{
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32.
    return lv_tick_get() - prev_tick;
}

uint32_t lv_tick_diff(uint32_t tick, uint32_t prev_tick)
{
    return tick - prev_tick;
}

void lv_delay_ms(uint32_t ms)
{
    if(s_delay_cb) {
        s_delay_cb(ms);
        return;
    }
    // Busy-waits, so the clock must advance while this loop runs.
    uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}
