// A minimal OS layer for the library's tests: threads, a plain mutex and a one-waiter signal over
// the C++ standard library, plus a manual millisecond clock.
#include "lv_test_env.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {
// A signal that remembers itself: pending is read and written under m, so one sent before the wait
// is not lost. Several signals before a wait collapse into one.
struct TestSync {
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
};

// Guards the recorded thread id and its started flag, which are written on thread creation and
// read by tests.
std::mutex g_names_lock;
std::thread::id g_swdraw_id;
bool g_swdraw_started;
uint32_t g_tick;

uint32_t test_tick_get()
{
    return g_tick;
}
}

extern "C" lv_result_t lv_thread_init(lv_thread_t * thread, const char * const name, lv_thread_prio_t prio,
                                      void (*callback)(void *), size_t stack_size, void * user_data)
{
    (void)prio;
    (void)stack_size;
    thread->callback = callback;
    thread->user_data = user_data;
    // The lambda holds its own copies of callback and user_data, so the new thread does not depend
    // on the caller's lv_thread_t.
    std::thread * t = new std::thread([callback, user_data] { callback(user_data); });
    {
        std::lock_guard<std::mutex> g(g_names_lock);
        if(std::string(name) == "swdraw") {
            // The id must be read before detach, after which the std::thread object no longer
            // names a thread.
            g_swdraw_id = t->get_id();
            g_swdraw_started = true;
        }
    }
    t->detach();
    // Deleting is allowed only after detach; destroying a joinable std::thread ends the program.
    delete t;
    thread->thread = nullptr;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_delete(lv_thread_t * thread)
{
    (void)thread;
    // A detached thread cannot be joined or stopped from here, so the call reports failure.
    return LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_init(lv_mutex_t * mutex)
{
    // A std::mutex is not recursive: a thread must not lock it again while holding it.
    mutex->mutex = new std::mutex();
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_mutex_lock(lv_mutex_t * mutex)
{
    static_cast<std::mutex *>(mutex->mutex)->lock();
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_mutex_lock_isr(lv_mutex_t * mutex)
{
    return lv_mutex_lock(mutex);
}

extern "C" lv_result_t lv_mutex_unlock(lv_mutex_t * mutex)
{
    static_cast<std::mutex *>(mutex->mutex)->unlock();
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_mutex_delete(lv_mutex_t * mutex)
{
    delete static_cast<std::mutex *>(mutex->mutex);
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_init(lv_thread_sync_t * sync)
{
    sync->waiter = new TestSync();
    sync->pending = false;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_wait(lv_thread_sync_t * sync)
{
    TestSync * s = static_cast<TestSync *>(sync->waiter);
    std::unique_lock<std::mutex> l(s->m);
    // The predicate lets an earlier signal through at once and sends spurious wake-ups back to
    // waiting.
    s->cv.wait(l, [s] { return s->pending; });
    // Cleared under the same lock, so the next wait needs a new signal.
    s->pending = false;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_signal(lv_thread_sync_t * sync)
{
    TestSync * s = static_cast<TestSync *>(sync->waiter);
    {
        std::lock_guard<std::mutex> l(s->m);
        s->pending = true;
    }
    s->cv.notify_one();
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_delete(lv_thread_sync_t * sync)
{
    delete static_cast<TestSync *>(sync->waiter);
    sync->waiter = nullptr;
    return LV_RESULT_OK;
}

namespace lvtest {

std::thread::id swdraw_thread_id()
{
    std::lock_guard<std::mutex> g(g_names_lock);
    // Before the thread has started, the result is the default id, which matches no running
    // thread.
    return g_swdraw_started ? g_swdraw_id : std::thread::id();
}

void tick_set(uint32_t ms)
{
    g_tick = ms;
}

uint32_t tick_now()
{
    return g_tick;
}

void run_for(uint32_t ms, uint32_t step)
{
    // The last step is not shortened: 10 ms in steps of 4 runs the handler three times and
    // advances the clock by 12.
    for(uint32_t done = 0; done < ms; done += step) {
        g_tick += step;
        lv_timer_handler();
    }
}

void lib_init()
{
    lv_init();
    lv_tick_set_cb(test_tick_get);
}

}  // namespace lvtest
