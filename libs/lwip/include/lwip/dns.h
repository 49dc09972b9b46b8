/**
 * @file dns.h
 * The DNS servers' table of the stack (lwIP's names): set by the DHCP client from
 * the servers an answer offers, or by the application. The resolver itself
 * (dns_gethostbyname) is left out; the web library looks names up over UDP
 * with the server it is given.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef DNS_MAX_SERVERS
#define DNS_MAX_SERVERS 2
#endif

/** Sets server `numdns` (below DNS_MAX_SERVERS); NULL clears it. From any thread. */
void dns_setserver(u8_t numdns, const ip_addr_t* dnsserver);
/** Server `numdns`, IP_ADDR_ANY when none is set. From any thread: the address is a copy
 *  owned by the calling thread, valid until its next call. */
const ip_addr_t* dns_getserver(u8_t numdns);

#ifdef __cplusplus
}
#endif
