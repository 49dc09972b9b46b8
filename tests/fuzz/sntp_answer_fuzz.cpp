// The time client's reading of a server's answer, on any datagram. The first
// byte chooses whether the request's origin stamp is the one the answer echoes
// (so the fuzzer gets past that check) or a fixed one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sntp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const bool echoed = data[0] & 1;
    // A copy exactly as long as the datagram, so a read past it is caught.
    const std::vector<uint8_t> packet(data + 1, data + size);
    uint64_t origin = 0x0123456789ABCDEFull;
    if(echoed && packet.size() >= 32) {
        origin = 0;
        for(size_t i = 24; i < 32; i++) origin = origin << 8 | packet[i];
    }
    uint64_t ms = 0;
    if(sntp_client_parse(packet.data(), static_cast<uint32_t>(packet.size()), origin, &ms)) {
        // A time before 1970 cannot come out of a valid answer.
        if(ms > 0xFFFFFFFFull * 2000ull + 1000ull) abort();
    }
    return 0;
}
