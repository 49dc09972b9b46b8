// The C library's allocation entries and the kernel's heap interface, all on
// the firmware heap. Firmware objects reach the __wrap_ names through the
// link-time redirection (see the module README); host code keeps glibc's.
#include "memmgr.h"

#include "check.h"
#include "memmgr_heap_i.h"
#include "vexa_hal_memory.h"

#include <FreeRTOS.h>

#include <cstdint>
#include <cstring>

extern "C" {

void* __wrap_malloc(size_t size) {
    return __memmgr_heap_malloc(size);
}

void __wrap_free(void* pointer) {
    __memmgr_heap_free(pointer);
}

void* __wrap_calloc(size_t count, size_t size) {
    uint32_t product = 0;
    if(count > UINT32_MAX || size > UINT32_MAX ||
       __builtin_mul_overflow(static_cast<uint32_t>(count), static_cast<uint32_t>(size), &product)) {
        vexa_crash("out of memory");
    }
    return __memmgr_heap_malloc(product);
}

void* __wrap_realloc(void* pointer, size_t size) {
    return __memmgr_heap_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    vexa_check(text);
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(__memmgr_heap_malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

// Not a firmware entry of its own, but a copy made by glibc and freed on the
// firmware heap would stop the system: keep it on the firmware heap too.
char* __wrap_strndup(const char* text, size_t limit) {
    vexa_check(text);
    const size_t length = strnlen(text, limit);
    char* copy = static_cast<char*>(__memmgr_heap_malloc(length + 1));
    std::memcpy(copy, text, length);
    return copy;
}

void* pvPortMalloc(size_t size) {
    return __memmgr_heap_malloc(size);
}

void vPortFree(void* pointer) {
    __memmgr_heap_free(pointer);
}

size_t xPortGetFreeHeapSize(void) {
    return memmgr_get_free_heap();
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return memmgr_get_minimum_free_heap();
}

size_t xPortGetTotalHeapSize(void) {
    return memmgr_get_total_heap();
}

void* memmgr_alloc_from_pool(size_t size) {
    void* memory = vexa_hal_memory_alloc(size);
    return memory ? memory : __memmgr_heap_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return vexa_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return vexa_hal_memory_max_pool_block();
}

} // extern "C"
