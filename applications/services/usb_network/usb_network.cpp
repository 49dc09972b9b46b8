// The USB network device's service "USBSrv": the settings, the "EX"
// interface on the TCP/IP thread with its DHCP server, mDNS and iperf, the
// stack's task, and the frames between the NCM function and the interface.
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <stdarg.h>

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/timeouts.h"
#include "network.h"
#include "toolbox/api_access.h"
#include "tusb.h"
#include "usb_network_i.h"
#include "vexa_hal_usb.h"

#define TAG "UsbNet"

namespace {

UsbNetwork* usb_network = nullptr;
// The DHCP server's start is tried again from a timer, a bounded number of times.
constexpr u32_t kDhcpRetryMs = 1000;
constexpr int kDhcpTries = 10;
int dhcp_tries = 0;
// The link's own address (network order), set once the interface is added.
std::atomic<uint32_t> own_address{0};

}  // namespace

namespace {

// A frame that finds the function's blocks all taken waits for one to leave, as a driver
// holds its queue while the controller is busy: the host takes blocks in microseconds, and a
// frame dropped here costs the connection a retransmission. The wait is bounded; once it ran
// out (a host that stopped reading), frames go without waiting until a block leaves again.
constexpr uint32_t kXmitWaitMs = 20;
VexaSemaphore* xmit_room = nullptr;
std::atomic<bool> xmit_stalled{false};

bool xmit_wait_room(uint16_t size) {
    if(xmit_room == nullptr || xmit_stalled.load()) return false;
    const uint32_t ticks = vexa_ms_to_ticks(kXmitWaitMs);
    while(tud_ready()) {
        if(tud_network_can_xmit(size)) return true;
        if(vexa_semaphore_acquire(xmit_room, ticks) != VexaStatusOk) {
            xmit_stalled = true;
            return tud_ready() && tud_network_can_xmit(size);
        }
    }
    return false;
}

}  // namespace

err_t usb_network_linkoutput(struct netif* netif, struct pbuf* p) {
    (void)netif;
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_USE;
    if(tud_ready() && (tud_network_can_xmit(p->tot_len) || xmit_wait_room(p->tot_len))) {
        tud_network_xmit(p, 0);
        result = ERR_OK;
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

namespace {

err_t netif_init_cb(struct netif* netif) {
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    // 1500: the segment (1514) holds the Ethernet header and 1500 bytes of payload.
    netif->mtu = 1500;
    netif->flags = NETIF_FLAG_UP | NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = usb_network_linkoutput;
    return ERR_OK;
}

void http_txt(struct mdns_service* service, void* userdata) {
    (void)userdata;
    if(mdns_resp_add_service_txtitem(service, "path=/", 6) != ERR_OK) VEXA_LOG_E(TAG, "mdns add service txt failed");
}

void dhcp_start_try(void* arg) {
    (void)arg;
    if(dhserv_init(&usb_network->dhcp_config) == ERR_OK) return;
    if(++dhcp_tries < kDhcpTries) {
        sys_timeout(kDhcpRetryMs, dhcp_start_try, nullptr);
    } else {
        VEXA_LOG_E(TAG, "DHCP server did not start");
    }
}

// The USB host: a connection to the link's own address (only "EX" holds it, and a pool
// address's replies go out there) from one of the pool's.
bool usb_peer(uint32_t local, uint32_t remote) {
    const uint32_t own = own_address.load();
    return own != 0 && local == own && usb_network_is_dhcp_addr(usb_network, remote);
}

void usb_network_init_netif(void* context) {
    VexaSemaphore* done = static_cast<VexaSemaphore*>(context);
    UsbNetwork* u = usb_network;
    const UsbNetworkAddress a = usb_network_settings.address;
    ip4_addr_t ip, mask, gw;
    IP4_ADDR(&ip, a.ip.a, a.ip.b, a.ip.c, a.ip.d);
    IP4_ADDR(&mask, a.netmask.a, a.netmask.b, a.netmask.c, a.netmask.d);
    IP4_ADDR(&gw, a.gateway.a, a.gateway.b, a.gateway.c, a.gateway.d);
    u->netif_data.hwaddr_len = 6;
    memcpy(u->netif_data.hwaddr, usb_network_settings.device_mac, 6);
    u->netif = netif_add(&u->netif_data, &ip, &mask, &gw, nullptr, netif_init_cb, tcpip_input);
    vexa_check(u->netif != nullptr);
    netif_set_up(u->netif);
    usb_network_fill_pool(&a.ip, u->dhcp_entries);
    own_address = ip4_addr_get_u32(&ip);
    api_access_set_usb_peer_check(usb_peer);
    u->dhcp_config = {u->netif, {0}, 67, {0}, "usb", USB_NETWORK_DHCP_ENTRIES, u->dhcp_entries};
    dhcp_tries = 0;
    dhcp_start_try(nullptr);
    mdns_resp_init();
    mdns_resp_add_netif(u->netif, usb_network_settings.hostname);
    mdns_resp_add_service(u->netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, http_txt, nullptr);
    mdns_resp_announce(u->netif);
    vexa_semaphore_release(done);
}

// iperf on this interface's address only, from the first time a computer configures the
// device: without a computer its port is left to other listeners (the simulator's host
// mode maps every device address's port 5001 onto one loopback port).
void iperf_start_once(void* context) {
    (void)context;
    static void* session = nullptr;
    if(session != nullptr || usb_network == nullptr || usb_network->netif == nullptr) return;
    session = lwiperf_start_tcp_server(&usb_network->netif->ip_addr, LWIPERF_TCP_PORT_DEFAULT, nullptr, nullptr);
    if(session == nullptr) VEXA_LOG_W(TAG, "iperf server did not start");
}

void usb_isr(void* context) {
    (void)context;
    tud_int_handler(0);
}

}  // namespace

void usb_network_init(void) {
    usb_network_settings_init();
    memcpy(tud_network_mac_address, usb_network_settings.host_mac, 6);
    Network* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    (void)network;
    usb_network = static_cast<UsbNetwork*>(malloc(sizeof(UsbNetwork)));
    xmit_room = vexa_semaphore_alloc(1, 0);
    VexaSemaphore* done = vexa_semaphore_alloc(1, 0);
    tcpip_callback(usb_network_init_netif, done);
    vexa_semaphore_acquire(done, VexaWaitForever);
    vexa_semaphore_free(done);
    vexa_record_create(RECORD_USB_NETWORK, usb_network);
}

extern "C" int32_t usb_srv(void* context) {
    (void)context;
    usb_network_init();
    vexa_hal_usb_set_irq(usb_isr, nullptr);
    const tusb_rhport_init_t init = {TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_init(0, &init);
    vexa_thread_set_current_priority(static_cast<VexaThreadPriority>(17));
    for(;;) tud_task();
    return 0;
}

extern "C" bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    if(size == 0) return true;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) {
        VEXA_LOG_T(TAG, "cannot receive frame, pbuf_alloc failed");
    } else {
        pbuf_remove_header(p, ETH_PAD_SIZE);
        pbuf_take(p, src, size);
        pbuf_add_header(p, ETH_PAD_SIZE);
        if(usb_network == nullptr || usb_network->netif == nullptr) {
            VEXA_LOG_E(TAG, "usb_network->netif is NULL in recv_cb");
            pbuf_free(p);
        } else {
            const err_t err = usb_network->netif->input(p, usb_network->netif);
            if(err != ERR_OK) {
                VEXA_LOG_W(TAG, "netif->input failed with error: %d", (int)err);
                pbuf_free(p);
            }
        }
    }
    tud_network_recv_renew();
    return true;
}

extern "C" uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg) {
    (void)arg;
    struct pbuf* p = static_cast<struct pbuf*>(ref);
    return pbuf_copy_partial(p, dst, p->tot_len, 0);
}

extern "C" void tud_network_init_cb(void) {}

extern "C" void tud_network_xmit_room_cb(void) {
    xmit_stalled = false;
    if(xmit_room != nullptr) vexa_semaphore_release(xmit_room);
}

extern "C" void tud_mount_cb(void) {
    if(usb_network == nullptr) return;  // the stack alone, without the service's interface
    if(tcpip_try_callback(iperf_start_once, nullptr) != ERR_OK) VEXA_LOG_W(TAG, "iperf server not started: stack busy");
}

extern "C" int usb_srv_log(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    char* start = text;
    while(*start == '\r' || *start == '\n') start++;
    size_t len = strlen(start);
    while(len > 0 && (start[len - 1] == '\r' || start[len - 1] == '\n')) start[--len] = '\0';
    VEXA_LOG_D("tUSB", "%s", start);
    return n;
}
