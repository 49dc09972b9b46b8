// A polled SNTP client (RFC 4330) over the stack's sockets. The request
// carries a random transmit timestamp, and only an answer that echoes it as
// its origin, from a synchronised server in server mode, is taken.
#include "sntp_client.h"

#include <core/kernel.h>
#include <vexa_hal_random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lwip/dns.h"
#include "lwip/sockets.h"
#include "mongoose.h"

struct SntpClient {
    int fd;
    uint64_t origin;
    // Taken when the client is made and never moved, so the time-out covers the whole exchange,
    // however many polls it is split into.
    uint32_t start_tick;
    SntpClientCallback callback;
    void* context;
    bool closed;
};

namespace {

constexpr uint32_t packet_size = 48;
// NTP counts seconds from 1900 and Unix from 1970; this is the distance between them.
constexpr uint64_t ntp_to_unix_seconds = 2208988800ULL;
// The socket is looked at every 10 ms of kernel time, so every wait and
// time-out here follows the kernel's clock (manual in tests).
constexpr uint32_t wait_slice_ms = 10;

uint64_t read_u64(const uint8_t* p) {
    uint64_t v = 0;
    for(int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

void write_u64(uint8_t* p, uint64_t v) {
    for(int i = 7; i >= 0; i--) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

// An A query for `name` (recursion desired); its size, 0 when the name cannot be one.
size_t dns_query(const char* name, uint16_t id, uint8_t* out, size_t size) {
    const size_t length = strlen(name);
    // The size is the 12-byte header, the name plus 2 (its first length byte and the closing zero;
    // each dot's place goes to the next length byte) and 4 bytes of type and class.
    // "time.google.com" has 15 characters and gives 12 + 17 + 4 = 33.
    if(length == 0 || length > 253 || size < 12 + length + 2 + 4) return 0;
    memset(out, 0, 12);
    out[0] = static_cast<uint8_t>(id >> 8);
    out[1] = static_cast<uint8_t>(id);
    out[2] = 0x01;
    out[5] = 1;
    size_t n = 12;
    for(const char* p = name; *p != '\0';) {
        const size_t label = strcspn(p, ".");
        // An empty label, as in "a..b", would write a zero length and end the name early, so it is
        // refused. One trailing dot is accepted, because the loop ends right after skipping it.
        if(label == 0 || label > 63) return 0;
        out[n++] = static_cast<uint8_t>(label);
        memcpy(out + n, p, label);
        n += label;
        p += label;
        if(*p == '.') p++;
    }
    out[n++] = 0;
    const uint8_t type_class[4] = {0, 1, 0, 1};  // A, IN
    memcpy(out + n, type_class, sizeof(type_class));
    return n + sizeof(type_class);
}

// A lookup's buffers, on the heap: the exchange thread's stack is small.
struct DnsLookup {
    uint8_t query[12 + 256 + 4];
    uint8_t answer[512];
    struct mg_dns_message dm;
};

bool dns_ask_with(DnsLookup* l, uint32_t server, const char* name, uint32_t* address) {
    uint16_t id = 0;
    vexa_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&id), sizeof(id));
    const size_t length = dns_query(name, id, l->query, sizeof(l->query));
    if(length == 0) return false;
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_len = sizeof(to);
    to.sin_family = AF_INET;
    to.sin_port = lwip_htons(53);
    to.sin_addr.s_addr = server;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(fd < 0) return false;
    bool found = false;
    // Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address and
    // datagrams from other senders are not delivered.
    if(lwip_connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) == 0 &&
       lwip_send(fd, l->query, length, 0) == static_cast<ssize_t>(length)) {
        const uint32_t start = vexa_get_tick();
        // The unsigned difference stays right when the tick counter wraps.
        while(!found && vexa_get_tick() - start < vexa_ms_to_ticks(SNTP_CLIENT_DNS_TIMEOUT_MS)) {
            const ssize_t n = lwip_recv(fd, l->answer, sizeof(l->answer), MSG_DONTWAIT);
            // Only the answer to this query, of the name asked, counts.
            if(n > 0 && mg_dns_parse(l->answer, static_cast<size_t>(n), &l->dm) && l->dm.txnid == id &&
               strcasecmp(l->dm.name, name) == 0) {
                // The server has answered but without an address, so waiting out the time-out
                // would gain nothing.
                if(!l->dm.resolved) break;
                *address = l->dm.addr.ip;
                found = true;
            } else if(n <= 0) {
                // Sleeps only when nothing was there to read; a datagram that does not match is
                // dropped and the next one read at once.
                vexa_delay_ms(wait_slice_ms);
            }
        }
    }
    lwip_close(fd);
    return found;
}

// Asks `server` (network order) for `name`'s address; true with it in `*address`.
bool dns_ask(uint32_t server, const char* name, uint32_t* address) {
    auto* lookup = static_cast<DnsLookup*>(malloc(sizeof(DnsLookup)));
    if(lookup == nullptr) return false;
    const bool found = dns_ask_with(lookup, server, name, address);
    free(lookup);
    return found;
}

void sntp_client_close(SntpClient* client) {
    if(client->closed) return;
    // Marked before the callback runs, so the close event is delivered once and neither a further
    // close nor sntp_client_free closes the socket again.
    client->closed = true;
    lwip_close(client->fd);
    client->callback(client, SntpClientEventClose, 0, client->context);
}

}  // namespace

extern "C" {

bool sntp_client_parse(const uint8_t* packet, uint32_t size, uint64_t origin, uint64_t* ms) {
    if(size < packet_size) return false;
    // The first byte packs leap (2 bits), version (3) and mode (3): 0x24 is leap 0, version 4,
    // mode 4, a server's answer, while 0xe4 has leap 3, an unsynchronised clock.
    const uint8_t mode = packet[0] & 0x7;
    const uint8_t version = (packet[0] >> 3) & 0x7;
    const uint8_t leap = packet[0] >> 6;
    const uint8_t stratum = packet[1];
    if(mode != 4 || version < 3 || version > 4 || leap == 3) return false;
    if(stratum == 0 || stratum > 15) return false;
    // Bytes 24 to 31 hold the origin timestamp, where a server copies the transmit timestamp of
    // the request it answers.
    if(read_u64(packet + 24) != origin) return false;
    const uint64_t transmit = read_u64(packet + 40);
    uint64_t seconds = transmit >> 32;
    if(seconds == 0) return false;
    // Era 1 starts in 2036: small values are past it.
    if(seconds < 0x80000000ULL) seconds += 0x100000000ULL;
    // Values from 0x80000000 up are taken as era 0, and the lowest of them lie before 1970; the
    // subtraction below would wrap for those.
    if(seconds < ntp_to_unix_seconds) return false;
    // The low half counts 1/2^32 seconds: 0x80000000 * 1000 >> 32 is 500 ms. The product fits in
    // 64 bits.
    const uint64_t fraction_ms = ((transmit & 0xFFFFFFFFULL) * 1000ULL) >> 32;
    *ms = (seconds - ntp_to_unix_seconds) * 1000ULL + fraction_ms;
    return true;
}

SntpResolve sntp_client_resolve(const char* host, uint32_t* address) {
    struct in_addr dotted;
    // A dotted address needs no lookup, so it succeeds even with no DNS server set.
    if(inet_aton(host, &dotted)) {
        *address = dotted.s_addr;
        return SntpResolveOk;
    }
    bool any = false;
    for(u8_t k = 0; k < DNS_MAX_SERVERS; k++) {
        const ip_addr_t* server = dns_getserver(k);
        if(ip_addr_isany(server)) continue;
        any = true;
        // The first server that gives an address wins. A silent one costs its full time-out before
        // the next is tried, so the longest wait grows with the number of servers set.
        if(dns_ask(ip_2_ip4(server)->addr, host, address)) return SntpResolveOk;
    }
    return any ? SntpResolveNotFound : SntpResolveNoServer;
}

SntpClient* sntp_client_alloc(const char* server, uint16_t port, SntpClientCallback callback, void* context) {
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_len = sizeof(to);
    to.sin_family = AF_INET;
    to.sin_port = lwip_htons(port);
    if(!inet_aton(server, &to.sin_addr)) return nullptr;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(fd < 0) return nullptr;
    if(lwip_connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) != 0) {
        lwip_close(fd);
        return nullptr;
    }
    SntpClient* client = static_cast<SntpClient*>(malloc(sizeof(SntpClient)));
    client->fd = fd;
    client->callback = callback;
    client->context = context;
    client->closed = false;
    client->start_tick = vexa_get_tick();
    uint8_t request[packet_size] = {};
    request[0] = (0 << 6) | (4 << 3) | 3;  // no leap warning, version 4, client
    // The origin is random, not a time; it serves just to match the answer. It is written and read
    // back in the same byte order, so the echo compares equal.
    vexa_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&client->origin), sizeof(client->origin));
    write_u64(request + 40, client->origin);
    if(lwip_send(fd, request, sizeof(request), 0) != (ssize_t)sizeof(request)) {
        // Nothing went out; the time-out closes it like a silent server.
        client->origin ^= 1;
    }
    return client;
}

void sntp_client_free(SntpClient* client) {
    if(client == nullptr) return;
    // Freeing an open client closes its socket without a close event, so the callback is not run
    // from here.
    if(!client->closed) {
        client->closed = true;
        lwip_close(client->fd);
    }
    free(client);
}

void sntp_client_poll(SntpClient* client, uint32_t timeout_ms) {
    const uint32_t poll_start = vexa_get_tick();
    while(!client->closed) {
        fd_set readset;
        FD_ZERO(&readset);
        FD_SET(client->fd, &readset);
        // A zero time-out makes select a mere check; the waiting is done by the kernel delay at
        // the end of the loop.
        struct timeval tv = {0, 0};
        if(lwip_select(client->fd + 1, &readset, nullptr, nullptr, &tv) > 0) {
            uint8_t answer[128];
            const ssize_t n = lwip_recv(client->fd, answer, sizeof(answer), MSG_DONTWAIT);
            uint64_t ms = 0;
            if(n > 0 && sntp_client_parse(answer, (uint32_t)n, client->origin, &ms)) {
                // The time event comes before the close, and the client is still used after it, so
                // the callback must not free the client. A packet that fails the parse is ignored
                // and the wait goes on.
                client->callback(client, SntpClientEventTime, ms, client->context);
                sntp_client_close(client);
                return;
            }
        }
        const uint32_t now = vexa_get_tick();
        // Checked before this call's own limit, so an expired exchange is closed now and not one
        // poll later. With 1000 ms polls the first calls return with the client still open, and
        // the caller polls again until the close event.
        if(now - client->start_tick >= vexa_ms_to_ticks(SNTP_CLIENT_TIMEOUT_MS)) {
            sntp_client_close(client);
            return;
        }
        if(now - poll_start >= vexa_ms_to_ticks(timeout_ms)) return;
        vexa_delay_ms(wait_slice_ms);
    }
}

}  // extern "C"
