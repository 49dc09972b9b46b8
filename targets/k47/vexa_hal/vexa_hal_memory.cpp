/*
 * Describes the RAM left for the heap as one constant region and answers for a secondary pool with
 * fixed empty results.
 */
#include "vexa_hal_memory.h"

#include <core/check.h>
#include <k47_memory.h>

// The RAM from the end of static data up to the 4 KiB main stack at the top.
#define VEXA_HAL_MEMORY_HEAP_START 0x20018858U
#define VEXA_HAL_MEMORY_HEAP_SIZE 2451368U

// 0x20018858 plus 2451368 (0x2567A8) ends at 0x2026F000, and the 4096 bytes of stack then reach
// 0x20270000.
static_assert(VEXA_HAL_MEMORY_HEAP_START + VEXA_HAL_MEMORY_HEAP_SIZE + 4096U <= K47_SRAM_BASE + K47_SRAM_SIZE,
              "the heap and the main stack fit in SRAM");

extern "C" const VexaHalMemoryRegion* vexa_hal_memory_get_region(uint32_t index) {
    vexa_check(index == 0U);
    // Static, so the pointer handed out stays valid after the call.
    static const VexaHalMemoryRegion heap = {
        .start = k47_memory_at(VEXA_HAL_MEMORY_HEAP_START),
        .size_bytes = VEXA_HAL_MEMORY_HEAP_SIZE,
    };
    return &heap;
}

extern "C" void* vexa_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

extern "C" size_t vexa_hal_memory_get_free(void) {
    return 0;
}

extern "C" size_t vexa_hal_memory_max_pool_block(void) {
    return 0;
}

extern "C" VexaHalMemoryHeapTrackMode vexa_hal_memory_get_heap_track_mode(void) {
    return VexaHalMemoryHeapTrackModeNone;
}
