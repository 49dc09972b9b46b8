// The stack's internals shared by its parts.
#pragma once

#include <stdint.h>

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

/** A scratch buffer of the TCP/IP thread for host reads and writes. */
uint8_t* lwip_scratch(void);
constexpr size_t lwip_scratch_size = 65536;

/** Copies a chain into the scratch buffer; its length. */
size_t lwip_flatten(const struct pbuf* p, size_t skip);

/** Info line of the stack (mode at start, mapped ports). */
void lwip_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct udp_pcb;
/** The host socket behind a raw UDP PCB. */
int lwip_udp_host_fd(const struct udp_pcb* pcb);
