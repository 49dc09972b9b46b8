// The WebSocket server: upgrade, framing with masks, fragments reassembled in
// the receive buffer, ping and pong, close; messages held up to a limit.
#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mongoose_i.h"

namespace {

constexpr const char* ws_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Reassembly state kept in pfn_data: bytes of the message so far (at the
// front of the receive buffer) and the first fragment's opcode.
struct Assembly {
    size_t len;
    uint8_t op;
};

Assembly assembly_of(const struct mg_connection* c) {
    const uintptr_t v = (uintptr_t)c->pfn_data;
    return {(size_t)(v >> 4), (uint8_t)(v & 0x0F)};
}

void assembly_set(struct mg_connection* c, Assembly a) {
    c->pfn_data = (void*)(((uintptr_t)a.len << 4) | a.op);
}

void ws_cb(struct mg_connection* c, int ev, void*, void*) {
    if(ev == MG_EV_READ) mg_ws_process(c);
}

// Sends a close frame with a status code, then closes once it is out.
void ws_fail(struct mg_connection* c, uint16_t status) {
    const unsigned char code[2] = {(unsigned char)(status >> 8), (unsigned char)status};
    mg_ws_send(c, code, sizeof(code), WEBSOCKET_OP_CLOSE);
    c->is_draining = 1;
}

}  // namespace

extern "C" {

void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    if(key == nullptr || key->len == 0 || key->len > 64) {
        mg_http_reply(c, 426, "", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    // Version 13 is the one this framing speaks; a client asking for another
    // is told which.
    struct mg_str* version = mg_http_get_header(hm, "Sec-WebSocket-Version");
    if(version == nullptr || mg_vcmp(version, "13") != 0) {
        mg_http_reply(c, 426, "Sec-WebSocket-Version: 13\r\n", "Unsupported WebSocket version\n");
        c->is_draining = 1;
        return;
    }
    unsigned char material[128];
    const size_t guid_len = strlen(ws_guid);
    memcpy(material, key->ptr, key->len);
    memcpy(material + key->len, ws_guid, guid_len);
    unsigned char digest[20];
    mbedtls_sha1_ret(material, key->len + guid_len, digest);
    unsigned char accept[32];
    size_t accept_len = 0;
    mbedtls_base64_encode(accept, sizeof(accept), &accept_len, digest, sizeof(digest));
    mg_printf(c,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: %.*s\r\n",
              (int)accept_len, (const char*)accept);
    if(fmt) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    mg_send(c, "\r\n", 2);
    c->is_websocket = 1;
    c->pfn = ws_cb;
    c->pfn_data = nullptr;
    mg_call(c, MG_EV_WS_OPEN, hm);
}

size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    unsigned char header[10];
    size_t n = 2;
    header[0] = (unsigned char)(op | 0x80);
    if(len < 126) {
        header[1] = (unsigned char)len;
    } else if(len < 65536) {
        header[1] = 126;
        header[2] = (unsigned char)(len >> 8);
        header[3] = (unsigned char)len;
        n = 4;
    } else {
        header[1] = 127;
        for(int i = 0; i < 8; i++) header[2 + i] = (unsigned char)((uint64_t)len >> (56 - 8 * i));
        n = 10;
    }
    if(!mg_send(c, header, n) || !mg_send(c, buf, len)) return 0;
    return n + len;
}

size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if(n < 0) return 0;
    if((size_t)n >= sizeof(text)) n = (int)sizeof(text) - 1;
    return mg_ws_send(c, text, (size_t)n, op);
}

void mg_ws_process(struct mg_connection* c) {
    while(!c->is_closing && !c->is_draining && c->is_websocket) {
        Assembly a = assembly_of(c);
        unsigned char* f = c->recv.buf + a.len;
        const size_t avail = c->recv.len - a.len;
        if(avail < 2) break;
        const uint8_t b0 = f[0], b1 = f[1];
        const uint8_t op = b0 & 0x0F;
        const bool fin = (b0 & 0x80) != 0;
        size_t hdr = 2;
        uint64_t len = b1 & 0x7F;
        if(len == 126) {
            if(avail < 4) break;
            len = ((uint64_t)f[2] << 8) | f[3];
            hdr = 4;
        } else if(len == 127) {
            if(avail < 10) break;
            len = 0;
            for(int i = 0; i < 8; i++) len = (len << 8) | f[2 + i];
            hdr = 10;
        }
        // Client frames are masked, reserved bits clear, control frames short and whole.
        const bool control = (op & 0x08) != 0;
        if(!(b1 & 0x80) || (b0 & 0x70) || (control && (!fin || len > 125)) || (op > 2 && op < 8) || op > 10) {
            ws_fail(c, 1002);
            break;
        }
        // The limit holds for the message assembled so far with this frame; the
        // frame's own length is checked first so that the sum cannot wrap.
        if(len > MG_MAX_RECV_SIZE || a.len + (size_t)len > MG_MAX_RECV_SIZE) {
            ws_fail(c, 1009);
            break;
        }
        hdr += 4;
        if(avail < hdr + len) break;
        const unsigned char* mask = f + hdr - 4;
        unsigned char* payload = f + hdr;
        for(size_t i = 0; i < len; i++) payload[i] ^= mask[i & 3];
        if(control) {
            struct mg_ws_message wm = {mg_str_n((const char*)payload, (size_t)len), b0};
            mg_call(c, MG_EV_WS_CTL, &wm);
            if(op == WEBSOCKET_OP_PING) mg_ws_send(c, payload, (size_t)len, WEBSOCKET_OP_PONG);
            if(op == WEBSOCKET_OP_CLOSE) {
                mg_ws_send(c, payload, len >= 2 ? 2 : 0, WEBSOCKET_OP_CLOSE);
                c->is_draining = 1;
            }
            mg_iobuf_del(&c->recv, a.len, hdr + (size_t)len);
            continue;
        }
        // A continuation needs a message in progress; a new message must not start inside one.
        const bool in_progress = a.op != 0;
        if((op == WEBSOCKET_OP_CONTINUE) != in_progress) {
            ws_fail(c, 1002);
            break;
        }
        // The payload joins what was assembled so far at the front.
        memmove(c->recv.buf + a.len, payload, (size_t)len);
        mg_iobuf_del(&c->recv, a.len + (size_t)len, hdr);
        a.len += (size_t)len;
        if(!in_progress) a.op = op;
        if(!fin) {
            assembly_set(c, a);
            continue;
        }
        struct mg_ws_message wm = {mg_str_n((const char*)c->recv.buf, a.len), (uint8_t)(0x80 | a.op)};
        mg_call(c, MG_EV_WS_MSG, &wm);
        mg_iobuf_del(&c->recv, 0, a.len);
        assembly_set(c, {0, 0});
    }
}

}  // extern "C"
