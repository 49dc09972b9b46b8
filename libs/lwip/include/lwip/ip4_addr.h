/**
 * @file ip4_addr.h
 * IPv4 addresses (network byte order in one word) and their text form.
 */
#pragma once

#include "lwip/def.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ip4_addr {
    u32_t addr;
};
typedef struct ip4_addr ip4_addr_t;

#define IPADDR_NONE ((u32_t)0xffffffffUL)
#define IPADDR_LOOPBACK ((u32_t)0x7f000001UL)
#define IPADDR_ANY ((u32_t)0x00000000UL)
#define IPADDR_BROADCAST ((u32_t)0xffffffffUL)

#define IP4ADDR_STRLEN_MAX 16

#define IP4_ADDR(ipaddr, a, b, c, d) \
    (ipaddr)->addr = PP_HTONL(((u32_t)((a)&0xff) << 24) | ((u32_t)((b)&0xff) << 16) | ((u32_t)((c)&0xff) << 8) | (u32_t)((d)&0xff))
#define ip4_addr_copy(dest, src) ((dest).addr = (src).addr)
#define ip4_addr_set(dest, src) ((dest)->addr = ((src) == NULL ? 0 : (src)->addr))
#define ip4_addr_set_zero(ipaddr) ((ipaddr)->addr = 0)
#define ip4_addr_set_any(ipaddr) ((ipaddr)->addr = IPADDR_ANY)
#define ip4_addr_set_u32(dest_ipaddr, src_u32) ((dest_ipaddr)->addr = (src_u32))
#define ip4_addr_get_u32(src_ipaddr) ((src_ipaddr)->addr)
#define ip4_addr_isany_val(addr1) ((addr1).addr == IPADDR_ANY)
#define ip4_addr_isany(addr1) ((addr1) == NULL || ip4_addr_isany_val(*(addr1)))
#define ip4_addr_eq(addr1, addr2) ((addr1)->addr == (addr2)->addr)
#define ip4_addr_cmp(addr1, addr2) ip4_addr_eq(addr1, addr2)
#define ip4_addr_net_eq(addr1, addr2, mask) (((addr1)->addr & (mask)->addr) == ((addr2)->addr & (mask)->addr))
#define ip4_addr_isloopback(ipaddr) ((lwip_ntohl((ipaddr)->addr) >> 24) == 127)
#define ip4_addr_ismulticast(addr1) ((lwip_ntohl((addr1)->addr) & 0xf0000000UL) == 0xe0000000UL)
#define ip4_addr_get_byte(ipaddr, idx) (((const u8_t*)(&(ipaddr)->addr))[idx])
#define ip4_addr1(ipaddr) ip4_addr_get_byte(ipaddr, 0)
#define ip4_addr2(ipaddr) ip4_addr_get_byte(ipaddr, 1)
#define ip4_addr3(ipaddr) ip4_addr_get_byte(ipaddr, 2)
#define ip4_addr4(ipaddr) ip4_addr_get_byte(ipaddr, 3)
#define ip4_addr1_16(ipaddr) ((u16_t)ip4_addr1(ipaddr))
#define ip4_addr2_16(ipaddr) ((u16_t)ip4_addr2(ipaddr))
#define ip4_addr3_16(ipaddr) ((u16_t)ip4_addr3(ipaddr))
#define ip4_addr4_16(ipaddr) ((u16_t)ip4_addr4(ipaddr))

/** Parses dotted decimal into `addr` (network order); 1 on success, 0 otherwise. */
int ip4addr_aton(const char* cp, ip4_addr_t* addr);
/** The address as dotted decimal, or IPADDR_NONE when the text is not one. */
u32_t ipaddr_addr(const char* cp);
/** Dotted decimal into a static buffer (not reentrant). */
char* ip4addr_ntoa(const ip4_addr_t* addr);
/** Dotted decimal into `buf`; null when it does not fit. */
char* ip4addr_ntoa_r(const ip4_addr_t* addr, char* buf, int buflen);

#ifdef __cplusplus
}
#endif
