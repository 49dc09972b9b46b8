/**
 * @file netif.h
 * Network interfaces. Each interface is also an Ethernet device of the host
 * network namespace that the stack runs in: frames that the firmware's
 * driver hands to `input` reach it, and frames it sends come out of the
 * driver's `linkoutput`.
 */
#pragma once

#include "lwip/err.h"
#include "lwip/ip_addr.h"
#include "lwip/pbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETIF_MAX_HWADDR_LEN 6U
#define NETIF_NAMESIZE 6
#define NETIF_NO_INDEX 0

#define NETIF_FLAG_UP 0x01U
#define NETIF_FLAG_BROADCAST 0x02U
#define NETIF_FLAG_LINK_UP 0x04U
#define NETIF_FLAG_ETHARP 0x08U
#define NETIF_FLAG_ETHERNET 0x10U
#define NETIF_FLAG_IGMP 0x20U
#define NETIF_FLAG_MLD6 0x40U

struct netif;
struct netif_host;

/** Client data slots the stack's own clients take; user slots follow them. */
enum lwip_internal_netif_client_data_index {
    LWIP_NETIF_CLIENT_DATA_INDEX_DHCP,
    LWIP_NETIF_CLIENT_DATA_INDEX_MAX
};

typedef err_t (*netif_init_fn)(struct netif* netif);
typedef err_t (*netif_input_fn)(struct pbuf* p, struct netif* inp);
typedef err_t (*netif_output_fn)(struct netif* netif, struct pbuf* p, const ip4_addr_t* ipaddr);
typedef err_t (*netif_linkoutput_fn)(struct netif* netif, struct pbuf* p);
typedef void (*netif_status_callback_fn)(struct netif* netif);

struct netif {
    struct netif* next;
    ip_addr_t ip_addr;
    ip_addr_t netmask;
    ip_addr_t gw;
    netif_input_fn input;
    netif_output_fn output;
    netif_linkoutput_fn linkoutput;
    netif_status_callback_fn status_callback;
    netif_status_callback_fn link_callback;
    void* state;
    void* client_data[LWIP_NETIF_CLIENT_DATA_INDEX_MAX + LWIP_NUM_NETIF_CLIENT_DATA];
    const char* hostname;
    u16_t mtu;
    u8_t hwaddr[NETIF_MAX_HWADDR_LEN];
    u8_t hwaddr_len;
    u8_t flags;
    char name[2];
    u8_t num;
    /** The host side of the interface (its Ethernet device); the stack's own. */
    struct netif_host* host;
};

extern struct netif* netif_list;
extern struct netif* netif_default;

#define NETIF_FOREACH(netif) for((netif) = netif_list; (netif) != NULL; (netif) = (netif)->next)

struct netif* netif_add(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw,
                        void* state, netif_init_fn init, netif_input_fn input);
struct netif* netif_add_noaddr(struct netif* netif, void* state, netif_init_fn init, netif_input_fn input);
void netif_remove(struct netif* netif);
struct netif* netif_find(const char* name);
void netif_set_default(struct netif* netif);

void netif_set_addr(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw);
void netif_set_ipaddr(struct netif* netif, const ip4_addr_t* ipaddr);
void netif_set_netmask(struct netif* netif, const ip4_addr_t* netmask);
void netif_set_gw(struct netif* netif, const ip4_addr_t* gw);
#define netif_ip4_addr(netif) ((const ip4_addr_t*)&((netif)->ip_addr))
#define netif_ip4_netmask(netif) ((const ip4_addr_t*)&((netif)->netmask))
#define netif_ip4_gw(netif) ((const ip4_addr_t*)&((netif)->gw))
#define netif_ip_addr4(netif) ((const ip_addr_t*)&((netif)->ip_addr))

void netif_set_up(struct netif* netif);
void netif_set_down(struct netif* netif);
#define netif_is_up(netif) (((netif)->flags & NETIF_FLAG_UP) ? (u8_t)1 : (u8_t)0)
void netif_set_link_up(struct netif* netif);
void netif_set_link_down(struct netif* netif);
#define netif_is_link_up(netif) (((netif)->flags & NETIF_FLAG_LINK_UP) ? (u8_t)1 : (u8_t)0)

void netif_set_status_callback(struct netif* netif, netif_status_callback_fn status_callback);
void netif_set_link_callback(struct netif* netif, netif_status_callback_fn link_callback);

#define netif_set_hostname(netif, name) \
    do {                                \
        if((netif) != NULL) {           \
            (netif)->hostname = name;   \
        }                               \
    } while(0)
#define netif_get_hostname(netif) (((netif) != NULL) ? ((netif)->hostname) : NULL)

/** A user slot of every interface's client data (at most LWIP_NUM_NETIF_CLIENT_DATA). */
u8_t netif_alloc_client_data_id(void);
#define netif_set_client_data(netif, id, data) ((netif)->client_data[(id)] = (data))
#define netif_get_client_data(netif, id) ((netif)->client_data[(id)])

/** The frame input of interfaces driven by the TCP/IP thread itself. */
err_t netif_input(struct pbuf* p, struct netif* inp);

#define netif_get_index(netif) ((u8_t)((netif)->num + 1))
struct netif* netif_get_by_index(u8_t idx);
char* netif_index_to_name(u8_t idx, char* name);
u8_t netif_name_to_index(const char* name);

#ifdef __cplusplus
}
#endif
