/**
 * @file udp.h
 * The raw UDP interface. Each PCB is a datagram socket of the host stack in
 * the device's namespace; its receive callback runs on the TCP/IP thread.
 */
#pragma once

#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UDP_HLEN 8

struct udp_pcb;
struct udp_pcb_host;

typedef void (*udp_recv_fn)(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port);

struct udp_pcb {
    ip_addr_t local_ip;
    ip_addr_t remote_ip;
    u8_t netif_idx;
    u8_t so_options;
    u8_t tos;
    u8_t ttl;
    u8_t flags;
    u16_t local_port;
    u16_t remote_port;
    udp_recv_fn recv;
    void* recv_arg;
    /** The host socket; the stack's own. */
    struct udp_pcb_host* host;
    struct udp_pcb* next;
};

#define UDP_FLAGS_CONNECTED 0x04U

struct udp_pcb* udp_new(void);
struct udp_pcb* udp_new_ip_type(u8_t type);
void udp_remove(struct udp_pcb* pcb);
err_t udp_bind(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port);
void udp_bind_netif(struct udp_pcb* pcb, const struct netif* netif);
err_t udp_connect(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port);
void udp_disconnect(struct udp_pcb* pcb);
void udp_recv(struct udp_pcb* pcb, udp_recv_fn recv, void* recv_arg);
err_t udp_send(struct udp_pcb* pcb, struct pbuf* p);
err_t udp_sendto(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port);
err_t udp_sendto_if(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port, struct netif* netif);

#ifdef __cplusplus
}
#endif
