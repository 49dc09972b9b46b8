// The web server's thread, the event demultiplexer, the two route dispatchers,
// the root table, the CORS pre-flight and the WebSocket echo.
#include "web_server.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/timer.h>
#include <network.h>

#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "WebSrv"

namespace {

// Nesting levels of route tables whose rest texts are kept for reuse.
constexpr size_t kRestLevels = 4;

struct WebServer {
    HttpHandlersList_t handlers;
    struct mg_mgr mgr;
    // The request's path and, per level of route tables, a handler's rest: texts of
    // the web thread kept from one request to the next, so dispatching a request
    // asks the heap for nothing once they have grown to its length.
    VexaString* path;
    bool path_taken;
    VexaString* rest[kRestLevels];
    size_t rest_depth;
};

WebServer web_server;

// The rest after the row's prefix (its length `uri_len`), without one more leading "/";
// given back with rest_release once its handler has returned.
VexaString* rest_take(const char* path, size_t uri_len) {
    const char* rest = path + uri_len;
    if(*rest == '/') rest++;
    if(web_server.rest_depth >= kRestLevels) {
        web_server.rest_depth++;
        return vexa_string_alloc_set_str(rest);
    }
    VexaString*& text = web_server.rest[web_server.rest_depth++];
    if(text == nullptr) text = vexa_string_alloc();
    vexa_string_set_str(text, rest);
    return text;
}

void rest_release(VexaString* rest) {
    web_server.rest_depth--;
    if(web_server.rest_depth >= kRestLevels) vexa_string_free(rest);
}

// The request's path (the URI before its query) in the server's own text, or in a
// text of its own while the server's is taken (a dispatch within a dispatch); given
// back with path_release.
VexaString* path_take(struct mg_http_message* hm) {
    if(web_server.path == nullptr) web_server.path = vexa_string_alloc();
    VexaString* path = web_server.path_taken ? vexa_string_alloc() : web_server.path;
    web_server.path_taken = true;
    vexa_string_left(path, 0);
    // The URI holds no NUL (the parser refuses control bytes other than tab).
    char piece[128];
    for(size_t at = 0; at < hm->uri.len;) {
        const size_t n = hm->uri.len - at < sizeof(piece) - 1 ? hm->uri.len - at : sizeof(piece) - 1;
        memcpy(piece, hm->uri.ptr + at, n);
        piece[n] = '\0';
        vexa_string_cat_str(path, piece);
        at += n;
    }
    return path;
}

void path_release(VexaString* path) {
    if(path == web_server.path) web_server.path_taken = false;
    else vexa_string_free(path);
}

bool row_applies(const HttpHandlerInstance* inst, VexaString* path, struct mg_http_message* hm) {
    const HttpHandler* h = inst->handler;
    if(vexa_string_size(path) < inst->uri_len || memcmp(vexa_string_get_cstr(path), h->uri, inst->uri_len) != 0) return false;
    if(mg_match(hm->method, mg_str(h->method), nullptr)) return true;
    // A file row that serves GET answers HEAD too: the library sends the same
    // head without the body.
    return h->type != HttpHandlerCustom && mg_vcmp(&hm->method, "HEAD") == 0 &&
           mg_match(mg_str("GET"), mg_str(h->method), nullptr);
}

void serve_row(const HttpHandler* h, struct mg_connection* c, struct mg_http_message* hm) {
    struct mg_http_serve_opts opts = {};
    opts.extra_headers = h->extra_headers;
    opts.mime_types = h->mime_types_custom;
    opts.fs = const_cast<struct mg_fs*>(http_fs_get());
    if(h->type == HttpHandlerFile) {
        mg_http_serve_file(c, hm, h->path, &opts);
    } else {
        opts.root_dir = h->path;
        mg_http_serve_dir(c, hm, &opts);
    }
}

// ---- "/api" OPTIONS ----

bool http_api_options_callback(VexaString*, struct mg_connection* c, struct mg_http_message*, void*) {
    mg_http_reply(c, 200, HTTP_CORS_HEADERS, "%s", "");
    return true;
}

// ---- "/ws_test" ----

struct WsTestClient {
    unsigned long id;
    VexaTimer* timer;
    WsTestClient* next;
};

struct WsTestCtx {
    WsTestClient* clients;
    size_t count;
};

void ws_test_tick(void* context) {
    mg_wakeup(web_srv_get_mgr(), (unsigned long)(uintptr_t)context, "Tick", 4);
}

void ws_test_open(struct mg_connection* c) {
    auto* ctx = static_cast<WsTestCtx*>(http_conn_ctx(c)->context);
    auto* client = static_cast<WsTestClient*>(calloc(1, sizeof(WsTestClient)));
    client->id = c->id;
    client->timer = vexa_timer_alloc(ws_test_tick, VexaTimerTypePeriodic, (void*)(uintptr_t)c->id);
    vexa_timer_start(client->timer, vexa_ms_to_ticks(1000));
    client->next = ctx->clients;
    ctx->clients = client;
    ctx->count++;
    VEXA_LOG_I("WsTest", "Open");
}

// Each client's tick and message are the peer's pace: the log has them at Debug only.
void ws_test_wakeup(struct mg_connection* c, void* data, size_t len) {
    VEXA_LOG_D("WsTest", "Wakeup");
    mg_ws_send(c, data, len, WEBSOCKET_OP_TEXT);
}

void ws_test_message(struct mg_connection* c, struct mg_ws_message* wm) {
    VEXA_LOG_D("WsTest", "Msg flags: %02X len: %u", wm->flags, (unsigned)wm->data.len);
    // Text messages come back; pings have had their pong from the library.
    if((wm->flags & 0x0F) == WEBSOCKET_OP_TEXT) {
        VEXA_LOG_T("WsTest", "%.*s", (int)wm->data.len, wm->data.ptr);
        mg_ws_send(c, wm->data.ptr, wm->data.len, WEBSOCKET_OP_TEXT);
    }
}

void ws_test_close(struct mg_connection* c) {
    ConnectionContext* cc = http_conn_ctx(c);
    auto* ctx = static_cast<WsTestCtx*>(cc->context);
    for(WsTestClient** p = &ctx->clients; *p; p = &(*p)->next) {
        if((*p)->id == c->id) {
            WsTestClient* client = *p;
            *p = client->next;
            vexa_timer_free(client->timer);
            free(client);
            ctx->count--;
            break;
        }
    }
    memset(cc, 0, sizeof(*cc));
    VEXA_LOG_I("WsTest", "Close");
}

void* ws_test_alloc() {
    return calloc(1, sizeof(WsTestCtx));
}

void ws_test_free(void* context) {
    free(context);
}

// The echo is under the access rule of "/api", and holds a few clients at most.
bool ws_test_hdr_callback(VexaString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return !http_api_gate(c, hm);
}

bool ws_test_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    if(!vexa_string_empty(rest) || mg_http_get_header(hm, "Sec-WebSocket-Key") == nullptr) return false;
    if(static_cast<WsTestCtx*>(context)->count >= WS_TEST_MAX_CLIENTS) {
        http_reply_error(c, 503, "Too many clients");
        return true;
    }
    ConnectionContext* cc = http_conn_ctx(c);
    cc->ws.on_open = ws_test_open;
    cc->ws.on_message = ws_test_message;
    cc->on_close = ws_test_close;
    cc->on_wakeup = ws_test_wakeup;
    cc->context = context;
    http_ws_upgrade(c, hm);
    return true;
}

const HttpHandler handlers_root[] = {
    {.uri = "/api",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_root_alloc,
     .ctx_free = http_api_root_free,
     .on_request = http_api_root_callback,
     .on_headers = http_api_root_hdr_callback},
    {.uri = "/api", .method = "OPTIONS", .type = HttpHandlerCustom, .on_request = http_api_options_callback},
    {.uri = "/ws_test",
     .method = "GET",
     .type = HttpHandlerCustom,
     .ctx_alloc = ws_test_alloc,
     .ctx_free = ws_test_free,
     .on_request = ws_test_callback,
     .on_headers = ws_test_hdr_callback},
    {.uri = "", .method = "GET", .type = HttpHandlerDir, .path = WEB_SERVER_WWW_ROOT, .extra_headers = HTTP_CORS_HEADERS},
};

// ---- events ----

void event_handler(struct mg_connection* c, int ev, void* ev_data, void* fn_data) {
    auto* server = static_cast<WebServer*>(fn_data);
    ConnectionContext* cc = http_conn_ctx(c);
    switch(ev) {
    case MG_EV_READ:
        if(!c->is_websocket && cc->raw.on_data) cc->raw.on_data(c, &c->recv);
        break;
    case MG_EV_CLOSE:
        if(cc->on_close) cc->on_close(c);
        break;
    case MG_EV_HTTP_HDRS: {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        VexaString* path = path_take(hm);
        http_handle_headers(path, &server->handlers, c, hm);
        path_release(path);
        break;
    }
    case MG_EV_HTTP_MSG: {
        if(cc->raw.on_data) break;  // a route owns the body
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        VexaString* path = path_take(hm);
        if(!http_handle_request(path, &server->handlers, c, hm)) http_reply_error(c, 400, "Bad Request");
        path_release(path);
        break;
    }
    case MG_EV_WS_OPEN:
        if(cc->ws.on_open) cc->ws.on_open(c);
        break;
    case MG_EV_WS_MSG:
    case MG_EV_WS_CTL:
        if(cc->ws.on_message) cc->ws.on_message(c, static_cast<struct mg_ws_message*>(ev_data));
        break;
    case MG_EV_WAKEUP: {
        auto* data = static_cast<struct mg_str*>(ev_data);
        if(cc->on_wakeup) cc->on_wakeup(c, (void*)data->ptr, data->len);
        break;
    }
    default: break;
    }
}

}  // namespace

extern "C" {

struct mg_mgr* web_srv_get_mgr(void) {
    return &web_server.mgr;
}

void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler) {
    auto* inst = static_cast<HttpHandlerInstance*>(calloc(1, sizeof(HttpHandlerInstance)));
    inst->handler = handler;
    inst->uri_len = strlen(handler->uri);
    if(handler->type == HttpHandlerCustom && handler->ctx_alloc) inst->context = handler->ctx_alloc();
    inst->next = list->head;
    list->head = inst;
}

void http_handlers_add_table(HttpHandlersList_t* list, const HttpHandler* table, size_t count) {
    for(size_t i = count; i > 0; i--) http_handler_add(list, &table[i - 1]);
}

bool http_handle_request(VexaString* path, HttpHandlersList_t* list, struct mg_connection* c, struct mg_http_message* hm) {
    for(HttpHandlerInstance* inst = list->head; inst; inst = inst->next) {
        const HttpHandler* h = inst->handler;
        if(!row_applies(inst, path, hm)) continue;
        if(h->type != HttpHandlerCustom) {
            serve_row(h, c, hm);
            return true;
        }
        if(!h->on_request) continue;
        VexaString* rest = rest_take(vexa_string_get_cstr(path), inst->uri_len);
        const bool done = h->on_request(rest, c, hm, inst->context);
        rest_release(rest);
        if(done) return true;
    }
    return false;
}

bool http_handle_headers(VexaString* path, HttpHandlersList_t* list, struct mg_connection* c, struct mg_http_message* hm) {
    for(HttpHandlerInstance* inst = list->head; inst; inst = inst->next) {
        const HttpHandler* h = inst->handler;
        if(h->type != HttpHandlerCustom || !h->on_headers || !row_applies(inst, path, hm)) continue;
        VexaString* rest = rest_take(vexa_string_get_cstr(path), inst->uri_len);
        const bool done = h->on_headers(rest, c, hm, inst->context);
        rest_release(rest);
        if(done) return true;
    }
    return false;
}

void http_reply_ok(struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\"}\n");
}

void http_json_escape(const char* text, VexaString* out) {
    for(const char* p = text; *p; p++) {
        const unsigned char ch = (unsigned char)*p;
        if(ch == '"' || ch == '\\') {
            vexa_string_push_back(out, '\\');
            vexa_string_push_back(out, (char)ch);
        } else if(ch < 0x20 || ch == 0x7F) {
            VexaString* code_point = vexa_string_alloc_printf("\\u%04x", ch);
            vexa_string_cat(out, code_point);
            vexa_string_free(code_point);
        } else {
            vexa_string_push_back(out, (char)ch);
        }
    }
}

void http_reply_error(struct mg_connection* c, int code, const char* text) {
    // The text may carry a piece of the request (a path, a name): it is
    // written as a JSON string, so the body stays valid whatever it holds.
    VexaString* escaped = vexa_string_alloc();
    http_json_escape(text, escaped);
    mg_http_reply(c, code, HTTP_JSON_HEADERS, "{\"error\":\"%s\"}\n", vexa_string_get_cstr(escaped));
    vexa_string_free(escaped);
}

bool http_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm) {
    mg_ws_upgrade(c, hm, nullptr);
    if(c->is_websocket) return true;
    memset(http_conn_ctx(c), 0, sizeof(ConnectionContext));
    return false;
}

void http_conn_stop_at_headers(struct mg_connection* c, struct mg_http_message* hm) {
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = nullptr;
    c->is_draining = 1;
}

int32_t web_srv_start(void* p) {
    (void)p;
    auto* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_log_set(MG_LL_INFO);
    mg_mgr_init(&web_server.mgr);
    // The device itself (its cloud bridge) and the USB computer always find a place.
    web_server.mgr.is_reserved_peer = api_access_is_privileged_peer;
    mg_wakeup_init(&web_server.mgr);
    web_server.handlers.head = nullptr;
    http_handlers_add_table(&web_server.handlers, handlers_root, sizeof(handlers_root) / sizeof(handlers_root[0]));
    if(!mg_http_listen(&web_server.mgr, WEB_SERVER_LISTEN_URL, event_handler, &web_server)) {
        VEXA_LOG_E(TAG, "Cannot listen on %s", WEB_SERVER_LISTEN_URL);
    }
    for(;;) mg_mgr_poll(&web_server.mgr, 1000);
    return 0;
}

}  // extern "C"
