/**
 * @file vexa_hal_memory.h
 * The board's memory regions and its (absent) secondary pool.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} VexaHalMemoryRegion;

typedef enum {
    VexaHalMemoryHeapTrackModeNone = 0,
    VexaHalMemoryHeapTrackModeMain = 1,
    VexaHalMemoryHeapTrackModeTree = 2,
    VexaHalMemoryHeapTrackModeAll = 3,
} VexaHalMemoryHeapTrackMode;

/** Region 0 is the heap; there is no other. */
const VexaHalMemoryRegion* vexa_hal_memory_get_region(uint32_t index);

/** The secondary pool: this board has none, so these give null and 0. */
void* vexa_hal_memory_alloc(size_t size);
size_t vexa_hal_memory_get_free(void);
size_t vexa_hal_memory_max_pool_block(void);

VexaHalMemoryHeapTrackMode vexa_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
