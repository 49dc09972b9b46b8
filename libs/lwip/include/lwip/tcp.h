/**
 * @file tcp.h
 * The raw TCP interface. Each PCB is a stream socket of the host stack in the
 * device's namespace; every callback runs on the TCP/IP thread.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/ip.h"
#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tcp_pcb;
struct tcp_pcb_host;

typedef err_t (*tcp_accept_fn)(void* arg, struct tcp_pcb* newpcb, err_t err);
typedef err_t (*tcp_recv_fn)(void* arg, struct tcp_pcb* tpcb, struct pbuf* p, err_t err);
typedef err_t (*tcp_sent_fn)(void* arg, struct tcp_pcb* tpcb, u16_t len);
typedef err_t (*tcp_poll_fn)(void* arg, struct tcp_pcb* tpcb);
/* Gets no PCB, unlike the other callbacks, so a handler has to find its connection through `arg`. */
typedef void (*tcp_err_fn)(void* arg, err_t err);
typedef err_t (*tcp_connected_fn)(void* arg, struct tcp_pcb* tpcb, err_t err);

enum tcp_state {
    /* Zero, so a PCB whose memory was cleared starts out closed. */
    CLOSED = 0,
    LISTEN = 1,
    SYN_SENT = 2,
    SYN_RCVD = 3,
    ESTABLISHED = 4,
    FIN_WAIT_1 = 5,
    FIN_WAIT_2 = 6,
    CLOSE_WAIT = 7,
    CLOSING = 8,
    LAST_ACK = 9,
    TIME_WAIT = 10
};

#define TCP_WRITE_FLAG_COPY 0x01
#define TCP_WRITE_FLAG_MORE 0x02

#define TF_NODELAY 0x40U

#define TCP_DEFAULT_LISTEN_BACKLOG 0xff
#define TCP_PRIO_MIN 1
#define TCP_PRIO_NORMAL 64
#define TCP_PRIO_MAX 127

/* Sixteen bits, so tcp_sndbuf can report at most 65535 bytes of room. */
typedef u16_t tcpwnd_size_t;

/* The first six fields have the same names, types and order as those of udp_pcb, which lets macros
   on the common IP fields serve both kinds. Keep the two in step. */
struct tcp_pcb {
    ip_addr_t local_ip;
    ip_addr_t remote_ip;
    u8_t netif_idx;
    u8_t so_options;
    u8_t tos;
    u8_t ttl;
    u16_t local_port;
    u16_t remote_port;
    enum tcp_state state;
    u8_t prio;
    u16_t flags;
    void* callback_arg;
    tcp_accept_fn accept;
    tcp_recv_fn recv;
    tcp_sent_fn sent;
    tcp_poll_fn poll;
    tcp_err_fn errf;
    tcp_connected_fn connected;
    u8_t pollinterval;
    u16_t mss;
    /** The host socket and buffers; the stack's own. */
    struct tcp_pcb_host* host;
    /* A single link, so a PCB can be on one list at a time. */
    struct tcp_pcb* next;
};

struct tcp_pcb* tcp_new(void);
struct tcp_pcb* tcp_new_ip_type(u8_t type);
void tcp_arg(struct tcp_pcb* pcb, void* arg);
void tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv);
void tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent);
void tcp_err(struct tcp_pcb* pcb, tcp_err_fn err);
void tcp_accept(struct tcp_pcb* pcb, tcp_accept_fn accept);
void tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, u8_t interval);
err_t tcp_bind(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port);
/* In lwIP's interface the returned PCB replaces the one passed in: after success go on with the
   result and drop the old pointer. */
struct tcp_pcb* tcp_listen_with_backlog_and_err(struct tcp_pcb* pcb, u8_t backlog, err_t* err);
struct tcp_pcb* tcp_listen_with_backlog(struct tcp_pcb* pcb, u8_t backlog);
#define tcp_listen(pcb) tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG)
err_t tcp_connect(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port, tcp_connected_fn connected);
err_t tcp_write(struct tcp_pcb* pcb, const void* dataptr, u16_t len, u8_t apiflags);
err_t tcp_output(struct tcp_pcb* pcb);
/* The receiver reports the bytes it has consumed here; by lwIP's contract the receive window opens
   again only through this call. */
void tcp_recved(struct tcp_pcb* pcb, u16_t len);
err_t tcp_close(struct tcp_pcb* pcb);
err_t tcp_shutdown(struct tcp_pcb* pcb, int shut_rx, int shut_tx);
/* By lwIP's contract, a callback that aborts its own PCB must return ERR_ABRT, so that the stack
   does not touch the PCB again. */
void tcp_abort(struct tcp_pcb* pcb);
void tcp_setprio(struct tcp_pcb* pcb, u8_t prio);

/** Room left in the send buffer. */
tcpwnd_size_t tcp_sndbuf(const struct tcp_pcb* pcb);
/** Segments queued; this stack hands data to the host at once, so it is 0 or 1. */
u16_t tcp_sndqueuelen(const struct tcp_pcb* pcb);
#define tcp_mss(pcb) ((pcb)->mss)
/* Evaluates `pcb` twice, so pass an expression without side effects. The cast is there because the
   OR is done in a wider type. */
#define tcp_set_flags(pcb, set_flags) \
    do {                              \
        (pcb)->flags = (u16_t)((pcb)->flags | (set_flags)); \
    } while(0)
/* The complement is made in a wider type, so it is cut to 16 bits before use: clearing 0x40 masks
   with 0xffbf and leaves the other flags as they were. */
#define tcp_clear_flags(pcb, clr_flags) \
    do {                                \
        (pcb)->flags = (u16_t)((pcb)->flags & (u16_t)(~(clr_flags) & 0xffff)); \
    } while(0)
/* The comparison gives 0 or 1, so the result survives being stored in a narrow type even for a
   high flag bit. */
#define tcp_is_flag_set(pcb, flag) (((pcb)->flags & (flag)) != 0)
/* Applied to the host socket at the next write or output. */
#define tcp_nagle_disable(pcb) tcp_set_flags(pcb, TF_NODELAY)
#define tcp_nagle_enable(pcb) tcp_clear_flags(pcb, TF_NODELAY)
#define tcp_nagle_disabled(pcb) tcp_is_flag_set(pcb, TF_NODELAY)

const char* tcp_debug_state_str(enum tcp_state s);

#ifdef __cplusplus
}
#endif
