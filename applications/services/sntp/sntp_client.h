/**
 * @file sntp_client.h
 * A polled SNTP client over the stack's sockets, in the shape of the web
 * library's: open a connection to a server, poll it, and get one "time"
 * event (milliseconds since 1970-01-01 UTC) and then one "close" event, or
 * only the close after 3 s without a valid answer.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SntpClient SntpClient;

typedef enum {
    SntpClientEventTime,   /**< `ms` holds the server's time */
    SntpClientEventClose,  /**< the connection is closed; nothing follows */
} SntpClientEvent;

typedef void (*SntpClientCallback)(SntpClient* client, SntpClientEvent event, uint64_t ms, void* context);

/** Seconds a request waits for its answer. */
#define SNTP_CLIENT_TIMEOUT_MS 3000
/** How long a DNS server may take to answer the time server's name. */
#define SNTP_CLIENT_DNS_TIMEOUT_MS 2000

typedef enum {
    SntpResolveOk,          /**< the address is known */
    SntpResolveNoServer,    /**< the network gave no DNS server */
    SntpResolveNotFound,    /**< no server knew the name (or none answered in time) */
} SntpResolve;

/** `host` (a name, or dotted IPv4) as an IPv4 address in network order, a name asked of the
 *  DNS servers the network gave (the stack's table: DHCP or the static settings), each for at
 *  most SNTP_CLIENT_DNS_TIMEOUT_MS; returns on the kernel's clock. */
SntpResolve sntp_client_resolve(const char* host, uint32_t* address);

/** Sends a request to `server` (dotted IPv4) on UDP port `port`; null when no socket could be had. */
SntpClient* sntp_client_alloc(const char* server, uint16_t port, SntpClientCallback callback, void* context);
void sntp_client_free(SntpClient* client);

/** Waits up to `timeout_ms` for the answer and delivers the events that are due. */
void sntp_client_poll(SntpClient* client, uint32_t timeout_ms);

/** The milliseconds since 1970 in a server's 48-byte answer to `origin`, or false when the answer is not one. */
bool sntp_client_parse(const uint8_t* packet, uint32_t size, uint64_t origin, uint64_t* ms);

#ifdef __cplusplus
}
#endif
