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

/** Stack size in bytes as the thread asked for it. */
size_t __vexa_thread_get_stack_size(const VexaThread* thread);

/** Bytes its heap trace holds, 0 without trace. */
size_t __vexa_thread_get_heap_trace(const VexaThread* thread);

#ifdef __cplusplus
}
#endif
