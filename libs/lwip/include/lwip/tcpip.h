/**
 * @file tcpip.h
 * The TCP/IP thread: it owns the stack's core; other threads reach it through
 * its mailbox.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tcpip_init_done_fn)(void* arg);
typedef void (*tcpip_callback_fn)(void* ctx);

struct tcpip_callback_msg;

/** Starts the stack and its thread; `initfunc` runs on that thread once it is up. */
void tcpip_init(tcpip_init_done_fn initfunc, void* arg);

/** Hands a received frame to the TCP/IP thread; ERR_MEM when its mailbox is full. */
err_t tcpip_input(struct pbuf* p, struct netif* inp);
err_t tcpip_inpkt(struct pbuf* p, struct netif* inp, netif_input_fn input_fn);

/** Runs `function` on the TCP/IP thread; waits for room in the mailbox. */
err_t tcpip_callback(tcpip_callback_fn function, void* ctx);
/** The same without waiting: ERR_MEM when the mailbox is full. */
err_t tcpip_try_callback(tcpip_callback_fn function, void* ctx);
#define tcpip_callback_with_block(function, ctx, block) \
    ((block) ? tcpip_callback(function, ctx) : tcpip_try_callback(function, ctx))

struct tcpip_callback_msg* tcpip_callbackmsg_new(tcpip_callback_fn function, void* ctx);
void tcpip_callbackmsg_delete(struct tcpip_callback_msg* msg);
err_t tcpip_callbackmsg_trycallback(struct tcpip_callback_msg* msg);
err_t tcpip_callbackmsg_trycallback_fromisr(struct tcpip_callback_msg* msg);

#ifdef __cplusplus
}
#endif
