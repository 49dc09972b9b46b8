/**
 * @file memmgr_heap.h
 * Heap walks and the per-thread allocation trace.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Returned by memmgr_heap_get_thread_memory for a thread without trace. */
#define MEMMGR_HEAP_UNKNOWN 0xFFFFFFFFU

/** Starts an empty trace of the thread's allocations; the thread must not be traced. */
void memmgr_heap_enable_thread_trace(void* thread_id);

/** Drops the thread's trace; the thread must be traced. */
void memmgr_heap_disable_thread_trace(void* thread_id);

/** Bytes (headers included) of the thread's traced blocks that are still allocated,
 *  or MEMMGR_HEAP_UNKNOWN when the thread is not traced. */
size_t memmgr_heap_get_thread_memory(void* thread_id);

/** Size, header included, of the largest free block. */
size_t memmgr_heap_get_max_free_block(void);

/** Prints "A <address> S <size>" per free block to the calling thread's stdout. */
void memmgr_heap_printf_free_blocks(void);

#ifdef __cplusplus
}
#endif
