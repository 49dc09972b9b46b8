/**
 * @file net_device.h
 * The network function (CDC-NCM) between the host and the application's
 * network stack: one Ethernet frame at a time each way.
 */
#pragma once

#include "common/tusb_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Largest frame the function carries (Ethernet header and payload, no FCS). */
#define CFG_TUD_NET_MTU 1514

/** The host's side of the link (shown to it in the MAC string); the application fills it. */
extern uint8_t tud_network_mac_address[6];

/* ---- the application's callbacks ---- */
/** A frame from the host; the function delivers the next after tud_network_recv_renew. */
bool tud_network_recv_cb(const uint8_t* src, uint16_t size);
/** Copies the frame handed to tud_network_xmit into `dst`; returns its length. */
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg);
/** The function (re)started: the host selected the data interface. */
void tud_network_init_cb(void);
/** A block towards the host has left, so tud_network_can_xmit may hold again (on the stack's
 *  task; weak, our addition: a thread that found no room waits for this, not for a tick). */
void tud_network_xmit_room_cb(void);

/* ---- calls of the application ---- */
/** The frame given to tud_network_recv_cb is done with: the next may come. */
void tud_network_recv_renew(void);
/** Whether a frame of `size` bytes can be queued now. */
bool tud_network_can_xmit(uint16_t size);
/** Queues a frame: tud_network_xmit_cb copies it at once, within this call. */
void tud_network_xmit(void* ref, uint16_t arg);

#ifdef __cplusplus
}
#endif
