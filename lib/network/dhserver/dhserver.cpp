// The DHCP server: DISCOVER gets an OFFER, REQUEST an ACK; no NAK, leases
// never expire, RELEASE, DECLINE and INFORM are ignored. One static message
// buffer (516 bytes, the BOOTP layout cut short) serves every message.
#include "dhserver.h"
#include "dhserver_i.h"

#include <string.h>

#include "lwip/pbuf.h"
#include "lwip/udp.h"

namespace {

constexpr size_t kOptionsSize = 275;

struct DHCP_TYPE {
    uint8_t dp_op;
    uint8_t dp_htype;
    uint8_t dp_hlen;
    uint8_t dp_hops;
    uint8_t dp_xid[4];
    uint8_t dp_secs[2];
    uint8_t dp_flags[2];
    uint8_t dp_ciaddr[4];
    uint8_t dp_yiaddr[4];
    uint8_t dp_siaddr[4];
    uint8_t dp_giaddr[4];
    uint8_t dp_chaddr[16];
    uint8_t dp_legacy[192];
    uint8_t dp_magic[4];
    uint8_t dp_options[kOptionsSize];
    uint8_t dp_pad;  // the fixed part and the options area make 515; messages are 516 bytes
};
static_assert(sizeof(DHCP_TYPE) == 516, "message buffer");

constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
enum : uint8_t {
    DHCP_DISCOVER = 1, DHCP_OFFER = 2, DHCP_REQUEST = 3, DHCP_ACK = 5,
    OPT_SUBNET = 1, OPT_ROUTER = 3, OPT_DNS = 6, OPT_DOMAIN = 15, OPT_REQUESTED = 50, OPT_LEASE = 51,
    OPT_TYPE = 53, OPT_SERVER = 54, OPT_END = 255,
};

DHCP_TYPE dhcp_data;
struct udp_pcb* pcb = nullptr;
const dhcp_config_t* config = nullptr;
struct pbuf* reply = nullptr;  // the buffer taken for the answer being built

// The option's (code, length, data...) bytes, or null.
uint8_t* find_dhcp_option(uint8_t* attrs, size_t size, uint8_t code) {
    size_t i = 0;
    while(i + 1 < size) {
        const size_t next = i + 2 + attrs[i + 1];
        if(next > size) return nullptr;
        if(attrs[i] == code) return attrs + i;
        i = next;
    }
    return nullptr;
}

dhcp_entry_t* entry_by_mac(const uint8_t* mac) {
    for(int i = 0; i < config->num_entry; i++) {
        if(memcmp(config->entries[i].mac, mac, 6) == 0) return &config->entries[i];
    }
    return nullptr;
}

dhcp_entry_t* entry_by_ip(uint32_t addr) {
    for(int i = 0; i < config->num_entry; i++) {
        if(ip4_addr_get_u32(&config->entries[i].addr) == addr) return &config->entries[i];
    }
    return nullptr;
}

dhcp_entry_t* entry_free() {
    static const uint8_t zero[6] = {};
    return entry_by_mac(zero);
}

size_t put(uint8_t* at, uint8_t code, const void* data, uint8_t len) {
    at[0] = code;
    at[1] = len;
    memcpy(at + 2, data, len);
    return 2u + len;
}

void fill_options(uint8_t type, uint32_t lease) {
    uint8_t* o = dhcp_data.dp_options;
    memset(o, 0, kOptionsSize);
    size_t n = 0;
    n += put(o + n, OPT_TYPE, &type, 1);
    n += put(o + n, OPT_SERVER, &ip4_addr_get_u32(netif_ip4_addr(config->netif)), 4);
    const uint8_t lease_be[4] = {static_cast<uint8_t>(lease >> 24), static_cast<uint8_t>(lease >> 16),
                                 static_cast<uint8_t>(lease >> 8), static_cast<uint8_t>(lease)};
    n += put(o + n, OPT_LEASE, lease_be, 4);
    n += put(o + n, OPT_SUBNET, &ip4_addr_get_u32(netif_ip4_netmask(config->netif)), 4);
    if(ip4_addr_get_u32(&config->router) != 0) n += put(o + n, OPT_ROUTER, &config->router.addr, 4);
    if(config->domain != nullptr) {
        // What fits before the end mark; the area holds 275 bytes.
        const size_t len = strnlen(config->domain, kOptionsSize - n - 3 - 6);
        n += put(o + n, OPT_DOMAIN, config->domain, static_cast<uint8_t>(len < 255 ? len : 255));
    }
    if(ip4_addr_get_u32(&config->dns) != 0) n += put(o + n, OPT_DNS, &config->dns.addr, 4);
    o[n] = OPT_END;
}

// Turns the received message into the reply (every other field stays as the client sent it).
void make_reply(uint8_t type, const dhcp_entry_t* entry, uint32_t yiaddr) {
    dhcp_data.dp_op = 2;
    memset(dhcp_data.dp_secs, 0, 2);
    memset(dhcp_data.dp_flags, 0, 2);
    memcpy(dhcp_data.dp_yiaddr, &yiaddr, 4);
    memcpy(dhcp_data.dp_magic, kMagic, 4);
    fill_options(type, entry->lease);
}

// Takes a pool buffer for the answer; false when none is free.
bool dhserv_reply_buffer_check() {
    reply = pbuf_alloc(PBUF_TRANSPORT, sizeof(dhcp_data), PBUF_POOL);
    return reply != nullptr;
}

// Sends the message buffer in the buffer taken, to every host on the link at the client's port.
void send_reply(u16_t port) {
    if(reply == nullptr) return;
    pbuf_take(reply, &dhcp_data, sizeof(dhcp_data));
    udp_sendto(pcb, reply, IP_ADDR_BROADCAST, port);
    pbuf_free(reply);
    reply = nullptr;
}

void udp_recv_proc(void* arg, struct udp_pcb* upcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)arg;
    (void)upcb;
    (void)addr;
    const bool answer = dhserv_answer(p->payload, p->len, dhserv_reply_buffer_check);
    pbuf_free(p);
    if(answer) send_reply(port);
}

}  // namespace

bool dhserv_answer(const void* datagram, size_t len, bool (*buffer)(void)) {
    memset(&dhcp_data, 0, sizeof(dhcp_data));
    if(len > 0) memcpy(&dhcp_data, datagram, len < sizeof(dhcp_data) ? len : sizeof(dhcp_data));
    const uint8_t* type = find_dhcp_option(dhcp_data.dp_options, kOptionsSize, OPT_TYPE);
    if(type == nullptr || type[1] < 1 || config == nullptr) return false;
    switch(type[2]) {
    case DHCP_DISCOVER: {
        dhcp_entry_t* entry = entry_by_mac(dhcp_data.dp_chaddr);
        if(entry == nullptr) entry = entry_free();
        if(entry == nullptr) return false;
        make_reply(DHCP_OFFER, entry, ip4_addr_get_u32(&entry->addr));
        return buffer();
    }
    case DHCP_REQUEST: {
        const uint8_t* requested = find_dhcp_option(dhcp_data.dp_options, kOptionsSize, OPT_REQUESTED);
        uint32_t want = 0;
        if(requested != nullptr && requested[1] == 4) {
            memcpy(&want, requested + 2, 4);
        } else {
            // A renewal names its address only in ciaddr: answered for the client holding that entry.
            uint32_t ciaddr;
            memcpy(&ciaddr, dhcp_data.dp_ciaddr, 4);
            dhcp_entry_t* held = entry_by_mac(dhcp_data.dp_chaddr);
            if(ciaddr == 0 || held == nullptr || ip4_addr_get_u32(&held->addr) != ciaddr) return false;
            want = ciaddr;
        }
        dhcp_entry_t* entry = entry_by_mac(dhcp_data.dp_chaddr);
        if(entry != nullptr) memset(entry->mac, 0, 6);
        entry = entry_by_ip(want);
        static const uint8_t zero[6] = {};
        if(entry == nullptr || memcmp(entry->mac, zero, 6) != 0) return false;
        make_reply(DHCP_ACK, entry, want);
        // The client is recorded only when its answer has a buffer.
        if(!buffer()) return false;
        memcpy(entry->mac, dhcp_data.dp_chaddr, 6);
        return true;
    }
    default: return false;
    }
}

const uint8_t* dhserv_message(void) { return reinterpret_cast<const uint8_t*>(&dhcp_data); }

void dhserv_set_config(const dhcp_config_t* c) { config = c; }

extern "C" err_t dhserv_init(const dhcp_config_t* c) {
    dhserv_free();
    pcb = udp_new();
    if(pcb == nullptr) return -1;
    udp_bind_netif(pcb, c->netif);
    const err_t err = udp_bind(pcb, IP_ADDR_ANY, c->port);
    if(err != ERR_OK) {
        udp_remove(pcb);
        pcb = nullptr;
        return err;
    }
    udp_recv(pcb, udp_recv_proc, nullptr);
    config = c;
    return ERR_OK;
}

extern "C" void dhserv_free(void) {
    if(pcb == nullptr) return;
    udp_remove(pcb);
    pcb = nullptr;
}
