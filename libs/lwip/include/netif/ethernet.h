/**
 * @file ethernet.h
 * Ethernet input: the frame reaches the interface's host device.
 */
#pragma once

#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ETH_HWADDR_LEN 6
#define SIZEOF_ETH_HDR (14 + ETH_PAD_SIZE)

struct eth_addr {
    u8_t addr[ETH_HWADDR_LEN];
};

err_t ethernet_input(struct pbuf* p, struct netif* netif);

#ifdef __cplusplus
}
#endif
