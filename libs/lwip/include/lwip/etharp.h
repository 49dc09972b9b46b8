/**
 * @file etharp.h
 * The output function Ethernet interfaces install; address resolution is
 * the host stack's, behind the interface.
 */
#pragma once

#include "lwip/netif.h"
#include "netif/ethernet.h"

#ifdef __cplusplus
extern "C" {
#endif

err_t etharp_output(struct netif* netif, struct pbuf* q, const ip4_addr_t* ipaddr);
/** Announces the interface's address (an ARP request for it, through its linkoutput);
 *  sent whenever an up interface with its link up gets an address. */
err_t etharp_gratuitous(struct netif* netif);

#ifdef __cplusplus
}
#endif
