/**
 * @file apps/lwiperf.h
 * The iperf server (iperf 2's TCP test, the client sending): it takes every
 * byte a client sends, and when the client closes reports the bytes, the
 * time and the rate. Every call here runs on the TCP/IP thread.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/ip_addr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LWIPERF_TCP_PORT_DEFAULT 5001

enum lwiperf_report_type {
    LWIPERF_TCP_DONE_SERVER,
    LWIPERF_TCP_DONE_CLIENT,
    LWIPERF_TCP_ABORTED_LOCAL,
    LWIPERF_TCP_ABORTED_LOCAL_DATAERROR,
    LWIPERF_TCP_ABORTED_LOCAL_TXERROR,
    LWIPERF_TCP_ABORTED_REMOTE,
    LWIPERF_UDP_DONE_SERVER,
    LWIPERF_UDP_DONE_CLIENT,
    LWIPERF_UDP_ABORTED_LOCAL,
    LWIPERF_UDP_ABORTED_LOCAL_DATAERROR,
    LWIPERF_UDP_ABORTED_LOCAL_TXERROR,
    LWIPERF_UDP_ABORTED_REMOTE
};

/** A test's end: what ended it, the two ends, bytes (modulo 2^32), milliseconds, kbit/s. */
typedef void (*lwiperf_report_fn)(void* arg, enum lwiperf_report_type report_type, const ip_addr_t* local_addr,
                                  u16_t local_port, const ip_addr_t* remote_addr, u16_t remote_port,
                                  u32_t bytes_transferred, u32_t ms_duration, u32_t bandwidth_kbitpsec);

/** Listens on `local_addr`:`local_port`; the session, NULL when it cannot listen. */
void* lwiperf_start_tcp_server(const ip_addr_t* local_addr, u16_t local_port, lwiperf_report_fn report_fn,
                               void* report_arg);
/** The same on any address, port 5001. */
void* lwiperf_start_tcp_server_default(lwiperf_report_fn report_fn, void* report_arg);
/** Stops listening; running tests end with LWIPERF_TCP_ABORTED_LOCAL. */
void lwiperf_abort(void* lwiperf_session);

#ifdef __cplusplus
}
#endif
