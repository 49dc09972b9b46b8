/**
 * @file apps/mdns.h
 * The multicast DNS responder (RFC 6762) with DNS service discovery (RFC 6763):
 * per interface it answers for "<host>.local" (A and the reverse PTR) and for
 * the services added (PTR, SRV, TXT), to queries on 224.0.0.251:5353 and to
 * one-shot queries from other ports (answered by unicast). Every call here
 * runs on the TCP/IP thread.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MDNS_LABEL_MAXLEN 63
#ifndef MDNS_MAX_SERVICES
#define MDNS_MAX_SERVICES 1
#endif
/** TXT data of a service, in DNS's form (length-prefixed strings). */
#define MDNS_TXT_DATA_MAXLEN 255

enum mdns_sd_proto {
    DNSSD_PROTO_UDP = 0,
    DNSSD_PROTO_TCP = 1
};

struct mdns_service;

/** Fills a service's TXT data with mdns_resp_add_service_txtitem; called for every answer. */
typedef void (*service_get_txt_fn_t)(struct mdns_service* service, void* txt_userdata);

/** Starts the responder (once). */
void mdns_resp_init(void);
/** Answers for `hostname`.local on `netif` and announces it: ERR_VAL for a bad name,
 *  ERR_USE when the interface is there already, ERR_MEM without memory. */
err_t mdns_resp_add_netif(struct netif* netif, const char* hostname);
/** Says goodbye (records with TTL 0) and stops answering on `netif`. */
err_t mdns_resp_remove_netif(struct netif* netif);
err_t mdns_resp_rename_netif(struct netif* netif, const char* hostname);
/** Adds the service instance `name` of type `service` ("_http") over `proto` on `port`:
 *  its slot (0 ... MDNS_MAX_SERVICES-1), or a negative error (ERR_VAL, ERR_MEM). */
s8_t mdns_resp_add_service(struct netif* netif, const char* name, const char* service, enum mdns_sd_proto proto,
                           u16_t port, service_get_txt_fn_t txt_fn, void* txt_userdata);
err_t mdns_resp_del_service(struct netif* netif, u8_t slot);
/** Adds one TXT string ("path=/"): ERR_MEM when it does not fit. */
err_t mdns_resp_add_service_txtitem(struct mdns_service* service, const char* txt, u8_t txt_len);
/** Announces every record of `netif` (now and again a second later). */
void mdns_resp_announce(struct netif* netif);

#ifdef __cplusplus
}
#endif
