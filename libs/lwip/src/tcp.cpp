// Raw TCP over stream sockets of the host stack. Every callback runs on the
// TCP/IP thread: accepts and data as the host reports them ready, "sent"
// once the host has taken the bytes, polls every half second. The receive
// window is kept by reading from the host only while less than TCP_WND bytes
// wait for tcp_recved; the host's own window then holds the peer back.
#include "lwip/tcp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/timeouts.h"
#include "lwip_i.h"

// Runs TCP connections on host sockets by splitting each into two blocks: the tcp_pcb the
// application holds, and this one, which owns the descriptor and may outlive the PCB to finish
// sending. Host reports enter at tcp_host_ready, which accepts, connects, flushes or reads
// according to the state; tcp_write copies into sndbuf and defers the flush, and tcp_host_deferred
// then runs the sent callbacks. Since a callback may close its own connection, handlers set busy
// around it, tcp_host_free then marks the block dead, and the outermost handler frees it. Handlers
// end in tcp_host_rearm, which decides what to wait for next.
struct tcp_pcb_host {
    // Must stay the first member, as tcp_host_ready casts the watch pointer to the whole block.
    LwipWatch watch;
    // Not at the start, so tcp_host_deferred finds the block by subtracting this member's offset.
    LwipDeferred deferred;
    struct tcp_pcb* pcb;  // null once the application has let go (closing)
    uint64_t token;
    // Becomes -1 once closed, which keeps tcp_host_free from closing it a second time after a
    // reset.
    int fd;
    uint8_t* sndbuf;
    // Bytes at the front of sndbuf that the host has not taken yet, at most TCP_SND_BUF.
    u32_t snd_len;
    // Bytes the host has taken but the sent callback has not been told of.
    u32_t sent_pending;
    // Bytes read from the host that the application has not yet confirmed with tcp_recved; reading
    // stops when they reach TCP_WND.
    u32_t unacked;
    // Data the recv callback turned down, kept to be offered again. Nothing more is read while it
    // is set, so the order of the bytes holds.
    struct pbuf* refused;
    // A send failure waiting to be reported from tcp_host_deferred.
    err_t pending_error;
    // The last timer round that looked at this connection, so that a rescan of the list skips it.
    u8_t poll_round;
    u8_t poll_tmr;
    bool rx_eof;
    // Set when the sending side is to be closed once snd_len reaches 0; tcp_write refuses new data
    // meanwhile.
    bool shut_tx_pending;
    // What the host socket was last told, so the option is set again only when the PCB's flag
    // differs.
    bool nodelay;
    bool busy;
    bool dead;
    bool retry_armed;
    bool starved;  // wants input, but the stack's heap is too low to read it
};

namespace {

constexpr u32_t read_chunk = 8 * 1024;
constexpr int accepts_per_report = 16;
constexpr u32_t slow_interval_ms = 500;
constexpr u32_t retry_interval_ms = 250;

// Holds every PCB from tcp_alloc until its release, listeners and unconnected ones included,
// newest first.
struct tcp_pcb* tcp_active_pcbs = nullptr;
u32_t tcp_pcbs_in_use = 0;
bool slow_timer_running = false;
u8_t poll_round = 0;

void tcp_host_ready(LwipWatch* watch, uint32_t events);
void tcp_host_deferred(LwipDeferred* work);
void tcp_slow_timer(void* arg);

void tcp_list_remove(struct tcp_pcb* pcb) {
    for(struct tcp_pcb** at = &tcp_active_pcbs; *at != nullptr; at = &(*at)->next) {
        if(*at == pcb) {
            *at = pcb->next;
            return;
        }
    }
}

void tcp_evict(struct tcp_pcb* pcb);

// All blocks taken: the connection of the lowest priority below `prio` that has been there
// longest goes (reset, its error callback told ERR_ABRT), as the stack does for a newcomer.
// False when every one is of `prio` or above.
bool tcp_kill_prio(u8_t prio) {
    struct tcp_pcb* victim = nullptr;
    // The list has the newest first: a later one of the same priority is older.
    for(struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
        // Listeners are passed over, so making room does not stop a server from accepting.
        if(pcb->state == LISTEN || pcb->prio >= prio) continue;
        if(victim == nullptr || pcb->prio <= victim->prio) victim = pcb;
    }
    if(victim == nullptr) return false;
    tcp_evict(victim);
    return true;
}

// Takes over fd on success. When it returns null the descriptor is still the caller's to close.
// The limit covers listeners and unconnected PCBs as well.
struct tcp_pcb* tcp_alloc(int fd, u8_t prio) {
    if(tcp_pcbs_in_use >= MEMP_NUM_TCP_PCB && !tcp_kill_prio(prio)) {
        lwip_stats.memp[MEMP_TCP_PCB].err++;
        return nullptr;
    }
    struct tcp_pcb* pcb = static_cast<struct tcp_pcb*>(mem_calloc(1, sizeof(struct tcp_pcb)));
    if(pcb == nullptr) return nullptr;
    tcp_pcb_host* host = static_cast<tcp_pcb_host*>(calloc(1, sizeof(tcp_pcb_host)));
    host->sndbuf = static_cast<uint8_t*>(malloc(TCP_SND_BUF));
    host->watch.ready = tcp_host_ready;
    host->deferred.run = tcp_host_deferred;
    host->pcb = pcb;
    host->fd = fd;
    host->token = lwip_watch_register(&host->watch);
    // Reads and sends run on the TCP/IP thread, so a blocking socket would hold up all the other
    // connections.
    lwip_host_set_nonblocking(fd, 1);
    pcb->host = host;
    pcb->prio = prio;
    pcb->ttl = 255;
    pcb->mss = TCP_MSS;
    pcb->state = CLOSED;
    pcb->next = tcp_active_pcbs;
    tcp_active_pcbs = pcb;
    tcp_pcbs_in_use++;
    lwip_stats.memp[MEMP_TCP_PCB].used = tcp_pcbs_in_use;
    if(lwip_stats.memp[MEMP_TCP_PCB].max < tcp_pcbs_in_use) lwip_stats.memp[MEMP_TCP_PCB].max = tcp_pcbs_in_use;
    // The timer stops itself when the list is empty, so the first PCB after that has to start it
    // again.
    if(!slow_timer_running) {
        slow_timer_running = true;
        sys_timeout(slow_interval_ms, tcp_slow_timer, nullptr);
    }
    return pcb;
}

// The application's side goes; the host side may stay to finish sending.
void tcp_pcb_release(struct tcp_pcb* pcb) {
    tcp_list_remove(pcb);
    // Cuts both links before the memory goes; from here on the host side sees a null pcb and runs
    // no more application callbacks.
    pcb->host->pcb = nullptr;
    pcb->host = nullptr;
    mem_free(pcb);
    tcp_pcbs_in_use--;
    lwip_stats.memp[MEMP_TCP_PCB].used = tcp_pcbs_in_use;
}

void tcp_retry(void* arg);

// One retry timer per connection at most, however often the reason comes back.
void tcp_retry_arm(tcp_pcb_host* host) {
    if(host->retry_armed) return;
    host->retry_armed = true;
    sys_timeout(retry_interval_ms, tcp_retry, host);
}

// Closes the descriptor at once, but leaves the memory to the running handler if busy is set.
// After this call a caller that did not set busy must not touch host again.
void tcp_host_free(tcp_pcb_host* host) {
    if(host->fd >= 0) {
        lwip_watch_release(host->token);
        lwip_host_close(host->fd);
        host->fd = -1;
    }
    // The deferred work and the retry timer both hold a pointer to this block, so they are
    // withdrawn before it can be freed.
    lwip_defer_cancel(&host->deferred);
    sys_untimeout(tcp_retry, host);
    if(host->refused != nullptr) {
        pbuf_free(host->refused);
        host->refused = nullptr;
    }
    if(host->busy) {
        host->dead = true;
        return;
    }
    free(host->sndbuf);
    free(host);
}

void tcp_host_reset(tcp_pcb_host* host) {
    if(host->fd >= 0) {
        lwip_watch_release(host->token);
        // Closes with a reset and sets fd to -1 first, so that tcp_host_free does not do an
        // ordinary close instead.
        lwip_host_close_reset(host->fd);
        host->fd = -1;
    }
    tcp_host_free(host);
}

// The connection is gone: the PCB is freed before the error callback runs.
void tcp_host_error(tcp_pcb_host* host, err_t err) {
    struct tcp_pcb* pcb = host->pcb;
    if(pcb == nullptr) {
        tcp_host_free(host);
        return;
    }
    // Copied out because the PCB is gone by the time the callback runs; the callback gets its
    // argument and the error, not the PCB.
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    // Must come before tcp_host_free, since it still writes to the host block.
    tcp_pcb_release(pcb);
    tcp_host_free(host);
    if(errf != nullptr) errf(arg, err);
}

// Says whether the application could take more now. A listener wants input for its pending
// connections; a PCB that is not yet connected has nothing to read.
bool tcp_wants_input(const tcp_pcb_host* host) {
    const struct tcp_pcb* pcb = host->pcb;
    if(pcb == nullptr || host->rx_eof || host->refused != nullptr) return false;
    if(pcb->state == LISTEN) return true;
    if(pcb->state == SYN_SENT || pcb->state == CLOSED) return false;
    return host->unacked < TCP_WND;
}

// What the next read may take: the window's room, within the heap beyond its reserve, so
// that connections whose data waits unread never take the heap the rest of the stack
// needs. Zero: wait.
u32_t tcp_read_room(const tcp_pcb_host* host) {
    // Relies on unacked being below TCP_WND, which tcp_wants_input has checked; otherwise the
    // unsigned difference would wrap.
    u32_t chunk = TCP_WND - host->unacked;
    if(chunk > read_chunk) chunk = read_chunk;
    const size_t headroom = lwip_mem_headroom();
    const size_t overhead = lwip_mem_block_size(sizeof(struct pbuf) + 8);
    // Tested before the subtraction, which would wrap too. With a headroom of 12000, a reserve of
    // 10000 and an overhead of 40, 1960 bytes are left to read, if the window allows as much.
    if(headroom <= lwip_mem_reserve + overhead) return 0;
    const size_t spare = headroom - lwip_mem_reserve - overhead;
    return spare < chunk ? (u32_t)spare : chunk;
}

void tcp_host_rearm(tcp_pcb_host* host) {
    // While a handler is running this does nothing, because the handler calls it again at its end
    // with the final state.
    if(host->busy || host->fd < 0) return;
    bool want_in = tcp_wants_input(host);
    if(want_in && host->starved) {
        // Still short of heap: looked at again by the retry timer, not by every report.
        want_in = false;
        tcp_retry_arm(host);
    }
    // A connect in progress is reported as ready for output, so SYN_SENT waits for that even with
    // nothing to send.
    const bool want_out = host->snd_len > 0 || (host->pcb != nullptr && host->pcb->state == SYN_SENT);
    if(want_in || want_out) lwip_host_watch(host->fd, host->token, want_in, want_out);
}

// An end whose query fails keeps its old value; tcp_accept_ready counts on this for the peer
// address it has already filled in.
void tcp_update_endpoints(struct tcp_pcb* pcb) {
    LwipHostEndpoint ep{};
    if(lwip_host_getsockname(pcb->host->fd, &ep) == 0) {
        ip4_addr_set_u32(&pcb->local_ip, ep.addr);
        pcb->local_port = ep.port;
    }
    if(lwip_host_getpeername(pcb->host->fd, &ep) == 0) {
        ip4_addr_set_u32(&pcb->remote_ip, ep.addr);
        pcb->remote_port = ep.port;
    }
}

// Moves buffered bytes to the host; false when the connection failed.
void tcp_host_flush(tcp_pcb_host* host) {
    if(host->fd < 0) return;
    if(host->pcb != nullptr) {
        const bool nodelay = tcp_nagle_disabled(host->pcb);
        // The application changes the flag on the PCB without a call into this code, so the
        // difference is noticed here, before the next send.
        if(nodelay != host->nodelay) {
            const int on = nodelay ? 1 : 0;
            lwip_host_setsockopt(host->fd, 6, 0x01, &on, sizeof(on));
            host->nodelay = nodelay;
        }
    }
    while(host->snd_len > 0) {
        const ssize_t n = lwip_host_send(host->fd, host->sndbuf, host->snd_len, 0x08);
        if(n < 0) {
            // A full host buffer leaves the bytes in place for the next output report. Other
            // errors are recorded and reported later, because this may be running inside the
            // application's own tcp_output call, where freeing its PCB would be a surprise.
            if(errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                host->pending_error = lwip_err_from_errno(errno);
                host->snd_len = 0;
                lwip_defer(&host->deferred);
            }
            break;
        }
        // If 1000 bytes were waiting and the host took 600, the other 400 move to the front and
        // 600 are added to sent_pending.
        std::memmove(host->sndbuf, host->sndbuf + n, host->snd_len - (u32_t)n);
        host->snd_len -= (u32_t)n;
        host->sent_pending += (u32_t)n;
    }
    // The sending side is closed after the last byte has gone out, so a close does not cut off
    // data.
    if(host->snd_len == 0 && host->shut_tx_pending) {
        lwip_host_shutdown(host->fd, 1);
        host->shut_tx_pending = false;
    }
    if(host->pcb == nullptr && host->snd_len == 0) {
        // Closed by the application and everything handed over: the host finishes.
        tcp_host_free(host);
        return;
    }
    // The sent callbacks run from the deferred work, not from within the call that caused the
    // flush.
    if(host->sent_pending > 0) lwip_defer(&host->deferred);
}

// With ERR_OK the pbuf belongs to the callback. Without a callback, data is confirmed and dropped,
// and the end of the stream, a null p, closes the connection.
err_t tcp_deliver(struct tcp_pcb* pcb, struct pbuf* p) {
    if(pcb->recv != nullptr) return pcb->recv(pcb->callback_arg, pcb, p, ERR_OK);
    if(p != nullptr) {
        tcp_recved(pcb, p->tot_len);
        pbuf_free(p);
        return ERR_OK;
    }
    return tcp_close(pcb) == ERR_OK ? ERR_OK : ERR_ABRT;
}

void tcp_offer_refused(tcp_pcb_host* host) {
    struct pbuf* p = host->refused;
    // Cleared before the offer: if the callback takes the data and then closes, tcp_host_free
    // would otherwise free the same pbuf again.
    host->refused = nullptr;
    const err_t err = tcp_deliver(host->pcb, p);
    // The PCB may be freed here. The host block is still readable because tcp_retry holds busy.
    if(err == ERR_ABRT || host->pcb == nullptr) return;
    if(err != ERR_OK) {
        host->refused = p;
        tcp_retry_arm(host);
    }
}

void tcp_read(tcp_pcb_host* host) {
    while(tcp_wants_input(host)) {
        const u32_t chunk = tcp_read_room(host);
        struct pbuf* p = chunk > 0 ? pbuf_alloc(PBUF_RAW, (u16_t)chunk, PBUF_RAM) : nullptr;
        // Tells the later steps that the heap was the reason for stopping, so the retry timer
        // reads again and not the next report.
        host->starved = p == nullptr;
        if(p == nullptr) {
            tcp_retry_arm(host);
            return;
        }
        const ssize_t n = lwip_host_recv(host->fd, p->payload, chunk, 0x08);
        if(n > 0) {
            if((u32_t)n < chunk) {
                // A short read keeps only what it holds, so small segments cannot
                // reserve a whole chunk of the heap each.
                struct pbuf* exact = pbuf_alloc(PBUF_RAW, (u16_t)n, PBUF_RAM);
                if(exact != nullptr) {
                    std::memcpy(exact->payload, p->payload, (size_t)n);
                    pbuf_free(p);
                    p = exact;
                } else {
                    pbuf_realloc(p, (u16_t)n);
                }
            }
            // Counted before delivery, because the callback may call tcp_recved for these bytes
            // straight away.
            host->unacked += (u32_t)n;
            struct tcp_pcb* pcb = host->pcb;
            const err_t err = tcp_deliver(pcb, p);
            if(err == ERR_ABRT || host->pcb == nullptr) return;
            if(err != ERR_OK) {
                // The bytes stay counted in unacked, and tcp_retry offers them again after
                // retry_interval_ms.
                host->refused = p;
                tcp_retry_arm(host);
                return;
            }
            continue;
        }
        pbuf_free(p);
        if(n == 0) {
            // Stops further reads, which would report the same end again and again.
            host->rx_eof = true;
            struct tcp_pcb* pcb = host->pcb;
            // If our side has already been shut down, both ends are now closing, hence CLOSING in
            // place of CLOSE_WAIT.
            pcb->state = pcb->state == ESTABLISHED ? CLOSE_WAIT : CLOSING;
            tcp_deliver(pcb, nullptr);
            return;
        }
        if(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        tcp_host_error(host, lwip_err_from_errno(errno));
        return;
    }
}

void tcp_accept_ready(tcp_pcb_host* host) {
    struct tcp_pcb* lpcb = host->pcb;
    // Accepts in a bounded batch so that a flood of newcomers does not hold the thread, and stops
    // if a callback has closed the listener.
    for(int i = 0; i < accepts_per_report && host->pcb != nullptr; i++) {
        LwipHostEndpoint peer{};
        const int s = lwip_host_accept(host->fd, &peer);
        if(s < 0) return;
        // A newcomer has the listener's priority, and may take the block of a lower one.
        struct tcp_pcb* npcb = tcp_alloc(s, lpcb->prio);
        if(npcb == nullptr) {
            // The newcomer was refused a block: the peer is told by a reset, and the loop goes on
            // with the next one.
            lwip_host_close_reset(s);
            continue;
        }
        // Set before the accept callback, which may already write to the new connection.
        npcb->state = ESTABLISHED;
        npcb->callback_arg = lpcb->callback_arg;
        npcb->so_options = lpcb->so_options;
        // The peer as accept saw it: a connection reset since has no peer name any more.
        ip4_addr_set_u32(&npcb->remote_ip, peer.addr);
        npcb->remote_port = peer.port;
        tcp_update_endpoints(npcb);
        if(lpcb->accept == nullptr) {
            tcp_abort(npcb);
            continue;
        }
        const err_t err = lpcb->accept(lpcb->callback_arg, npcb, ERR_OK);
        // ERR_ABRT says that the callback has itself aborted the PCB, so npcb must not be used
        // again. For another error the PCB is still there and is aborted here.
        if(err == ERR_ABRT) continue;
        if(err != ERR_OK) {
            tcp_abort(npcb);
            continue;
        }
        if(npcb->host != nullptr) tcp_host_rearm(npcb->host);
    }
}

// A failed connect reaches the application through its error callback; the connected callback is
// told of success alone.
void tcp_connect_ready(tcp_pcb_host* host) {
    const int e = lwip_host_socket_error(host->fd);
    if(e != 0) {
        tcp_host_error(host, lwip_err_from_errno(e));
        return;
    }
    struct tcp_pcb* pcb = host->pcb;
    pcb->state = ESTABLISHED;
    tcp_update_endpoints(pcb);
    if(pcb->connected != nullptr) pcb->connected(pcb->callback_arg, pcb, ERR_OK);
}

void tcp_host_ready(LwipWatch* watch, uint32_t events) {
    tcp_pcb_host* host = reinterpret_cast<tcp_pcb_host*>(watch);
    host->busy = true;
    if(host->pcb == nullptr) {
        tcp_host_flush(host);
    } else if(host->pcb->state == LISTEN) {
        tcp_accept_ready(host);
    } else if(host->pcb->state == SYN_SENT) {
        tcp_connect_ready(host);
    } else {
        // Output goes first, so buffered data leaves before the recv callbacks add more.
        if(events & LwipHostReadyOut) tcp_host_flush(host);
        if(host->pcb != nullptr && !host->dead) tcp_read(host);
    }
    host->busy = false;
    // A callback closed the connection while busy was set; freeing the block was left to this
    // point, the last to use it.
    if(host->dead) {
        free(host->sndbuf);
        free(host);
        return;
    }
    tcp_host_rearm(host);
}

void tcp_host_deferred(LwipDeferred* work) {
    tcp_pcb_host* host = reinterpret_cast<tcp_pcb_host*>(reinterpret_cast<uint8_t*>(work) - offsetof(tcp_pcb_host, deferred));
    // Handled before busy is set, so tcp_host_error frees the block at once; hence the immediate
    // return. Outstanding sent reports are dropped with the connection.
    if(host->pending_error != ERR_OK) {
        tcp_host_error(host, host->pending_error);
        return;
    }
    host->busy = true;
    if(host->snd_len > 0) tcp_host_flush(host);
    while(!host->dead && host->pcb != nullptr && host->sent_pending > 0) {
        // The callback takes a 16-bit length, so 70000 bytes are reported as 65535 and then 4465.
        const u16_t len = (u16_t)(host->sent_pending > 0xFFFF ? 0xFFFF : host->sent_pending);
        // Reduced before the callback, which may call tcp_output and so add newly sent bytes to
        // it.
        host->sent_pending -= len;
        struct tcp_pcb* pcb = host->pcb;
        if(pcb->sent != nullptr && pcb->sent(pcb->callback_arg, pcb, len) == ERR_ABRT) break;
    }
    host->busy = false;
    if(host->dead) {
        free(host->sndbuf);
        free(host);
        return;
    }
    tcp_host_rearm(host);
}

void tcp_retry(void* arg) {
    tcp_pcb_host* host = static_cast<tcp_pcb_host*>(arg);
    // Cleared first, so that the steps below can arm the timer again if the data is refused or the
    // heap is still short.
    host->retry_armed = false;
    if(host->pcb == nullptr) return;
    host->busy = true;
    if(host->refused != nullptr) tcp_offer_refused(host);
    // The offer above may have closed the connection, so both pcb and dead are looked at again.
    if(host->starved && host->pcb != nullptr && !host->dead) tcp_read(host);
    host->busy = false;
    if(host->dead) {
        free(host->sndbuf);
        free(host);
        return;
    }
    tcp_host_rearm(host);
}

void tcp_slow_timer(void* arg) {
    (void)arg;
    poll_round++;
    // A poll callback may free any PCB: rescan from the head after each one.
    bool again = true;
    while(again) {
        again = false;
        for(struct tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
            tcp_pcb_host* host = pcb->host;
            // The round number marks who has had a turn, so starting again from the head neither
            // polls twice nor counts twice.
            if(host->poll_round == poll_round) continue;
            host->poll_round = poll_round;
            if(pcb->poll == nullptr || pcb->state == LISTEN) continue;
            // With a pollinterval of 4 the counter passes 1, 2 and 3 and fires at 4, that is every
            // two seconds.
            if(++host->poll_tmr < pcb->pollinterval) continue;
            host->poll_tmr = 0;
            pcb->poll(pcb->callback_arg, pcb);
            again = true;
            break;
        }
    }
    if(tcp_active_pcbs != nullptr) {
        sys_timeout(slow_interval_ms, tcp_slow_timer, nullptr);
    } else {
        slow_timer_running = false;
    }
}

}  // namespace

extern "C" {

// The host socket exists from the start, so bind, listen and connect can act on it directly. Null
// if either the socket or the PCB cannot be had.
struct tcp_pcb* tcp_new(void) {
    LWIP_ASSERT_CORE_LOCKED();
    const int fd = lwip_host_socket(LwipHostSocketStream);
    if(fd < 0) return nullptr;
    struct tcp_pcb* pcb = tcp_alloc(fd, TCP_PRIO_NORMAL);
    if(pcb == nullptr) lwip_host_close(fd);
    return pcb;
}

struct tcp_pcb* tcp_new_ip_type(u8_t type) {
    (void)type;
    return tcp_new();
}

void tcp_arg(struct tcp_pcb* pcb, void* arg) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb != nullptr) pcb->callback_arg = arg;
}

void tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb != nullptr) pcb->recv = recv;
}

void tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb != nullptr) pcb->sent = sent;
}

void tcp_err(struct tcp_pcb* pcb, tcp_err_fn err) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb != nullptr) pcb->errf = err;
}

void tcp_accept(struct tcp_pcb* pcb, tcp_accept_fn accept) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb != nullptr) pcb->accept = accept;
}

void tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, u8_t interval) {
    LWIP_ASSERT_CORE_LOCKED();
    pcb->poll = poll;
    pcb->pollinterval = interval;
}

// The state stays CLOSED after binding, as tcp_listen and tcp_connect expect.
err_t tcp_bind(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr || pcb->state != CLOSED) return ERR_VAL;
    const err_t bound = lwip_bind_host_socket(pcb->host->fd, pcb->so_options, ipaddr, port, "TCP");
    if(bound != ERR_OK) return bound;
    LwipHostEndpoint ep{};
    // Read back from the host, so that a bind to port 0 shows the port that was chosen.
    lwip_host_getsockname(pcb->host->fd, &ep);
    ip4_addr_set(&pcb->local_ip, ipaddr);
    pcb->local_port = ep.port;
    return ERR_OK;
}

// Turns the given PCB itself into the listener and returns the same pointer. On failure it returns
// null and the PCB remains the caller's, still CLOSED.
struct tcp_pcb* tcp_listen_with_backlog_and_err(struct tcp_pcb* pcb, u8_t backlog, err_t* err) {
    LWIP_ASSERT_CORE_LOCKED();
    err_t e = ERR_OK;
    if(pcb == nullptr || pcb->state != CLOSED) {
        e = ERR_CLSD;
    } else if(lwip_host_listen(pcb->host->fd, backlog == 0 ? 1 : backlog) != 0) {
        e = lwip_err_from_errno(errno);
    }
    if(err != nullptr) *err = e;
    if(e != ERR_OK) return nullptr;
    pcb->state = LISTEN;
    tcp_host_rearm(pcb->host);
    return pcb;
}

struct tcp_pcb* tcp_listen_with_backlog(struct tcp_pcb* pcb, u8_t backlog) {
    return tcp_listen_with_backlog_and_err(pcb, backlog, nullptr);
}

err_t tcp_connect(struct tcp_pcb* pcb, const ip_addr_t* ipaddr, u16_t port, tcp_connected_fn connected) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr || ipaddr == nullptr) return ERR_VAL;
    if(pcb->state != CLOSED) return ERR_ISCONN;
    pcb->connected = connected;
    ip4_addr_set(&pcb->remote_ip, ipaddr);
    pcb->remote_port = port;
    const LwipHostEndpoint remote{ip4_addr_get_u32(ipaddr), port};
    // On a non-blocking socket EINPROGRESS is the usual start of a connect. Another error is
    // returned directly and leaves the PCB in CLOSED, with no callback to follow.
    if(lwip_host_connect(pcb->host->fd, &remote) != 0 && errno != EINPROGRESS) return lwip_err_from_errno(errno);
    // Even an immediate connection is reported from the thread's loop, as the stack does.
    pcb->state = SYN_SENT;
    tcp_host_rearm(pcb->host);
    return ERR_OK;
}

// Takes the whole of data or none of it. In SYN_SENT the bytes are buffered until the connection
// stands.
err_t tcp_write(struct tcp_pcb* pcb, const void* data, u16_t len, u8_t apiflags) {
    LWIP_ASSERT_CORE_LOCKED();
    (void)apiflags;  // always copied; the host batches
    if(pcb == nullptr) return ERR_ARG;
    if(pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
        return ERR_CONN;
    }
    tcp_pcb_host* host = pcb->host;
    if(host->shut_tx_pending) return ERR_CONN;
    // With 500 bytes free a write of 600 gives ERR_MEM and changes nothing; the application can
    // try again from its sent callback.
    if(len > TCP_SND_BUF - host->snd_len) return ERR_MEM;
    std::memcpy(host->sndbuf + host->snd_len, data, len);
    host->snd_len += len;
    // Deferred so that several writes made in one go leave together; tcp_output sends without
    // waiting.
    lwip_defer(&host->deferred);
    return ERR_OK;
}

err_t tcp_output(struct tcp_pcb* pcb) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return ERR_ARG;
    if(pcb->state == SYN_SENT) return ERR_OK;
    tcp_pcb_host* host = pcb->host;
    // The old value is restored afterwards, since this may be called from a callback whose handler
    // still needs busy set.
    const bool was_busy = host->busy;
    host->busy = true;
    tcp_host_flush(host);
    host->busy = was_busy;
    if(!was_busy) tcp_host_rearm(host);
    return ERR_OK;
}

void tcp_recved(struct tcp_pcb* pcb, u16_t len) {
    LWIP_ASSERT_CORE_LOCKED();
    tcp_pcb_host* host = pcb->host;
    // Stops at 0 if more is confirmed than was outstanding, where the unsigned difference would
    // wrap.
    host->unacked = len > host->unacked ? 0 : host->unacked - len;
    tcp_host_rearm(host);
}

// The PCB is gone on return, whichever path is taken. What follows is up to the host side: an
// immediate close, a reset, or sending what is left.
err_t tcp_close(struct tcp_pcb* pcb) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return ERR_ARG;
    tcp_pcb_host* host = pcb->host;
    // Read before the release, which frees the PCB.
    const enum tcp_state state = pcb->state;
    tcp_pcb_release(pcb);
    if(state == LISTEN || state == CLOSED || state == SYN_SENT) {
        tcp_host_free(host);
    } else if(host->unacked > 0 || host->refused != nullptr) {
        // Data the application never took: reset, as the stack does.
        tcp_host_reset(host);
    } else {
        host->shut_tx_pending = true;
        const bool was_busy = host->busy;
        host->busy = true;
        tcp_host_flush(host);
        host->busy = was_busy;
        // The flush found nothing left to send and gave up the block. If an outer handler had set
        // busy, that one frees it instead.
        if(host->dead && !was_busy) {
            free(host->sndbuf);
            free(host);
        } else if(!host->dead) {
            tcp_host_rearm(host);
        }
    }
    return ERR_OK;
}

err_t tcp_shutdown(struct tcp_pcb* pcb, int shut_rx, int shut_tx) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return ERR_ARG;
    if(pcb->state == LISTEN) return ERR_CONN;
    // Shutting both directions is a close, so the PCB is released and must not be used afterwards.
    if(shut_rx && shut_tx) return tcp_close(pcb);
    tcp_pcb_host* host = pcb->host;
    if(shut_rx) {
        // Stops reads from here on; the recv callback is not told of an end the application asked
        // for itself.
        host->rx_eof = true;
        lwip_host_shutdown(host->fd, 0);
    }
    if(shut_tx) {
        host->shut_tx_pending = true;
        pcb->state = pcb->state == CLOSE_WAIT ? LAST_ACK : FIN_WAIT_1;
        tcp_output(pcb);
    }
    return ERR_OK;
}

// Runs the error callback with ERR_ABRT before returning. A callback that aborts its own
// connection has to return ERR_ABRT, so the caller does not touch the freed PCB.
void tcp_abort(struct tcp_pcb* pcb) {
    LWIP_ASSERT_CORE_LOCKED();
    if(pcb == nullptr) return;
    tcp_evict(pcb);
}

}  // extern "C"

namespace {

// Callback and argument are saved first and used last, when both blocks have been let go, so the
// callback may open a new connection in the freed place.
void tcp_evict(struct tcp_pcb* pcb) {
    tcp_pcb_host* host = pcb->host;
    tcp_err_fn errf = pcb->errf;
    void* arg = pcb->callback_arg;
    tcp_pcb_release(pcb);
    tcp_host_reset(host);
    if(errf != nullptr) errf(arg, ERR_ABRT);
}

}  // namespace

extern "C" {

void tcp_setprio(struct tcp_pcb* pcb, u8_t prio) {
    LWIP_ASSERT_CORE_LOCKED();
    pcb->prio = prio;
}

// The room left in sndbuf. It grows again when the host takes bytes, not when the peer
// acknowledges them.
tcpwnd_size_t tcp_sndbuf(const struct tcp_pcb* pcb) {
    return (tcpwnd_size_t)(TCP_SND_BUF - pcb->host->snd_len);
}

// The bytes lie in one flat buffer and not in a queue of pbufs, so this tells only whether
// something is waiting.
u16_t tcp_sndqueuelen(const struct tcp_pcb* pcb) {
    return pcb->host->snd_len > 0 ? 1 : 0;
}

const char* tcp_debug_state_str(enum tcp_state s) {
    static const char* const names[] = {"CLOSED",     "LISTEN",     "SYN_SENT", "SYN_RCVD", "ESTABLISHED", "FIN_WAIT_1",
                                        "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK", "TIME_WAIT"};
    // The names follow the order of the enum, so 4 gives ESTABLISHED. The unsigned cast sends
    // negative values to the question mark as well.
    return (unsigned)s < LWIP_ARRAYSIZE(names) ? names[s] : "?";
}

}  // extern "C"
