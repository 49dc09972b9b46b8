// The Wi-Fi network interface "WL": Ethernet frames on channel 2, one per link
// frame, and its addresses (static or from the DHCP client) as the service
// connects and disconnects. Interface changes run on the TCP/IP thread.
#include "wifi_i.h"

#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

// The USB network service, when the build has it, adds its interface first.
extern "C" int32_t usb_srv(void* context) __attribute__((weak));

namespace {

// A full frame is 1005 bytes of payload plus the 14-byte Ethernet header, 1019 in all. The
// assertion below pins that sum, so a changed MTU stops the build until both are revised.
#define WIFI_NET_MTU 1005U
#define WIFI_NET_FRAME_MAX (WIFI_NET_MTU + 14U)
#define WIFI_NET_DHCP_POLL_MS 1000U
/** The TCP/IP thread answers a posted call within this (device) time, or the stack is stuck. */
#define WIFI_NET_CALL_TIMEOUT_MS 10000U

static_assert(WIFI_NET_FRAME_MAX == 1019U);

// Lives on the stack of the thread that waits in wifi_net_call, so it is valid only until that
// wait ends.
struct WifiNetCall {
    Wifi* wifi;
    void (*fn)(Wifi* wifi, void* arg);
    void* arg;
    VexaSemaphore* done;
};

void wifi_net_call_callback(void* context) {
    WifiNetCall* call = static_cast<WifiNetCall*>(context);
    call->fn(call->wifi, call->arg);
    // The release comes last: once the waiter wakes, its stack frame with `call` in it may be
    // gone.
    vexa_semaphore_release(call->done);
}

// Runs `fn` on the TCP/IP thread and waits for it.
void wifi_net_call(Wifi* wifi, void (*fn)(Wifi* wifi, void* arg), void* arg) {
    // The semaphore starts at 0, so the acquire below blocks until the callback has run. Called
    // from the TCP/IP thread itself, this would wait for a callback that thread can't reach, and
    // end in the failed check.
    WifiNetCall call = {wifi, fn, arg, vexa_semaphore_alloc(1, 0)};
    vexa_check(tcpip_callback(wifi_net_call_callback, &call) == ERR_OK);
    // A timeout has to be fatal here: returning would leave the queued callback with a pointer
    // into a dead stack frame.
    vexa_check(vexa_semaphore_acquire(call.done, WIFI_NET_CALL_TIMEOUT_MS) == VexaStatusOk);
    vexa_semaphore_free(call.done);
}

err_t wifi_link_output_callback(struct netif* netif, struct pbuf* p) {
    Wifi* wifi = static_cast<Wifi*>(netif->state);
    // Skips lwIP's alignment padding so that the payload starts at the Ethernet header. It is put
    // back before returning because the stack still owns the buffer and may send it again.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    // Outgoing frames are single buffers, at most MTU plus header.
    vexa_check(p->next == NULL || p->len == p->tot_len);
    vexa_check(p->len <= WIFI_NET_FRAME_MAX);
    const size_t sent = intercom_tx(wifi->intercom, IntercomChannelWifiData, p->payload, p->len, VexaWaitForever);
    vexa_check(sent == p->len);
    pbuf_add_header(p, ETH_PAD_SIZE);
    return ERR_OK;
}

err_t wifi_init_netif_callback(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = WIFI_NET_MTU;
    // The link-up flag is left out, so the interface carries no traffic until wifi_enable_callback
    // raises it. The hardware address also comes later, through wifi_net_set_hw_address.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = wifi_link_output_callback;
    netif->hwaddr_len = 6;
    return ERR_OK;
}

void wifi_net_intercom_rx_callback(const void* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    // A pool buffer may be a chain, which is why the data goes in through pbuf_take and not a
    // plain memcpy to the payload.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == NULL) {
        VEXA_LOG_E(WIFI_TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, data, (u16_t)size);
    pbuf_add_header(p, ETH_PAD_SIZE);
    // This is tcpip_input, which queues the frame for the TCP/IP thread. On ERR_OK the stack owns
    // the buffer; on an error it is still ours and must be freed here.
    const err_t error = wifi->netif.input(p, &wifi->netif);
    if(error != ERR_OK) {
        VEXA_LOG_W(WIFI_TAG, "netif->input failed with error: %d", error);
        pbuf_free(p);
    }
}

void wifi_add_netif_callback(Wifi* wifi, void* arg) {
    (void)arg;
    ip4_addr_t any;
    ip4_addr_set_zero(&any);
    vexa_check(netif_add(&wifi->netif, &any, &any, &any, wifi, wifi_init_netif_callback, tcpip_input) != NULL);
    netif_set_default(&wifi->netif);
    // Registered only after netif_add, since the receive callback calls through netif.input.
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, wifi_net_intercom_rx_callback, wifi);
}

void wifi_set_hw_address_callback(Wifi* wifi, void* arg) {
    memcpy(wifi->netif.hwaddr, arg, 6);
}

void ip4_from(ip4_addr_t* out, const WifiIpv4* in) {
    IP4_ADDR(out, in->bytes[0], in->bytes[1], in->bytes[2], in->bytes[3]);
}

void ip4_to(WifiIpv4* out, const ip4_addr_t* in) {
    const uint32_t a = ip4_addr_get_u32(in);  // network order in memory
    memcpy(out->bytes, &a, 4);
}

void wifi_enable_callback(Wifi* wifi, void* arg) {
    (void)arg;
    const WifiIpConfig* config = &wifi->net_config;
    const bool dynamic = config->mgmt == WifiIpManagementDynamic;
    if(!dynamic && config->type == WifiIpTypeV4) {
        ip4_addr_t address, mask, gateway;
        ip4_from(&address, &config->ip4.address);
        ip4_from(&mask, &config->ip4.mask);
        ip4_from(&gateway, &config->ip4.gateway);
        netif_set_addr(&wifi->netif, &address, &mask, &gateway);
    }
    netif_set_link_up(&wifi->netif);
    netif_set_up(&wifi->netif);
    // dhcp_start refuses an interface that is not up, so it has to follow netif_set_up.
    if(dynamic) vexa_check(dhcp_start(&wifi->netif) == ERR_OK);
}

void wifi_disable_callback(Wifi* wifi, void* arg) {
    (void)arg;
    // Goes first because the release message needs an interface that is still up; with a static
    // address there is no client to stop.
    dhcp_stop(&wifi->netif);
    netif_set_down(&wifi->netif);
    netif_set_link_down(&wifi->netif);
}

void wifi_dhcp_check_callback(Wifi* wifi, void* arg) {
    *static_cast<bool*>(arg) = dhcp_supplied_address(&wifi->netif) != 0;
}

void wifi_get_addresses_callback(Wifi* wifi, void* arg) {
    WifiIpConfig* config = static_cast<WifiIpConfig*>(arg);
    ip4_to(&config->ip4.address, netif_ip4_addr(&wifi->netif));
    ip4_to(&config->ip4.mask, netif_ip4_netmask(&wifi->netif));
    ip4_to(&config->ip4.gateway, netif_ip4_gw(&wifi->netif));
}

} // namespace

void wifi_net_init(Wifi* wifi) {
    if(usb_srv != NULL) vexa_record_open("usb_network");
    wifi_net_call(wifi, wifi_add_netif_callback, NULL);
}

void wifi_net_set_hw_address(Wifi* wifi, const WifiHardwareAddress* address) {
    WifiHardwareAddress copy = *address;
    wifi_net_call(wifi, wifi_set_hw_address_callback, copy.bytes);
}

// Runs on the caller's thread and blocks it while polling. After false the interface is still up
// with its DHCP client running, until wifi_net_down is called.
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    // The configuration of this connection (stored only after the start-up thread).
    wifi->net_config = *ip_config;
    wifi_net_call(wifi, wifi_enable_callback, NULL);
    if(ip_config->mgmt != WifiIpManagementDynamic) return true;
    // Checks at 0, 1000, and so on to 30000 ms: 31 checks with 30 delays between them, so an
    // address that arrives during the last delay still counts.
    for(uint32_t waited = 0;; waited += WIFI_NET_DHCP_POLL_MS) {
        bool supplied = false;
        wifi_net_call(wifi, wifi_dhcp_check_callback, &supplied);
        if(supplied) return true;
        if(waited >= WIFI_DHCP_TIMEOUT_MS) {
            VEXA_LOG_E(WIFI_TAG, "No address from DHCP within %u ms", WIFI_DHCP_TIMEOUT_MS);
            return false;
        }
        VEXA_LOG_D(WIFI_TAG, "Waiting for IP configuration...");
        vexa_delay_ms(WIFI_NET_DHCP_POLL_MS);
    }
}

void wifi_net_down(Wifi* wifi) {
    wifi_net_call(wifi, wifi_disable_callback, NULL);
}

// Type and management come from the last configuration brought up, the IPv4 addresses from the
// live interface, so a DHCP lease shows up here. The ip6 part is left as the caller passed it.
void wifi_net_get_ip_config(Wifi* wifi, WifiIpConfig* ip_config) {
    ip_config->type = wifi->net_config.type;
    ip_config->mgmt = wifi->net_config.mgmt;
    wifi_net_call(wifi, wifi_get_addresses_callback, ip_config);
}
