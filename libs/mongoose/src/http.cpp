// The HTTP/1.1 server: parsing with size limits, keep-alive and pipelining,
// replies, header and variable access.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mongoose_i.h"

namespace {

bool is_token_char(unsigned char ch) {
    return ch > 32 && ch < 127;
}

struct mg_str trim(struct mg_str s) {
    while(s.len > 0 && (s.ptr[0] == ' ' || s.ptr[0] == '\t')) s.ptr++, s.len--;
    while(s.len > 0 && (s.ptr[s.len - 1] == ' ' || s.ptr[s.len - 1] == '\t')) s.len--;
    return s;
}

// One line ending at '\n' (without "\r\n") from [p, end); returns past it.
const char* next_line(const char* p, const char* end, struct mg_str* line) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
    const char* stop = nl ? nl : end;
    line->ptr = p;
    line->len = (size_t)(stop - p);
    if(line->len > 0 && line->ptr[line->len - 1] == '\r') line->len--;
    return nl ? nl + 1 : end;
}

bool split_word(struct mg_str* line, struct mg_str* word) {
    size_t i = 0;
    while(i < line->len && line->ptr[i] != ' ') i++;
    word->ptr = line->ptr;
    word->len = i;
    while(i < line->len && line->ptr[i] == ' ') i++;
    line->ptr += i;
    line->len -= i;
    return word->len > 0;
}

struct StatusText {
    int code;
    const char* text;
};

constexpr StatusText status_texts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {416, "Range Not Satisfiable"},
    {426, "Upgrade Required"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

// HTTP/1.0 clients are answered and closed: the reply carries no
// "Connection: keep-alive" that such a client would need to keep it open.
bool wants_close(struct mg_http_message* hm) {
    struct mg_str* conn = mg_http_get_header(hm, "Connection");
    if(mg_vcmp(&hm->proto, "HTTP/1.0") == 0) return true;
    return conn && conn->len == 5 && mg_ncasecmp(conn->ptr, "close", 5) == 0;
}

void reply_and_drain(struct mg_connection* c, int code, const char* text) {
    mg_http_reply(c, code, "", "%s\n", text);
    c->is_draining = 1;
}

uint32_t elapsed_since(uint32_t then) {
    return (uint32_t)mg_millis() - then;
}

// A client that sent "Expect: 100-continue" waits for a word before it sends
// the body: it is told to go on once the head has been taken (asked before
// the head event, since a route may take the buffer over there).
bool waits_for_continue(struct mg_connection* c, struct mg_http_message* hm) {
    struct mg_str* expect = mg_http_get_header(hm, "Expect");
    if(expect == nullptr || hm->body.len == 0 || c->recv.len >= hm->message.len) return false;
    return expect->len == 12 && mg_ncasecmp(expect->ptr, "100-continue", 12) == 0;
}

// The header lines after the first one and the body's extent (Content-Length).
int parse_headers(const char* p, const char* end, struct mg_http_message* hm, int req_len) {
    struct mg_str line;
    size_t n = 0;
    while(p < end) {
        p = next_line(p, end, &line);
        if(line.len == 0) break;
        const char* colon = static_cast<const char*>(memchr(line.ptr, ':', line.len));
        if(!colon || colon == line.ptr) return -1;
        struct mg_str name = mg_str_n(line.ptr, (size_t)(colon - line.ptr));
        for(size_t i = 0; i < name.len; i++) {
            if(!is_token_char((unsigned char)name.ptr[i])) return -1;
        }
        if(n >= MG_MAX_HTTP_HEADERS) return -1;
        hm->headers[n].name = name;
        hm->headers[n].value = trim(mg_str_n(colon + 1, (size_t)(line.ptr + line.len - colon - 1)));
        n++;
    }
    // Two lengths leave the body's end to whoever reads them: the request is refused
    // (an intermediary taking the other one would see another request in the body).
    struct mg_str* cl = nullptr;
    for(size_t i = 0; i < n; i++) {
        if(hm->headers[i].name.len != 14 || mg_ncasecmp(hm->headers[i].name.ptr, "Content-Length", 14) != 0) continue;
        if(cl != nullptr) return -1;
        cl = &hm->headers[i].value;
    }
    if(cl) {
        if(cl->len == 0 || cl->len > 10) return -1;
        unsigned long long v = 0;
        for(size_t i = 0; i < cl->len; i++) {
            if(!isdigit((unsigned char)cl->ptr[i])) return -1;
            v = v * 10 + (unsigned)(cl->ptr[i] - '0');
        }
        if(v > 0xFFFFFFFFull) return -1;
        hm->body.len = (size_t)v;
        hm->message.len = (size_t)req_len + hm->body.len;
    }
    hm->body.ptr = end;
    return req_len;
}

}  // namespace

extern "C" {

const char* mg_http_status_code_str(int status_code) {
    for(const StatusText& s : status_texts) {
        if(s.code == status_code) return s.text;
    }
    return "OK";
}

int mg_http_get_request_len(const unsigned char* buf, size_t buf_len) {
    for(size_t i = 0; i < buf_len; i++) {
        const unsigned char ch = buf[i];
        if(ch != '\n' && ch != '\r' && ch != '\t' && (ch < ' ' || ch == 127)) return -1;
        if(ch == '\n' && i + 1 < buf_len && buf[i + 1] == '\n') return (int)(i + 2);
        if(ch == '\n' && i + 2 < buf_len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return (int)(i + 3);
    }
    return 0;
}

int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm) {
    memset(hm, 0, sizeof(*hm));
    const int req_len = mg_http_get_request_len(reinterpret_cast<const unsigned char*>(s), len);
    if(req_len <= 0) return req_len;
    const char* end = s + req_len;
    hm->head = mg_str_n(s, (size_t)req_len);
    hm->message = hm->head;
    struct mg_str line;
    const char* p = next_line(s, end, &line);
    // Request line: method, URI, protocol, each a run of visible characters.
    if(!split_word(&line, &hm->method) || !split_word(&line, &hm->uri) || !split_word(&line, &hm->proto) ||
       line.len != 0) {
        return -1;
    }
    for(size_t i = 0; i < hm->method.len; i++) {
        if(!isupper((unsigned char)hm->method.ptr[i])) return -1;
    }
    if(hm->proto.len != 8 || strncmp(hm->proto.ptr, "HTTP/1.", 7) != 0) return -1;
    const char* q = static_cast<const char*>(memchr(hm->uri.ptr, '?', hm->uri.len));
    if(q) {
        hm->query = mg_str_n(q + 1, (size_t)(hm->uri.ptr + hm->uri.len - q - 1));
        hm->uri.len = (size_t)(q - hm->uri.ptr);
    }
    if(hm->uri.len == 0) return -1;
    return parse_headers(p, end, hm, req_len);
}

int mg_http_status(const struct mg_http_message* hm) {
    return atoi(hm->uri.ptr);
}

struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name) {
    const size_t n = strlen(name);
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && hm->headers[i].name.len > 0; i++) {
        struct mg_str* k = &hm->headers[i].name;
        if(k->len == n && mg_ncasecmp(k->ptr, name, n) == 0) return &hm->headers[i].value;
    }
    return nullptr;
}

struct mg_str mg_http_var(struct mg_str buf, struct mg_str name) {
    const char* p = buf.ptr;
    const char* end = buf.ptr + buf.len;
    while(p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', (size_t)(end - p)));
        const char* stop = amp ? amp : end;
        const char* eq = static_cast<const char*>(memchr(p, '=', (size_t)(stop - p)));
        const char* key_end = eq ? eq : stop;
        if((size_t)(key_end - p) == name.len && mg_ncasecmp(p, name.ptr, name.len) == 0) {
            return eq ? mg_str_n(eq + 1, (size_t)(stop - eq - 1)) : mg_str_n(stop, 0);
        }
        p = stop + 1;
    }
    return mg_str_n(nullptr, 0);
}

int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len) {
    if(dst == nullptr || dst_len == 0) return -2;
    dst[0] = '\0';
    if(buf->ptr == nullptr || name == nullptr || buf->len == 0) return -1;
    struct mg_str v = mg_http_var(*buf, mg_str(name));
    if(v.ptr == nullptr) return -4;
    const int len = mg_url_decode(v.ptr, v.len, dst, dst_len, 1);
    if(len < 0) {
        dst[0] = '\0';
        return -3;
    }
    return len;
}

void mg_http_reply(struct mg_connection* c, int code, const char* headers, const char* fmt, ...) {
    // The body is formatted once (on the stack when it is short), and the head joined
    // around its length without the formatter: the bytes are those of
    // "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\n\r\n" and the body.
    va_list ap, copy;
    va_start(ap, fmt);
    char small[512];
    va_copy(copy, ap);
    const int n = vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    const size_t len = n > 0 ? (size_t)n : 0;
    const bool with_body = len > 0 && !c->is_resp_no_body;
    char* body = small;
    if(with_body && len >= sizeof(small)) {
        body = static_cast<char*>(malloc(len + 1));
        if(body == nullptr) {
            va_end(ap);
            mg_error(c, "send buffer: no room for %u bytes", (unsigned)len);
            return;
        }
        vsnprintf(body, len + 1, fmt, ap);
    }
    va_end(ap);
    char code_text[24], len_text[24];
    const struct mg_str parts[] = {
        mg_str_n("HTTP/1.1 ", 9),
        mg_decimal(code_text, sizeof(code_text), code),
        mg_str_n(" ", 1),
        mg_str(mg_http_status_code_str(code)),
        mg_str_n("\r\n", 2),
        mg_str(headers ? headers : ""),
        mg_str_n("Content-Length: ", 16),
        mg_decimal(len_text, sizeof(len_text), (long long)len),
        mg_str_n("\r\n\r\n", 4),
        mg_str_n(body, with_body ? len : 0),
    };
    mg_send_strs(c, parts, sizeof(parts) / sizeof(parts[0]));
    if(body != small) free(body);
}

void mg_http_process(struct mg_connection* c) {
    while(c->pfn == mg_http_cb && !c->is_closing && !c->is_draining && c->recv.len > 0) {
        struct mg_http_message hm;
        const int n = mg_http_parse(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
        if(n < 0) {
            reply_and_drain(c, 400, "Bad Request");
            break;
        }
        if(n == 0 || n > MG_MAX_HTTP_HEAD) {
            if(n > MG_MAX_HTTP_HEAD || c->recv.len > MG_MAX_HTTP_HEAD) {
                reply_and_drain(c, 431, "Request Header Fields Too Large");
            } else if(!c->is_head_started) {
                c->is_head_started = 1;  // the head time-out runs from here
                c->head_ms = (uint32_t)mg_millis();
            }
            break;
        }
        c->is_head_started = 0;
        if(!c->is_hdrs_done) {
            c->is_hdrs_done = 1;
            const bool go_on = waits_for_continue(c, &hm);
            mg_call(c, MG_EV_HTTP_HDRS, &hm);
            if(go_on && !c->is_draining && !c->is_closing) mg_printf(c, "HTTP/1.1 100 Continue\r\n\r\n");
            // A route may have taken the connection (and its buffer) over.
            if(c->pfn != mg_http_cb || c->is_draining || c->is_closing) break;
        }
        struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
        if(te) {
            reply_and_drain(c, 411, "Length Required");
            break;
        }
        if(hm.message.len > MG_MAX_RECV_SIZE) {
            reply_and_drain(c, 413, "Payload Too Large");
            break;
        }
        if(c->recv.len < hm.message.len) break;
        const bool close = wants_close(&hm);
        // A HEAD request is answered as its GET would be, without the body.
        c->is_resp_no_body = mg_vcmp(&hm.method, "HEAD") == 0;
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        c->is_resp_no_body = 0;
        c->is_hdrs_done = 0;
        mg_iobuf_del(&c->recv, 0, hm.message.len);
        if(close) c->is_draining = 1;
    }
    if(c->is_websocket && c->recv.len > 0 && !c->is_closing) mg_ws_process(c);
}

void mg_http_cb(struct mg_connection* c, int ev, void*, void*) {
    if(ev == MG_EV_READ) mg_http_process(c);
    // A head that has begun must be whole in time: a peer that trickles it
    // (or stops half-way) does not hold the connection.
    if(ev == MG_EV_POLL && c->is_head_started && !c->is_draining && !c->is_closing &&
       elapsed_since(c->head_ms) >= MG_HTTP_HEAD_TIMEOUT_MS) {
        c->is_head_started = 0;
        mg_iobuf_del(&c->recv, 0, c->recv.len);
        reply_and_drain(c, 408, "Request Timeout");
    }
}

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    if(c) c->pfn = mg_http_cb;
    return c;
}

int mg_http_parse_response(const char* s, size_t len, struct mg_http_message* hm) {
    memset(hm, 0, sizeof(*hm));
    const int head_len = mg_http_get_request_len(reinterpret_cast<const unsigned char*>(s), len);
    if(head_len <= 0) return head_len;
    const char* end = s + head_len;
    hm->head = mg_str_n(s, (size_t)head_len);
    hm->message = hm->head;
    struct mg_str line;
    const char* p = next_line(s, end, &line);
    // Status line: protocol, three digits, the reason (any text, maybe none).
    if(!split_word(&line, &hm->method) || !split_word(&line, &hm->uri)) return -1;
    hm->proto = line;
    if(hm->method.len != 8 || strncmp(hm->method.ptr, "HTTP/1.", 7) != 0 || hm->uri.len != 3) return -1;
    for(size_t i = 0; i < 3; i++) {
        if(!isdigit((unsigned char)hm->uri.ptr[i])) return -1;
    }
    return parse_headers(p, end, hm, head_len);
}

// The client's side: each response whole (Content-Length, or up to the close
// when it has none) goes to MG_EV_HTTP_MSG; a response beyond the limit is an
// error, not a buffer that grows.
void mg_http_client_process(struct mg_connection* c, bool at_close) {
    while(c->recv.len > 0) {
        struct mg_http_message hm;
        const int n = mg_http_parse_response(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
        if(n < 0 || (n == 0 && c->recv.len > MG_MAX_HTTP_HEAD)) {
            if(!at_close) mg_error(c, "HTTP response %s", n < 0 ? "malformed" : "head too large");
            return;
        }
        if(n == 0) return;
        const int status = mg_http_status(&hm);
        const bool no_body = status < 200 || status == 204 || status == 304;
        if(no_body) {
            hm.body.len = 0;
            hm.message.len = (size_t)n;
        } else if(mg_http_get_header(&hm, "Content-Length") == nullptr) {
            if(c->recv.len > MG_MAX_RECV_SIZE) {
                if(!at_close) mg_error(c, "HTTP response too large");
                return;
            }
            if(!at_close) return;  // the body runs to the close
            hm.body.len = c->recv.len - (size_t)n;
            hm.message.len = c->recv.len;
        }
        if(hm.message.len > MG_MAX_RECV_SIZE) {
            if(!at_close) mg_error(c, "HTTP response too large");
            return;
        }
        if(c->recv.len < hm.message.len) return;
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        mg_iobuf_del(&c->recv, 0, hm.message.len);
        if(c->is_closing || c->is_draining) return;
    }
}

}  // extern "C"

namespace {
void http_client_cb(struct mg_connection* c, int ev, void*, void*) {
    if(ev == MG_EV_READ) mg_http_client_process(c, false);
    if(ev == MG_EV_CLOSE) mg_http_client_process(c, true);
}
}  // namespace

extern "C" {

struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c) c->pfn = http_client_cb;
    return c;
}

}  // extern "C"
