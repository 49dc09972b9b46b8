// Screen streaming: one frame of either display ("/api/screen"), and frames
// streamed over a WebSocket ("/api/screen/ws") to at most four clients, run-length
// compressed, about ten a second, with a heartbeat that closes silent clients.
// "FrameUpd" captures and compresses while a client is connected; "WebSrv" sends.
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>
#include <mbedtls/base64.h>
#include <network.h>
#include <toolbox/rle.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpStream"

namespace {

constexpr uint8_t display_none = 2;
constexpr uint32_t lock_timeout_ms = 10;
// The frame thread holds the stream mutex only to hand a finished frame over (the capture,
// which waits for the GUI lock, and the compression run outside it). "WebSrv" waits at most
// this long for it; past it the change is given up softly (a client refused or told to try
// again, a closed one removed later), never a wait without end nor a halt.
constexpr uint32_t stream_lock_limit_ms = 1000;
constexpr uint32_t stream_retry_ms = 100;

typedef enum {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

typedef enum {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

struct ApiStreamingCtx;

struct StreamClientCtx {
    struct mg_connection* conn;
    unsigned long conn_id;  // what the frame thread wakes
    struct mg_timer* heartbeat_timer;
    uint8_t display_id;
    StreamClientState state;
    ApiStreamingCtx* context;
    StreamClientCtx* next;
    bool gone;  // its connection has closed; still listed until the mutex is had ("WebSrv" only)
};

struct ApiStreamingCtx {
    StreamClientCtx* clients;
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    VexaMutex* mutex;
    VexaThread* thread;
    std::atomic<bool> stop;  // set by "WebSrv", read by the frame thread
    uint8_t display_id;     // the display the next cycle captures
    uint8_t frame_display;  // the display of the frame in `compressed`
    size_t frame_size;
    uint8_t* compressed;  // the frame handed over (under the mutex)
    uint8_t* staging;     // the frame thread's own: compressed into outside the mutex
    uint8_t* raw;
    struct mg_timer* removal_timer;  // removes gone clients whose close did not get the mutex
};

size_t frame_size_of(uint8_t display) {
    return display == WEB_SERVER_DISPLAY_FRONT ? WEB_SERVER_FRONT_FRAME_SIZE : WEB_SERVER_BACK_FRAME_SIZE;
}

size_t client_count(const ApiStreamingCtx* ctx) {
    size_t n = 0;
    for(const StreamClientCtx* cl = ctx->clients; cl; cl = cl->next) n++;
    return n;
}

// The counts against the list, after every change (under the mutex).
void counts_check(const ApiStreamingCtx* ctx) {
    size_t chosen = 0, all = 0;
    for(const StreamClientCtx* cl = ctx->clients; cl; cl = cl->next) {
        all++;
        if(cl->display_id != display_none) chosen++;
    }
    vexa_check(ctx->front_clients_count + ctx->back_clients_count == chosen && chosen <= all);
}

void mode_update(ApiStreamingCtx* ctx) {
    ctx->mode = ctx->front_clients_count && ctx->back_clients_count ? ApiStreamingModeDualScreen
                                                                    : ApiStreamingModeSingleScreen;
}

void count_add(ApiStreamingCtx* ctx, uint8_t display, int delta) {
    uint8_t& count = display == WEB_SERVER_DISPLAY_FRONT ? ctx->front_clients_count : ctx->back_clients_count;
    count = (uint8_t)(count + delta);
}

bool stream_lock(ApiStreamingCtx* ctx) {
    if(vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(stream_lock_limit_ms)) == VexaStatusOk) return true;
    VEXA_LOG_W(TAG, "Stream mutex not had within %lu ms", static_cast<unsigned long>(stream_lock_limit_ms));
    return false;
}

// ---- the frame thread ----

int32_t frame_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    auto* network = static_cast<Network*>(vexa_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    while(!ctx->stop) {
        if(vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(lock_timeout_ms)) != VexaStatusOk) continue;
        const uint8_t display = ctx->display_id;
        vexa_mutex_release(ctx->mutex);
        // The capture waits for the GUI lock: never while holding the stream mutex.
        const bool captured = web_server_screen_capture(display, ctx->raw);
        size_t size = 0;
        const bool fits = captured && rle_compress(ctx->raw, frame_size_of(display), ctx->staging,
                                                   HTTP_STREAM_COMPRESSED_SIZE,
                                                   display == WEB_SERVER_DISPLAY_FRONT ? 3 : 2, &size);
        bool held = false;
        while(!ctx->stop && !held) held = vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(lock_timeout_ms)) == VexaStatusOk;
        if(!held) break;
        // Handed over by swapping the buffers. A frame that does not fit is skipped this cycle.
        uint8_t* handed = ctx->staging;
        ctx->staging = ctx->compressed;
        ctx->compressed = handed;
        ctx->frame_size = fits ? size : 0;
        ctx->frame_display = display;
        if(fits) {
            for(StreamClientCtx* cl = ctx->clients; cl; cl = cl->next) {
                if(cl->display_id == display) mg_wakeup(web_srv_get_mgr(), cl->conn_id, nullptr, 0);
            }
        }
        vexa_mutex_release(ctx->mutex);
        vexa_delay_ms(HTTP_STREAM_FRAME_PERIOD_MS);
        if(vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(lock_timeout_ms)) == VexaStatusOk) {
            if(ctx->mode == ApiStreamingModeDualScreen) {
                ctx->display_id = ctx->display_id == WEB_SERVER_DISPLAY_FRONT ? WEB_SERVER_DISPLAY_BACK
                                                                             : WEB_SERVER_DISPLAY_FRONT;
            } else if(ctx->mode == ApiStreamingModeSingleScreen) {
                ctx->display_id = ctx->front_clients_count ? WEB_SERVER_DISPLAY_FRONT : WEB_SERVER_DISPLAY_BACK;
            }
            vexa_mutex_release(ctx->mutex);
        }
        memset(ctx->raw, 0, WEB_SERVER_BACK_FRAME_SIZE);
    }
    network_deinit_current_thread(network);
    vexa_record_close(RECORD_NETWORK);
    return 0;
}

void frame_thread_start(ApiStreamingCtx* ctx) {
    ctx->raw = static_cast<uint8_t*>(malloc(WEB_SERVER_BACK_FRAME_SIZE));
    ctx->compressed = static_cast<uint8_t*>(malloc(HTTP_STREAM_COMPRESSED_SIZE));
    ctx->staging = static_cast<uint8_t*>(malloc(HTTP_STREAM_COMPRESSED_SIZE));
    ctx->frame_size = 0;
    ctx->stop = false;
    ctx->thread = vexa_thread_alloc_ex("FrameUpd", 1024, frame_thread, ctx);
    vexa_thread_start(ctx->thread);
    VEXA_LOG_I(TAG, "Frame thread started");
}

void frame_thread_stop(ApiStreamingCtx* ctx) {
    ctx->stop = true;
    vexa_thread_join(ctx->thread);
    vexa_thread_free(ctx->thread);
    ctx->thread = nullptr;
    free(ctx->raw);
    free(ctx->compressed);
    free(ctx->staging);
    ctx->raw = nullptr;
    ctx->compressed = nullptr;
    ctx->staging = nullptr;
    VEXA_LOG_I(TAG, "Frame thread stopped");
}

// ---- the clients (all on "WebSrv") ----

StreamClientCtx* client_of(ApiStreamingCtx* ctx, struct mg_connection* c) {
    for(StreamClientCtx* cl = ctx->clients; cl; cl = cl->next) {
        if(cl->conn == c && !cl->gone) return cl;
    }
    return nullptr;
}

// Takes the clients whose connections have gone off the list (under the mutex); the frame
// thread stops with the last one.
void remove_gone(ApiStreamingCtx* ctx) {
    StreamClientCtx* removed = nullptr;
    for(StreamClientCtx** p = &ctx->clients; *p;) {
        StreamClientCtx* cl = *p;
        if(!cl->gone) {
            p = &cl->next;
            continue;
        }
        *p = cl->next;
        if(cl->display_id != display_none) count_add(ctx, cl->display_id, -1);
        cl->next = removed;
        removed = cl;
    }
    mode_update(ctx);
    counts_check(ctx);
    const bool last = ctx->clients == nullptr;
    vexa_mutex_release(ctx->mutex);
    while(removed) {
        StreamClientCtx* cl = removed;
        removed = cl->next;
        free(cl);
    }
    if(last && ctx->thread != nullptr) frame_thread_stop(ctx);
}

void removal_retry(void* arg) {
    auto* ctx = static_cast<ApiStreamingCtx*>(arg);
    if(vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(lock_timeout_ms)) != VexaStatusOk) return;
    mg_timer_free(&web_srv_get_mgr()->timers, ctx->removal_timer);
    ctx->removal_timer = nullptr;
    remove_gone(ctx);
}

void heartbeat(void* arg) {
    auto* cl = static_cast<StreamClientCtx*>(arg);
    cl->state = cl->state == StreamClientStateWaitingPong || cl->state == StreamClientStateInvalid
                    ? StreamClientStateInvalid
                    : StreamClientStateRequestingPing;
    mg_wakeup(web_srv_get_mgr(), cl->conn_id, nullptr, 0);
}

void stream_open(struct mg_connection* c) {
    auto* ctx = static_cast<ApiStreamingCtx*>(http_conn_ctx(c)->context);
    auto* cl = static_cast<StreamClientCtx*>(calloc(1, sizeof(StreamClientCtx)));
    cl->conn = c;
    cl->conn_id = c->id;
    cl->display_id = display_none;
    cl->state = StreamClientStateIdle;
    cl->context = ctx;
    if(!ctx->clients) frame_thread_start(ctx);
    if(!stream_lock(ctx)) {
        // Not listed: the frame thread never knew it. Refused; with no other client the
        // thread goes again.
        free(cl);
        http_conn_ctx(c)->ws.on_message = nullptr;
        http_conn_ctx(c)->on_wakeup = nullptr;
        http_conn_ctx(c)->on_close = nullptr;
        mg_ws_printf(c, WEBSOCKET_OP_TEXT, "Busy, try again");
        c->is_draining = 1;
        if(!ctx->clients) frame_thread_stop(ctx);
        return;
    }
    cl->heartbeat_timer = mg_timer_add(web_srv_get_mgr(), HTTP_STREAM_HEARTBEAT_MS, MG_TIMER_REPEAT, heartbeat, cl);
    cl->next = ctx->clients;
    ctx->clients = cl;
    counts_check(ctx);
    vexa_mutex_release(ctx->mutex);
}

void stream_text(struct mg_connection* c, ApiStreamingCtx* ctx, StreamClientCtx* cl, struct mg_str data) {
    const uint8_t wanted = (uint8_t)(mg_json_get_long(data, "$.display", display_none) & 0xFF);
    if(wanted > WEB_SERVER_DISPLAY_BACK) {
        mg_ws_printf(c, WEBSOCKET_OP_TEXT, "Wrong display value");
        return;
    }
    if(cl->state != StreamClientStateIdle && cl->state != StreamClientStateActive) {
        mg_ws_printf(c, WEBSOCKET_OP_TEXT, "Unknown client state");
        return;
    }
    if(cl->display_id == wanted) {
        mg_ws_printf(c, WEBSOCKET_OP_TEXT, "Same screen ignore");
        return;
    }
    const char* reply;
    if(!stream_lock(ctx)) {
        mg_ws_printf(c, WEBSOCKET_OP_TEXT, "Busy, try again");
        return;
    }
    if(cl->display_id == display_none) {
        reply = "Start streaming...";
    } else {
        count_add(ctx, cl->display_id, -1);
        reply = "Change screen";
    }
    count_add(ctx, wanted, +1);
    cl->display_id = wanted;
    mode_update(ctx);
    cl->state = StreamClientStateActive;
    counts_check(ctx);
    vexa_mutex_release(ctx->mutex);
    mg_ws_printf(c, WEBSOCKET_OP_TEXT, "%s", reply);
}

void stream_message(struct mg_connection* c, struct mg_ws_message* wm) {
    auto* ctx = static_cast<ApiStreamingCtx*>(http_conn_ctx(c)->context);
    StreamClientCtx* cl = client_of(ctx, c);
    if(!cl) return;
    const int op = wm->flags & 0x0F;
    if(op == WEBSOCKET_OP_PING || op == WEBSOCKET_OP_PONG) {
        cl->state = StreamClientStateActive;
        cl->heartbeat_timer->expire = mg_millis() + HTTP_STREAM_HEARTBEAT_MS;
    } else if(op == WEBSOCKET_OP_TEXT) {
        stream_text(c, ctx, cl, wm->data);
    }
}

void stream_wakeup(struct mg_connection* c, void*, size_t) {
    auto* ctx = static_cast<ApiStreamingCtx*>(http_conn_ctx(c)->context);
    StreamClientCtx* cl = client_of(ctx, c);
    if(!cl) return;
    switch(cl->state) {
    case StreamClientStateActive:
        if(vexa_mutex_acquire(ctx->mutex, vexa_ms_to_ticks(lock_timeout_ms)) != VexaStatusOk) break;
        // The frame of this cycle, which a late wake-up may find already replaced by
        // the other display's.
        if(cl->display_id == ctx->frame_display && ctx->frame_size > 0) {
            mg_ws_send(c, ctx->compressed, ctx->frame_size, WEBSOCKET_OP_BINARY);
        }
        vexa_mutex_release(ctx->mutex);
        break;
    case StreamClientStateRequestingPing:
        cl->state = StreamClientStateWaitingPong;
        mg_ws_send(c, "", 0, WEBSOCKET_OP_PING);
        break;
    case StreamClientStateInvalid:
        VEXA_LOG_I(TAG, "Client %lu did not answer: closed", c->id);
        c->is_closing = 1;
        break;
    default: break;
    }
}

void stream_close(struct mg_connection* c) {
    ConnectionContext* cc = http_conn_ctx(c);
    auto* ctx = static_cast<ApiStreamingCtx*>(cc->context);
    StreamClientCtx* cl = client_of(ctx, c);
    memset(cc, 0, sizeof(*cc));
    if(cl == nullptr) return;
    // The connection goes now: nothing of the client refers to it from here on, and the
    // frame thread's wake-ups of its id are dropped.
    mg_timer_free(&web_srv_get_mgr()->timers, cl->heartbeat_timer);
    cl->heartbeat_timer = nullptr;
    cl->conn = nullptr;
    cl->gone = true;
    if(stream_lock(ctx)) {
        remove_gone(ctx);
    } else if(ctx->removal_timer == nullptr) {
        ctx->removal_timer = mg_timer_add(web_srv_get_mgr(), stream_retry_ms, MG_TIMER_REPEAT, removal_retry, ctx);
    }
}

}  // namespace

extern "C" {

bool http_api_streaming_single_frame_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm,
                                              void*) {
    if(!vexa_string_empty(rest)) return false;
    char text[2];
    const int n = hm->query.len == 0 ? -4 : mg_http_get_var(&hm->query, "display", text, sizeof(text));
    if(n != 1 || (text[0] != '0' && text[0] != '1')) {
        http_reply_error(c, 400, "Wrong display");
        return true;
    }
    const uint8_t display = (uint8_t)(text[0] - '0');
    const size_t size = frame_size_of(display);
    auto* frame = static_cast<uint8_t*>(malloc(WEB_SERVER_BACK_FRAME_SIZE));
    if(!web_server_screen_capture(display, frame)) {
        free(frame);
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    size_t encoded_len = 0;
    const size_t encoded_size = (size + 2) / 3 * 4 + 1;
    auto* encoded = static_cast<unsigned char*>(malloc(encoded_size));
    mbedtls_base64_encode(encoded, encoded_size, &encoded_len, frame, size);
    mg_http_reply(c, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", "%.*s\r\n", (int)encoded_len,
                  (const char*)encoded);
    free(encoded);
    free(frame);
    return true;
}

void* http_api_streaming_ws_alloc(void) {
    auto* ctx = static_cast<ApiStreamingCtx*>(calloc(1, sizeof(ApiStreamingCtx)));
    ctx->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    ctx->mode = ApiStreamingModeIdle;
    ctx->display_id = WEB_SERVER_DISPLAY_FRONT;
    return ctx;
}

void http_api_streaming_ws_free(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    vexa_mutex_free(ctx->mutex);
    free(ctx);
}

bool http_api_streaming_ws_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    if(!vexa_string_empty(rest) || mg_http_get_header(hm, "Sec-WebSocket-Key") == nullptr) return false;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    if(client_count(ctx) >= HTTP_STREAM_MAX_CLIENTS) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    ConnectionContext* cc = http_conn_ctx(c);
    cc->ws.on_open = stream_open;
    cc->ws.on_message = stream_message;
    cc->on_close = stream_close;
    cc->on_wakeup = stream_wakeup;
    cc->context = ctx;
    http_ws_upgrade(c, hm);
    return true;
}

}  // extern "C"
