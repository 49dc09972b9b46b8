/**
 * @file init.h
 * The version this library follows and the stack's initialisation.
 */
#pragma once

#include "lwip/arch.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LWIP_VERSION_MAJOR 2
#define LWIP_VERSION_MINOR 2
#define LWIP_VERSION_REVISION 0
#define LWIP_VERSION_RC 255
#define LWIP_VERSION \
    ((LWIP_VERSION_MAJOR) << 24 | (LWIP_VERSION_MINOR) << 16 | (LWIP_VERSION_REVISION) << 8 | (LWIP_VERSION_RC))
#define LWIP_VERSION_STRING "2.2.0"

/** The OS layer, the pools and the host side; tcpip_init calls it. */
void lwip_init(void);

#ifdef __cplusplus
}
#endif
