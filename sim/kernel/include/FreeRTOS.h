/*
 * The simulated real-time kernel: the subset of the kernel interface that the
 * core runtime uses, with the names, types and semantics of kernel V11.1.0,
 * running each task on a host thread (see sim/kernel/README.md).
 *
 * Include this first, then task.h, queue.h, semphr.h, event_groups.h,
 * stream_buffer.h or timers.h, exactly as with the device's kernel.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"

#include "portable.h"
#include "projdefs.h"

#define tskKERNEL_VERSION_NUMBER "V11.1.0"
#define tskKERNEL_VERSION_MAJOR 11
#define tskKERNEL_VERSION_MINOR 1
#define tskKERNEL_VERSION_BUILD 0

#define TICK_TYPE_WIDTH_16_BITS 0
#define TICK_TYPE_WIDTH_32_BITS 1
#define TICK_TYPE_WIDTH_64_BITS 2

#ifndef configASSERT
#define configASSERT(x) ((void)0)
#endif
#ifndef configMAX_TASK_NAME_LEN
#define configMAX_TASK_NAME_LEN 16
#endif
#ifndef configIDLE_TASK_NAME
#define configIDLE_TASK_NAME "IDLE"
#endif
#ifndef configTIMER_SERVICE_TASK_NAME
#define configTIMER_SERVICE_TASK_NAME "Tmr Svc"
#endif
#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 1
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 0
#endif
#ifndef configSTACK_DEPTH_TYPE
#define configSTACK_DEPTH_TYPE StackType_t
#endif
#ifndef configRUN_TIME_COUNTER_TYPE
#define configRUN_TIME_COUNTER_TYPE uint32_t
#endif
#ifndef configTIMER_QUEUE_LENGTH
#define configTIMER_QUEUE_LENGTH 10
#endif

#if !defined(configTICK_TYPE_WIDTH_IN_BITS) || configTICK_TYPE_WIDTH_IN_BITS != TICK_TYPE_WIDTH_32_BITS
#error "the simulated kernel has 32-bit ticks: set configTICK_TYPE_WIDTH_IN_BITS to TICK_TYPE_WIDTH_32_BITS"
#endif
#if !defined(configSUPPORT_STATIC_ALLOCATION) || configSUPPORT_STATIC_ALLOCATION != 1
#error "the simulated kernel creates objects statically only"
#endif
#if configMAX_PRIORITIES > 32
#error "priorities are 0 to 31"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Storage the caller provides for each object. The kernel keeps its record of
 * the object in it (tasks: a reference to the host thread's record), so the
 * sizes are the simulator's, not the device's.
 */
typedef struct xSTATIC_TCB {
    void* pxDummy1;
    void* pxDummy2[15];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy1[12];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy1[4];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy1[10];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy1[10];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif
