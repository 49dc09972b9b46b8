/**
 * @file stats.h
 * The stack's statistics that this port keeps: the OS layer's semaphores and
 * mailboxes, and the pools.
 */
#pragma once

#include "lwip/opt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u32_t STAT_COUNTER;

struct stats_syselem {
    STAT_COUNTER used;
    STAT_COUNTER max;
    /* The caller raises this by hand through SYS_STATS_INC; SYS_STATS_INC_USED leaves it alone. */
    STAT_COUNTER err;
};

struct stats_sys {
    struct stats_syselem sem;
    struct stats_syselem mutex;
    struct stats_syselem mbox;
};

struct stats_mem {
    const char* name;
    STAT_COUNTER err;
    u32_t avail;
    u32_t used;
    u32_t max;
    STAT_COUNTER illegal;
};

typedef enum {
    MEMP_PBUF_POOL,
    MEMP_UDP_PCB,
    MEMP_TCP_PCB,
    MEMP_TCP_PCB_LISTEN,
    MEMP_SYS_TIMEOUT,
    /* Counts the pools and sizes stats_::memp, so a new pool goes above it. */
    MEMP_MAX
} memp_t;

struct stats_ {
    struct stats_mem mem;
    struct stats_mem memp[MEMP_MAX];
    struct stats_sys sys;
};

extern struct stats_ lwip_stats;

/* The argument is a path below `sys`: SYS_STATS_INC(mbox.err) becomes ++lwip_stats.sys.mbox.err. */
#define SYS_STATS_INC(x) (++lwip_stats.sys.x)
#define SYS_STATS_DEC(x) (--lwip_stats.sys.x)
/* Takes an element, such as sem, and not a counter. `max` follows `used` upwards only, so it keeps
   the peak after SYS_STATS_DEC(sem.used). */
#define SYS_STATS_INC_USED(x)                                   \
    do {                                                        \
        ++lwip_stats.sys.x.used;                                \
        if(lwip_stats.sys.x.max < lwip_stats.sys.x.used) {      \
            lwip_stats.sys.x.max = lwip_stats.sys.x.used;       \
        }                                                       \
    } while(0)

#ifdef __cplusplus
}
#endif
