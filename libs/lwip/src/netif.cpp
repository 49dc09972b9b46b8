// Network interfaces and their host devices: a TAP device per interface in
// the device's namespace. Frames the host stack sends come out of the
// interface's linkoutput; frames given to its input go into the device.
#include "lwip/netif.h"

#include <cstdio>
#include <cstring>

#include "lwip/etharp.h"
#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/tcpip.h"
#include "lwip_i.h"
#include "netif/ethernet.h"

// Ties a list of interfaces to host TAP devices. netif_add links an interface in, opens its device
// and registers a watch; when the host reports frames, netif_host_ready reads them and hands them
// to linkoutput, then asks to be told again. In the other direction ethernet_input writes a frame
// into the device and at once collects the answers. Address, up and link changes update the netif
// first, then the device, then tell the callbacks. The list, the default interface and the shared
// scratch buffer have no lock of their own, so most entry points assert the core lock.
struct netif* netif_list = nullptr;
// Null when none is set. netif_remove clears it if it points at the interface being taken away, so
// it does not outlive the list entry.
struct netif* netif_default = nullptr;

struct netif_host {
    // Must stay the first member: netif_host_ready casts the watch pointer straight back to the
    // netif_host.
    LwipWatch watch;
    struct netif* netif;
    // Valid only while fd is not negative, since the watch is registered after the device has
    // opened.
    uint64_t token;
    // Negative when the TAP device could not be opened. The netif_host is kept even then, so a
    // non-null host alone does not mean that frames can flow.
    int fd;
    char name[16];
};

namespace {

// Counts up with each netif_add and is not lowered by netif_remove, so removing an interface does
// not free its number for the next one.
u8_t netif_num = 0;

// Frames read from the host device per report, so that one busy interface
// does not hold the thread.
constexpr int frames_per_report = 32;

void netif_host_rearm(netif_host* host) {
    lwip_host_watch(host->fd, host->token, 1, 0);
}

// Each frame is copied from the scratch buffer into a pbuf before linkoutput sees it, so the next
// read may overwrite the scratch. With 40 frames waiting, one call passes 32 and leaves 8 for the
// next report.
void netif_host_pass_frames(netif_host* host) {
    struct netif* netif = host->netif;
    uint8_t* frame = lwip_scratch();
    for(int i = 0; i < frames_per_report; i++) {
        const ssize_t n = lwip_host_tap_read(host->fd, frame, lwip_scratch_size);
        if(n <= 0) break;
        struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(n + ETH_PAD_SIZE), PBUF_POOL);
        // The frame has already left the device, so without a pool buffer it is dropped and still
        // counts towards the limit.
        if(p == nullptr) continue;
        pbuf_take_at(p, frame, (u16_t)n, ETH_PAD_SIZE);
        // Frames for an interface that is down or has no link are still read and thrown away, so
        // that they do not pile up in the device and come out late.
        if(netif->linkoutput != nullptr && netif_is_up(netif) && netif_is_link_up(netif)) {
            netif->linkoutput(netif, p);
        }
        // The reference stays with this function; a linkoutput that keeps the frame beyond its
        // return needs its own pbuf_ref.
        pbuf_free(p);
    }
}

void netif_host_ready(LwipWatch* watch, uint32_t events) {
    (void)events;
    netif_host* host = reinterpret_cast<netif_host*>(watch);
    netif_host_pass_frames(host);
    netif_host_rearm(host);
}

void netif_host_update_addr(struct netif* netif) {
    // Null while the init function of netif_add runs, so an address set there reaches the host
    // later, through the netif_set_addr at the end of netif_add.
    if(netif->host == nullptr) return;
    lwip_host_if_set_addr(netif->host->name, ip4_addr_get_u32(&netif->ip_addr), ip4_addr_get_u32(&netif->netmask));
    if(netif == netif_default) lwip_host_set_default_route(netif->host->name, ip4_addr_get_u32(&netif->gw));
    // As upstream reports a new address: neighbours drop what they held for it.
    if(!ip4_addr_isany(netif_ip4_addr(netif))) etharp_gratuitous(netif);
}

// Reads the name, hardware address and mtu from the netif, so the init function must have filled
// them in before.
void netif_host_open(struct netif* netif) {
    netif_host* host = static_cast<netif_host*>(mem_calloc(1, sizeof(netif_host)));
    LWIP_ASSERT("netif_add: no memory for the host device", host != nullptr);
    host->watch.ready = netif_host_ready;
    host->netif = netif;
    snprintf(host->name, sizeof(host->name), "%c%c%u", netif->name[0], netif->name[1], netif->num);
    host->fd = lwip_host_tap_open(host->name, netif->hwaddr, netif->mtu);
    netif->host = host;
    // The link and up states are copied to the device here because init may have set those flags
    // directly, before there was a device to tell.
    if(host->fd >= 0) {
        host->token = lwip_watch_register(&host->watch);
        netif_host_rearm(host);
        lwip_host_tap_set_carrier(host->fd, netif_is_link_up(netif));
        lwip_host_if_set_up(host->name, netif_is_up(netif));
    }
}

}  // namespace

// Takes waiting frames on the calling thread, without waiting for the watcher's report, within the
// same limit per call.
void lwip_netif_host_flush(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif->host != nullptr && netif->host->fd >= 0) netif_host_pass_frames(netif->host);
}

extern "C" {

// Returns null if init fails; the interface is then not in the list and has no device, though its
// number is used up. Null addresses count as 0.0.0.0.
struct netif* netif_add(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw,
                        void* state, netif_init_fn init, netif_input_fn input) {
    LWIP_ASSERT_CORE_LOCKED();
    LWIP_ASSERT("netif_add: invalid netif", netif != nullptr);
    LWIP_ASSERT("netif_add: No init function given", init != nullptr);
    // Wipes everything, so callbacks and flags set on the netif before this call are lost.
    std::memset(netif, 0, sizeof(*netif));
    netif->state = state;
    netif->input = input;
    netif->num = netif_num++;
    if(init(netif) != ERR_OK) return nullptr;
    netif_host_open(netif);
    netif->next = netif_list;
    netif_list = netif;
    // Comes last because it passes the address on to the host device, which must exist by then.
    netif_set_addr(netif, ipaddr, netmask, gw);
    return netif;
}

struct netif* netif_add_noaddr(struct netif* netif, void* state, netif_init_fn init, netif_input_fn input) {
    return netif_add(netif, nullptr, nullptr, nullptr, state, init, input);
}

// Frees the host side even if the interface was not found in the list. The flags stay as they are
// and no callback is told.
void netif_remove(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif == nullptr) return;
    for(struct netif** at = &netif_list; *at != nullptr; at = &(*at)->next) {
        if(*at == netif) {
            *at = netif->next;
            break;
        }
    }
    if(netif_default == netif) netif_default = nullptr;
    if(netif->host != nullptr) {
        if(netif->host->fd >= 0) {
            // The watch goes before the descriptor is closed and before the memory that holds the
            // watch is freed; otherwise a late report would reach freed memory.
            lwip_watch_release(netif->host->token);
            lwip_host_tap_close(netif->host->fd);
        }
        mem_free(netif->host);
        netif->host = nullptr;
    }
}

struct netif* netif_find(const char* name) {
    // A name is two letters and at least one digit, such as en0, so anything shorter cannot match.
    if(name == nullptr || std::strlen(name) < 3) return nullptr;
    struct netif* netif;
    NETIF_FOREACH(netif) {
        char own[8];
        snprintf(own, sizeof(own), "%c%c%u", netif->name[0], netif->name[1], netif->num);
        if(std::strcmp(own, name) == 0) return netif;
    }
    return nullptr;
}

void netif_set_default(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    netif_default = netif;
    if(netif != nullptr && netif->host != nullptr) {
        lwip_host_set_default_route(netif->host->name, ip4_addr_get_u32(&netif->gw));
    }
}

void netif_set_addr(struct netif* netif, const ip4_addr_t* ipaddr, const ip4_addr_t* netmask, const ip4_addr_t* gw) {
    LWIP_ASSERT_CORE_LOCKED();
    // Compared before the fields are overwritten. netif_set_ipaddr and its siblings pass pointers
    // to the netif's own fields, and these then compare as equal.
    const bool changed = !ip4_addr_eq(&netif->ip_addr, ipaddr == nullptr ? IP4_ADDR_ANY4 : ipaddr) ||
                         !ip4_addr_eq(&netif->netmask, netmask == nullptr ? IP4_ADDR_ANY4 : netmask) ||
                         !ip4_addr_eq(&netif->gw, gw == nullptr ? IP4_ADDR_ANY4 : gw);
    ip4_addr_set(&netif->ip_addr, ipaddr);
    ip4_addr_set(&netif->netmask, netmask);
    ip4_addr_set(&netif->gw, gw);
    netif_host_update_addr(netif);
    // The host device is updated even when nothing changed; the callback runs only for a real
    // change on an interface that is up.
    if(changed && netif_is_up(netif) && netif->status_callback != nullptr) netif->status_callback(netif);
}

void netif_set_ipaddr(struct netif* netif, const ip4_addr_t* ipaddr) {
    netif_set_addr(netif, ipaddr, netif_ip4_netmask(netif), netif_ip4_gw(netif));
}

void netif_set_netmask(struct netif* netif, const ip4_addr_t* netmask) {
    netif_set_addr(netif, netif_ip4_addr(netif), netmask, netif_ip4_gw(netif));
}

void netif_set_gw(struct netif* netif, const ip4_addr_t* gw) {
    netif_set_addr(netif, netif_ip4_addr(netif), netif_ip4_netmask(netif), gw);
}

void netif_set_up(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif_is_up(netif)) return;
    // Set before the address is sent to the host, because etharp_gratuitous refuses to announce an
    // interface that is not up.
    netif->flags = (u8_t)(netif->flags | NETIF_FLAG_UP);
    if(netif->host != nullptr) {
        // The driver may have learnt its hardware address since netif_add.
        lwip_host_if_set_hwaddr(netif->host->name, netif->hwaddr);
        lwip_host_if_set_up(netif->host->name, 1);
        // Bringing the device up drops its address on some kernels; set it again.
        netif_host_update_addr(netif);
    }
    if(netif->status_callback != nullptr) netif->status_callback(netif);
}

void netif_set_down(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    // A repeated call does nothing, so the status callback runs once per change.
    if(!netif_is_up(netif)) return;
    netif->flags = (u8_t)(netif->flags & ~NETIF_FLAG_UP);
    if(netif->host != nullptr) lwip_host_if_set_up(netif->host->name, 0);
    if(netif->status_callback != nullptr) netif->status_callback(netif);
}

void netif_set_link_up(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif_is_link_up(netif)) return;
    netif->flags = (u8_t)(netif->flags | NETIF_FLAG_LINK_UP);
    if(netif->host != nullptr) lwip_host_tap_set_carrier(netif->host->fd, 1);
    if(netif->link_callback != nullptr) netif->link_callback(netif);
}

void netif_set_link_down(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(!netif_is_link_up(netif)) return;
    netif->flags = (u8_t)(netif->flags & ~NETIF_FLAG_LINK_UP);
    if(netif->host != nullptr) lwip_host_tap_set_carrier(netif->host->fd, 0);
    if(netif->link_callback != nullptr) netif->link_callback(netif);
}

void netif_set_status_callback(struct netif* netif, netif_status_callback_fn status_callback) {
    if(netif != nullptr) netif->status_callback = status_callback;
}

void netif_set_link_callback(struct netif* netif, netif_status_callback_fn link_callback) {
    if(netif != nullptr) netif->link_callback = link_callback;
}

err_t netif_input(struct pbuf* p, struct netif* inp) {
    LWIP_ASSERT_CORE_LOCKED();
    return ethernet_input(p, inp);
}

// Takes over the pbuf and returns ERR_OK on both paths, even if the frame was dropped or the
// device did not take it whole. The caller must not free it.
err_t ethernet_input(struct pbuf* p, struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif->host != nullptr && netif->host->fd >= 0 && netif_is_up(netif)) {
        netif_host* host = netif->host;
        const size_t n = lwip_flatten(p, ETH_PAD_SIZE);
        // The stack answers a frame while it takes it (an echo, an acknowledgement, the data
        // it opened the window for), as the device's stack answers in its input step: the
        // answer leaves now, read here. Meanwhile the watcher is not woken for it.
        lwip_host_watch(host->fd, host->token, 0, 0);
        // Must come before netif_host_pass_frames, which reads into the same scratch buffer that
        // holds this frame.
        const bool taken = lwip_host_tap_write(host->fd, lwip_scratch(), n) == static_cast<ssize_t>(n);
        pbuf_free(p);
        if(taken) netif_host_pass_frames(host);
        netif_host_rearm(host);
        return ERR_OK;
    }
    pbuf_free(p);
    return ERR_OK;
}

// Returns ERR_IF without sending if the interface cannot do ARP, is down, has no link or has no
// linkoutput. netif_host_update_addr ignores that result.
err_t etharp_gratuitous(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(!(netif->flags & NETIF_FLAG_ETHARP) || !netif_is_up(netif) || !netif_is_link_up(netif) ||
       netif->linkoutput == nullptr)
        return ERR_IF;
    // An ARP request for the interface's own address, from it, to everyone
    // (the minimum Ethernet frame: 14 header, 28 ARP, zeros).
    constexpr u16_t frame_size = 60;
    u8_t frame[frame_size] = {};
    std::memset(frame, 0xff, 6);
    std::memcpy(frame + 6, netif->hwaddr, 6);
    const u8_t arp_head[10] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    // Fills bytes 12 to 21, so the sender's hardware address follows at 22 and its IP address at
    // 28. Bytes 32 to 37, the target's hardware address, stay zero.
    std::memcpy(frame + 12, arp_head, sizeof(arp_head));
    std::memcpy(frame + 22, netif->hwaddr, 6);
    std::memcpy(frame + 28, &netif->ip_addr.addr, 4);
    std::memcpy(frame + 38, &netif->ip_addr.addr, 4);
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(frame_size + ETH_PAD_SIZE), PBUF_POOL);
    if(p == nullptr) return ERR_MEM;
    pbuf_take_at(p, frame, frame_size, ETH_PAD_SIZE);
    const err_t err = netif->linkoutput(netif, p);
    pbuf_free(p);
    return err;
}

err_t etharp_output(struct netif* netif, struct pbuf* q, const ip4_addr_t* ipaddr) {
    // IP output and address resolution are the host stack's: it sends whole
    // frames through the interface's host device, never through here.
    (void)netif;
    (void)q;
    (void)ipaddr;
    // The buffer is not freed here; it remains the caller's.
    return ERR_IF;
}

// Hands out consecutive ids above the built-in ones and takes none back: the first call gives
// LWIP_NETIF_CLIENT_DATA_INDEX_MAX, the second one more.
u8_t netif_alloc_client_data_id(void) {
    LWIP_ASSERT_CORE_LOCKED();
    static u8_t allocated = 0;
    LWIP_ASSERT("Increase LWIP_NUM_NETIF_CLIENT_DATA in lwipopts.h", allocated < LWIP_NUM_NETIF_CLIENT_DATA);
    return (u8_t)(LWIP_NETIF_CLIENT_DATA_INDEX_MAX + allocated++);
}

struct netif* netif_get_by_index(u8_t idx) {
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif_get_index(netif) == idx) return netif;
    }
    return nullptr;
}

// The caller's buffer must hold NETIF_NAMESIZE bytes. It is left untouched when the index is
// unknown.
char* netif_index_to_name(u8_t idx, char* name) {
    struct netif* netif = netif_get_by_index(idx);
    if(netif == nullptr) return nullptr;
    snprintf(name, NETIF_NAMESIZE, "%c%c%u", netif->name[0], netif->name[1], netif->num);
    return name;
}

u8_t netif_name_to_index(const char* name) {
    struct netif* netif = netif_find(name);
    return netif == nullptr ? NETIF_NO_INDEX : netif_get_index(netif);
}

}  // extern "C"
