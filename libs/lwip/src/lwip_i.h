// The stack's internals shared by its parts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip_host.h"

/** A watched host descriptor: its handler runs on the TCP/IP thread. */
struct LwipWatch {
    void (*ready)(LwipWatch* watch, uint32_t events);
};

/** A token for `watch`, valid until released (stale reports are dropped). */
uint64_t lwip_watch_register(LwipWatch* watch);
void lwip_watch_release(uint64_t token);

/** Work to run on the TCP/IP thread once the current message is done. */
struct LwipDeferred {
    void (*run)(LwipDeferred* work);
    LwipDeferred* next;
    bool queued;
};
void lwip_defer(LwipDeferred* work);
void lwip_defer_cancel(LwipDeferred* work);

void lwip_pbuf_pool_init(void);

/** Bytes of the stack's heap budget not taken (a snapshot: other threads allocate too). */
size_t lwip_mem_headroom(void);
/** What a block of `size` bytes takes of the budget. */
size_t lwip_mem_block_size(size_t size);
/** The part of the heap the receive path leaves alone: messages to the TCP/IP thread,
 *  PCBs and the protocols' own packets still find room while connections hold their
 *  windows unread. */
constexpr size_t lwip_mem_reserve = MEM_SIZE / 8;

/** A scratch buffer of the TCP/IP thread for host reads and writes. */
uint8_t* lwip_scratch(void);
constexpr size_t lwip_scratch_size = 65536;

/** Copies a chain into the scratch buffer; its length. */
size_t lwip_flatten(const struct pbuf* p, size_t skip);

/** Info line of the stack (mode at start, mapped ports). */
void lwip_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** The stack's error for the errno a failed host socket call left. */
err_t lwip_err_from_errno(int e);
/** Binds a raw PCB's host socket `fd` to `ipaddr` (null: any) and `port`, reusing the address
 *  when `so_options` has SOF_REUSEADDR; a port the host maps elsewhere is noted with `protocol`. */
err_t lwip_bind_host_socket(int fd, u8_t so_options, const ip_addr_t* ipaddr, u16_t port, const char* protocol);

struct udp_pcb;
/** The host socket behind a raw UDP PCB. */
int lwip_udp_host_fd(const struct udp_pcb* pcb);

struct netif;
// Hands what the host already sent on the interface's device to its linkoutput now, on the
// TCP/IP thread, rather than at the watcher's next report (a last word before it goes down).
void lwip_netif_host_flush(struct netif* netif);

/** The options of a DHCP server's answer the client acts on; the has_ flags say which were there. */
struct LwipDhcpAnswer {
    u8_t type = 0;
    bool has_mask = false, has_router = false, has_server = false;
    bool has_lease = false, has_t1 = false, has_t2 = false;
    ip4_addr_t yiaddr{}, mask{}, router{}, server{};
    u8_t dns_count = 0;  // DNS servers offered, at most DNS_MAX_SERVERS kept
    ip4_addr_t dns[2]{};
    u32_t lease = 0, t1 = 0, t2 = 0;
};
/** Reads a DHCP message of `size` bytes: false unless it is a reply to transaction `xid` for
 *  the hardware address `hwaddr` with the magic cookie; else its offered address and options. */
bool lwip_dhcp_read_answer(const u8_t* msg, size_t size, u32_t xid, const u8_t* hwaddr, u8_t hwaddr_len,
                           LwipDhcpAnswer* a);

/** The header of an mDNS query. */
struct LwipMdnsQuery {
    u16_t id = 0;
    u16_t qdcount = 0;
    size_t end = 12;  // where the questions end
};
/** Reads an mDNS message of `size` bytes: false unless it is a standard query whose questions
 *  are all well formed; `question` is called with each one's dotted name, type and class. */
bool lwip_mdns_read_query(const u8_t* msg, size_t size, LwipMdnsQuery* query,
                          void (*question)(void* context, const char* name, u16_t type, u16_t qclass),
                          void* context);
