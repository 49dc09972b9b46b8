// C++ allocation of firmware objects goes to the firmware heap: the partial
// link of the firmware redirects its references to operator new and delete to
// these. Like malloc they never return null and hand out zeroed memory. A new
// of 0 bytes takes one byte (C++ wants a distinct pointer, the heap refuses 0);
// alignments beyond the heap's 8 bytes are a contract violation.
#include "check.h"
#include "memmgr_heap_i.h"

#include <cstddef>

namespace {

void* memmgr_new(size_t size) {
    return __memmgr_heap_malloc(size ? size : 1);
}

void* memmgr_new_aligned(size_t size, size_t alignment) {
    vexa_check(alignment <= 8, "alignment above 8 bytes");
    return memmgr_new(size);
}

} // namespace

extern "C" {

// operator new(size_t), new[](size_t) and their nothrow forms
void* __wrap__Znwm(size_t size) { return memmgr_new(size); }
void* __wrap__Znam(size_t size) { return memmgr_new(size); }
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const void*) { return memmgr_new(size); }
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const void*) { return memmgr_new(size); }
// aligned forms
void* __wrap__ZnwmSt11align_val_t(size_t size, size_t alignment) { return memmgr_new_aligned(size, alignment); }
void* __wrap__ZnamSt11align_val_t(size_t size, size_t alignment) { return memmgr_new_aligned(size, alignment); }
// operator delete: plain, sized, nothrow, aligned
void __wrap__ZdlPv(void* pointer) { __memmgr_heap_free(pointer); }
void __wrap__ZdaPv(void* pointer) { __memmgr_heap_free(pointer); }
void __wrap__ZdlPvm(void* pointer, size_t) { __memmgr_heap_free(pointer); }
void __wrap__ZdaPvm(void* pointer, size_t) { __memmgr_heap_free(pointer); }
void __wrap__ZdlPvRKSt9nothrow_t(void* pointer, const void*) { __memmgr_heap_free(pointer); }
void __wrap__ZdaPvRKSt9nothrow_t(void* pointer, const void*) { __memmgr_heap_free(pointer); }
void __wrap__ZdlPvSt11align_val_t(void* pointer, size_t) { __memmgr_heap_free(pointer); }
void __wrap__ZdaPvSt11align_val_t(void* pointer, size_t) { __memmgr_heap_free(pointer); }
void __wrap__ZdlPvmSt11align_val_t(void* pointer, size_t, size_t) { __memmgr_heap_free(pointer); }
void __wrap__ZdaPvmSt11align_val_t(void* pointer, size_t, size_t) { __memmgr_heap_free(pointer); }

} // extern "C"
