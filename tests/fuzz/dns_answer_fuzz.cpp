// The web library's reading of a DNS server's answer on any bytes: the name it
// returns is a terminated text within its buffer and an address only comes with
// a well-formed answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mongoose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct mg_dns_message dm;
    const bool ok = mg_dns_parse(data, size, &dm);
    if(strnlen(dm.name, sizeof(dm.name)) >= sizeof(dm.name)) abort();
    if(!ok && dm.resolved) abort();
    return 0;
}
