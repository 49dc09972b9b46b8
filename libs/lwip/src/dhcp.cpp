// The DHCP client over raw UDP: one client per interface with a socket bound
// to port 68 on that interface, so its messages go out (and the answers come
// in) through the interface's driver even before it has an address.
#include "lwip/dhcp.h"

#include <cstring>

#include "lwip/def.h"
#include "lwip/dns.h"
#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "lwip_i.h"

namespace {

// The fixed part of a BOOTP message, the magic cookie, then the options.
constexpr size_t bootp_fixed = 236;
// Comes to 240, the offset of the first option's code byte.
constexpr size_t options_at = bootp_fixed + 4;
// Messages are padded to BOOTP's minimum; some servers drop shorter ones.
constexpr size_t min_message = 300;
// Used three ways that must agree: the buffer's size, the limit announced to the server, and the
// smallest MTU dhcp_start accepts.
constexpr size_t max_message = 576;
constexpr u16_t broadcast_flag = 0x8000;
constexpr u32_t default_lease_s = 3600;
constexpr u8_t requested_params[] = {DHCP_OPTION_SUBNET_MASK, DHCP_OPTION_ROUTER, DHCP_OPTION_BROADCAST,
                                     DHCP_OPTION_DNS_SERVER, DHCP_OPTION_LEASE_TIME, DHCP_OPTION_T1, DHCP_OPTION_T2};

// While a message is built, `length` is the index of the next free byte; for a received one it is
// the number of bytes copied in.
struct Message {
    u8_t bytes[max_message];
    size_t length;
};

// Writes big-endian whatever the host's byte order: 0x01020304 becomes the bytes 1, 2, 3, 4.
void put32(u8_t* at, u32_t v) {
    at[0] = (u8_t)(v >> 24);
    at[1] = (u8_t)(v >> 16);
    at[2] = (u8_t)(v >> 8);
    at[3] = (u8_t)v;
}

u32_t get32(const u8_t* at) {
    return ((u32_t)at[0] << 24) | ((u32_t)at[1] << 16) | ((u32_t)at[2] << 8) | at[3];
}

// Appends code, size and data, or drops the option silently when there is no room. A 4-byte option
// still fits at length 569, since 569 + 2 + 4 + 1 = 576.
void option(Message* m, u8_t code, const void* data, u8_t size) {
    if(m->length + 2u + size + 1u > max_message) return;  // the end option must still fit
    m->bytes[m->length++] = code;
    m->bytes[m->length++] = size;
    std::memcpy(m->bytes + m->length, data, size);
    m->length += size;
}

void option_addr(Message* m, u8_t code, const ip4_addr_t* addr) {
    option(m, code, &addr->addr, 4);  // already in network order
}

// A request of `type` with the client's fixed fields; `ciaddr` while it holds an address.
void begin(Message* m, const struct netif* netif, const struct dhcp* dhcp, u8_t type, bool broadcast) {
    // Clears the whole buffer, not just the header: fields left unset must be zero, and send may
    // pad with bytes past the last option.
    std::memset(m->bytes, 0, sizeof(m->bytes));
    m->bytes[0] = DHCP_BOOTREQUEST;
    m->bytes[1] = 1;  // Ethernet
    m->bytes[2] = netif->hwaddr_len;
    put32(m->bytes + 4, dhcp->xid);
    // Asks the server to broadcast its answer, for a client that may not yet receive unicast at an
    // address.
    if(broadcast) {
        m->bytes[10] = (u8_t)(broadcast_flag >> 8);
        m->bytes[11] = (u8_t)broadcast_flag;
    }
    // Depends on the state at the time of the call, so callers change the state first. While
    // REQUESTING the field stays zero and the wanted address travels as an option.
    if(type == DHCP_RELEASE || dhcp->state == DHCP_STATE_RENEWING || dhcp->state == DHCP_STATE_REBINDING) {
        std::memcpy(m->bytes + 12, &netif->ip_addr.addr, 4);
    }
    std::memcpy(m->bytes + 28, netif->hwaddr, netif->hwaddr_len);
    put32(m->bytes + bootp_fixed, DHCP_MAGIC_COOKIE);
    m->length = options_at;
    option(m, DHCP_OPTION_MESSAGE_TYPE, &type, 1);
    if(type != DHCP_RELEASE) {
        // High byte first: 576 is sent as 2, 64.
        const u8_t size[2] = {(u8_t)(max_message >> 8), (u8_t)max_message};
        option(m, DHCP_OPTION_MAX_MSG_SIZE, size, 2);
        option(m, DHCP_OPTION_PARAMETER_REQUEST_LIST, requested_params, sizeof(requested_params));
        const char* name = netif_get_hostname(netif);
        if(name != nullptr && *name != '\0') {
            const size_t n = std::strlen(name);
            // Cut to 63 characters before the cast, so a long name cannot wrap the 8-bit size.
            option(m, DHCP_OPTION_HOSTNAME, name, (u8_t)(n > 63 ? 63 : n));
        }
    }
}

err_t send(struct netif* netif, struct dhcp* dhcp, Message* m, const ip_addr_t* to) {
    // Needs no bounds check, because option() leaves one byte free each time.
    m->bytes[m->length++] = DHCP_OPTION_END;
    if(m->length < min_message) m->length = min_message;
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (u16_t)m->length, PBUF_RAM);
    if(p == nullptr) return ERR_MEM;
    pbuf_take(p, m->bytes, (u16_t)m->length);
    const err_t err = udp_sendto_if(dhcp->pcb, p, to, DHCP_SERVER_PORT, netif);
    // Freed whether or not the send worked; the reference stays with this function.
    pbuf_free(p);
    return err;
}

// Walks the code, size, value triples and stops at the end option or at one that runs past the
// buffer. What was read before that point is kept.
void read_options(const u8_t* at, size_t size, LwipDhcpAnswer* a) {
    size_t i = 0;
    while(i < size) {
        const u8_t code = at[i++];
        if(code == DHCP_OPTION_PAD) continue;
        if(code == DHCP_OPTION_END || i >= size) break;
        const u8_t len = at[i++];
        if(i + len > size) break;
        const u8_t* v = at + i;
        switch(code) {
        case DHCP_OPTION_MESSAGE_TYPE:
            if(len >= 1) a->type = v[0];
            break;
        case DHCP_OPTION_SUBNET_MASK:
            // Addresses are copied as they stand, since ip4_addr_t holds network order; the times
            // below are numbers and go through get32.
            if(len >= 4) a->has_mask = true, std::memcpy(&a->mask.addr, v, 4);
            break;
        case DHCP_OPTION_ROUTER:
            if(len >= 4) a->has_router = true, std::memcpy(&a->router.addr, v, 4);
            break;
        case DHCP_OPTION_DNS_SERVER:
            // Takes whole addresses only and at most two: a size of 6 yields one, and 12 yields
            // the first two.
            for(u8_t k = 0; k + 4 <= len && a->dns_count < 2; k += 4) std::memcpy(&a->dns[a->dns_count++].addr, v + k, 4);
            break;
        case DHCP_OPTION_SERVER_ID:
            if(len >= 4) a->has_server = true, std::memcpy(&a->server.addr, v, 4);
            break;
        case DHCP_OPTION_LEASE_TIME:
            if(len >= 4) a->has_lease = true, a->lease = get32(v);
            break;
        case DHCP_OPTION_T1:
            if(len >= 4) a->has_t1 = true, a->t1 = get32(v);
            break;
        case DHCP_OPTION_T2:
            if(len >= 4) a->has_t2 = true, a->t2 = get32(v);
            break;
        default:
            break;
        }
        i += len;
    }
}

void dhcp_timer(void* arg);

// Cancels before arming, so an interface has at most one DHCP timer pending. The interface is the
// timer's argument, which keeps clients apart.
void schedule(struct netif* netif, u32_t ms) {
    sys_untimeout(dhcp_timer, netif);
    sys_timeout(ms, dhcp_timer, netif);
}

// Upstream's back-off: 1, 2, 4 ... 32 s, then 60 s between tries.
u32_t backoff_ms(u8_t tries) {
    // Callers count the try first, so the first wait uses tries = 1 and lasts 2 s; 5 gives 32 s,
    // and 6 or more gives 60 s.
    return (tries < 6 ? (1u << tries) : 60u) * 1000u;
}

// Only a real change resets `tries`. Sending again in the same state therefore keeps lengthening
// the back-off.
void set_state(struct dhcp* dhcp, u8_t state) {
    if(dhcp->state != state) {
        dhcp->state = state;
        dhcp->tries = 0;
    }
}

void discover(struct netif* netif) {
    struct dhcp* dhcp = netif_dhcp_data(netif);
    set_state(dhcp, DHCP_STATE_SELECTING);
    ip4_addr_set_zero(&dhcp->offered_ip_addr);
    // A fresh id for each DISCOVER makes lwip_dhcp_read_answer reject late answers to an earlier
    // one. The REQUESTs that follow reuse it.
    dhcp->xid = LWIP_RAND();
    Message m;
    begin(&m, netif, dhcp, DHCP_DISCOVER, true);
    // The result is ignored: a failed send is handled like a lost packet, by the timer set below.
    send(netif, dhcp, &m, IP_ADDR_BROADCAST);
    // Stops at 255; wrapping to 0 would start the back-off again from its shortest wait.
    if(dhcp->tries < 255) dhcp->tries++;
    schedule(netif, backoff_ms(dhcp->tries));
}

// REQUEST: selecting (broadcast, names the offer and its server), renewing
// (unicast to the server) or rebinding (broadcast).
void request(struct netif* netif) {
    struct dhcp* dhcp = netif_dhcp_data(netif);
    const bool selecting = dhcp->state == DHCP_STATE_REQUESTING;
    Message m;
    begin(&m, netif, dhcp, DHCP_REQUEST, dhcp->state != DHCP_STATE_RENEWING);
    if(selecting) {
        option_addr(&m, DHCP_OPTION_REQUESTED_IP, &dhcp->offered_ip_addr);
        option_addr(&m, DHCP_OPTION_SERVER_ID, &dhcp->server_ip_addr);
    }
    send(netif, dhcp, &m, dhcp->state == DHCP_STATE_RENEWING ? &dhcp->server_ip_addr : IP_ADDR_BROADCAST);
    if(dhcp->tries < 255) dhcp->tries++;
}

// The interface whose answer set the stack's DNS servers, if any.
const struct netif* dns_from = nullptr;

void clear_address(struct netif* netif) {
    netif_set_addr(netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
    // The servers go with the lease that gave them.
    if(dns_from == netif) {
        for(u8_t k = 0; k < DNS_MAX_SERVERS; k++) dns_setserver(k, IP_ADDR_ANY);
        dns_from = nullptr;
    }
}

u32_t lease_ms(u32_t seconds) {
    // Comes to 2147483 s, about 24.8 days. Longer times are cut to it before the multiplication,
    // which could otherwise overflow 32 bits.
    const u32_t max_s = 0x7fffffffu / 1000u;  // within the timers' range
    return (seconds > max_s ? max_s : seconds) * 1000u;
}

void bind(struct netif* netif, const LwipDhcpAnswer& a) {
    struct dhcp* dhcp = netif_dhcp_data(netif);
    dhcp->offered_ip_addr = a.yiaddr;
    if(a.has_server) dhcp->server_ip_addr = a.server;
    // Times missing from the answer are derived: a lease of 3600 s gives T1 = 1800 and T2 = 3150.
    // The 64-bit product keeps 7 times a very long lease from overflowing.
    dhcp->offered_t0_lease = a.has_lease ? a.lease : default_lease_s;
    dhcp->offered_t1_renew = a.has_t1 ? a.t1 : dhcp->offered_t0_lease / 2;
    dhcp->offered_t2_rebind = a.has_t2 ? a.t2 : (u32_t)((dhcp->offered_t0_lease * 7ull) / 8);
    if(a.has_mask) {
        dhcp->offered_sn_mask = a.mask;
    } else {
        // The address's class decides, as upstream does.
        const u8_t first = ip4_addr1(&a.yiaddr);
        IP4_ADDR(&dhcp->offered_sn_mask, 255, first >= 128 ? 255 : 0, first >= 192 ? 255 : 0, 0);
    }
    if(a.has_router) {
        dhcp->offered_gw_addr = a.router;
    } else {
        ip4_addr_set_zero(&dhcp->offered_gw_addr);
    }
    // The servers offered become the stack's DNS servers, as upstream's client does.
    for(u8_t k = 0; k < a.dns_count && k < DNS_MAX_SERVERS; k++) dns_setserver(k, &a.dns[k]);
    if(a.dns_count > 0) dns_from = netif;
    // Read before set_state overwrites it. It limits the notice to a new lease, so renewals stay
    // quiet.
    const bool first_bind = dhcp->state == DHCP_STATE_REQUESTING;
    set_state(dhcp, DHCP_STATE_BOUND);
    // The lease's steps are measured from here, so each successful renewal restarts the count.
    dhcp->bound_at = sys_now();
    netif_set_addr(netif, &dhcp->offered_ip_addr, &dhcp->offered_sn_mask, &dhcp->offered_gw_addr);
    if(netif_default == netif) netif_set_default(netif);  // the default route follows the new router
    if(first_bind) {
        char addr[IP4ADDR_STRLEN_MAX];
        ip4addr_ntoa_r(&dhcp->offered_ip_addr, addr, sizeof(addr));
        lwip_notice("DHCP: %c%c%u has %s for %lu s", netif->name[0], netif->name[1], netif->num, addr,
                    (unsigned long)dhcp->offered_t0_lease);
    }
    schedule(netif, lease_ms(dhcp->offered_t1_renew));
}

void dhcp_timer(void* arg) {
    struct netif* netif = static_cast<struct netif*>(arg);
    struct dhcp* dhcp = netif_dhcp_data(netif);
    // Nothing to do, and no new timer, once the client is gone or stopped.
    if(dhcp == nullptr || dhcp->state == DHCP_STATE_OFF) return;
    switch(dhcp->state) {
    case DHCP_STATE_SELECTING:
        discover(netif);
        break;
    case DHCP_STATE_REQUESTING:
        // The OFFER's handler sent the first REQUEST, so five go out in all, with waits of 2, 4,
        // 8, 16 and 32 s. After 62 s without an answer the client starts over with a DISCOVER.
        if(dhcp->tries < 5) {
            request(netif);
            schedule(netif, backoff_ms(dhcp->tries));
        } else {
            discover(netif);
        }
        break;
    case DHCP_STATE_BOUND:
    case DHCP_STATE_RENEWING:
    case DHCP_STATE_REBINDING: {
        // The lease's steps, counted from the bind: T1 renews with the
        // server, T2 rebinds with any server, the end starts over.
        const u32_t now_s = (sys_now() - dhcp->bound_at) / 1000u;
        if(now_s >= dhcp->offered_t0_lease) {
            lwip_notice("DHCP: the lease of %c%c%u ran out", netif->name[0], netif->name[1], netif->num);
            clear_address(netif);
            discover(netif);
            break;
        }
        set_state(dhcp, now_s >= dhcp->offered_t2_rebind ? DHCP_STATE_REBINDING : DHCP_STATE_RENEWING);
        request(netif);
        // Half the time left to the next step, at least a minute (RFC 2131, 4.4.5).
        const u32_t next = dhcp->state == DHCP_STATE_RENEWING ? dhcp->offered_t2_rebind : dhcp->offered_t0_lease;
        // Cannot go below 1: RENEWING implies now_s is before T2, and REBINDING that it is before
        // the lease's end.
        const u32_t left = next - now_s;
        // With a 3600 s lease at T1, 1350 s remain until T2 and the next try comes after 675 s.
        // With 50 s left the wait is the full 50 s, which lands on the next step.
        u32_t wait = left / 2;
        if(wait < 60) wait = left < 60 ? left : 60;
        schedule(netif, lease_ms(wait == 0 ? 1 : wait));
        break;
    }
    default:
        break;
    }
}

void dhcp_recv(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)pcb;
    (void)addr;
    (void)port;
    struct netif* netif = static_cast<struct netif*>(arg);
    struct dhcp* dhcp = netif_dhcp_data(netif);
    Message m;
    // Flattens a chained buffer into one array, cutting anything beyond 576 bytes. The pbuf
    // belongs to this callback, and freeing it right after the copy covers each early return
    // below.
    m.length = pbuf_copy_partial(p, m.bytes, sizeof(m.bytes), 0);
    pbuf_free(p);
    LwipDhcpAnswer a;
    if(dhcp == nullptr || !lwip_dhcp_read_answer(m.bytes, m.length, dhcp->xid, netif->hwaddr, netif->hwaddr_len, &a))
        return;
    switch(a.type) {
    case DHCP_OFFER:
        // The first usable offer wins: it moves the state on, so later offers fail this test. An
        // offer without a server identifier is useless, because the REQUEST has to name its
        // server.
        if(dhcp->state != DHCP_STATE_SELECTING || !a.has_server || ip4_addr_isany_val(a.yiaddr)) return;
        dhcp->offered_ip_addr = a.yiaddr;
        dhcp->server_ip_addr = a.server;
        set_state(dhcp, DHCP_STATE_REQUESTING);
        request(netif);
        schedule(netif, backoff_ms(dhcp->tries));
        break;
    case DHCP_ACK:
        // Only an ACK to an outstanding REQUEST counts. A duplicate that arrives when already
        // BOUND is dropped and does not restart the lease.
        if(dhcp->state != DHCP_STATE_REQUESTING && dhcp->state != DHCP_STATE_RENEWING &&
           dhcp->state != DHCP_STATE_REBINDING)
            return;
        if(ip4_addr_isany_val(a.yiaddr)) return;
        bind(netif, a);
        break;
    case DHCP_NAK:
        if(dhcp->state != DHCP_STATE_REQUESTING && dhcp->state != DHCP_STATE_RENEWING &&
           dhcp->state != DHCP_STATE_REBINDING)
            return;
        clear_address(netif);
        // Held only for a moment: discover moves straight on to SELECTING, so a refusal leads to a
        // new DISCOVER without a wait.
        set_state(dhcp, DHCP_STATE_BACKING_OFF);
        discover(netif);
        break;
    default:
        break;
    }
}

}  // namespace

// Accepts only a reply to this client's current exchange, matching transaction id and hardware
// address. On false, `*a` holds no data from the message.
bool lwip_dhcp_read_answer(const u8_t* msg, size_t size, u32_t xid, const u8_t* hwaddr, u8_t hwaddr_len,
                           LwipDhcpAnswer* a) {
    *a = LwipDhcpAnswer{};
    // The 3 bytes are the smallest message type option: code, size, value. This check also keeps
    // the fixed offsets read below in bounds; 16 is the size of the hardware address field at
    // offset 28.
    if(size < options_at + 3 || hwaddr_len > 16) return false;
    if(msg[0] != DHCP_BOOTREPLY || get32(msg + 4) != xid) return false;
    if(std::memcmp(msg + 28, hwaddr, hwaddr_len) != 0) return false;
    if(get32(msg + bootp_fixed) != DHCP_MAGIC_COOKIE) return false;
    std::memcpy(&a->yiaddr.addr, msg + 16, 4);
    read_options(msg + options_at, size - options_at, a);
    return true;
}

extern "C" {

void dhcp_set_struct(struct netif* netif, struct dhcp* dhcp) {
    LWIP_ASSERT_CORE_LOCKED();
    LWIP_ASSERT("netif != NULL", netif != nullptr);
    LWIP_ASSERT("dhcp != NULL", dhcp != nullptr);
    LWIP_ASSERT("netif already has a struct dhcp set", netif_dhcp_data(netif) == nullptr);
    // Also leaves struct_allocated at 0, which tells dhcp_cleanup that the memory is the caller's
    // and must not be freed.
    std::memset(dhcp, 0, sizeof(*dhcp));
    netif_set_client_data(netif, LWIP_NETIF_CLIENT_DATA_INDEX_DHCP, dhcp);
}

void dhcp_cleanup(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    struct dhcp* dhcp = netif_dhcp_data(netif);
    if(dhcp == nullptr) return;
    // Must come first: it finds the client through the interface's client data and still uses the
    // struct.
    dhcp_release_and_stop(netif);
    if(dhcp->struct_allocated) mem_free(dhcp);
    netif_set_client_data(netif, LWIP_NETIF_CLIENT_DATA_INDEX_DHCP, nullptr);
}

err_t dhcp_start(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    if(netif == nullptr) return ERR_ARG;
    if(netif->mtu < max_message) return ERR_MEM;
    struct dhcp* dhcp = netif_dhcp_data(netif);
    if(dhcp == nullptr) {
        dhcp = static_cast<struct dhcp*>(mem_calloc(1, sizeof(struct dhcp)));
        if(dhcp == nullptr) return ERR_MEM;
        dhcp->struct_allocated = 1;
        netif_set_client_data(netif, LWIP_NETIF_CLIENT_DATA_INDEX_DHCP, dhcp);
    } else {
        // Stops the previous run's timer before the steps below, which can return early with an
        // error.
        sys_untimeout(dhcp_timer, netif);
    }
    if(dhcp->pcb == nullptr) {
        struct udp_pcb* pcb = udp_new();
        // The struct stays attached to the interface on failure, and the next start picks it up
        // again.
        if(pcb == nullptr) return ERR_MEM;
        // The interface first: clients of several interfaces share port 68.
        udp_bind_netif(pcb, netif);
        // Set before the bind, which needs the reuse flag for the shared port; the broadcast flag
        // is for the messages sent to everyone.
        ip_set_option(pcb, SOF_BROADCAST | SOF_REUSEADDR);
        if(udp_bind(pcb, IP4_ADDR_ANY, DHCP_CLIENT_PORT) != ERR_OK) {
            udp_remove(pcb);
            return ERR_MEM;
        }
        udp_recv(pcb, dhcp_recv, netif);
        dhcp->pcb = pcb;
        dhcp->pcb_allocated = 1;
    }
    // Assigned directly so that discover sees a change of state and resets `tries`, even if the
    // client was already SELECTING.
    dhcp->state = DHCP_STATE_OFF;
    discover(netif);
    return ERR_OK;
}

err_t dhcp_renew(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    struct dhcp* dhcp = netif == nullptr ? nullptr : netif_dhcp_data(netif);
    if(dhcp == nullptr || !dhcp_supplied_address(netif)) return ERR_VAL;
    set_state(dhcp, DHCP_STATE_RENEWING);
    request(netif);
    // If no answer comes within a minute, dhcp_timer takes over and picks the next step from the
    // lease's age.
    schedule(netif, 60u * 1000u);
    return ERR_OK;
}

void dhcp_release_and_stop(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    struct dhcp* dhcp = netif == nullptr ? nullptr : netif_dhcp_data(netif);
    if(dhcp == nullptr) return;
    sys_untimeout(dhcp_timer, netif);
    // The RELEASE goes out before the address is cleared and the socket removed, since begin
    // copies the address into the message and send needs the socket.
    if(dhcp_supplied_address(netif)) {
        Message m;
        begin(&m, netif, dhcp, DHCP_RELEASE, false);
        option_addr(&m, DHCP_OPTION_SERVER_ID, &dhcp->server_ip_addr);
        // To everyone on the link (the server identifier names the server): a unicast would first
        // wait for the server's hardware address, and the interface usually goes down next.
        send(netif, dhcp, &m, IP_ADDR_BROADCAST);
        // Through the driver before the caller takes the interface (or its link) away.
        lwip_netif_host_flush(netif);
        clear_address(netif);
    }
    if(dhcp->pcb != nullptr) {
        udp_remove(dhcp->pcb);
        dhcp->pcb = nullptr;
        dhcp->pcb_allocated = 0;
    }
    ip4_addr_set_zero(&dhcp->offered_ip_addr);
    ip4_addr_set_zero(&dhcp->server_ip_addr);
    // With the state OFF and no socket, a second call sends nothing and removes nothing.
    dhcp->state = DHCP_STATE_OFF;
    dhcp->tries = 0;
}

err_t dhcp_release(struct netif* netif) {
    dhcp_release_and_stop(netif);
    return ERR_OK;
}

void dhcp_stop(struct netif* netif) {
    dhcp_release_and_stop(netif);
}

// Gives up the address without a RELEASE and looks for a server afresh. A stopped client stays
// stopped.
void dhcp_network_changed(struct netif* netif) {
    LWIP_ASSERT_CORE_LOCKED();
    struct dhcp* dhcp = netif == nullptr ? nullptr : netif_dhcp_data(netif);
    if(dhcp == nullptr || dhcp->state == DHCP_STATE_OFF) return;
    if(dhcp_supplied_address(netif)) clear_address(netif);
    discover(netif);
}

u8_t dhcp_supplied_address(const struct netif* netif) {
    if(netif == nullptr) return 0;
    const struct dhcp* dhcp = static_cast<const struct dhcp*>(netif->client_data[LWIP_NETIF_CLIENT_DATA_INDEX_DHCP]);
    if(dhcp == nullptr) return 0;
    // RENEWING and REBINDING count too: the address remains in use while the lease is being
    // extended.
    return (dhcp->state == DHCP_STATE_BOUND || dhcp->state == DHCP_STATE_RENEWING ||
            dhcp->state == DHCP_STATE_REBINDING)
               ? 1
               : 0;
}

}  // extern "C"
