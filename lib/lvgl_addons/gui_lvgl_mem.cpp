// The graphics library allocates from the firmware heap: in a firmware image these C library
// names are the heap's own (zero-filled, never null, a request of 0 bytes stops the system).
#include "lvgl.h"

#include <cstdlib>

extern "C" {

void* lv_malloc_core(size_t size) {
    return std::malloc(size);
}

void* lv_realloc_core(void* p, size_t new_size) {
    return std::realloc(p, new_size);
}

void lv_free_core(void* p) {
    std::free(p);
}

} // extern "C"
