// The multicast DNS responder: per interface a raw UDP PCB on port 5353 bound
// to it and joined to 224.0.0.251 there; queries are answered from the
// interface's host name and services, announcements go to the group.
#include "lwip/apps/mdns.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/pbuf.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "lwip_i.h"

// Answers multicast DNS queries and announces an interface's records. A datagram goes from
// mdns_recv to lwip_mdns_read_query, which calls asked for each question; asked marks records in
// two Wanted sets, and send_response writes them into an Out buffer and sends it as one packet.
// Announcements and goodbyes take the same path with everything marked. The state of an interface
// hangs on its netif's client data, so mdns_resp_init comes first, then the interface, then its
// services. A service's TXT bytes are rebuilt by its callback whenever that record is written.
struct mdns_service {
    char name[MDNS_LABEL_MAXLEN + 1];
    char service[MDNS_LABEL_MAXLEN + 1];
    enum mdns_sd_proto proto;
    u16_t port;
    service_get_txt_fn_t txt_fn;
    void* txt_userdata;
    u8_t txtdata[MDNS_TXT_DATA_MAXLEN];
    u16_t txtlen;
};

namespace {

constexpr u16_t mdns_port = 5353;
const ip_addr_t mdns_group = IPADDR4_INIT_BYTES(224, 0, 0, 251);
// type_any, 255, is also compared with a question's class, where the same number means any class.
constexpr u16_t type_a = 1, type_ptr = 12, type_txt = 16, type_srv = 33, type_any = 255;
// The same top bit has two meanings: in a record sent it tells caches to drop older data, in a
// question received it asks for a unicast reply.
constexpr u16_t class_in = 1, class_flush = 0x8000, class_unicast = 0x8000;
constexpr u32_t ttl_host = 120, ttl_shared = 4500, ttl_legacy = 10;
// Bounds the packet being built as well as the copy of a received one.
constexpr size_t max_packet = 1460;
constexpr u32_t second_announce_ms = 1000;
// A new interface announces itself after this, unless announced before.
constexpr u32_t first_announce_ms = 250;

// The host name is a single label, without ".local". A null service slot is free, and a slot's
// index is the number callers get from mdns_resp_add_service.
struct MdnsNetif {
    char hostname[MDNS_LABEL_MAXLEN + 1];
    struct udp_pcb* pcb;
    struct mdns_service* services[MDNS_MAX_SERVICES];
};

u8_t client_id = 0;
bool started = false;

// Null before mdns_resp_init, for a null interface and for one that was not added, so callers need
// just one check.
MdnsNetif* netif_mdns(const struct netif* netif) {
    if(!started || netif == nullptr) return nullptr;
    return static_cast<MdnsNetif*>(netif->client_data[client_id]);
}

// The upper limit keeps a label within its field with room for the terminator.
bool label_ok(const char* s) {
    if(s == nullptr) return false;
    const size_t n = std::strlen(s);
    return n > 0 && n <= MDNS_LABEL_MAXLEN;
}

// A name as its labels; a dotted lower-case text for comparisons.
struct Name {
    // Borrowed pointers: the strings must outlive the Name. Six is what a reverse name needs.
    const char* labels[6];
    int count;
};

void dotted(const Name& n, char* out, size_t size) {
    size_t at = 0;
    out[0] = '\0';
    for(int i = 0; i < n.count; i++) {
        // snprintf returns the length it wanted, so `at` can pass `size`; the zero size given then
        // stops further writing.
        at += (size_t)snprintf(out + at, at < size ? size - at : 0, i == 0 ? "%s" : ".%s", n.labels[i]);
    }
}

const char* proto_label(const struct mdns_service* s) {
    return s->proto == DNSSD_PROTO_TCP ? "_tcp" : "_udp";
}

Name host_name(const MdnsNetif* m) {
    return {{m->hostname, "local"}, 2};
}
// The name under which a browser asks for the service types on offer, not for one service.
Name services_name() {
    return {{"_services", "_dns-sd", "_udp", "local"}, 4};
}
Name type_name(const struct mdns_service* s) {
    return {{s->service, proto_label(s), "local"}, 3};
}
// A TCP service "_http" named "Web" becomes "Web._http._tcp.local".
Name instance_name(const struct mdns_service* s) {
    return {{s->name, s->service, proto_label(s), "local"}, 4};
}

// The reverse name of the interface's address: "d.c.b.a.in-addr.arpa".
struct Reverse {
    // Each holds up to three digits and a terminator. `name` points into these arrays, so a copied
    // Reverse would still refer to the original's octets.
    char octets[4][4];
    Name name;
};
void reverse_name(const struct netif* netif, Reverse* r) {
    for(int i = 0; i < 4; i++) snprintf(r->octets[i], sizeof(r->octets[i]), "%u", ip4_addr_get_byte(netif_ip4_addr(netif), 3 - i));
    r->name = {{r->octets[0], r->octets[1], r->octets[2], r->octets[3], "in-addr", "arpa"}, 6};
}

// An answer being built.
struct Out {
    u8_t bytes[max_packet];
    size_t length;
    u16_t answers;
    u16_t additionals;
    // Stays set after the first piece that does not fit.
    bool full;
};

// Once a piece has been refused, all later ones are too; otherwise a shorter piece could land
// behind a gap. The early return for zero bytes also covers the null questions pointer of an
// announcement.
void put(Out* o, const void* data, size_t n) {
    if(n == 0) return;
    if(o->full || o->length + n > sizeof(o->bytes)) {
        o->full = true;
        return;
    }
    std::memcpy(o->bytes + o->length, data, n);
    o->length += n;
}
// Most significant byte first, the order DNS uses on the wire: 0x8400 is written as 84 00.
void put16(Out* o, u16_t v) {
    const u8_t b[2] = {(u8_t)(v >> 8), (u8_t)v};
    put(o, b, 2);
}
void put32(Out* o, u32_t v) {
    const u8_t b[4] = {(u8_t)(v >> 24), (u8_t)(v >> 16), (u8_t)(v >> 8), (u8_t)v};
    put(o, b, 4);
}
// Writes a length byte before each label and a zero byte at the end, without compression.
// "printer.local" takes 1 + 7 + 1 + 5 + 1 = 15 bytes.
void put_name(Out* o, const Name& n) {
    for(int i = 0; i < n.count; i++) {
        const u8_t len = (u8_t)std::strlen(n.labels[i]);
        put(o, &len, 1);
        put(o, n.labels[i], len);
    }
    const u8_t end = 0;
    put(o, &end, 1);
}

// The record's header up to its data length; the caller puts the data and ends it.
size_t begin_record(Out* o, const Name& n, u16_t type, bool flush, u32_t ttl) {
    put_name(o, n);
    put16(o, type);
    put16(o, (u16_t)(class_in | (flush ? class_flush : 0)));
    put32(o, ttl);
    // Holds the place of the data length. The offset returned lies just behind it, which is why
    // end_record patches the two bytes before data_at.
    put16(o, 0);
    return o->length;
}
void end_record(Out* o, size_t data_at, bool additional) {
    // A record that did not fit is not counted, and `full` keeps later ones from being counted as
    // well.
    if(o->full) return;
    // For an SRV record pointing at "printer.local" this is 6 + 15 = 21, stored as 00 15.
    const size_t n = o->length - data_at;
    o->bytes[data_at - 2] = (u8_t)(n >> 8);
    o->bytes[data_at - 1] = (u8_t)n;
    if(additional) {
        o->additionals++;
    } else {
        o->answers++;
    }
}

// What one answer holds; records are written in this order, each once.
struct Wanted {
    bool a = false, reverse = false;
    // These arrays are indexed by service slot, like MdnsNetif's `services`.
    bool services_ptr[MDNS_MAX_SERVICES] = {};
    bool type_ptr[MDNS_MAX_SERVICES] = {};
    bool srv[MDNS_MAX_SERVICES] = {};
    bool txt[MDNS_MAX_SERVICES] = {};
};

struct Style {
    bool legacy;   // a one-shot querier: short TTLs, no cache-flush bit
    bool goodbye;  // TTL 0
};

// A goodbye wins over the legacy limit: a host record gets 120 normally, 10 for a one-shot querier
// and 0 for a goodbye.
u32_t ttl_of(const Style& st, u32_t ttl) {
    if(st.goodbye) return 0;
    return st.legacy ? ttl_legacy : ttl;
}

// Writes one section of the packet. send_response calls it for the answers and then for the
// additionals, since DNS places the sections one after the other and counts them separately.
void write_records(Out* o, struct netif* netif, MdnsNetif* m, const Wanted& w, const Style& st, bool additional) {
    const bool flush = !st.legacy;
    // An interface without an address has no address record to give, nor a reverse one below.
    if(w.a && !ip4_addr_isany(netif_ip4_addr(netif))) {
        const size_t at = begin_record(o, host_name(m), type_a, flush, ttl_of(st, ttl_host));
        // The address is kept in network byte order, so its bytes go out as they are.
        put(o, &netif_ip4_addr(netif)->addr, 4);
        end_record(o, at, additional);
    }
    if(w.reverse && !ip4_addr_isany(netif_ip4_addr(netif))) {
        Reverse r;
        reverse_name(netif, &r);
        const size_t at = begin_record(o, r.name, type_ptr, flush, ttl_of(st, ttl_host));
        put_name(o, host_name(m));
        end_record(o, at, additional);
    }
    for(int i = 0; i < MDNS_MAX_SERVICES; i++) {
        struct mdns_service* s = m->services[i];
        if(s == nullptr) continue;
        if(w.services_ptr[i]) {
            // Pointer records of services never carry the flush bit: other hosts share these
            // names, and flushing would remove their entries from caches.
            const size_t at = begin_record(o, services_name(), type_ptr, false, ttl_of(st, ttl_shared));
            put_name(o, type_name(s));
            end_record(o, at, additional);
        }
        if(w.type_ptr[i]) {
            const size_t at = begin_record(o, type_name(s), type_ptr, false, ttl_of(st, ttl_shared));
            put_name(o, instance_name(s));
            end_record(o, at, additional);
        }
        if(w.srv[i]) {
            const size_t at = begin_record(o, instance_name(s), type_srv, flush, ttl_of(st, ttl_host));
            put16(o, 0);  // priority
            put16(o, 0);  // weight
            put16(o, s->port);
            put_name(o, host_name(m));
            end_record(o, at, additional);
        }
        if(w.txt[i]) {
            // The callback adds its items anew for each record; without the reset they would pile
            // up from packet to packet. It runs before begin_record, so the length is known when
            // the data is put.
            s->txtlen = 0;
            if(s->txt_fn != nullptr) s->txt_fn(s, s->txt_userdata);
            const size_t at = begin_record(o, instance_name(s), type_txt, flush, ttl_of(st, ttl_shared));
            if(s->txtlen == 0) {
                const u8_t empty = 0;  // an empty TXT holds one empty string
                put(o, &empty, 1);
            } else {
                put(o, s->txtdata, s->txtlen);
            }
            end_record(o, at, additional);
        }
    }
}

// A response: header, the echoed questions (legacy), answers, additionals.
void send_response(struct netif* netif, MdnsNetif* m, const Wanted& answers, const Wanted& extra, const Style& st,
                   u16_t id, const u8_t* questions, size_t questions_size, u16_t qdcount, const ip_addr_t* to,
                   u16_t port) {
    Out o{};
    put16(&o, id);
    put16(&o, 0x8400);  // a response, authoritative
    put16(&o, qdcount);
    // The answer count at offset 6 and the additional count at offset 10 are patched once the
    // records are written; the authority count between them stays 0.
    put16(&o, 0);
    put16(&o, 0);
    put16(&o, 0);
    put(&o, questions, questions_size);
    write_records(&o, netif, m, answers, st, false);
    write_records(&o, netif, m, extra, st, true);
    // Questions about names this interface does not hold mark nothing, and so they end here
    // without a packet.
    if(o.answers == 0) return;
    o.bytes[6] = (u8_t)(o.answers >> 8);
    o.bytes[7] = (u8_t)o.answers;
    o.bytes[10] = (u8_t)(o.additionals >> 8);
    o.bytes[11] = (u8_t)o.additionals;
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (u16_t)o.length, PBUF_RAM);
    if(p == nullptr) return;
    pbuf_take(p, o.bytes, (u16_t)o.length);
    udp_sendto_if(m->pcb, p, to, port, netif);
    // Sending does not take over the pbuf, so it is released here whatever the result.
    pbuf_free(p);
}

// Marks the host's two records and all four kinds for each occupied slot.
Wanted everything(const MdnsNetif* m) {
    Wanted w;
    w.a = w.reverse = true;
    for(int i = 0; i < MDNS_MAX_SERVICES; i++) {
        if(m->services[i] == nullptr) continue;
        w.services_ptr[i] = w.type_ptr[i] = w.srv[i] = w.txt[i] = true;
    }
    return w;
}

// A goodbye sends the same records with TTL 0, which tells listeners to forget them, so it must go
// out while the old names and services are still in place.
void announce_all(struct netif* netif, MdnsNetif* m, bool goodbye) {
    const Wanted none;
    send_response(netif, m, everything(m), none, Style{false, goodbye}, 0, nullptr, 0, 0, &mdns_group, mdns_port);
}

void second_announce(void* arg) {
    struct netif* netif = static_cast<struct netif*>(arg);
    MdnsNetif* m = netif_mdns(netif);
    if(m != nullptr) announce_all(netif, m, false);
}

void first_announce(void* arg) {
    // Goes through the public call to get its check of the interface and the second announcement
    // as well.
    mdns_resp_announce(static_cast<struct netif*>(arg));
}

// Reads a (possibly compressed) name at `*at` into dotted text; false when malformed.
bool read_name(const u8_t* msg, size_t size, size_t* at, char* out, size_t out_size) {
    size_t pos = *at, len = 0;
    bool jumped = false;
    int hops = 0;
    out[0] = '\0';
    for(;;) {
        if(pos >= size) return false;
        const u8_t c = msg[pos];
        if(c == 0) {
            // After a jump `*at` already points past the name, and `pos` is somewhere else in the
            // message.
            if(!jumped) *at = pos + 1;
            return true;
        }
        // Two set top bits mark a pointer whose other 14 bits are an offset from the start of the
        // message: c0 0c leads to 12.
        if((c & 0xc0) == 0xc0) {
            // The limit on jumps ends a chain of pointers that loops.
            if(pos + 1 >= size || ++hops > 16) return false;
            // Only the first jump sets this: the question goes on behind its two-byte pointer,
            // wherever the name itself leads.
            if(!jumped) *at = pos + 2;
            jumped = true;
            pos = ((size_t)(c & 0x3f) << 8) | msg[pos + 1];
            continue;
        }
        // The top bits 01 and 10 are refused, which leaves lengths up to 63; the label must also
        // lie wholly inside the message.
        if((c & 0xc0) != 0 || pos + 1 + c > size) return false;
        // Leaves room for a dot, the label and the terminator. With 250 characters so far, a label
        // of 4 just fits in 256.
        if(len + c + 2 > out_size) return false;
        if(len > 0) out[len++] = '.';
        std::memcpy(out + len, msg + pos + 1, c);
        len += c;
        out[len] = '\0';
        pos += 1u + c;
    }
}

// Case is ignored here because dotted keeps the labels as they were given.
bool name_is(const char* text, const Name& n) {
    char mine[256];
    dotted(n, mine, sizeof(mine));
    return strcasecmp(text, mine) == 0;
}

// What the questions of one query ask of an interface.
struct Asked {
    struct netif* netif;
    MdnsNetif* m;
    // Holds for the whole response: one accepted question asking for unicast is enough.
    bool unicast;
    Wanted answers, extra;
};

// Called once per question. Marks add up over all questions of a query, so they share one response
// and a record asked for twice is written once.
void asked(void* context, const char* name, u16_t type, u16_t qclass) {
    Asked* q = static_cast<Asked*>(context);
    // The top bit is masked off first: 0x8001 is the Internet class with a unicast reply wanted.
    if((qclass & 0x7fff) != class_in && (qclass & 0x7fff) != type_any) return;
    if(qclass & class_unicast) q->unicast = true;
    const bool any = type == type_any;
    Wanted& answers = q->answers;
    Wanted& extra = q->extra;
    if(name_is(name, host_name(q->m)) && (any || type == type_a)) answers.a = true;
    Reverse r;
    reverse_name(q->netif, &r);
    if(name_is(name, r.name) && (any || type == type_ptr)) answers.reverse = true;
    for(int i = 0; i < MDNS_MAX_SERVICES; i++) {
        const struct mdns_service* s = q->m->services[i];
        if(s == nullptr) continue;
        if(name_is(name, services_name()) && (any || type == type_ptr)) answers.services_ptr[i] = true;
        if(name_is(name, type_name(s)) && (any || type == type_ptr)) {
            answers.type_ptr[i] = true;
            // The asker will need the instance's port, text and address next, so they travel along
            // and save it further queries.
            extra.srv[i] = extra.txt[i] = extra.a = true;
        }
        if(name_is(name, instance_name(s))) {
            // The chained assignment marks both the SRV answer and the host's address as an extra.
            if(any || type == type_srv) answers.srv[i] = extra.a = true;
            if(any || type == type_txt) answers.txt[i] = true;
        }
    }
}

void mdns_recv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)pcb;
    struct netif* netif = static_cast<struct netif*>(arg);
    MdnsNetif* m = netif_mdns(netif);
    // Static to keep it off the stack; the bytes stay valid until the next datagram, and the
    // response is built before this call returns.
    static u8_t msg[max_packet];
    const size_t size = pbuf_copy_partial(p, msg, sizeof(msg), 0);
    // The receiver owns the pbuf, so it is freed before any early return.
    pbuf_free(p);
    if(m == nullptr) return;
    // A regular mDNS querier sends from port 5353; another source port marks a simple resolver
    // that waits for a direct reply.
    const bool legacy = port != mdns_port;
    Asked q{netif, m, legacy, {}, {}};
    LwipMdnsQuery query;
    // A malformed message discards everything, including marks set by the good questions before
    // the bad one.
    if(!lwip_mdns_read_query(msg, size, &query, asked, &q)) return;
    const bool unicast = q.unicast;
    const u16_t id = query.id, qdcount = query.qdcount;
    const size_t at = query.end;
    Wanted& answers = q.answers;
    Wanted& extra = q.extra;
    // What is an answer already is no additional.
    extra.a = extra.a && !answers.a;
    for(int i = 0; i < MDNS_MAX_SERVICES; i++) {
        extra.srv[i] = extra.srv[i] && !answers.srv[i];
        extra.txt[i] = extra.txt[i] && !answers.txt[i];
    }
    const Style st{legacy, false};
    // The echoed questions start at offset 12 again, so compression pointers from one question
    // into another still lead to the right place.
    if(legacy) {
        // One-shot queriers get their id and questions back, by unicast (RFC 6762, 6.7).
        send_response(netif, m, answers, extra, st, id, msg + 12, at - 12, qdcount, addr, port);
    } else {
        send_response(netif, m, answers, extra, st, 0, nullptr, 0, 0, unicast ? addr : &mdns_group,
                      unicast ? port : mdns_port);
    }
}

}  // namespace

// The callback runs while the message is still being read. A caller must drop what it gathered
// when the result is false, as mdns_recv does.
bool lwip_mdns_read_query(const u8_t* msg, size_t size, LwipMdnsQuery* query,
                          void (*question)(void* context, const char* name, u16_t type, u16_t qclass),
                          void* context) {
    *query = LwipMdnsQuery{};
    if(size < 12) return false;
    const u16_t flags = (u16_t)((msg[2] << 8) | msg[3]);
    // A plain query with flags 0x0000 or 0x0100 passes; a response with 0x8400 does not.
    if((flags & 0x8000) != 0 || (flags & 0x7800) != 0) return false;  // responses and other opcodes
    query->id = (u16_t)((msg[0] << 8) | msg[1]);
    query->qdcount = (u16_t)((msg[4] << 8) | msg[5]);
    size_t at = 12;
    for(u16_t q = 0; q < query->qdcount; q++) {
        char name[256];
        // The name must be followed by four more bytes, the type and the class.
        if(!read_name(msg, size, &at, name, sizeof(name)) || at + 4 > size) return false;
        const u16_t type = (u16_t)((msg[at] << 8) | msg[at + 1]);
        const u16_t qclass = (u16_t)((msg[at + 2] << 8) | msg[at + 3]);
        at += 4;
        question(context, name, type, qclass);
    }
    query->end = at;
    return true;
}

extern "C" {

void mdns_resp_init(void) {
    LWIP_ASSERT_CORE_LOCKED();
    // A second call must not allocate another id, or the state stored under the first could no
    // longer be found.
    if(started) return;
    client_id = netif_alloc_client_data_id();
    started = true;
}

err_t mdns_resp_add_netif(struct netif* netif, const char* hostname) {
    LWIP_ASSERT_CORE_LOCKED();
    LWIP_ASSERT("mdns_resp_add_netif: responder not started", started);
    if(netif == nullptr || !label_ok(hostname)) return ERR_VAL;
    if(netif_mdns(netif) != nullptr) return ERR_USE;
    MdnsNetif* m = static_cast<MdnsNetif*>(mem_calloc(1, sizeof(MdnsNetif)));
    if(m == nullptr) return ERR_MEM;
    // The zeroed block supplies the terminator, since at most MDNS_LABEL_MAXLEN characters are
    // copied into a field one longer.
    std::strncpy(m->hostname, hostname, MDNS_LABEL_MAXLEN);
    struct udp_pcb* pcb = udp_new();
    if(pcb == nullptr) {
        mem_free(m);
        return ERR_MEM;
    }
    udp_bind_netif(pcb, netif);
    // Has to be set before the bind, which reads it; it lets the port be shared with another
    // responder on the host.
    ip_set_option(pcb, SOF_REUSEADDR);
    char device[16];
    // Builds the device name from the two letters and the number: 'e', 'n' and 0 give "en0".
    snprintf(device, sizeof(device), "%c%c%u", netif->name[0], netif->name[1], netif->num);
    if(udp_bind(pcb, IP4_ADDR_ANY, mdns_port) != ERR_OK ||
       lwip_host_multicast_join(lwip_udp_host_fd(pcb), ip4_addr_get_u32(&mdns_group), device) != 0) {
        udp_remove(pcb);
        mem_free(m);
        return ERR_MEM;
    }
    // Multicast DNS messages are sent with an IP TTL of 255.
    pcb->ttl = 255;
    udp_recv(pcb, mdns_recv, netif);
    m->pcb = pcb;
    // Registered only after every step that can fail, so a failed call leaves the interface as it
    // was and can be repeated.
    netif_set_client_data(netif, client_id, m);
    // Services added right after are in the first announcement.
    sys_timeout(first_announce_ms, first_announce, netif);
    return ERR_OK;
}

err_t mdns_resp_remove_netif(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    MdnsNetif* m = netif_mdns(netif);
    if(m == nullptr) return ERR_VAL;
    // The timers carry the interface as their argument and must not fire once its state is gone.
    sys_untimeout(first_announce, netif);
    sys_untimeout(second_announce, netif);
    // Needs the PCB and the services, so it comes before they are freed. TXT callbacks run once
    // more for it.
    announce_all(netif, m, true);
    for(struct mdns_service* s : m->services) mem_free(s);
    udp_remove(m->pcb);
    mem_free(m);
    netif_set_client_data(netif, client_id, nullptr);
    return ERR_OK;
}

err_t mdns_resp_rename_netif(struct netif* netif, const char* hostname) {
    LWIP_ASSERT_CORE_LOCKED();
    MdnsNetif* m = netif_mdns(netif);
    if(m == nullptr || !label_ok(hostname)) return ERR_VAL;
    // The goodbye must carry the old name, so it precedes the change; an invalid new name has been
    // refused by then and alters nothing.
    announce_all(netif, m, true);
    std::memset(m->hostname, 0, sizeof(m->hostname));
    std::strncpy(m->hostname, hostname, MDNS_LABEL_MAXLEN);
    mdns_resp_announce(netif);
    return ERR_OK;
}

// Returns the slot, zero or higher, or a negative error; ERR_MEM stands for both a full table and
// a failed allocation. Nothing is sent from here: a service added after the first announcement is
// announced by calling mdns_resp_announce.
s8_t mdns_resp_add_service(struct netif* netif, const char* name, const char* service, enum mdns_sd_proto proto,
                           u16_t port, service_get_txt_fn_t txt_fn, void* txt_userdata) {
    LWIP_ASSERT_CORE_LOCKED();
    MdnsNetif* m = netif_mdns(netif);
    if(m == nullptr || !label_ok(name) || !label_ok(service)) return ERR_VAL;
    if(proto != DNSSD_PROTO_TCP && proto != DNSSD_PROTO_UDP) return ERR_VAL;
    for(s8_t slot = 0; slot < MDNS_MAX_SERVICES; slot++) {
        if(m->services[slot] != nullptr) continue;
        struct mdns_service* s = static_cast<struct mdns_service*>(mem_calloc(1, sizeof(struct mdns_service)));
        if(s == nullptr) return ERR_MEM;
        std::strncpy(s->name, name, MDNS_LABEL_MAXLEN);
        std::strncpy(s->service, service, MDNS_LABEL_MAXLEN);
        s->proto = proto;
        s->port = port;
        s->txt_fn = txt_fn;
        s->txt_userdata = txt_userdata;
        m->services[slot] = s;
        return slot;
    }
    return ERR_MEM;
}

err_t mdns_resp_del_service(struct netif* netif, u8_t slot) {
    LWIP_ASSERT_CORE_LOCKED();
    MdnsNetif* m = netif_mdns(netif);
    if(m == nullptr || slot >= MDNS_MAX_SERVICES || m->services[slot] == nullptr) return ERR_VAL;
    mem_free(m->services[slot]);
    // The slot can be taken by the next service added, while the other services keep their
    // numbers.
    m->services[slot] = nullptr;
    return ERR_OK;
}

// Meant for the TXT callback, as txtlen is reset before each run. An item is a length byte and its
// text: "path=/" takes 7 bytes, the first of them 6. One that does not fit is refused whole and
// leaves the earlier items intact.
err_t mdns_resp_add_service_txtitem(struct mdns_service* service, const char* txt, u8_t txt_len) {
    LWIP_ASSERT("mdns_resp_add_service_txtitem: service != NULL", service != nullptr);
    if(txt == nullptr || service->txtlen + 1u + txt_len > sizeof(service->txtdata)) return ERR_MEM;
    service->txtdata[service->txtlen++] = txt_len;
    std::memcpy(service->txtdata + service->txtlen, txt, txt_len);
    service->txtlen = (u16_t)(service->txtlen + txt_len);
    return ERR_OK;
}

void mdns_resp_announce(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    MdnsNetif* m = netif_mdns(netif);
    if(m == nullptr) return;
    // This announcement replaces the one still waiting.
    sys_untimeout(first_announce, netif);
    // Nothing is sent or scheduled without a usable address, so the call has to be repeated when
    // the interface has one.
    if(!netif_is_up(netif) || ip4_addr_isany(netif_ip4_addr(netif))) return;
    announce_all(netif, m, false);
    // Twice, a second apart (RFC 6762, 8.3).
    sys_untimeout(second_announce, netif);
    // The pending second announcement was cancelled just before, so calls in quick succession
    // leave one timer and not several.
    sys_timeout(second_announce_ms, second_announce, netif);
}

}  // extern "C"
