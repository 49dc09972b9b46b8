// The mDNS responder's reading of a query, on any datagram. Bit 0 of the first
// byte makes the datagram a standard query (clears the response and opcode
// bits), so the fuzzer gets past that check into the questions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "lwip_i.h"

namespace {

struct Seen {
    unsigned questions = 0;
    unsigned ours = 0;
};

void question(void* context, const char* name, u16_t type, u16_t qclass) {
    (void)type;
    (void)qclass;
    Seen* seen = static_cast<Seen*>(context);
    // A dotted name fits a DNS name's 255 bytes.
    if(std::strlen(name) > 255) abort();
    seen->questions++;
    if(strcasecmp(name, "k47.local") == 0 || strcasecmp(name, "_http._tcp.local") == 0) seen->ours++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    // A copy exactly as long as the datagram, so a read past it is caught.
    std::vector<uint8_t> packet(data + 1, data + size);
    if((data[0] & 1) && packet.size() > 2) packet[2] &= 0x07;
    Seen seen;
    LwipMdnsQuery query;
    if(lwip_mdns_read_query(packet.data(), packet.size(), &query, question, &seen)) {
        // Every question was read, and they end inside the datagram.
        if(seen.questions != query.qdcount || query.end > packet.size() || query.end < 12) abort();
    }
    return 0;
}
