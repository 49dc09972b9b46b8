// The MQTT client's reading of a broker's packets on any bytes, on a
// connection without a socket: the acknowledgements it would send go to the
// send buffer. The input arrives in two reads (split at the first byte's
// count), as a broker's bytes may; every packet also goes through the parser
// alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mongoose.h"
#include "mongoose_i.h"

namespace {

void touch(struct mg_str s) {
    // Every byte of a parsed part must lie inside the input.
    volatile uint8_t sum = 0;
    for(size_t i = 0; i < s.len; i++) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(s.ptr[i]));
}

void handler(struct mg_connection* c, int ev, void* ev_data, void*) {
    if(ev == MG_EV_MQTT_MSG || ev == MG_EV_MQTT_CMD) {
        const auto* mm = static_cast<const struct mg_mqtt_message*>(ev_data);
        touch(mm->topic);
        touch(mm->data);
        touch(mm->dgram);
        if(ev == MG_EV_MQTT_MSG && mm->qos == 0 && mm->data.len > 0) mg_mqtt_pub(c, mm->topic, mm->data, 2, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const size_t first = data[0] % size;
    data++;
    size--;
    struct mg_mqtt_message m;
    for(size_t off = 0; off < size && mg_mqtt_parse(data + off, size - off, &m) == MQTT_OK;) {
        touch(m.topic);
        touch(m.data);
        off += m.dgram.len;
        if(m.dgram.len == 0 || off > size) abort();
    }
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection c = {};
    c.mgr = &mgr;
    c.fd = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    c.fn = handler;
    c.recv.align = c.send.align = MG_IO_SIZE;
    mg_mqtt_attach(&c, 60);
    const size_t split = first < size ? first : size;
    mg_iobuf_add(&c.recv, 0, data, split);
    long n = (long)split;
    mg_call(&c, MG_EV_READ, &n);
    if(!c.is_closing) {
        mg_iobuf_add(&c.recv, c.recv.len, data + split, size - split);
        n = (long)(size - split);
        mg_call(&c, MG_EV_READ, &n);
    }
    if(c.recv.len > size) abort();
    mg_call(&c, MG_EV_CLOSE, nullptr);
    mg_iobuf_free(&c.recv);
    mg_iobuf_free(&c.send);
    mg_mgr_free(&mgr);
    return 0;
}
