// The WebSocket frame parser on any bytes, on a connection without a socket:
// what it would send goes to the send buffer. The input arrives in two reads
// (split at the first byte's count), as a peer's bytes may.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mongoose.h"
#include "mongoose_i.h"

namespace {

size_t messages;

void handler(struct mg_connection*, int ev, void* ev_data, void*) {
    if(ev == MG_EV_WS_MSG || ev == MG_EV_WS_CTL) {
        const struct mg_ws_message* wm = static_cast<const struct mg_ws_message*>(ev_data);
        // Touch every byte of the message: it must lie inside the receive buffer.
        volatile uint8_t sum = 0;
        for(size_t i = 0; i < wm->data.len; i++) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(wm->data.ptr[i]));
        messages++;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const size_t first = data[0] % size;
    data++;
    size--;
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection c = {};
    c.mgr = &mgr;
    c.fd = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    c.is_websocket = 1;
    c.fn = handler;
    c.recv.align = c.send.align = MG_IO_SIZE;
    const size_t split = first < size ? first : size;
    mg_iobuf_add(&c.recv, 0, data, split);
    mg_ws_process(&c);
    mg_iobuf_add(&c.recv, c.recv.len, data + split, size - split);
    mg_ws_process(&c);
    if(c.recv.len > size) abort();
    mg_iobuf_free(&c.recv);
    mg_iobuf_free(&c.send);
    mg_mgr_free(&mgr);
    return 0;
}
