/**
 * @file lv_mem.h
 * Memory of the graphics library. Every allocation goes through lv_malloc_core / lv_free_core /
 * lv_realloc_core, so a build can route them to its own heap.
 */
#pragma once

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void * lv_malloc(size_t size);
/** Zero-filled allocation. */
void * lv_malloc_zeroed(size_t size);
void * lv_realloc(void * data_p, size_t new_size);
void lv_free(void * data);
void * lv_memcpy(void * dst, const void * src, size_t len);
void lv_memset(void * dst, uint8_t v, size_t len);
void lv_memzero(void * dst, size_t len);
size_t lv_strlen(const char * str);
char * lv_strdup(const char * src);

/** The heap's figures, as upstream's monitor gives them (0 where the heap does not say). */
typedef struct {
    size_t total_size;
    size_t free_cnt;
    size_t free_size;
    size_t free_biggest_size;
    size_t used_cnt;
    size_t max_used;
    uint8_t used_pct;
    uint8_t frag_pct;
} lv_mem_monitor_t;

/** Fills `mon_p` through lv_mem_monitor_core (zeroed first). */
void lv_mem_monitor(lv_mem_monitor_t * mon_p);

/* The back end: the C library's heap unless the build provides these itself. The C library's
 * monitor reports nothing (every figure 0). */
void * lv_malloc_core(size_t size);
void * lv_realloc_core(void * p, size_t new_size);
void lv_free_core(void * p);
void lv_mem_monitor_core(lv_mem_monitor_t * mon_p);

#ifdef __cplusplus
}
#endif
