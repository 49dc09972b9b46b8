// Name resolution for outbound connects: one UDP socket per manager to its DNS
// server (mgr->dns4.url), an A query per connection that names a host, the
// answer matched to it by the query's id. A connection waits without a socket
// until its address is known; its lookup is bounded by mgr->dnstimeout.
#include <cerrno>
#include <cstring>

#include "lwip/sockets.h"
#include "mongoose_i.h"

namespace {

constexpr size_t dns_header = 12;
constexpr uint16_t type_a = 1;
constexpr uint16_t class_in = 1;
constexpr int max_jumps = 16;  // compression pointers followed in one name

uint16_t get16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

// Reads the name at `off` (labels, ending in a zero or a pointer) into `out` as dotted
// text: the bytes it takes at `off`, 0 when it is malformed or runs outside the buffer.
size_t read_name(const uint8_t* buf, size_t len, size_t off, char* out, size_t out_len) {
    size_t pos = off, taken = 0, n = 0;
    int jumps = 0;
    out[0] = 0;
    for(;;) {
        if(pos >= len) return 0;
        const uint8_t b = buf[pos];
        if((b & 0xC0) == 0xC0) {
            if(pos + 1 >= len || ++jumps > max_jumps) return 0;
            if(taken == 0) taken = pos + 2 - off;
            pos = (size_t)(((b & 0x3F) << 8) | buf[pos + 1]);
            continue;
        }
        if((b & 0xC0) != 0) return 0;  // the label types nobody uses
        if(b == 0) {
            if(taken == 0) taken = pos + 1 - off;
            return taken;
        }
        if(pos + 1 + b > len || n + b + 2 > out_len) return 0;
        if(n > 0) out[n++] = '.';
        memcpy(out + n, buf + pos + 1, b);
        n += b;
        out[n] = 0;
        pos += 1 + b;
    }
}

void dns_cb(struct mg_connection* c, int ev, void*, void*) {
    if(ev == MG_EV_READ) {
        // Each read is one datagram from the server the socket is connected to.
        struct mg_dns_message dm;
        if(mg_dns_parse(c->recv.buf, c->recv.len, &dm)) {
            for(struct mg_connection* t = c->mgr->conns; t; t = t->next) {
                if(!t->is_resolving || t->is_closing || t->dns_txnid != dm.txnid) continue;
                t->is_resolving = 0;
                if(!dm.resolved) {
                    mg_error(t, "%s DNS lookup failed", dm.name);
                    break;
                }
                t->rem.ip = dm.addr.ip;
                MG_DEBUG(("%lu %s is %u.%u.%u.%u", t->id, dm.name, (unsigned)(dm.addr.ip & 0xFF),
                          (unsigned)((dm.addr.ip >> 8) & 0xFF), (unsigned)((dm.addr.ip >> 16) & 0xFF),
                          (unsigned)(dm.addr.ip >> 24)));
                mg_call(t, MG_EV_RESOLVE, nullptr);
                const int fd = mg_open_tcp_socket();
                if(fd < 0) {
                    mg_error(t, "socket: errno %d", errno);
                    break;
                }
                t->fd = (void*)(intptr_t)fd;
                mg_start_connect(t);
                break;
            }
        }
        mg_iobuf_free(&c->recv);
    } else if(ev == MG_EV_CLOSE) {
        if(c->mgr->dns4.c == c) c->mgr->dns4.c = nullptr;
    }
}

// The manager's socket to the server of mgr->dns4.url, made (or made anew when the URL
// names another server) on first use; none with the reason in `why`.
struct mg_connection* dns_conn(struct mg_mgr* mgr, const char** why) {
    char host[20];
    uint16_t port = 0;
    struct mg_addr addr = {};
    // No server of anybody's choosing: the owner names the one its network gave.
    const char* url = mgr->dns4.url;
    if(url == nullptr || *url == '\0') {
        *why = "no server";
        return nullptr;
    }
    if(!mg_url_host_port(url, host, sizeof(host), &port) || port == 0 || !mg_resolve_ipv4(host, &addr.ip)) {
        *why = "bad server";
        return nullptr;
    }
    addr.port = lwip_htons(port);
    struct mg_connection* d = mgr->dns4.c;
    if(d && !d->is_closing && d->rem.ip == addr.ip && d->rem.port == addr.port) return d;
    if(d) d->is_closing = 1;
    mgr->dns4.c = nullptr;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(fd < 0) {
        *why = "no socket";
        return nullptr;
    }
    int on = 1;
    lwip_ioctl(fd, (long)FIONBIO, &on);
    struct sockaddr_in sin = {};
    sin.sin_len = sizeof(sin);
    sin.sin_family = AF_INET;
    sin.sin_port = addr.port;
    sin.sin_addr.s_addr = addr.ip;
    if(lwip_connect(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) != 0) {
        lwip_close(fd);
        *why = "server unreachable";
        return nullptr;
    }
    d = mg_alloc_conn(mgr, fd);
    d->rem = addr;
    d->is_udp = 1;
    d->fn = dns_cb;
    mgr->dns4.c = d;
    return d;
}

}  // namespace

extern "C" {

size_t mg_dns_query(const char* name, uint16_t txnid, uint8_t* buf, size_t len) {
    const size_t name_len = strlen(name);
    if(name_len == 0 || name_len > 253 || len < dns_header + name_len + 2 + 4) return 0;
    memset(buf, 0, dns_header);
    buf[0] = (uint8_t)(txnid >> 8);
    buf[1] = (uint8_t)txnid;
    buf[2] = 0x01;  // recursion desired
    buf[5] = 1;     // one question
    size_t n = dns_header;
    const char* p = name;
    while(*p) {
        const size_t label = strcspn(p, ".");
        if(label == 0 || label > 63) return 0;
        for(size_t i = 0; i < label; i++) {
            const unsigned char ch = (unsigned char)p[i];
            if(ch <= ' ' || ch >= 0x7F) return 0;  // a host name's letters, digits and signs
        }
        buf[n++] = (uint8_t)label;
        memcpy(buf + n, p, label);
        n += label;
        p += label;
        if(*p == '.') p++;
    }
    buf[n++] = 0;
    const uint8_t tail[4] = {0, type_a, 0, class_in};
    memcpy(buf + n, tail, sizeof(tail));
    return n + sizeof(tail);
}

bool mg_dns_parse(const uint8_t* buf, size_t len, struct mg_dns_message* dm) {
    memset(dm, 0, sizeof(*dm));
    if(buf == nullptr || len < dns_header) return false;
    dm->txnid = get16(buf);
    const uint16_t flags = get16(buf + 2);
    if((flags & 0x8000) == 0) return false;  // a query, not a response
    const uint16_t questions = get16(buf + 4);
    const uint16_t answers = get16(buf + 6);
    size_t off = dns_header;
    char scratch[256];
    for(uint16_t i = 0; i < questions; i++) {
        const size_t n = read_name(buf, len, off, i == 0 ? dm->name : scratch, sizeof(scratch));
        if(n == 0 || off + n + 4 > len) return false;
        off += n + 4;
    }
    if((flags & 0x000F) != 0) return true;  // NXDOMAIN, refused, ...: not resolved
    for(uint16_t i = 0; i < answers; i++) {
        const size_t n = read_name(buf, len, off, scratch, sizeof(scratch));
        if(n == 0 || off + n + 10 > len) return false;
        off += n;
        const uint16_t type = get16(buf + off);
        const uint16_t cls = get16(buf + off + 2);
        const uint16_t rdlen = get16(buf + off + 8);
        off += 10;
        if(off + rdlen > len) return false;
        if(type == type_a && cls == class_in && rdlen == 4) {
            dm->resolved = true;
            memcpy(&dm->addr.ip, buf + off, 4);
            return true;
        }
        off += rdlen;
    }
    return true;
}

void mg_resolve(struct mg_connection* c, const char* host) {
    uint8_t query[dns_header + 256 + 4];
    uint16_t txnid = 0;
    mg_random(&txnid, sizeof(txnid));
    const size_t n = mg_dns_query(host, txnid, query, sizeof(query));
    if(n == 0) {
        mg_error(c, "%s: not a host name", host);
        return;
    }
    const char* why = "";
    struct mg_connection* d = dns_conn(c->mgr, &why);
    if(!d) {
        mg_error(c, "DNS: %s", why);
        return;
    }
    // A datagram each: the query goes out now, not through the send buffer.
    if(lwip_send((int)(intptr_t)d->fd, query, n, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)n) {
        // The socket may belong to an address or a route that is gone: the next lookup makes a new one.
        const int error = errno;
        d->is_closing = 1;
        c->mgr->dns4.c = nullptr;
        mg_error(c, "DNS: cannot send: errno %d", error);
        return;
    }
    c->is_resolving = 1;
    c->dns_txnid = txnid;
    MG_DEBUG(("%lu looking up %s", c->id, host));
}

}  // extern "C"
