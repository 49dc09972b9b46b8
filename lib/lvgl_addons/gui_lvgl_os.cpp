// The graphics library's OS interface over the core runtime: its renderer thread, its global
// lock and the one-waiter signal between the GUI thread and the renderer.
#include "gui_lvgl_port.h"

#include "lvgl_private.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/mutex.h"
#include "core/thread.h"

namespace {

constexpr uint32_t kThreadSyncFlag = 0x1;

constexpr VexaThreadPriority kPriorities[] = {
    VexaThreadPriorityLowest, // LV_THREAD_PRIO_LOWEST
    VexaThreadPriorityLow,
    VexaThreadPriorityNormal,
    VexaThreadPriorityHigh,
    VexaThreadPriorityHighest,
};

int32_t lv_thread_body(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    vexa_check(thread);
    vexa_check(callback);
    vexa_check(static_cast<size_t>(prio) < sizeof(kPriorities) / sizeof(kPriorities[0]));
    thread->callback = callback;
    thread->user_data = user_data;
    VexaThread* core_thread =
        vexa_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_thread_body, thread);
    vexa_thread_set_priority(core_thread, kPriorities[prio]);
    thread->thread = core_thread;
    vexa_thread_start(core_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    vexa_crash("VexaOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vexa_check(mutex);
    mutex->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    vexa_check(mutex);
    return vexa_mutex_acquire(static_cast<VexaMutex*>(mutex->mutex), VexaWaitForever) == VexaStatusOk
               ? LV_RESULT_OK
               : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    vexa_check(mutex);
    return vexa_mutex_release(static_cast<VexaMutex*>(mutex->mutex)) == VexaStatusOk ? LV_RESULT_OK
                                                                                      : LV_RESULT_INVALID;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vexa_check(sync);
    sync->waiter = nullptr;
    sync->pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    vexa_check(sync);
    bool pending;
    {
        VEXA_CRITICAL_ENTER();
        pending = sync->pending;
        sync->pending = false;
        if(!pending) sync->waiter = vexa_thread_get_current_id();
        VEXA_CRITICAL_EXIT();
    }
    if(pending) return LV_RESULT_OK;
    const uint32_t flags = vexa_thread_flags_wait(kThreadSyncFlag, VexaFlagWaitAny, VexaWaitForever);
    return (flags & VexaFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    vexa_check(sync);
    VexaThreadId waiter;
    {
        VEXA_CRITICAL_ENTER();
        waiter = sync->waiter;
        sync->waiter = nullptr;
        if(!waiter) sync->pending = true;
        VEXA_CRITICAL_EXIT();
    }
    if(waiter) vexa_thread_flags_set(waiter, kThreadSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    vexa_check(sync);
    return LV_RESULT_OK;
}

} // extern "C"

bool gui_lvgl_lock_timeout(uint32_t timeout_ms) {
    lv_mutex_t* lock = &LV_GLOBAL_DEFAULT()->lv_general_mutex;
    vexa_check(lock->mutex, "the graphics library is not initialised");
    return vexa_mutex_acquire(static_cast<VexaMutex*>(lock->mutex), timeout_ms) == VexaStatusOk;
}
