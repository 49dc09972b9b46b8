// The DHCP server's handling of any datagram, several in a row so that the
// pool's state carries over. The first byte of each piece chooses whether the
// answer's buffer can be had. An answer always gives a pool address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dhserver_i.h"

namespace {
bool buffer_yes() { return true; }
bool buffer_no() { return false; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct netif netif {};
    IP4_ADDR(&netif.ip_addr, 10, 0, 4, 20);
    IP4_ADDR(&netif.netmask, 255, 255, 255, 0);
    dhcp_entry_t entries[3]{};
    for(int i = 0; i < 3; i++) {
        IP4_ADDR(&entries[i].addr, 10, 0, 4, 21 + i);
        entries[i].lease = 86400;
    }
    const dhcp_config_t config = {&netif, {0}, 67, {0}, "usb", 3, entries};
    dhserv_set_config(&config);
    // Pieces of at most 700 bytes: a length byte pair, a flag byte, then the datagram.
    while(size >= 3) {
        const size_t len = std::min<size_t>((size_t(data[0]) << 8 | data[1]) % 701, size - 3);
        const bool buffer = data[2] & 1;
        // A copy exactly as long as the datagram, so a read past it is caught.
        const std::vector<uint8_t> datagram(data + 3, data + 3 + len);
        if(dhserv_answer(datagram.data(), datagram.size(), buffer ? buffer_yes : buffer_no)) {
            uint32_t yiaddr;
            std::memcpy(&yiaddr, dhserv_message() + 16, 4);
            bool in_pool = false;
            for(const dhcp_entry_t& e : entries) in_pool = in_pool || e.addr.addr == yiaddr;
            if(!in_pool) abort();
        }
        data += 3 + len;
        size -= 3 + len;
    }
    dhserv_set_config(nullptr);
    return 0;
}
