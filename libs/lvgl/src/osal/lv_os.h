/**
 * @file lv_os.h
 * The library's OS interface. The system implements these functions (threads, a mutex, a
 * one-waiter signal); the library uses them for its renderer thread and its global lock.
 *
 * The records are this build's custom OS types: the system keeps its own objects behind them.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

typedef struct {
    void * thread;                /**< the system's thread */
    void (*callback)(void *);
    void * user_data;
} lv_thread_t;

typedef struct {
    void * mutex;                 /**< the system's mutex, not recursive */
} lv_mutex_t;

typedef struct {
    void * waiter;                /**< the waiting thread, or NULL */
    bool pending;                 /**< a signal arrived with nobody waiting */
} lv_thread_sync_t;

/* Implemented by the system. */
lv_result_t lv_thread_init(lv_thread_t * thread, const char * const name, lv_thread_prio_t prio,
                           void (*callback)(void *), size_t stack_size, void * user_data);
lv_result_t lv_thread_delete(lv_thread_t * thread);
lv_result_t lv_mutex_init(lv_mutex_t * mutex);
lv_result_t lv_mutex_lock(lv_mutex_t * mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t * mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t * mutex);
lv_result_t lv_mutex_delete(lv_mutex_t * mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t * sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t * sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t * sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t * sync);

/* The library's global lock (guards every library call from other threads). */
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
