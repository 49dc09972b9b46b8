/**
 * @file thread_i.h
 * The thread object, for the core's own modules.
 */
#pragma once

#include "string.h"
#include "thread.h"

#include <FreeRTOS.h>
#include <task.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VexaThreadStdoutWriteCallback write_callback;
    VexaString* buffer;
    void* context;
} VexaThreadStdout;

typedef struct {
    VexaThreadStdinReadCallback read_callback;
    VexaString* unread;
    void* context;
} VexaThreadStdin;

struct VexaThread {
    StaticTask_t container; /* first: the object's address is the task handle */
    StackType_t* stack_buffer;
    uint8_t state; /* VexaThreadState, read and written atomically */
    int32_t ret;
    VexaThreadCallback callback;
    void* context;
    VexaThreadStateCallback state_callback;
    void* state_context;
    VexaThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    VexaThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    VexaThreadStdout output;
    VexaThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

/** On the thread itself: installs `callback` and `context` as its signal handler only if the
 *  handler in place is `expected_callback` (with `expected_context`, unless it is null), in one step with
 *  signal delivery (a signal being delivered to the old handler finishes first).
 *  Returns whether the handler was replaced. */
bool __vexa_thread_replace_signal_callback(VexaThread* thread, VexaThreadSignalCallback expected_callback,
                                           void* expected_context, VexaThreadSignalCallback callback, void* context);

/** Stack size in bytes as the thread asked for it. */
size_t __vexa_thread_get_stack_size(const VexaThread* thread);

/** Bytes its heap trace holds, 0 without trace. */
size_t __vexa_thread_get_heap_trace(const VexaThread* thread);

#ifdef __cplusplus
}
#endif
