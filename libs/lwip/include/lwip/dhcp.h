/**
 * @file dhcp.h
 * The DHCP client (IPv4), one per interface, on the TCP/IP thread: it finds
 * a server, takes the address it offers with its mask and router, renews the
 * lease at T1, rebinds at T2 and starts over when the lease runs out or the
 * server says no. Every call here runs on the TCP/IP thread.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/prot/dhcp.h"

#ifdef __cplusplus
extern "C" {
#endif

struct udp_pcb;

/** The time base of the lease times below, in seconds. */
#define DHCP_COARSE_TIMER_SECS 60
#define DHCP_COARSE_TIMER_MSECS (DHCP_COARSE_TIMER_SECS * 1000UL)
#define DHCP_FINE_TIMER_MSECS 500

struct dhcp {
    u32_t xid;
    u8_t pcb_allocated;
    u8_t state;
    u8_t tries;
    u8_t flags;
    u16_t request_timeout;
    u16_t t1_timeout;
    u16_t t2_timeout;
    u16_t t1_renew_time;
    u16_t t2_rebind_time;
    u16_t lease_used;
    u16_t t0_timeout;
    ip_addr_t server_ip_addr;
    ip4_addr_t offered_ip_addr;
    ip4_addr_t offered_sn_mask;
    ip4_addr_t offered_gw_addr;
    u32_t offered_t0_lease;
    u32_t offered_t1_renew;
    u32_t offered_t2_rebind;
    /** The client's own socket (this stack's; upstream shares one). */
    struct udp_pcb* pcb;
    /** Whether this client allocated the structure (not given by dhcp_set_struct). */
    u8_t struct_allocated;
    /** sys_now() when the lease was last granted. */
    u32_t bound_at;
};

/** Uses `dhcp` (zeroed here) instead of an allocated structure; before dhcp_start. */
void dhcp_set_struct(struct netif* netif, struct dhcp* dhcp);
/** Frees the client's structure after dhcp_stop. */
void dhcp_cleanup(struct netif* netif);
/** Starts (or restarts) the client: ERR_ARG without an interface, ERR_MEM without memory
 *  or with an MTU below 576. The address arrives later; see dhcp_supplied_address. */
err_t dhcp_start(struct netif* netif);
/** Asks the server to extend the lease now (only while bound). */
err_t dhcp_renew(struct netif* netif);
/** Gives the lease back (DHCPRELEASE), clears the address and stops the client. */
void dhcp_release_and_stop(struct netif* netif);
err_t dhcp_release(struct netif* netif);
/** Same as dhcp_release_and_stop. */
void dhcp_stop(struct netif* netif);
/** The link or network changed: a running client asks anew. */
void dhcp_network_changed(struct netif* netif);
/** 1 while the interface holds an address from the client (bound, renewing, rebinding). */
u8_t dhcp_supplied_address(const struct netif* netif);

#define netif_dhcp_data(netif) ((struct dhcp*)netif_get_client_data(netif, LWIP_NETIF_CLIENT_DATA_INDEX_DHCP))

#ifdef __cplusplus
}
#endif
