// Raw UDP over datagram sockets of the host stack; the receive callback runs
// on the TCP/IP thread with the datagram in pool buffers.
#include "lwip/udp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip_i.h"

struct udp_pcb_host {
    // Must stay the first member: udp_ready casts the watch pointer straight to this struct.
    LwipWatch watch;
    // Set to null by udp_remove, which is how the receive loop learns that the PCB is gone.
    struct udp_pcb* pcb;
    uint64_t token;
    int fd;
    // Inside the receive loop: a removal there leaves freeing this to the loop.
    bool busy;
};

namespace {

// Bounds the work for one report, so a busy socket cannot hold the TCP/IP thread indefinitely.
constexpr int datagrams_per_report = 16;
u32_t udp_pcbs_in_use = 0;

// Reads back the port the host chose, for sockets that were not given one. On failure the old
// value stays.
void udp_update_local(struct udp_pcb* pcb) {
    LwipHostEndpoint local{};
    if(lwip_host_getsockname(pcb->host->fd, &local) == 0) {
        pcb->local_port = local.port;
    }
}

void udp_ready(LwipWatch* watch, uint32_t events) {
    (void)events;
    udp_pcb_host* host = reinterpret_cast<udp_pcb_host*>(watch);
    struct udp_pcb* pcb = host->pcb;
    host->busy = true;
    // Tests host->pcb rather than the local pcb pointer, which keeps its old value after a
    // callback has removed the PCB.
    for(int i = 0; i < datagrams_per_report && host->pcb != nullptr; i++) {
        LwipHostEndpoint from{};
        const ssize_t n = lwip_host_recvfrom(host->fd, lwip_scratch(), lwip_scratch_size, 0, &from);
        // A negative result, such as an empty queue on this non-blocking socket, ends the batch.
        // Zero is a valid empty datagram and is passed on.
        if(n < 0) break;
        // Without a receiver the datagram has already been read and is dropped, as it is when the
        // pool has no buffer.
        if(pcb->recv == nullptr) continue;
        struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (u16_t)n, PBUF_POOL);
        if(p == nullptr) continue;
        // Copied out of the scratch buffer before the callback, which may itself send and so
        // overwrite that buffer.
        pbuf_take(p, lwip_scratch(), (u16_t)n);
        ip_addr_t addr;
        ip4_addr_set_u32(&addr, from.addr);
        // The callback may remove the PCB; nothing of it is touched after.
        pcb->recv(pcb->recv_arg, pcb, p, &addr, from.port);
    }
    host->busy = false;
    // The PCB was removed during the loop, so its host part is freed here, and the closed
    // descriptor must not be watched again.
    if(host->pcb == nullptr) {
        mem_free(host);
        return;
    }
    lwip_host_watch(host->fd, host->token, 1, 0);
}

}  // namespace

int lwip_udp_host_fd(const struct udp_pcb* pcb) {
    return pcb->host->fd;
}

extern "C" {

// Returns null at the PCB limit, which also counts an error, or when memory or a socket is
// lacking. The three resources are requested first and checked together, so one branch undoes
// whatever succeeded.
struct udp_pcb* udp_new(void) {
    LWIP_ASSERT_CORE_LOCKED();
    if(udp_pcbs_in_use >= MEMP_NUM_UDP_PCB) {
        lwip_stats.memp[MEMP_UDP_PCB].err++;
        return nullptr;
    }
    struct udp_pcb* pcb = static_cast<struct udp_pcb*>(mem_calloc(1, sizeof(struct udp_pcb)));
    udp_pcb_host* host = static_cast<udp_pcb_host*>(mem_calloc(1, sizeof(udp_pcb_host)));
    const int fd = lwip_host_socket(LwipHostSocketDgram);
    if(pcb == nullptr || host == nullptr || fd < 0) {
        mem_free(pcb);
        mem_free(host);
        if(fd >= 0) lwip_host_close(fd);
        return nullptr;
    }
    lwip_host_set_nonblocking(fd, 1);
    const int on = 1;
    lwip_host_setsockopt(fd, 0xfff, 0x0020, &on, sizeof(on));  // SO_BROADCAST: raw UDP may always broadcast
    host->watch.ready = udp_ready;
    host->pcb = pcb;
    host->fd = fd;
    host->token = lwip_watch_register(&host->watch);
    pcb->host = host;
    pcb->ttl = 255;
    udp_pcbs_in_use++;
    lwip_stats.memp[MEMP_UDP_PCB].used = udp_pcbs_in_use;
    return pcb;
}

struct udp_pcb* udp_new_ip_type(u8_t type) {
    (void)type;
    return udp_new();
}

void udp_remove(struct udp_pcb* pcb) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return;
    // Releasing the token makes host_io_process ignore events still pending for this socket.
    lwip_watch_release(pcb->host->token);
    lwip_host_close(pcb->host->fd);
    pcb->host->pcb = nullptr;
    // Inside a receive callback udp_ready still needs the host part and frees it when its loop
    // ends; the PCB itself is freed at once either way.
    if(!pcb->host->busy) mem_free(pcb->host);
    mem_free(pcb);
    udp_pcbs_in_use--;
    lwip_stats.memp[MEMP_UDP_PCB].used = udp_pcbs_in_use;
}

err_t udp_bind(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return ERR_VAL;
    const err_t bound = lwip_bind_host_socket(pcb->host->fd, pcb->so_options, ipaddr, port, "UDP");
    if(bound != ERR_OK) return bound;
    ip4_addr_set(&pcb->local_ip, ipaddr);
    // With port 0 the host picks a port, so the real one is read back.
    udp_update_local(pcb);
    return ERR_OK;
}

void udp_bind_netif(struct udp_pcb* pcb, const struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif == nullptr) {
        pcb->netif_idx = NETIF_NO_INDEX;
        return;
    }
    pcb->netif_idx = netif_get_index(netif);
    char name[16];
    // Two letters and a number form the device name: 'e', 'n' and 0 give "en0".
    snprintf(name, sizeof(name), "%c%c%u", netif->name[0], netif->name[1], netif->num);
    lwip_host_bind_device(pcb->host->fd, name);
}

err_t udp_connect(struct udp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port) {
    LWIP_ASSERT_CORE_LOCKED();
    const LwipHostEndpoint remote{ipaddr == nullptr ? 0u : ip4_addr_get_u32(ipaddr), port};
    // Failure returns before any PCB field changes, so an earlier remote address and flag are
    // kept.
    if(lwip_host_connect(pcb->host->fd, &remote) != 0) return lwip_err_from_errno(errno);
    ip4_addr_set(&pcb->remote_ip, ipaddr);
    pcb->remote_port = port;
    pcb->flags = (u8_t)(pcb->flags | UDP_FLAGS_CONNECTED);
    udp_update_local(pcb);
    return ERR_OK;
}

void udp_disconnect(struct udp_pcb* pcb) {
    LWIP_ASSERT_CORE_LOCKED();
    lwip_host_disconnect(pcb->host->fd);
    ip4_addr_set_zero(&pcb->remote_ip);
    pcb->remote_port = 0;
    pcb->flags = (u8_t)(pcb->flags & ~UDP_FLAGS_CONNECTED);
}

void udp_recv(struct udp_pcb* pcb, udp_recv_fn recv, void* recv_arg) {
    LWIP_ASSERT_CORE_LOCKED();
    pcb->recv = recv;
    pcb->recv_arg = recv_arg;
    // Readiness is first requested here, not in udp_new. A null recv still watches the socket, and
    // udp_ready then discards what arrives.
    lwip_host_watch(pcb->host->fd, pcb->host->token, 1, 0);
}

err_t udp_sendto(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr || p == nullptr || dst_ip == nullptr) return ERR_VAL;
    // The chain is joined so that it leaves as a single datagram. The caller keeps ownership of p.
    const size_t n = lwip_flatten(p, 0);
    const LwipHostEndpoint to{ip4_addr_get_u32(dst_ip), dst_port};
    const ssize_t sent = lwip_host_sendto(pcb->host->fd, lwip_scratch(), n, 0, &to);
    if(sent < 0) return lwip_err_from_errno(errno);
    // Sending from an unbound socket makes the host assign a local port, which is fetched once and
    // then remembered.
    if(pcb->local_port == 0) udp_update_local(pcb);
    return ERR_OK;
}

err_t udp_send(struct udp_pcb* pcb, struct pbuf* p) {
    return udp_sendto(pcb, p, &pcb->remote_ip, pcb->remote_port);
}

err_t udp_sendto_if(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip, u16_t dst_port, struct netif* netif) {
    // The device is bound again only when the interface differs from the current one, and the
    // binding stays for later sends.
    if(netif != nullptr && pcb->netif_idx != netif_get_index(netif)) udp_bind_netif(pcb, netif);
    return udp_sendto(pcb, p, dst_ip, dst_port);
}

}  // extern "C"
