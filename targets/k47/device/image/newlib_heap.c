/* newlib's own allocations (the buffers of its standard I/O, its number conversions)
 * go through its reentrant entries; on the chip they reach the firmware heap, as the
 * firmware's own malloc does (the image's link redirects malloc to the firmware's). */
#include <reent.h>
#include <stdlib.h>

void* _malloc_r(struct _reent* reent, size_t size) {
    (void)reent;
    return malloc(size);
}

void _free_r(struct _reent* reent, void* pointer) {
    (void)reent;
    free(pointer);
}

void* _calloc_r(struct _reent* reent, size_t count, size_t size) {
    (void)reent;
    return calloc(count, size);
}

void* _realloc_r(struct _reent* reent, void* pointer, size_t size) {
    (void)reent;
    return realloc(pointer, size);
}
