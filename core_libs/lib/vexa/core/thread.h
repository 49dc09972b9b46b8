/**
 * @file thread.h
 * Threads: the only way the firmware creates threads. A thread wraps a
 * statically created kernel task whose control block is the object's first
 * member, so the object's address is the task handle and the thread id.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaThread VexaThread;

/** The kernel task handle; for a thread made here it equals the VexaThread pointer. */
typedef void* VexaThreadId;

typedef enum {
    VexaThreadStateStopped = 0,
    VexaThreadStateStopping = 1,
    VexaThreadStateStarting = 2,
    VexaThreadStateRunning = 3,
} VexaThreadState;

/** Any value 0 to 31 is accepted; these are the named ones. */
typedef enum {
    VexaThreadPriorityIdle = 0,
    VexaThreadPriorityInit = 4,
    VexaThreadPriorityLowest = 14,
    VexaThreadPriorityLow = 15,
    VexaThreadPriorityNormal = 16,
    VexaThreadPriorityHigh = 17,
    VexaThreadPriorityHighest = 18,
    VexaThreadPriorityIsr = 31,
} VexaThreadPriority;

typedef enum {
    VexaSignalExit = 0,          /**< leave the thread's loop */
    VexaSignalCustom = 100,      /**< first application signal */
    VexaSignalAboutToExit = 101,
} VexaSignal;

typedef int32_t (*VexaThreadCallback)(void* context);

typedef void (*VexaThreadStateCallback)(VexaThread* thread, VexaThreadState state, void* context);

/** Runs on the signalling thread; returns whether the signal was taken. */
typedef bool (*VexaThreadSignalCallback)(uint32_t signal, void* arg, void* context);

typedef void (*VexaThreadStdoutWriteCallback)(const char* data, size_t size, void* context);

/** Returns the bytes read. */
typedef size_t (*VexaThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

/** Largest stack a thread may ask for. */
#define VEXA_THREAD_STACK_SIZE_MAX 0x3FFFCU

/* Creation and set-up: the setters need a Stopped thread. */

VexaThread* vexa_thread_alloc(void);

VexaThread* vexa_thread_alloc_ex(const char* name, uint32_t stack_size, VexaThreadCallback callback, void* context);

/** Object and stack from the board's pool; services never end, are never joined or freed. */
VexaThread* vexa_thread_alloc_service(const char* name, uint32_t stack_size, VexaThreadCallback callback,
                                      void* context);

/** Only a Stopped thread that is not a service. */
void vexa_thread_free(VexaThread* thread);

void vexa_thread_set_name(VexaThread* thread, const char* name);

void vexa_thread_set_appid(VexaThread* thread, const char* appid);

/** Not 0, a multiple of 4, at most VEXA_THREAD_STACK_SIZE_MAX; not for a service. */
void vexa_thread_set_stack_size(VexaThread* thread, size_t stack_size);

void vexa_thread_set_callback(VexaThread* thread, VexaThreadCallback callback);

void vexa_thread_set_context(VexaThread* thread, void* context);

void vexa_thread_set_priority(VexaThread* thread, VexaThreadPriority priority);

void vexa_thread_set_state_callback(VexaThread* thread, VexaThreadStateCallback callback);

void vexa_thread_set_state_context(VexaThread* thread, void* context);

/** While Stopped, or from the thread itself. */
void vexa_thread_set_signal_callback(VexaThread* thread, VexaThreadSignalCallback callback, void* context);

void vexa_thread_enable_heap_trace(VexaThread* thread);

void vexa_thread_disable_heap_trace(VexaThread* thread);

/* Running */

void vexa_thread_start(VexaThread* thread);

/** Waits until the thread is Stopped; always true. Not for a service or oneself. */
bool vexa_thread_join(VexaThread* thread);

VexaThreadState vexa_thread_get_state(VexaThread* thread);

/** Only once Stopped. */
int32_t vexa_thread_get_return_code(VexaThread* thread);

VexaThreadId vexa_thread_get_id(VexaThread* thread);

VexaThreadId vexa_thread_get_current_id(void);

/** Null for a kernel task without a thread object. */
VexaThread* vexa_thread_get_current(void);

VexaThreadSignalCallback vexa_thread_get_signal_callback(VexaThread* thread);

/** Calls the thread's signal callback on the caller; false when it has none. */
bool vexa_thread_signal(VexaThread* thread, uint32_t signal, void* arg);

void vexa_thread_set_current_priority(VexaThreadPriority priority);

void vexa_thread_yield(void);

void vexa_thread_suspend(VexaThreadId thread_id);

/* Thread flags: 31 bits in notification slot 1; results with the top bit set are errors. */

uint32_t vexa_thread_flags_set(VexaThreadId thread_id, uint32_t flags);

/**
 * Waits for any (or with VexaFlagWaitAll all) of `flags` of the calling thread; returns the
 * bits seen, or a VexaFlagError value. Unless VexaFlagNoClear is given, the awaited bits are
 * cleared as they arrive: a wait for all that fails has consumed the bits it collected,
 * which are then lost to later waits.
 */
uint32_t vexa_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/* Queries by id: any thread; from an interrupt they answer without looking. */

const char* vexa_thread_get_name(VexaThreadId thread_id);

const char* vexa_thread_get_appid(VexaThreadId thread_id);

/** Smallest free stack ever, in bytes. */
uint32_t vexa_thread_get_stack_space(VexaThreadId thread_id);

/* Thread-local storage of the calling thread: only index 0 is free for users. */

void* vexa_thread_local_storage_pointer_get(uint32_t index);

void vexa_thread_local_storage_pointer_set(uint32_t index, void* value);

/* Standard output and input of the calling thread (a core thread). */

/** Flushes to the old destination first; null restores the log's raw output. */
void vexa_thread_set_stdout_callback(VexaThreadStdoutWriteCallback callback, void* context);

void vexa_thread_set_stdin_callback(VexaThreadStdinReadCallback callback, void* context);

size_t vexa_thread_stdout_write(const char* data, size_t size);

void vexa_thread_stdout_flush(void);

size_t vexa_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

/* Bookkeeping */

/** Creates the reaper queue; once, before the first thread starts. */
void vexa_thread_init(void);

/** The reaper: deletes the tasks of finished threads, for ever. */
__attribute__((noreturn)) void vexa_background(void);

/** Return address of every task: a task function must never return. */
__attribute__((noreturn)) void vexa_thread_catch(void);

#ifdef __cplusplus
}
#endif
