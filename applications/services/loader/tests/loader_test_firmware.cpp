/*
 * Gives the loader a fixed set of applications and start hooks that a test can steer and watch.
 * The entry functions put their progress into loader_test_trace; those that block also publish
 * their thread id there. The release functions read such an id back and set flag 1 on that thread,
 * the flag the blocked application waits for, so a release needs the id to be published first. The
 * delays and the linger switch are inputs that this code reads but does not change. The tables
 * bind the functions to names and ids.
 */
#include "loader_test_firmware.h"

#include "applications.h"

#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/thread.h"

#include <stdio.h>
#include <string.h>

// Nothing here resets the trace: counters add up over repeated runs, and a thread id stays after
// its thread has ended.
LoaderTestTrace loader_test_trace;
bool loader_test_loop_app_linger;
uint32_t loader_test_hook_delay[2];

namespace {

// Runs its loop until the exit signal stops it.
int32_t loop_app(void* context) {
    const char* arg = static_cast<const char*>(context);
    // Copies at most 63 characters and the terminator; a longer argument is cut.
    snprintf(loader_test_trace.loop_app_arg, sizeof(loader_test_trace.loop_app_arg), "%s",
             arg ? arg : "(none)");
    __atomic_store_n(&loader_test_trace.loop_app_thread, vexa_thread_get_current_id(), __ATOMIC_SEQ_CST);
    VexaEventLoop* loop = vexa_event_loop_alloc();
    // Counted from inside the running loop: only from then on does it take the exit signal.
    vexa_event_loop_pend_callback(
        loop, [](void*) { __atomic_fetch_add(&loader_test_trace.loop_app_starts, 1, __ATOMIC_SEQ_CST); }, nullptr);
    vexa_event_loop_run(loop);
    vexa_event_loop_free(loop);
    // Read only after the loop has ended, so the switch can still be set while the application
    // runs.
    if(__atomic_load_n(&loader_test_loop_app_linger, __ATOMIC_SEQ_CST)) {
        vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
    }
    return 7;
}

// Has no loop and a signal callback that refuses the exit: only a thread flag ends it.
int32_t deaf_app(void* context) {
    (void)context;
    vexa_thread_set_signal_callback(
        vexa_thread_get_current(), [](uint32_t, void*, void*) { return false; }, nullptr);
    // Published after the refusing callback is in place: whoever sees the id can count on the exit
    // signal being refused.
    __atomic_store_n(&loader_test_trace.deaf_app_thread, vexa_thread_get_current_id(), __ATOMIC_SEQ_CST);
    vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
    return -3;
}

// Sets up (waits for a thread flag) before its loop runs: no signal callback until then.
int32_t slow_app(void* context) {
    (void)context;
    VexaEventLoop* loop = vexa_event_loop_alloc();
    __atomic_store_n(&loader_test_trace.slow_app_thread, vexa_thread_get_current_id(), __ATOMIC_SEQ_CST);
    vexa_thread_flags_wait(1, VexaFlagWaitAny, VexaWaitForever);
    // While slow_app_thread is set and slow_app_starts has not gone up, the application is still
    // setting up.
    vexa_event_loop_pend_callback(
        loop, [](void*) { __atomic_fetch_add(&loader_test_trace.slow_app_starts, 1, __ATOMIC_SEQ_CST); }, nullptr);
    vexa_event_loop_run(loop);
    vexa_event_loop_free(loop);
    return 5;
}

// Shares the display name "Twin" with twin_main_app but has another id, so twin_ran shows which
// table's entry was started.
int32_t twin_debug_app(void* context) {
    (void)context;
    strcpy(loader_test_trace.twin_ran, "debug");
    return 0;
}

int32_t twin_main_app(void* context) {
    (void)context;
    strcpy(loader_test_trace.twin_ran, "main");
    return 0;
}

// With delays 20 and 5, hooks run side by side leave "10" in hook_order; run one after the other
// in table order, they leave "01".
void run_hook(uint32_t index) {
    __atomic_fetch_add(&loader_test_trace.hooks_started, 1, __ATOMIC_SEQ_CST);
    vexa_delay_tick(loader_test_hook_delay[index]);
    // The old value is this hook's own slot, even if both finish together. hook_order has eight
    // slots.
    const uint32_t done = __atomic_fetch_add(&loader_test_trace.hook_order_count, 1, __ATOMIC_SEQ_CST);
    loader_test_trace.hook_order[done] = static_cast<char>('0' + index);
    // Raised last: a reader that sees the new count finds the hook's digit already written.
    __atomic_fetch_add(&loader_test_trace.hooks_finished, 1, __ATOMIC_SEQ_CST);
}

void hook_0() {
    run_hook(0);
}

void hook_1() {
    run_hook(1);
}

}  // namespace

extern "C" void loader_test_release_loop_app(void) {
    vexa_thread_flags_set(__atomic_load_n(&loader_test_trace.loop_app_thread, __ATOMIC_SEQ_CST), 1);
}

extern "C" void loader_test_release_slow_app(void) {
    vexa_thread_flags_set(__atomic_load_n(&loader_test_trace.slow_app_thread, __ATOMIC_SEQ_CST), 1);
}

extern "C" void loader_test_release_deaf_app(void) {
    vexa_thread_flags_set(__atomic_load_n(&loader_test_trace.deaf_app_thread, __ATOMIC_SEQ_CST), 1);
}

// C++ allows no array of length zero, so an empty row fills the table and the count of 0 keeps it
// from being used.
const OrvantaInternalApplication ORVANTA_SETTINGS_APPS[] = {{nullptr, nullptr, nullptr, 0, OrvantaInternalApplicationFlagDefault}};
const size_t ORVANTA_SETTINGS_APPS_COUNT = 0;

const OrvantaInternalApplication ORVANTA_SYSTEM_APPS[] = {
    {loop_app, "Loop App", "loop_app", 2048, OrvantaInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 2048, OrvantaInternalApplicationFlagDefault},
    {slow_app, "Slow", "slow", 2048, OrvantaInternalApplicationFlagDefault},
};
const size_t ORVANTA_SYSTEM_APPS_COUNT = 3;

const OrvantaInternalApplication ORVANTA_DEBUG_APPS[] = {
    {twin_debug_app, "Twin", "twin_debug", 2048, OrvantaInternalApplicationFlagDefault},
};
const size_t ORVANTA_DEBUG_APPS_COUNT = 1;

// Sleepless runs the same function as Loop App under another flag; both write the same trace
// fields.
const OrvantaInternalApplication ORVANTA_APPS[] = {
    {twin_main_app, "Twin", "twin_main", 2048, OrvantaInternalApplicationFlagDefault},
    {loop_app, "Sleepless", "sleepless", 2048, OrvantaInternalApplicationFlagInsomniaSafe},
};
const size_t ORVANTA_APPS_COUNT = 2;

const OrvantaInternalApplication ORVANTA_SERVICES[] = {{nullptr, nullptr, nullptr, 0, OrvantaInternalApplicationFlagDefault}};
const size_t ORVANTA_SERVICES_COUNT = 0;

const OrvantaInternalOnStartHook ORVANTA_ON_SYSTEM_START[] = {hook_0, hook_1};
const size_t ORVANTA_ON_SYSTEM_START_COUNT = 2;

const char ORVANTA_AUTORUN_APP_NAME[] = "";
