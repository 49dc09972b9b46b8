/**
 * @file debug.h
 * Assertions and diagnostic output of the stack.
 */
#pragma once

#include "lwip/arch.h"

#define LWIP_DBG_ON 0x80U
#define LWIP_DBG_OFF 0x00U
#define LWIP_DBG_LEVEL_ALL 0x00
#define LWIP_DBG_LEVEL_WARNING 0x01
#define LWIP_DBG_LEVEL_SERIOUS 0x02
#define LWIP_DBG_LEVEL_SEVERE 0x03

#ifndef LWIP_NOASSERT
/* With LWIP_NOASSERT the condition is not even evaluated, so it must have no side effects the
   program needs. */
#define LWIP_ASSERT(message, assertion)        \
    do {                                       \
        if(!(assertion)) {                     \
            LWIP_PLATFORM_ASSERT(message);     \
        }                                      \
    } while(0)
#else
#define LWIP_ASSERT(message, assertion)
#endif

/* Kept even with LWIP_NOASSERT, so the check can guard run-time input. The handler runs inside the
   do-while: a return leaves the function, but a break would leave only the macro. */
#define LWIP_ERROR(message, expression, handler) \
    do {                                         \
        if(!(expression)) {                      \
            LWIP_PLATFORM_DIAG((message));       \
            handler;                             \
        }                                        \
    } while(0)

#ifdef LWIP_DEBUG
/* Only the LWIP_DBG_ON bit decides: 0x81 prints, 0x03 does not, whatever the level. */
#define LWIP_DEBUGF(debug, message)       \
    do {                                  \
        if((debug)&LWIP_DBG_ON) {         \
            LWIP_PLATFORM_DIAG(message);  \
        }                                 \
    } while(0)
#else
#define LWIP_DEBUGF(debug, message)
#endif
