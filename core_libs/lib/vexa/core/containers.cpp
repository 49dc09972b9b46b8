#include "containers.h"

#include <cstdlib>

// Firmware code: malloc and free here are the firmware heap's.
extern "C" void* vexa_container_block_alloc(size_t size) {
    return malloc(size);
}

extern "C" void vexa_container_block_free(void* block) {
    free(block);
}
