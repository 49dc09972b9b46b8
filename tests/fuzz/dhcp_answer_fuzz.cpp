// The DHCP client's reading of a server's answer, on any datagram. The first
// byte chooses which of the client's checks the datagram is made to pass
// (so the fuzzer gets past them): bit 0 its transaction id, bit 1 the client's
// hardware address, bit 2 the magic cookie, bit 3 the reply opcode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lwip/prot/dhcp.h"
#include "lwip_i.h"

namespace {

constexpr uint32_t xid = 0x5A3C0F17;
constexpr uint8_t hwaddr[6] = {0x02, 0x4B, 0x34, 0x37, 0x00, 0x01};

void put32(std::vector<uint8_t>* p, size_t at, uint32_t v) {
    for(size_t i = 0; i < 4 && at + i < p->size(); i++) (*p)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const uint8_t pass = data[0];
    // A copy exactly as long as the datagram, so a read past it is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    if(pass & 1) put32(&packet, 4, xid);
    if(pass & 2)
        for(size_t i = 0; i < sizeof(hwaddr) && 28 + i < packet.size(); i++) packet[28 + i] = hwaddr[i];
    if(pass & 4) put32(&packet, 236, DHCP_MAGIC_COOKIE);
    if((pass & 8) && !packet.empty()) packet[0] = DHCP_BOOTREPLY;
    LwipDhcpAnswer a;
    const bool read = lwip_dhcp_read_answer(packet.data(), packet.size(), xid, hwaddr, sizeof(hwaddr), &a);
    // Only a reply to this client can come out, with the address it names.
    if(read && (packet.size() < 243 || packet[0] != DHCP_BOOTREPLY)) abort();
    if(!read && (a.type != 0 || a.has_server || a.has_lease)) abort();
    return 0;
}
