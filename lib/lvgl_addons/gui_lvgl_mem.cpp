// The graphics library allocates from the firmware heap: in a firmware image these C library
// names are the heap's own (zero-filled, never null, a request of 0 bytes stops the system).
#include "lvgl.h"

#include "core/memmgr.h"
#include "core/memmgr_heap.h"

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

// The figures the image decoders weigh an allocation against: the heap's own.
void lv_mem_monitor_core(lv_mem_monitor_t* mon_p) {
    mon_p->total_size = memmgr_get_total_heap();
    mon_p->free_size = memmgr_get_free_heap();
    mon_p->free_biggest_size = memmgr_heap_get_max_free_block();
    mon_p->max_used = mon_p->total_size - memmgr_get_minimum_free_heap();
    if(mon_p->total_size) {
        mon_p->used_pct = (uint8_t)(100U - mon_p->free_size * 100U / mon_p->total_size);
        if(mon_p->free_size) mon_p->frag_pct = (uint8_t)(100U - mon_p->free_biggest_size * 100U / mon_p->free_size);
    }
}

} // extern "C"
