/**
 * @file cc.h
 * The stack's compiler and platform glue on this board: fixed-width types
 * from the C library, the byte order of the core, diagnostics into the log
 * and assertions into the crash handler.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <errno.h>
#include <sys/time.h>

#include "lwip_glue.h"

#define LWIP_NO_STDINT_H 0
#define LWIP_NO_INTTYPES_H 0
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_TIMEVAL_PRIVATE 0

#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif

#define LWIP_RAND() ((u32_t)lwip_glue_random())

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_glue_log x;      \
    } while(0)

#define LWIP_PLATFORM_NOTICE(x) \
    do {                        \
        lwip_glue_notice x;     \
    } while(0)

#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert(x)
