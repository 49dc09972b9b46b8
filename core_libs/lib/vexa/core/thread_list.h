/**
 * @file thread_list.h
 * Snapshots of all kernel tasks with their CPU load, for the "top" command.
 * One thread at a time uses a list.
 */
#pragma once

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaThreadList VexaThreadList;

/** `app_id` and `name` point into the thread itself: they are valid while the thread
 *  exists, so read them before the list changes (the next enumeration) and not after the
 *  thread may have been freed. */
typedef struct {
    VexaThreadId thread;
    const char* app_id;
    const char* name;
    uint32_t priority;
    uintptr_t stack_address;
    size_t heap;             /**< bytes traced, 0 without trace */
    uint32_t stack_size;     /**< bytes */
    uint32_t stack_min_free; /**< bytes */
    const char* state;
    float cpu;               /**< percent of the last interval */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} VexaThreadListItem;

VexaThreadList* vexa_thread_list_alloc(void);

/** Frees the items too. */
void vexa_thread_list_free(VexaThreadList* instance);

size_t vexa_thread_list_size(VexaThreadList* instance);

VexaThreadListItem* vexa_thread_list_get_at(VexaThreadList* instance, size_t position);

/** Share of the last interval spent in interrupt handlers. */
float vexa_thread_list_get_isr_time(VexaThreadList* instance);

/** Takes a snapshot; false only when the kernel's status array cannot be had. */
bool vexa_thread_enumerate(VexaThreadList* instance);

#ifdef __cplusplus
}
#endif
