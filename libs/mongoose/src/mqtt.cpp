// The MQTT 3.1.1 client: CONNECT, SUBSCRIBE, PUBLISH with the QoS 1 and 2
// hand-shakes both ways, the keep-alive, and the packet parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mongoose_i.h"

namespace {

// What the client keeps per connection (the protocol handler's data).
struct MqttState {
    uint64_t keepalive_ms;
    uint64_t last_tx_ms;  // the last packet sent
    uint64_t last_rx_ms;  // the last packet received
    uint16_t next_id;
    bool open;  // CONNACK with code 0 received
    // QoS 2 messages delivered and not yet released (PUBREL): a PUBLISH sent
    // again with one of these ids is acknowledged, not delivered again.
    uint16_t qos2_ids[MG_MQTT_QOS2_IDS];
    size_t qos2_count;
    // Own QoS 1, 2 PUBLISHes sent and not yet acknowledged (PUBACK, PUBCOMP), and those
    // waiting for room among them: each a packet id, a 4-byte length and the packet.
    uint16_t out_ids[MG_MQTT_INFLIGHT];
    size_t out_count;
    struct mg_iobuf queue;
    bool hold;  // the application takes no messages for now
    // Bytes still to come of a PUBLISH over MG_MQTT_MAX_PACKET, dropped as they arrive.
    size_t skip_left;
};

MqttState* state_of(mg_connection* c) {
    return static_cast<MqttState*>(c->pfn_data);
}

uint16_t next_packet_id(mg_connection* c) {
    MqttState* s = state_of(c);
    if(!s) return 1;
    if(++s->next_id == 0) s->next_id = 1;
    return s->next_id;
}

void send_u16(mg_connection* c, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    mg_send(c, b, sizeof(b));
}

void send_str(mg_connection* c, struct mg_str s) {
    send_u16(c, (uint16_t)s.len);
    mg_send(c, s.ptr, s.len);
}

void send_ack(mg_connection* c, uint8_t cmd, uint8_t flags, uint16_t id) {
    mg_mqtt_send_header(c, cmd, flags, 2);
    send_u16(c, id);
}

bool qos2_seen(MqttState* s, uint16_t id) {
    for(size_t i = 0; i < s->qos2_count; i++) {
        if(s->qos2_ids[i] == id) return true;
    }
    return false;
}

void qos2_add(MqttState* s, uint16_t id) {
    if(s->qos2_count == MG_MQTT_QOS2_IDS) {
        // More unreleased messages than a broker keeps in flight: forget the oldest.
        memmove(s->qos2_ids, s->qos2_ids + 1, (MG_MQTT_QOS2_IDS - 1) * sizeof(uint16_t));
        s->qos2_count--;
    }
    s->qos2_ids[s->qos2_count++] = id;
}

void qos2_release(MqttState* s, uint16_t id) {
    for(size_t i = 0; i < s->qos2_count; i++) {
        if(s->qos2_ids[i] == id) {
            memmove(s->qos2_ids + i, s->qos2_ids + i + 1, (s->qos2_count - i - 1) * sizeof(uint16_t));
            s->qos2_count--;
            return;
        }
    }
}

bool out_release(MqttState* s, uint16_t id) {
    for(size_t i = 0; i < s->out_count; i++) {
        if(s->out_ids[i] == id) {
            memmove(s->out_ids + i, s->out_ids + i + 1, (s->out_count - i - 1) * sizeof(uint16_t));
            s->out_count--;
            return true;
        }
    }
    return false;
}

// Sends waiting PUBLISHes while the window has room.
void out_flush(mg_connection* c, MqttState* s) {
    while(s->queue.len > 0 && s->out_count < MG_MQTT_INFLIGHT) {
        uint16_t id;
        uint32_t len;
        memcpy(&id, s->queue.buf, sizeof(id));
        memcpy(&len, s->queue.buf + sizeof(id), sizeof(len));
        const size_t head = sizeof(id) + sizeof(len);
        s->out_ids[s->out_count++] = id;
        mg_send(c, s->queue.buf + head, len);
        mg_iobuf_del(&s->queue, 0, head + len);
    }
    if(s->queue.len == 0) mg_iobuf_free(&s->queue);
}

// Fixed header: the packet's whole length, 0 while incomplete, -1 malformed.
long packet_len(const uint8_t* buf, size_t len) {
    uint32_t remaining = 0;
    for(size_t i = 1; i <= 4; i++) {
        if(i >= len) return 0;
        remaining |= (uint32_t)(buf[i] & 0x7F) << (7 * (i - 1));
        if((buf[i] & 0x80) == 0) return (long)(i + 1 + remaining);
    }
    return -1;  // a fifth length byte
}

void handle_packet(mg_connection* c, MqttState* s, struct mg_mqtt_message* mm) {
    mg_call(c, MG_EV_MQTT_CMD, mm);
    switch(mm->cmd) {
    case MQTT_CMD_CONNACK:
        if(s) s->open = mm->ack == 0;
        mg_call(c, MG_EV_MQTT_OPEN, &mm->ack);
        if(mm->ack != 0) {
            MG_ERROR(("%lu MQTT connection refused, code %u", c->id, (unsigned)mm->ack));
            c->is_closing = 1;
        }
        break;
    case MQTT_CMD_PUBLISH:
        if(mm->qos == 1) {
            send_ack(c, MQTT_CMD_PUBACK, 0, mm->id);
        } else if(mm->qos == 2) {
            send_ack(c, MQTT_CMD_PUBREC, 0, mm->id);
            if(s && qos2_seen(s, mm->id)) break;  // sent again before its release: delivered already
            if(s) qos2_add(s, mm->id);
        }
        mg_call(c, MG_EV_MQTT_MSG, mm);
        break;
    case MQTT_CMD_PUBREC:
        send_ack(c, MQTT_CMD_PUBREL, 2, mm->id);
        break;
    case MQTT_CMD_PUBREL:
        if(s) qos2_release(s, mm->id);
        send_ack(c, MQTT_CMD_PUBCOMP, 0, mm->id);
        break;
    case MQTT_CMD_PUBACK:
    case MQTT_CMD_PUBCOMP:
        if(s && out_release(s, mm->id)) out_flush(c, s);
        break;
    default:
        break;
    }
}

// While the application holds messages back, a broker's PUBLISH stays unread, and once
// half the receive limit waits the socket is not read either, so the broker keeps the rest
// (the application's release does not depend on the broker). While too much of our own
// waits for the window, PUBLISHes stay unread only while the buffer has room: the
// acknowledgements that open the window come behind them.
bool holding(mg_connection* c, MqttState* s) {
    return s->hold || (s->queue.len > MG_MQTT_QUEUE_HOLD && c->recv.len < MG_MAX_RECV_SIZE / 2);
}

// A PUBLISH of `total` bytes, more than a packet held whole: once its head (topic and id) is
// in, it is acknowledged and delivered without its payload, which is dropped as it arrives.
// 1 when taken, 0 while its head is incomplete, -1 when it is broken.
int take_too_large(mg_connection* c, MqttState* s, long total) {
    const uint8_t* buf = c->recv.buf;
    const size_t len = c->recv.len;
    size_t off = 1;
    while(buf[off] & 0x80) off++;
    off++;
    struct mg_mqtt_message mm;
    memset(&mm, 0, sizeof(mm));
    mm.cmd = MQTT_CMD_PUBLISH;
    mm.qos = (uint8_t)((buf[0] >> 1) & 3);
    mm.dup = (buf[0] & 0x08) != 0;
    mm.too_large = true;
    if(mm.qos == 3) return -1;
    if(off + 2 > len) return 0;
    const size_t tlen = (size_t)((buf[off] << 8) | buf[off + 1]);
    const size_t head = off + 2 + tlen + (mm.qos > 0 ? 2 : 0);
    if(head > MG_MQTT_MAX_PACKET || head > (size_t)total) return -1;
    if(head > len) return 0;
    mm.topic = mg_str_n(reinterpret_cast<const char*>(buf + off + 2), tlen);
    if(mm.qos > 0) {
        mm.id = (uint16_t)((buf[head - 2] << 8) | buf[head - 1]);
        if(mm.id == 0) return -1;
    }
    mm.data = mg_str_n(nullptr, 0);
    mm.dgram = mg_str_n(reinterpret_cast<const char*>(buf), head);
    MG_ERROR(("%lu MQTT message of %ld bytes on %.*s: payload dropped", c->id, total, (int)tlen, mm.topic.ptr));
    handle_packet(c, s, &mm);
    const size_t present = len < (size_t)total ? len : (size_t)total;
    s->skip_left = (size_t)total - present;
    mg_iobuf_del(&c->recv, 0, present);
    return 1;
}

// Handles the complete packets in the receive buffer.
void process_recv(mg_connection* c, MqttState* s) {
    if(s && s->skip_left > 0) {
        const size_t n = c->recv.len < s->skip_left ? c->recv.len : s->skip_left;
        mg_iobuf_del(&c->recv, 0, n);
        s->skip_left -= n;
        if(s->skip_left > 0) return;
    }
    // PUBLISHes are held back (left in the buffer, in order) while too much of our own
    // waits for the window; the acknowledgements behind them are handled, and once they
    // have made room the held ones are taken from the start.
    bool again = true;
    while(again && !c->is_closing) {
        again = false;
        bool held = false;
        size_t off = 0;
        while(off < c->recv.len && !c->is_closing) {
            const long total = packet_len(c->recv.buf + off, c->recv.len - off);
            if(total > (long)MG_MQTT_MAX_PACKET && total <= (long)MG_MQTT_SKIP_MAX && s &&
               (c->recv.buf[off] >> 4) == MQTT_CMD_PUBLISH) {
                // Taken only at the front, once nothing is held before it.
                if(off > 0 || held || holding(c, s)) break;
                const int taken = take_too_large(c, s, total);
                if(taken == 0) break;
                if(taken < 0) {
                    mg_error(c, "MQTT packet malformed");
                    return;
                }
                if(s->skip_left > 0) break;
                continue;
            }
            if(total < 0 || total > (long)MG_MQTT_MAX_PACKET) {
                mg_error(c, "MQTT packet %s", total < 0 ? "malformed" : "too large");
                return;
            }
            struct mg_mqtt_message mm;
            const int rc = mg_mqtt_parse(c->recv.buf + off, c->recv.len - off, &mm);
            if(rc == MQTT_INCOMPLETE) break;
            if(rc == MQTT_MALFORMED) {
                mg_error(c, "MQTT packet malformed");
                return;
            }
            if(mm.cmd == MQTT_CMD_PUBLISH && s &&
               (held || holding(c, s))) {
                held = true;
                off += mm.dgram.len;
                continue;
            }
            handle_packet(c, s, &mm);
            mg_iobuf_del(&c->recv, off, mm.dgram.len);
        }
        again = held && !holding(c, s);
    }
    c->is_full = s && s->hold && c->recv.len >= MG_MAX_RECV_SIZE / 2;
    // A burst grew the buffer: once it is read, its memory goes back.
    if(c->recv.len == 0 && c->recv.size > MG_IO_SIZE) mg_iobuf_resize(&c->recv, 0);
}

void mqtt_cb(mg_connection* c, int ev, void* ev_data, void*) {
    MqttState* s = state_of(c);
    if(ev == MG_EV_READ) {
        if(s) s->last_rx_ms = mg_millis();
        process_recv(c, s);
    } else if(ev == MG_EV_CONNECT) {
        if(s) s->last_rx_ms = s->last_tx_ms = mg_millis();
    } else if(ev == MG_EV_POLL && s && !s->open && c->is_client && !c->is_resolving && !c->is_connecting && !c->is_tls_hs &&
              !c->is_closing) {
        // The broker took the connection and its handshake but sends no CONNACK.
        const uint64_t now = *static_cast<uint64_t*>(ev_data);
        if((uint32_t)now - c->connect_ms >= MG_CONNECT_TIMEOUT_MS) mg_error(c, "MQTT CONNACK timeout");
    } else if(ev == MG_EV_POLL && s && s->keepalive_ms > 0 && s->open && !c->is_closing) {
        const uint64_t now = *static_cast<uint64_t*>(ev_data);
        // Unread packets held back are the broker talking, not silence.
        if(c->is_full) s->last_rx_ms = now;
        if(now - s->last_rx_ms >= s->keepalive_ms + s->keepalive_ms / 2) {
            mg_error(c, "MQTT keep-alive: the broker is silent");
        } else if(now - s->last_tx_ms >= s->keepalive_ms) {
            mg_mqtt_ping(c);
        }
    } else if(ev == MG_EV_CLOSE) {
        if(s) mg_iobuf_free(&s->queue);
        free(s);
        c->pfn_data = nullptr;
    }
}

}  // namespace

extern "C" {

void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len) {
    uint8_t buf[5];
    size_t n = 0;
    buf[n++] = (uint8_t)((cmd << 4) | (flags & 0x0F));
    do {
        uint8_t b = len & 0x7F;
        len >>= 7;
        if(len > 0) b |= 0x80;
        buf[n++] = b;
    } while(len > 0 && n < sizeof(buf));
    mg_send(c, buf, n);
    if(c->pfn == mqtt_cb && state_of(c)) state_of(c)->last_tx_ms = mg_millis();
}

void mg_mqtt_attach(struct mg_connection* c, uint16_t keepalive) {
    auto* s = static_cast<MqttState*>(calloc(1, sizeof(MqttState)));
    c->pfn = mqtt_cb;
    c->pfn_data = s;
    s->queue.align = 512;
    s->keepalive_ms = (uint64_t)keepalive * 1000u;
    s->last_rx_ms = s->last_tx_ms = mg_millis();
}

struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url, const struct mg_mqtt_opts* opts,
                                      mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(!c) return nullptr;
    const struct mg_mqtt_opts none = {};
    if(!opts) opts = &none;
    mg_mqtt_attach(c, opts->keepalive);
    char id_text[24];
    struct mg_str client_id = opts->client_id;
    if(client_id.len == 0) {
        uint32_t r = 0;
        mg_random(&r, sizeof(r));
        snprintf(id_text, sizeof(id_text), "k47-%08lx", (unsigned long)r);
        client_id = mg_str(id_text);
    }
    const bool will = opts->will_topic.len > 0;
    uint8_t flags = (uint8_t)(opts->clean ? 0x02 : 0);
    if(will) flags |= (uint8_t)(0x04 | ((opts->will_qos & 3) << 3) | (opts->will_retain ? 0x20 : 0));
    if(opts->user.len > 0) flags |= 0x80;
    if(opts->pass.len > 0) flags |= 0x40;
    size_t len = 10 + 2 + client_id.len;
    if(will) len += 2 + opts->will_topic.len + 2 + opts->will_message.len;
    if(opts->user.len > 0) len += 2 + opts->user.len;
    if(opts->pass.len > 0) len += 2 + opts->pass.len;
    // The packet waits in the send buffer until the connection (and its TLS) is up.
    mg_mqtt_send_header(c, MQTT_CMD_CONNECT, 0, (uint32_t)len);
    const uint8_t head[] = {0, 4, 'M', 'Q', 'T', 'T', (uint8_t)(opts->version ? opts->version : 4), flags,
                            (uint8_t)(opts->keepalive >> 8), (uint8_t)opts->keepalive};
    mg_send(c, head, sizeof(head));
    send_str(c, client_id);
    if(will) {
        send_str(c, opts->will_topic);
        send_str(c, opts->will_message);
    }
    if(opts->user.len > 0) send_str(c, opts->user);
    if(opts->pass.len > 0) send_str(c, opts->pass);
    return c;
}

void mg_mqtt_pub(struct mg_connection* c, struct mg_str topic, struct mg_str data, int qos, bool retain) {
    qos &= 3;
    if(qos == 3) qos = 2;
    const uint8_t flags = (uint8_t)((qos << 1) | (retain ? 1 : 0));
    MqttState* s = c->pfn == mqtt_cb ? state_of(c) : nullptr;
    const uint32_t len = (uint32_t)(2 + topic.len + (qos > 0 ? 2 : 0) + data.len);
    const bool wait = s && qos > 0 && (s->out_count >= MG_MQTT_INFLIGHT || s->queue.len > 0);
    if(wait && s->queue.len + len + 16 > MG_MQTT_QUEUE_MAX) {
        MG_ERROR(("%lu MQTT queue full, PUBLISH %.*s dropped", c->id, (int)topic.len, topic.ptr));
        return;
    }
    const size_t start = c->send.len;
    const uint16_t id = qos > 0 ? next_packet_id(c) : 0;
    mg_mqtt_send_header(c, MQTT_CMD_PUBLISH, flags, len);
    send_str(c, topic);
    if(qos > 0) send_u16(c, id);
    mg_send(c, data.ptr, data.len);
    if(!s || qos == 0 || c->send.len <= start) return;
    if(!wait) {
        s->out_ids[s->out_count++] = id;
        return;
    }
    // The packet, as encoded, moves from the send buffer to the end of the queue.
    const uint32_t n = (uint32_t)(c->send.len - start);
    if(s->queue.len + sizeof(id) + sizeof(n) + n > s->queue.size &&
       !mg_iobuf_resize(&s->queue, s->queue.len + sizeof(id) + sizeof(n) + n)) {
        MG_ERROR(("%lu MQTT no memory, PUBLISH %.*s dropped", c->id, (int)topic.len, topic.ptr));
        mg_iobuf_del(&c->send, start, n);
        return;
    }
    mg_iobuf_add(&s->queue, s->queue.len, &id, sizeof(id));
    mg_iobuf_add(&s->queue, s->queue.len, &n, sizeof(n));
    mg_iobuf_add(&s->queue, s->queue.len, c->send.buf + start, n);
    mg_iobuf_del(&c->send, start, n);
}

void mg_mqtt_sub(struct mg_connection* c, struct mg_str topic, int qos) {
    mg_mqtt_send_header(c, MQTT_CMD_SUBSCRIBE, 2, (uint32_t)(2 + 2 + topic.len + 1));
    send_u16(c, next_packet_id(c));
    send_str(c, topic);
    const uint8_t q = (uint8_t)(qos & 3);
    mg_send(c, &q, 1);
}

void mg_mqtt_hold(struct mg_connection* c, bool hold) {
    MqttState* s = c->pfn == mqtt_cb ? state_of(c) : nullptr;
    if(!s || s->hold == hold) return;
    s->hold = hold;
    if(!hold && !c->is_closing) process_recv(c, s);
}

void mg_mqtt_ping(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_PINGREQ, 0, 0);
}

void mg_mqtt_disconnect(struct mg_connection* c) {
    mg_mqtt_send_header(c, MQTT_CMD_DISCONNECT, 0, 0);
    c->is_draining = 1;
}

int mg_mqtt_parse(const uint8_t* buf, size_t len, struct mg_mqtt_message* m) {
    memset(m, 0, sizeof(*m));
    const long total = packet_len(buf, len);
    if(total < 0) return MQTT_MALFORMED;
    if(total == 0 || (size_t)total > len) return MQTT_INCOMPLETE;
    m->cmd = (uint8_t)(buf[0] >> 4);
    m->qos = (uint8_t)((buf[0] >> 1) & 3);
    m->dup = (buf[0] & 0x08) != 0;
    m->dgram = mg_str_n(reinterpret_cast<const char*>(buf), (size_t)total);
    size_t off = 1;
    while(buf[off] & 0x80) off++;
    off++;
    const uint8_t* p = buf + off;
    const size_t n = (size_t)total - off;  // the packet's remaining length
    switch(m->cmd) {
    case MQTT_CMD_CONNACK:
        if(n < 2) return MQTT_MALFORMED;
        m->ack = p[1];
        break;
    case MQTT_CMD_PUBACK:
    case MQTT_CMD_PUBREC:
    case MQTT_CMD_PUBREL:
    case MQTT_CMD_PUBCOMP:
    case MQTT_CMD_UNSUBACK:
    case MQTT_CMD_SUBACK:
        if(n < 2) return MQTT_MALFORMED;
        m->id = (uint16_t)((p[0] << 8) | p[1]);
        if(m->cmd == MQTT_CMD_SUBACK) {
            if(n < 3) return MQTT_MALFORMED;
            m->ack = p[2];
        }
        break;
    case MQTT_CMD_PUBLISH: {
        if(m->qos == 3 || n < 2) return MQTT_MALFORMED;
        const size_t tlen = (size_t)((p[0] << 8) | p[1]);
        size_t pos = 2 + tlen;
        if(pos > n) return MQTT_MALFORMED;
        m->topic = mg_str_n(reinterpret_cast<const char*>(p + 2), tlen);
        if(m->qos > 0) {
            if(pos + 2 > n) return MQTT_MALFORMED;
            m->id = (uint16_t)((p[pos] << 8) | p[pos + 1]);
            // Packet identifiers are non-zero (MQTT 3.1.1, 2.3.1): a protocol violation closes the link.
            if(m->id == 0) return MQTT_MALFORMED;
            pos += 2;
        }
        m->data = mg_str_n(reinterpret_cast<const char*>(p + pos), n - pos);
        break;
    }
    case 0:
    case 15:
        return MQTT_MALFORMED;
    default:
        break;
    }
    return MQTT_OK;
}

}  // extern "C"
