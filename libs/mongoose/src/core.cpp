// The manager, its connections over the stack's non-blocking sockets, the
// send and receive buffers, timers and the wake-up channel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lwip/sockets.h"
#include "mongoose_i.h"

int mg_log_level = MG_LL_INFO;
const struct mg_tls_layer* mg_tls_layer = nullptr;

namespace {

int fd_of(const mg_connection* c) {
    return (int)(intptr_t)c->fd;
}

void set_nonblocking(int fd) {
    int on = 1;
    lwip_ioctl(fd, (long)FIONBIO, &on);
}

mg_connection* conn_alloc(mg_mgr* mgr, int fd) {
    auto* c = static_cast<mg_connection*>(calloc(1, sizeof(mg_connection)));
    c->mgr = mgr;
    c->fd = (void*)(intptr_t)fd;
    c->id = ++mgr->nextid;
    c->recv.align = c->send.align = MG_IO_SIZE;
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

void conn_free(mg_connection* c) {
    mg_mgr* mgr = c->mgr;
    for(mg_connection** p = &mgr->conns; *p; p = &(*p)->next) {
        if(*p == c) {
            *p = c->next;
            break;
        }
    }
    mg_call(c, MG_EV_CLOSE, nullptr);
    if(c->tls && mg_tls_layer) mg_tls_layer->free(c);
    if(c->is_accepted && mgr->accepted > 0) mgr->accepted--;
    if(fd_of(c) >= 0) lwip_close(fd_of(c));
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    free(c);
}

uint16_t default_port(const char* url) {
    const struct {
        const char* scheme;
        uint16_t port;
    } schemes[] = {{"https:", 443}, {"mqtts:", 8883}, {"mqtt:", 1883}, {"wss:", 443}};
    for(const auto& s : schemes) {
        if(strncmp(url, s.scheme, strlen(s.scheme)) == 0) return s.port;
    }
    return 80;
}

bool parse_listen_url(const char* url, mg_addr* addr) {
    // "proto://a.b.c.d[:port]"; the port defaults to the scheme's.
    char ip[16] = {};
    uint16_t port = 0;
    if(!mg_url_host_port(url, ip, sizeof(ip), &port)) return false;
    struct in_addr in = {};
    if(ip[0] == 0) {
        in.s_addr = 0;
    } else if(lwip_inet_pton(AF_INET, ip, &in) != 1) {
        return false;
    }
    addr->ip = in.s_addr;
    addr->port = lwip_htons(port);
    return true;
}

void to_sockaddr(const mg_addr* a, sockaddr_in* sin) {
    memset(sin, 0, sizeof(*sin));
    sin->sin_len = sizeof(*sin);
    sin->sin_family = AF_INET;
    sin->sin_port = a->port;
    sin->sin_addr.s_addr = a->ip;
}

void from_sockaddr(const sockaddr_in* sin, mg_addr* a) {
    a->ip = sin->sin_addr.s_addr;
    a->port = sin->sin_port;
    a->is_ip6 = false;
}

// Room for a newcomer: every peer may use MG_MAX_ACCEPTED less the reserve, a reserved peer
// all of them. When the places it may use are taken, the oldest accepted connection that
// was neither let in by the application nor a reserved peer's is closed for it (it goes at
// the end of this poll); false when there is none.
bool make_room(mg_mgr* mgr, bool reserved) {
    size_t open = 0, others = 0;
    mg_connection* oldest = nullptr;
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        if(!c->is_accepted || c->is_closing) continue;
        open++;
        if(!c->is_reserved) others++;
        if(!c->is_reserved && !c->is_granted && (oldest == nullptr || c->id < oldest->id)) oldest = c;
    }
    const bool full = open >= MG_MAX_ACCEPTED || (!reserved && others >= MG_MAX_ACCEPTED - MG_ACCEPT_RESERVE);
    if(!full) return true;
    if(oldest == nullptr) return false;
    MG_DEBUG(("%lu: closed for a newcomer", oldest->id));
    oldest->is_closing = 1;
    return true;
}

void accept_conn(mg_mgr* mgr, mg_connection* lsn) {
    sockaddr_in sin = {};
    socklen_t len = sizeof(sin);
    const int fd = lwip_accept(fd_of(lsn), reinterpret_cast<sockaddr*>(&sin), &len);
    if(fd < 0) return;
    // The connection's own end (the interface's address it came to), else the listener's.
    mg_addr loc = lsn->loc;
    sockaddr_in own = {};
    socklen_t own_len = sizeof(own);
    if(lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) == 0) from_sockaddr(&own, &loc);
    const bool reserved = mgr->is_reserved_peer != nullptr && mgr->is_reserved_peer(loc.ip, sin.sin_addr.s_addr);
    // Past the connection limit with nobody to make way, or without heap room for a
    // connection and its first buffers, the peer is turned away at once.
    if(!make_room(mgr, reserved) || mg_heap_free() < MG_HEAP_RESERVE + 2 * MG_IO_SIZE) {
        MG_ERROR(("%lu: connection refused (%u open)", lsn->id, (unsigned)mgr->accepted));
        lwip_close(fd);
        return;
    }
    set_nonblocking(fd);
    int one = 1;
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    mg_connection* c = conn_alloc(mgr, fd);
    mgr->accepted++;
    from_sockaddr(&sin, &c->rem);
    c->loc = loc;
    c->is_accepted = 1;
    c->is_reserved = reserved ? 1 : 0;
    c->active_ms = (uint32_t)mg_millis();
    c->fn = lsn->fn;
    c->fn_data = lsn->fn_data;
    c->pfn = lsn->pfn;
    c->pfn_data = lsn->pfn_data;
    mg_call(c, MG_EV_OPEN, nullptr);
    mg_call(c, MG_EV_ACCEPT, nullptr);
}

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// One read or write on the socket, through TLS when it runs: bytes moved,
// 0 when the peer closed, -1 when it would block, -2 on an error.
long sock_recv(mg_connection* c, void* buf, size_t len) {
    if(c->is_tls) return mg_tls_layer->rx(c, buf, len);
    const ssize_t n = lwip_recv(fd_of(c), buf, len, MSG_DONTWAIT);
    if(n < 0) return would_block() ? -1 : -2;
    return (long)n;
}

long sock_send(mg_connection* c, const void* buf, size_t len) {
    if(c->is_tls) return mg_tls_layer->tx(c, buf, len);
    const ssize_t n = lwip_send(fd_of(c), buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if(n < 0) return would_block() ? -1 : -2;
    return (long)n;
}

void read_conn(mg_connection* c) {
    // TLS may hold decrypted bytes the socket no longer shows: read until
    // nothing is left (or the buffer is at its limit).
    do {
        if(c->recv.size - c->recv.len < MG_IO_SIZE / 2) {
            const size_t want = c->recv.len + MG_IO_SIZE;
            if(want > MG_MAX_RECV_SIZE + MG_IO_SIZE || !mg_iobuf_resize(&c->recv, want)) {
                // A protocol that lets its receive buffer grow past the limit has
                // lost track; the connection ends.
                mg_error(c, "receive buffer full");
                return;
            }
        }
        const long n = sock_recv(c, c->recv.buf + c->recv.len, c->recv.size - c->recv.len);
        if(n == 0 || n == -2) {
            c->is_closing = 1;
        } else if(n > 0) {
            c->recv.len += (size_t)n;
            c->active_ms = (uint32_t)c->mgr->poll_ms;
            long bytes = n;
            mg_call(c, MG_EV_READ, &bytes);
        }
        if(n <= 0) return;
    } while(c->is_tls && !c->is_closing && !c->is_full && mg_tls_layer->pending(c) > 0);
}

void write_conn(mg_connection* c) {
    const long n = sock_send(c, c->send.buf, c->send.len);
    if(n == -2) c->is_closing = 1;
    if(n < 0) return;
    if(n > 0) c->active_ms = (uint32_t)c->mgr->poll_ms;
    mg_iobuf_del(&c->send, 0, (size_t)n);
    // A buffer of one growth step is kept for the connection's next reply (a
    // keep-alive client's next request); one that grew past it goes.
    if(c->send.len == 0 && c->send.size > MG_IO_SIZE) mg_iobuf_resize(&c->send, 0);
    long bytes = n;
    mg_call(c, MG_EV_WRITE, &bytes);
}

// An outbound connection's socket became writable: its connect is over.
void finish_connect(mg_connection* c) {
    int err = 0;
    socklen_t len = sizeof(err);
    if(lwip_getsockopt(fd_of(c), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    c->is_connecting = 0;
    if(err != 0) {
        mg_error(c, "connect failed: errno %d", err);
        return;
    }
    sockaddr_in sin = {};
    socklen_t slen = sizeof(sin);
    if(lwip_getsockname(fd_of(c), reinterpret_cast<sockaddr*>(&sin), &slen) == 0) from_sockaddr(&sin, &c->loc);
    c->active_ms = (uint32_t)mg_millis();
    mg_call(c, MG_EV_CONNECT, nullptr);
}

void run_timers(mg_mgr* mgr, uint64_t now) {
    for(mg_timer* t = mgr->timers; t;) {
        mg_timer* next = t->next;
        // First seen: due now (run-now) or one period on; at tick 0 "now" is 0 as well.
        if(t->expire == 0) t->expire = (t->flags & MG_TIMER_RUN_NOW) ? now : now + t->period_ms;
        if(now >= t->expire) {
            t->expire = (t->flags & MG_TIMER_REPEAT) ? now + t->period_ms : 0;
            void (*fn)(void*) = t->fn;
            void* arg = t->arg;
            if(!(t->flags & MG_TIMER_REPEAT)) mg_timer_free(&mgr->timers, t);
            fn(arg);
        }
        t = next;
    }
}

// The longest a poll may wait: `ms`, cut short by the first timer due. A timer
// not yet seen starts its count here: due now when run-now, else a period on.
unsigned poll_wait(mg_mgr* mgr, uint64_t now, unsigned ms) {
    uint64_t wait = ms;
    for(mg_timer* t = mgr->timers; t; t = t->next) {
        if(t->expire == 0) t->expire = (t->flags & MG_TIMER_RUN_NOW) ? now : now + t->period_ms;
        const uint64_t left = t->expire > now ? t->expire - now : 0;
        if(left < wait) wait = left;
    }
    return (unsigned)wait;
}

// The wake-up channel's handler: each datagram is a connection id and data.
void wakeup_cb(mg_connection* c, int ev, void*, void*) {
    if(ev != MG_EV_READ) return;
    while(c->recv.len >= sizeof(unsigned long) + sizeof(uint32_t)) {
        unsigned long id = 0;
        uint32_t len = 0;
        memcpy(&id, c->recv.buf, sizeof(id));
        memcpy(&len, c->recv.buf + sizeof(id), sizeof(len));
        const size_t total = sizeof(id) + sizeof(len) + len;
        if(c->recv.len < total) break;
        for(mg_connection* t = c->mgr->conns; t; t = t->next) {
            if(t->id == id && !t->is_closing) {
                struct mg_str data = mg_str_n((const char*)c->recv.buf + sizeof(id) + sizeof(len), len);
                mg_call(t, MG_EV_WAKEUP, &data);
            }
        }
        mg_iobuf_del(&c->recv, 0, total);
    }
}

}  // namespace

extern "C" {

bool mg_url_host_port(const char* url, char* host, size_t host_len, uint16_t* port) {
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    *port = default_port(url);
    const size_t n = strcspn(p, ":/?#");
    if(n >= host_len) return false;
    memcpy(host, p, n);
    host[n] = 0;
    if(p[n] == ':') {
        char* end = nullptr;
        const unsigned long v = strtoul(p + n + 1, &end, 10);
        if(end == p + n + 1 || v > 65535 || (*end != 0 && *end != '/' && *end != '?')) return false;
        *port = (uint16_t)v;
    }
    return true;
}

bool mg_resolve_ipv4(const char* host, uint32_t* ip) {
    // Addresses, and the loopback's name; other names go to DNS.
    if(strcmp(host, "localhost") == 0) host = "127.0.0.1";
    struct in_addr in = {};
    if(host[0] == 0 || lwip_inet_pton(AF_INET, host, &in) != 1) return false;
    *ip = in.s_addr;
    return true;
}

struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr, int fd) {
    return conn_alloc(mgr, fd);
}

int mg_open_tcp_socket(void) {
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0) return -1;
    set_nonblocking(fd);
    int one = 1;
    lwip_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

void mg_start_connect(struct mg_connection* c) {
    c->is_connecting = 1;
    sockaddr_in sin;
    to_sockaddr(&c->rem, &sin);
    if(lwip_connect(fd_of(c), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 && errno != EINPROGRESS &&
       errno != EWOULDBLOCK && errno != EAGAIN) {
        mg_error(c, "connect failed: errno %d", errno);
    }
}

struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    char host[64];
    uint16_t port = 0;
    mg_addr addr = {};
    if(!mg_url_host_port(url, host, sizeof(host), &port) || port == 0 || host[0] == 0) {
        MG_ERROR(("invalid URL: %s", url));
        return nullptr;
    }
    // An address connects at once; a name is looked up first, and its socket comes then.
    const bool numeric = mg_resolve_ipv4(host, &addr.ip);
    uint8_t query[300];
    if(!numeric && mg_dns_query(host, 0, query, sizeof(query)) == 0) {
        MG_ERROR(("invalid host name: %s", host));
        return nullptr;
    }
    int fd = -1;
    if(numeric) {
        fd = mg_open_tcp_socket();
        if(fd < 0) {
            MG_ERROR(("socket: errno %d", errno));
            return nullptr;
        }
    }
    addr.port = lwip_htons(port);
    mg_connection* c = conn_alloc(mgr, fd);
    c->rem = addr;
    c->is_client = 1;
    c->active_ms = c->connect_ms = (uint32_t)mg_millis();
    c->fn = fn;
    c->fn_data = fn_data;
    mg_call(c, MG_EV_OPEN, nullptr);
    if(numeric) {
        mg_start_connect(c);
    } else {
        mg_resolve(c, host);
    }
    MG_DEBUG(("%lu connecting to %s", c->id, url));
    return c;
}

void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    if(c->pfn) c->pfn(c, ev, ev_data, c->pfn_data);
    if(c->fn) c->fn(c, ev, ev_data, c->fn_data);
}

void mg_error(struct mg_connection* c, const char* fmt, ...) {
    char text[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The connection's handler gets the text and reports it as its owner sees fit.
    MG_DEBUG(("%lu %s", c->id, text));
    c->is_closing = 1;
    mg_call(c, MG_EV_ERROR, text);
}

void mg_mgr_init(struct mg_mgr* mgr) {
    memset(mgr, 0, sizeof(*mgr));
    mgr->pipe = -1;
    mgr->dns4.url = nullptr;  // no built-in public resolver: the application names its network's
    mgr->dnstimeout = 3000;
}

void mg_mgr_free(struct mg_mgr* mgr) {
    while(mgr->conns) conn_free(mgr->conns);
    while(mgr->timers) mg_timer_free(&mgr->timers, mgr->timers);
    if(mgr->pipe >= 0) lwip_close(mgr->pipe);
    mgr->pipe = -1;
    mgr->pipe_conn = nullptr;
}

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    mg_addr addr = {};
    if(!parse_listen_url(url, &addr)) {
        MG_ERROR(("invalid listening URL: %s", url));
        return nullptr;
    }
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0) return nullptr;
    int one = 1;
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sin;
    to_sockaddr(&addr, &sin);
    if(lwip_bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || lwip_listen(fd, MG_SOCK_LISTEN_BACKLOG_SIZE) != 0) {
        MG_ERROR(("cannot listen on %s: errno %d", url, errno));
        lwip_close(fd);
        return nullptr;
    }
    set_nonblocking(fd);
    mg_connection* c = conn_alloc(mgr, fd);
    c->loc = addr;
    c->is_listening = 1;
    c->fn = fn;
    c->fn_data = fn_data;
    mg_call(c, MG_EV_OPEN, nullptr);
    MG_DEBUG(("%lu listening on %s", c->id, url));
    return c;
}

bool mg_send_reserve(struct mg_connection* c, size_t len) {
    if(len > MG_MAX_SEND_SIZE || c->send.len + len > MG_MAX_SEND_SIZE) {
        // Like the receive side: a peer that does not read what it asked for
        // is let go before its replies take the heap.
        mg_error(c, "send buffer full (%u bytes waiting)", (unsigned)c->send.len);
        return false;
    }
    if(c->send.len + len > c->send.size) {
        // Growth is refused, not crashed on, when the heap runs short.
        const size_t want = c->send.len + len;
        const size_t rounded = (want + MG_IO_SIZE - 1) / MG_IO_SIZE * MG_IO_SIZE;
        if(mg_heap_free() < rounded - c->send.size + MG_HEAP_RESERVE || !mg_iobuf_resize(&c->send, rounded)) {
            mg_error(c, "send buffer: no room for %u bytes", (unsigned)len);
            return false;
        }
    }
    return true;
}

bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    if(len == 0) return true;
    if(!mg_send_reserve(c, len)) return false;
    if(buf) memcpy(c->send.buf + c->send.len, buf, len);
    c->send.len += len;
    return true;
}

bool mg_send_strs(struct mg_connection* c, const struct mg_str* parts, size_t count) {
    size_t len = 0;
    for(size_t i = 0; i < count; i++) len += parts[i].len;
    if(len == 0) return true;
    if(!mg_send_reserve(c, len)) return false;
    for(size_t i = 0; i < count; i++) {
        if(parts[i].len == 0) continue;
        memcpy(c->send.buf + c->send.len, parts[i].ptr, parts[i].len);
        c->send.len += parts[i].len;
    }
    return true;
}

struct mg_str mg_decimal(char* buf, size_t size, long long value) {
    // Digits from the end of the buffer backwards; the sign, when there is one, before them.
    char* p = buf + size;
    unsigned long long v = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        *--p = (char)('0' + v % 10);
        v /= 10;
    } while(v != 0 && p > buf + 1);
    if(value < 0) *--p = '-';
    return mg_str_n(p, (size_t)(buf + size - p));
}

size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    // Written straight into the send buffer when it has the room (within the
    // limit); otherwise measured (by that attempt, or alone) and sent as mg_send would.
    va_list copy;
    va_copy(copy, *ap);
    const size_t room = c->send.size - c->send.len;
    const int n = room > 0 ? vsnprintf(reinterpret_cast<char*>(c->send.buf) + c->send.len, room, fmt, copy)
                           : vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if(n <= 0) return 0;
    if((size_t)n < room && c->send.len + (size_t)n <= MG_MAX_SEND_SIZE) {
        c->send.len += (size_t)n;
        return (size_t)n;
    }
    char small[256];
    char* text = (size_t)n < sizeof(small) ? small : static_cast<char*>(malloc((size_t)n + 1));
    vsnprintf(text, (size_t)n + 1, fmt, *ap);
    const bool ok = mg_send(c, text, (size_t)n);
    if(text != small) free(text);
    return ok ? (size_t)n : 0;
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    fd_set rset, wset;
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    int maxfd = -1;
    bool busy = false;
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        const int fd = fd_of(c);
        if(fd < 0) continue;
        if(c->is_closing || (c->is_draining && c->send.len == 0)) busy = true;
        if(c->is_connecting) {
            FD_SET(fd, &wset);
        } else {
            if(!c->is_full && !c->is_draining) FD_SET(fd, &rset);
            if(c->send.len > 0 || (c->is_tls_hs && mg_tls_layer->wants_write(c))) FD_SET(fd, &wset);
        }
        // Decrypted bytes already taken from the socket are not seen by select.
        if(c->is_tls && !c->is_tls_hs && !c->is_full && mg_tls_layer->pending(c) > 0) busy = true;
        if(fd > maxfd) maxfd = fd;
    }
    // The next timer due or a connection to close shortens the wait.
    const unsigned wait = busy || ms <= 0 ? 0 : mgr->timers ? poll_wait(mgr, mg_millis(), (unsigned)ms) : (unsigned)ms;
    int n = 0;
    if(maxfd >= 0) {
        struct timeval tv = {(long)(wait / 1000), (long)(wait % 1000) * 1000};
        n = lwip_select(maxfd + 1, &rset, &wset, nullptr, &tv);
    } else if(wait > 0) {
        // Nothing to wait on but the clock.
        mg_delayms(wait);
    }
    // The time of this poll's reads and writes: one reading of the clock for them all.
    mgr->poll_ms = mg_millis();
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        const int fd = fd_of(c);
        c->is_readable = n > 0 && fd >= 0 && FD_ISSET(fd, &rset);
        c->is_writable = n > 0 && fd >= 0 && FD_ISSET(fd, &wset);
    }
    // New connections go to the head of the list: walk what was there.
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        if(c->is_listening) {
            if(c->is_readable) accept_conn(mgr, c);
            continue;
        }
        if(c->is_connecting) {
            if(c->is_writable && !c->is_closing) finish_connect(c);
            continue;
        }
        if(c->is_tls_hs) {
            if((c->is_readable || c->is_writable) && !c->is_closing) mg_tls_layer->handshake(c);
            if(c->is_tls_hs) continue;
        }
        if(c->is_tls && !c->is_closing && !c->is_full && mg_tls_layer->pending(c) > 0) c->is_readable = 1;
        if(c->is_readable && !c->is_closing) read_conn(c);
        // A reply to what was just read goes out at once rather than after the
        // next select; a full socket leaves it in the buffer for then.
        if((c->is_writable || c->is_readable) && !c->is_closing && c->send.len > 0) write_conn(c);
    }
    const uint64_t now = mg_millis();
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        uint64_t t = now;
        mg_call(c, MG_EV_POLL, &t);
        // An accepted connection (WebSockets aside, which may rest as long as
        // they like) that has read and sent nothing for a while is let go, so
        // silent peers cannot keep the connection slots.
        // Every outbound connect is bounded, up to the end of its TLS handshake:
        // a peer that takes the connection and never answers is let go like one
        // that refuses it.
        if(c->is_resolving && !c->is_closing &&
           (uint32_t)now - c->connect_ms >= (uint32_t)(mgr->dnstimeout > 0 ? mgr->dnstimeout : 3000)) {
            mg_error(c, "DNS timeout");
        }
        if(c->is_client && (c->is_resolving || c->is_connecting || c->is_tls_hs) && !c->is_closing &&
           (uint32_t)now - c->connect_ms >= MG_CONNECT_TIMEOUT_MS) {
            mg_error(c, "connect timeout");
        }
        if(c->is_accepted && !c->is_websocket && !c->is_closing &&
           (uint32_t)now - c->active_ms >= MG_HTTP_IDLE_TIMEOUT_MS) {
            MG_DEBUG(("%lu idle: closed", c->id));
            c->is_closing = 1;
        }
    }
    run_timers(mgr, now);
    for(mg_connection** p = &mgr->conns; *p;) {
        mg_connection* c = *p;
        if(c->is_closing || (c->is_draining && c->send.len == 0)) {
            conn_free(c);  // unlinks c, so *p is already the next one
        } else {
            p = &c->next;
        }
    }
    // The connections this poll read move to the end of the list, in the order
    // they were read: the next poll serves first those that have waited longest.
    mg_connection* read = nullptr;
    mg_connection** read_tail = &read;
    mg_connection** p = &mgr->conns;
    while(*p) {
        mg_connection* c = *p;
        if(c->is_readable && c->is_accepted) {
            *p = c->next;
            c->next = nullptr;
            *read_tail = c;
            read_tail = &c->next;
        } else {
            p = &c->next;
        }
    }
    *p = read;
}

bool mg_wakeup_init(struct mg_mgr* mgr) {
    if(mgr->pipe >= 0) return true;
    // Two UDP sockets on the loopback address: the sending one is connected to
    // the receiving one, so each wake-up is one datagram.
    const int rx = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin = {};
    sin.sin_len = sizeof(sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    socklen_t len = sizeof(sin);
    if(rx < 0 || tx < 0 || lwip_bind(rx, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
       lwip_getsockname(rx, reinterpret_cast<sockaddr*>(&sin), &len) != 0 ||
       lwip_connect(tx, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        if(rx >= 0) lwip_close(rx);
        if(tx >= 0) lwip_close(tx);
        MG_ERROR(("wake-up channel: errno %d", errno));
        return false;
    }
    set_nonblocking(rx);
    mg_connection* c = conn_alloc(mgr, rx);
    c->is_udp = 1;
    c->fn = wakeup_cb;
    mgr->pipe_conn = c;
    mgr->pipe = tx;
    return true;
}

bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len) {
    if(mgr->pipe < 0 || len > MG_IO_SIZE - sizeof(id) - sizeof(uint32_t)) return false;
    // The datagram is built on the heap: callers are small threads (a frame stream, the
    // kernel's timer task) whose stacks on the chip are smaller than a whole packet.
    const size_t total = sizeof(id) + sizeof(uint32_t) + len;
    auto* packet = static_cast<unsigned char*>(malloc(total));
    if(packet == nullptr) return false;
    const uint32_t n = (uint32_t)len;
    memcpy(packet, &id, sizeof(id));
    memcpy(packet + sizeof(id), &n, sizeof(n));
    if(len > 0) memcpy(packet + sizeof(id) + sizeof(n), buf, len);
    const bool sent = lwip_send(mgr->pipe, packet, total, 0) == (ssize_t)total;
    free(packet);
    return sent;
}

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg) {
    auto* t = static_cast<mg_timer*>(calloc(1, sizeof(mg_timer)));
    t->id = ++mgr->timerid;
    t->period_ms = milliseconds;
    t->flags = flags;
    t->fn = fn;
    t->arg = arg;
    t->next = mgr->timers;
    mgr->timers = t;
    return t;
}

void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    for(mg_timer** p = head; *p; p = &(*p)->next) {
        if(*p == t) {
            *p = t->next;
            free(t);
            return;
        }
    }
}

// ---- I/O buffers ----

int mg_iobuf_resize(struct mg_iobuf* io, size_t new_size) {
    const size_t align = io->align ? io->align : 1;
    new_size = (new_size + align - 1) / align * align;
    if(new_size == io->size) return 1;
    if(new_size == 0) {
        free(io->buf);
        io->buf = nullptr;
        io->size = io->len = 0;
        return 1;
    }
    if(new_size > io->size && mg_heap_free() < new_size + MG_HEAP_RESERVE) return 0;
    auto* p = static_cast<unsigned char*>(malloc(new_size));
    const size_t keep = io->len < new_size ? io->len : new_size;
    if(keep) memcpy(p, io->buf, keep);
    free(io->buf);
    io->buf = p;
    io->size = new_size;
    io->len = keep;
    return 1;
}

int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align) {
    io->buf = nullptr;
    io->size = io->len = 0;
    io->align = align;
    return mg_iobuf_resize(io, size);
}

void mg_iobuf_free(struct mg_iobuf* io) {
    mg_iobuf_resize(io, 0);
}

size_t mg_iobuf_add(struct mg_iobuf* io, size_t offset, const void* buf, size_t len) {
    // Nothing to add: an empty buffer has no memory to point into.
    if(len == 0) return 0;
    if(offset > io->len) offset = io->len;
    if(io->len + len > io->size && !mg_iobuf_resize(io, io->len + len)) return 0;
    if(offset < io->len) memmove(io->buf + offset + len, io->buf + offset, io->len - offset);
    if(buf) memcpy(io->buf + offset, buf, len);
    io->len += len;
    return len;
}

size_t mg_iobuf_del(struct mg_iobuf* io, size_t offset, size_t len) {
    if(offset > io->len) return 0;
    if(offset + len > io->len) len = io->len - offset;
    if(len == 0) return 0;
    memmove(io->buf + offset, io->buf + offset + len, io->len - offset - len);
    io->len -= len;
    return len;
}

}  // extern "C"
