/**
 * @file dhserver.h
 * A small DHCP server for a two-host link: a fixed pool, one lease per
 * entry keyed by the client's hardware address, leases never expire. Runs on
 * the stack's raw UDP, so every call is made on the TCP/IP thread.
 */
#pragma once

#include <stdint.h>

#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t mac[6]; /**< all zero: free */
    ip4_addr_t addr;
    uint32_t lease; /**< seconds */
} dhcp_entry_t;

typedef struct {
    struct netif* netif; /**< the interface served */
    ip4_addr_t router;   /**< 0: not sent */
    uint16_t port;       /**< the server's port, 67 */
    ip4_addr_t dns;      /**< 0: not sent */
    const char* domain;  /**< null: not sent */
    int num_entry;
    dhcp_entry_t* entries;
} dhcp_config_t;

/** (Re)starts the server on the configuration, which must stay valid; 0 when running. */
err_t dhserv_init(const dhcp_config_t* config);
/** Removes the server's socket. */
void dhserv_free(void);

#ifdef __cplusplus
}
#endif
