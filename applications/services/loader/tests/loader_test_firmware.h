// Applications and on-start hooks of the loader's tests, with the generated tables' symbols
// defined over them. Firmware code: the loader starts them on threads of their own.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** What the applications and hooks saw. Written on their threads; the counters and the
 *  thread id atomically. */
typedef struct {
    char loop_app_arg[64];        /**< "(none)" for no argument */
    uint32_t loop_app_starts;     /**< counted after loop_app_arg was written */
    char twin_ran[16];            /**< "debug" or "main" */
    void* deaf_app_thread;        /**< the running deaf application's thread id */
    void* loop_app_thread;        /**< the running loop application's thread id */
    void* slow_app_thread;        /**< the slow starter's thread id, set while it sets up */
    uint32_t slow_app_starts;     /**< counted from inside its running loop */
    uint32_t hooks_started;
    uint32_t hooks_finished;
    uint32_t hook_order_count;
    char hook_order[8];           /**< hook numbers in the order they returned */
} LoaderTestTrace;

extern LoaderTestTrace loader_test_trace;

/** Delays of the two hooks, in ticks; set before the loader starts. */
extern uint32_t loader_test_hook_delay[2];

/** Set: the loop application waits for loader_test_release_loop_app after its loop ends. */
extern bool loader_test_loop_app_linger;
void loader_test_release_loop_app(void);

/** Ends the deaf application, which refuses the exit signal. */
void loader_test_release_deaf_app(void);

/** Lets the slow starter, which waits before it runs its loop, go on into its loop. */
void loader_test_release_slow_app(void);

#ifdef __cplusplus
}
#endif
