/**
 * @file inet.h
 * Address types of the socket interface and their text conversions.
 */
#pragma once

#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u32_t in_addr_t;

/* The same single word as ip4_addr; the pointer casts in inet_aton and inet_ntoa below depend on
   that. */
struct in_addr {
    in_addr_t s_addr;
};

#define INADDR_NONE IPADDR_NONE
/* In host order, so it needs htonl before it goes into s_addr. */
#define INADDR_LOOPBACK IPADDR_LOOPBACK
#define INADDR_ANY IPADDR_ANY
#define INADDR_BROADCAST IPADDR_BROADCAST
#define INET_ADDRSTRLEN IP4ADDR_STRLEN_MAX

#define inet_addr_from_ip4addr(target_inaddr, source_ipaddr) ((target_inaddr)->s_addr = ip4_addr_get_u32(source_ipaddr))
#define inet_addr_to_ip4addr(target_ipaddr, source_inaddr) (ip4_addr_set_u32(target_ipaddr, (source_inaddr)->s_addr))

#define inet_addr(cp) ipaddr_addr(cp)
#define inet_aton(cp, addr) ip4addr_aton(cp, (ip4_addr_t*)(addr))
#define inet_ntoa(addr) ip4addr_ntoa((const ip4_addr_t*)&(addr))
#define inet_ntoa_r(addr, buf, buflen) ip4addr_ntoa_r((const ip4_addr_t*)&(addr), buf, buflen)

#ifdef __cplusplus
}
#endif
