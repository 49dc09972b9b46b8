/**
 * @file mem.h
 * The stack's own heap: MEM_SIZE bytes at most, taken from the firmware heap.
 */
#pragma once

#include "lwip/opt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mem_size_t;

/** `size` bytes, or null when the stack's heap budget is spent. */
void* mem_malloc(mem_size_t size);
void* mem_calloc(mem_size_t count, mem_size_t size);
void mem_free(void* mem);

#ifdef __cplusplus
}
#endif
