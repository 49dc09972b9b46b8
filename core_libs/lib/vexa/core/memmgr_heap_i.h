/**
 * @file memmgr_heap_i.h
 * The heap's own entries, behind the C library names of memmgr.cpp.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** `size` zero bytes, 8-aligned; stops the system instead of returning null. */
void* __memmgr_heap_malloc(size_t size);

/** Null is ignored; the block must be allocated. */
void __memmgr_heap_free(void* payload);

/** Never grows in place; size 0 frees and returns null. */
void* __memmgr_heap_realloc(void* payload, size_t size);

/** Payload bytes the block holds (its size minus the header). */
size_t __memmgr_heap_capacity(void* payload);

#ifdef __cplusplus
}
#endif
