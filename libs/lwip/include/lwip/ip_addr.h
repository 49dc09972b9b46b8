/**
 * @file ip_addr.h
 * The generic address type; this build is IPv4 only, so it is an IPv4 address.
 */
#pragma once

#include "lwip/ip4_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A plain alias, so pointers to the two types mix without casts and the ip_addr_ macros below just
   forward to the ip4_addr_ ones. */
typedef ip4_addr_t ip_addr_t;

#define IPADDR4_INIT(u32val) {u32val}
/* The bytes end up in memory in written order: 192, 168, 4, 1 is stored as C0 A8 04 01, the word
   0x0104A8C0 on a little-endian host. */
#define IPADDR4_INIT_BYTES(a, b, c, d) IPADDR4_INIT(PP_HTONL(((u32_t)(a) << 24) | ((u32_t)(b) << 16) | ((u32_t)(c) << 8) | (u32_t)(d)))
#define IP_IS_V4(ipaddr) 1
#define IP_ADDR4(ipaddr, a, b, c, d) IP4_ADDR(ipaddr, a, b, c, d)
#define ip_2_ip4(ipaddr) (ipaddr)
#define ip_addr_copy(dest, src) ip4_addr_copy(dest, src)
#define ip_addr_set(dest, src) ip4_addr_set(dest, src)
#define ip_addr_set_zero(ipaddr) ip4_addr_set_zero(ipaddr)
/* The is_ipv6 argument is dropped without being evaluated. */
#define ip_addr_set_any(is_ipv6, ipaddr) ip4_addr_set_any(ipaddr)
/* Takes a pointer and counts NULL as any; the _val form takes the structure itself. */
#define ip_addr_isany(ipaddr) ip4_addr_isany(ipaddr)
#define ip_addr_isany_val(ipaddr) ip4_addr_isany_val(ipaddr)
#define ip_addr_eq(addr1, addr2) ip4_addr_eq(addr1, addr2)
#define ip_addr_cmp(addr1, addr2) ip4_addr_eq(addr1, addr2)
#define ip_addr_get_ip4_u32(ipaddr) ip4_addr_get_u32(ipaddr)
#define ip_addr_ismulticast(ipaddr) ip4_addr_ismulticast(ipaddr)
#define ipaddr_ntoa(ipaddr) ip4addr_ntoa(ipaddr)
#define ipaddr_ntoa_r(ipaddr, buf, buflen) ip4addr_ntoa_r(ipaddr, buf, buflen)
#define ipaddr_aton(cp, addr) ip4addr_aton(cp, addr)
#define IPADDR_STRLEN_MAX IP4ADDR_STRLEN_MAX

/* IP_ADDR_ANY points to this object and is not NULL, so test with ip_addr_isany instead of
   comparing pointers. */
extern const ip_addr_t ip_addr_any;
extern const ip_addr_t ip_addr_broadcast;
#define IP_ADDR_ANY (&ip_addr_any)
#define IP4_ADDR_ANY (&ip_addr_any)
#define IP4_ADDR_ANY4 (&ip_addr_any)
#define IP_ADDR_BROADCAST (&ip_addr_broadcast)
#define IP4_ADDR_BROADCAST (&ip_addr_broadcast)

#ifdef __cplusplus
}
#endif
