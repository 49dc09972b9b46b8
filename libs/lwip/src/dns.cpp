// The DNS servers' table: word-sized atomics, so the DHCP client on the TCP/IP
// thread and a reader on another thread never race.
#include "lwip/dns.h"

#include <atomic>

namespace {

std::atomic<u32_t> servers[DNS_MAX_SERVERS];

}  // namespace

extern "C" {

void dns_setserver(u8_t numdns, const ip_addr_t* dnsserver) {
    if(numdns >= DNS_MAX_SERVERS) return;
    servers[numdns].store(dnsserver ? dnsserver->addr : 0, std::memory_order_relaxed);
}

const ip_addr_t* dns_getserver(u8_t numdns) {
    if(numdns >= DNS_MAX_SERVERS) return IP_ADDR_ANY;
    thread_local ip_addr_t copy;
    copy.addr = servers[numdns].load(std::memory_order_relaxed);
    return &copy;
}

}  // extern "C"
