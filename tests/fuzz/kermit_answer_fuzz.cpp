// The Kermit sender's reading of a receiver's answers, on any byte stream: a
// sender started on a small image is fed the input in pieces whose sizes the
// first byte chooses, as a serial line delivers them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kermit.h"

namespace {

struct Source {
    size_t left;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    const size_t n = size < s->left ? size : s->left;
    for(size_t i = 0; i < n; i++) buffer[i] = static_cast<uint8_t>(s->left - i);
    s->left -= n;
    return static_cast<int32_t>(n);
}

int32_t send(void*, const uint8_t*, size_t size) {
    return static_cast<int32_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const size_t piece = 1 + data[0] % 64;
    data++;
    size--;
    Source source{3000};
    const kermit_io_t io = {read_source, send};
    kermit_t* k = kermit_alloc(&io, &source);
    if(kermit_start(k, 10)) {
        for(size_t at = 0; at < size && kermit_is_active(k);) {
            const size_t n = size - at < piece ? size - at : piece;
            if(!kermit_feed_serial_data(k, data + at, n)) break;
            at += n;
        }
    }
    kermit_free(k);
    return 0;
}
