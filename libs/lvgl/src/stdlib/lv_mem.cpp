/*
 * Checks requests and handles the zero and NULL cases in front of a replaceable heap back end. The
 * weak _core functions give way to a build's own definitions at link time; allocation,
 * reallocation and freeing should be replaced together, since a block must return to the heap it
 * came from.
 */
#include "lv_mem.h"

#include "../misc/lv_assert.h"

#include <stdlib.h>
#include <string.h>

void * lv_malloc(size_t size)
{
    LV_ASSERT_MSG(size > 0, "lv_malloc(0)");
    void * p = lv_malloc_core(size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void * lv_malloc_zeroed(size_t size)
{
    void * p = lv_malloc(size);
    memset(p, 0, size);
    return p;
}

void * lv_realloc(void * data_p, size_t new_size)
{
    // The back end sees neither a zero size nor a NULL block, so it needs no rule for them.
    if(new_size == 0) {
        lv_free(data_p);
        return NULL;
    }
    if(data_p == NULL) return lv_malloc(new_size);
    void * p = lv_realloc_core(data_p, new_size);
    LV_ASSERT_MALLOC(p);
    return p;
}

void lv_free(void * data)
{
    if(data) lv_free_core(data);
}

void * lv_memcpy(void * dst, const void * src, size_t len)
{
    // The C function may not be given null pointers even for zero bytes, hence the test.
    return len ? memcpy(dst, src, len) : dst;
}

void lv_memset(void * dst, uint8_t v, size_t len)
{
    if(len) memset(dst, v, len);
}

void lv_memzero(void * dst, size_t len)
{
    if(len) memset(dst, 0, len);
}

size_t lv_strlen(const char * str)
{
    return strlen(str);
}

char * lv_strdup(const char * src)
{
    // One more byte for the terminating zero: "abc" takes 4. The caller releases the copy with
    // lv_free.
    size_t n = strlen(src) + 1;
    char * d = (char *)lv_malloc(n);
    memcpy(d, src, n);
    return d;
}

void lv_mem_monitor(lv_mem_monitor_t * mon_p)
{
    memset(mon_p, 0, sizeof(*mon_p));
    lv_mem_monitor_core(mon_p);
}

__attribute__((weak)) void lv_mem_monitor_core(lv_mem_monitor_t * mon_p)
{
    (void)mon_p;
}

__attribute__((weak)) void * lv_malloc_core(size_t size)
{
    return malloc(size);
}

__attribute__((weak)) void * lv_realloc_core(void * p, size_t new_size)
{
    return realloc(p, new_size);
}

__attribute__((weak)) void lv_free_core(void * p)
{
    free(p);
}
