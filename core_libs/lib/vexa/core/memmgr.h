/**
 * @file memmgr.h
 * The firmware heap's figures and the service pool. The allocation entries
 * themselves are the C library's names (malloc, free, calloc, realloc, strdup),
 * redirected to the firmware heap for firmware objects at link time.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Free heap bytes, block headers included. */
size_t memmgr_get_free_heap(void);

/** Size of the heap region. */
size_t memmgr_get_total_heap(void);

/** Lowest free figure ever reached. */
size_t memmgr_get_minimum_free_heap(void);

/** Allocation from the board's secondary pool, falling back to the heap; never null. */
void* memmgr_alloc_from_pool(size_t size);

/** Free bytes of the secondary pool. */
size_t memmgr_pool_get_free(void);

/** Largest block the secondary pool can give. */
size_t memmgr_pool_get_max_block(void);

#ifdef __cplusplus
}
#endif
