// The API root: the access and version gate of the header phase, the access
// settings route, the sub-table, and the version and status routes.
#include <core/kernel.h>
#include <core/log.h>
#include <toolbox/json_config.h>
#include <lwip/def.h>
#include <version/version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpApi"

namespace {

struct ApiRootCtx {
    HttpHandlersList_t handlers;
    uint8_t access_mode;
    VexaString* access_key;  // the protected form, or empty
};

const HttpHandler handlers_api_root[] = {
    {.uri = "version", .method = "GET", .type = HttpHandlerCustom, .on_request = http_api_version_callback},
    {.uri = "assets",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_assets_alloc,
     .ctx_free = http_api_assets_free,
     .on_request = http_api_assets_callback,
     .on_headers = http_api_assets_hdr_callback},
    {.uri = "storage",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_storage_alloc,
     .ctx_free = http_api_storage_free,
     .on_request = http_api_storage_callback,
     .on_headers = http_api_storage_hdr_callback},
    {.uri = "display",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_display_alloc,
     .ctx_free = http_api_display_free,
     .on_request = http_api_table_callback},
    {.uri = "audio",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_audio_alloc,
     .ctx_free = http_api_audio_free,
     .on_request = http_api_table_callback},
    {.uri = "input",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_input_alloc,
     .ctx_free = http_api_input_free,
     .on_request = http_api_input_callback},
    {.uri = "status", .method = "GET", .type = HttpHandlerCustom, .on_request = http_api_status_callback},
    {.uri = "ble",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_ble_alloc,
     .ctx_free = http_api_ble_free,
     .on_request = http_api_ble_callback},
    {.uri = "screen", .method = "*", .type = HttpHandlerCustom, .on_request = http_api_streaming_single_frame_callback},
    {.uri = "screen/ws",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_streaming_ws_alloc,
     .ctx_free = http_api_streaming_ws_free,
     .on_request = http_api_streaming_ws_callback},
    {.uri = "update", .method = "POST", .type = HttpHandlerCustom, .on_headers = http_api_update_hdr_callback},
    {.uri = "wifi",
     .method = "*",
     .type = HttpHandlerCustom,
     .ctx_alloc = http_api_wifi_alloc,
     .ctx_free = http_api_wifi_free,
     .on_request = http_api_wifi_callback},
};

#define API_TEXT(x) #x
#define API_NUMBER(x) API_TEXT(x)
// The version route's body, the same for every request.
constexpr char api_semver_body[] = "{\"api_semver\":\"" API_NUMBER(K47_API_SEMVER_MAJOR) "." API_NUMBER(
    K47_API_SEMVER_MINOR) "." API_NUMBER(K47_API_SEMVER_PATCH) "\"}\n";

// ---- access ----

const char* mode_text(uint8_t mode) {
    if(mode == ApiAccessModeEnabled) return "enabled";
    if(mode == ApiAccessModeKeyRequired) return "key";
    return "disabled";
}

bool is_websocket_upgrade(struct mg_http_message* hm) {
    return mg_vcmp(&hm->method, "GET") == 0 && mg_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}

// ---- the cost of a wrong key ----
//
// A wrong token costs its peer (by address) time, as a wrong key at the command line does:
// its answer waits HTTP_WRONG_KEY_DELAY_MS, doubled with each wrong one in a row up to
// HTTP_WRONG_KEY_DELAY_MAX_MS, and no other token of that peer is looked at meanwhile: its
// requests wait with their connection, which reads nothing more until then. The right key
// of a peer that has no wrong one pending, and every other peer, pass at once. The web
// thread never waits: a held connection is parked (nothing read, its request kept in its
// buffer) and a timer of the manager takes it up again.

struct KeyPenalty {
    uint32_t ip;  // 0: a free row
    uint32_t until_ms;
    uint32_t last_ms;
    uint8_t wrong;  // wrong tokens in a row
};

// A connection whose request waits for its peer's time to be over.
struct HeldRequest {
    unsigned long id;  // 0: a free row
    uint32_t until_ms;
    bool refuse;  // its own token was the wrong one: answered 403 then
    bool reading;  // its time is over: one poll reads it first, so a peer that has gone is seen
    mg_event_handler_t pfn;
};

KeyPenalty key_penalties[HTTP_WRONG_KEY_PEERS];
HeldRequest held_requests[MG_MAX_ACCEPTED];
struct mg_timer* held_timer = nullptr;

bool time_before(uint32_t a, uint32_t b) {
    return (int32_t)(a - b) < 0;
}

KeyPenalty* penalty_of(uint32_t ip) {
    for(KeyPenalty& p : key_penalties) {
        if(p.ip == ip) return &p;
    }
    return nullptr;
}

// The row for a peer's wrong token: its own, else a free one, else the one whose last wrong
// token is the oldest.
KeyPenalty* penalty_row(uint32_t ip) {
    KeyPenalty* row = penalty_of(ip);
    if(row != nullptr) return row;
    for(KeyPenalty& p : key_penalties) {
        if(p.ip == 0) return &p;
        if(row == nullptr || time_before(p.last_ms, row->last_ms)) row = &p;
    }
    *row = {};
    return row;
}

uint32_t wrong_key_delay(uint8_t wrong) {
    uint32_t delay = HTTP_WRONG_KEY_DELAY_MS;
    for(uint8_t i = 1; i < wrong && delay < HTTP_WRONG_KEY_DELAY_MAX_MS; i++) delay *= 2;
    return delay < HTTP_WRONG_KEY_DELAY_MAX_MS ? delay : HTTP_WRONG_KEY_DELAY_MAX_MS;
}

void held_requests_run(void* arg);

void request_hold(struct mg_connection* c, uint32_t until_ms, bool refuse) {
    for(HeldRequest& h : held_requests) {
        if(h.id != 0) continue;
        h = {c->id, until_ms, refuse, false, c->pfn};
        // Parked: nothing more is read, the request stays at the front of the buffer.
        c->pfn = nullptr;
        c->is_full = 1;
        if(held_timer == nullptr) {
            held_timer = mg_timer_add(c->mgr, HTTP_WRONG_KEY_TICK_MS, MG_TIMER_REPEAT, held_requests_run, c->mgr);
        }
        return;
    }
    // Never more held than connections; refused all the same should it come to that.
    http_reply_error(c, 403, "Forbidden");
    c->is_draining = 1;
}

struct mg_connection* connection_of(struct mg_mgr* mgr, unsigned long id) {
    for(struct mg_connection* c = mgr->conns; c; c = c->next) {
        if(c->id == id) return c;
    }
    return nullptr;
}

void request_release(struct mg_connection* c, const HeldRequest& h) {
    c->pfn = h.pfn;
    c->is_full = 0;
    c->is_hdrs_done = 0;
    if(c->is_closing) return;
    if(h.refuse) {
        struct mg_http_message hm;
        if(mg_http_parse(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm) > 0) {
            http_reply_error(c, 403, "Forbidden");
            http_conn_stop_at_headers(c, &hm);
            return;
        }
    }
    // Its head goes through the gate again, now that its peer's time is over.
    mg_http_process(c);
}

void held_requests_run(void* arg) {
    auto* mgr = static_cast<struct mg_mgr*>(arg);
    const uint32_t now = (uint32_t)mg_millis();
    bool any = false;
    for(HeldRequest& h : held_requests) {
        if(h.id == 0) continue;
        struct mg_connection* c = connection_of(mgr, h.id);
        if(c == nullptr) {
            h = {};
            continue;
        }
        if(time_before(now, h.until_ms)) {
            any = true;
            continue;
        }
        if(!h.reading) {
            // Read again (still parked) until the next look: a peer that closed meanwhile
            // ends its connection there, and its token is never looked at.
            h.reading = true;
            c->is_full = 0;
            any = true;
            continue;
        }
        const HeldRequest taken = h;
        h = {};
        request_release(c, taken);  // may hold it again, in this row or another
    }
    for(const HeldRequest& h : held_requests) any = any || h.id != 0;
    if(!any && held_timer != nullptr) {
        mg_timer_free(&mgr->timers, held_timer);
        held_timer = nullptr;
    }
}

enum GateVerdict {
    GateAllowed,
    GateRefused,
    GateHeld,
};

GateVerdict gate(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    if(api_access_is_privileged_peer(c->loc.ip, c->rem.ip)) return GateAllowed;
    if(ctx->access_mode == ApiAccessModeEnabled) return GateAllowed;
    if(ctx->access_mode != ApiAccessModeKeyRequired) return GateRefused;
    char query_token[WEB_SERVER_ACCESS_KEY_MAX + 1];
    const char* token = nullptr;
    size_t token_len = 0;
    if(is_websocket_upgrade(hm)) {
        const int n = mg_http_get_var(&hm->query, "x-api-token", query_token, sizeof(query_token));
        if(n > 0) {
            token = query_token;
            token_len = (size_t)n;
        }
    } else if(struct mg_str* header = mg_http_get_header(hm, "X-API-Token")) {
        token = header->ptr;
        token_len = header->len;
    }
    if(token == nullptr) return GateRefused;
    const uint32_t now = (uint32_t)mg_millis();
    KeyPenalty* penalty = penalty_of(c->rem.ip);
    if(penalty != nullptr && time_before(now, penalty->until_ms)) {
        memset(query_token, 0, sizeof(query_token));
        request_hold(c, penalty->until_ms, false);
        return GateHeld;
    }
    const bool right = api_access_key_equal(vexa_string_get_cstr(ctx->access_key), token, token_len);
    memset(query_token, 0, sizeof(query_token));
    if(right) {
        if(penalty != nullptr) *penalty = {};
        return GateAllowed;
    }
    penalty = penalty_row(c->rem.ip);
    penalty->ip = c->rem.ip;
    if(penalty->wrong < UINT8_MAX) penalty->wrong++;
    penalty->last_ms = now;
    penalty->until_ms = now + wrong_key_delay(penalty->wrong);
    VEXA_LOG_W(TAG, "Wrong key from %u.%u.%u.%u (%u in a row)", (unsigned)(c->rem.ip & 0xFF),
               (unsigned)(c->rem.ip >> 8 & 0xFF), (unsigned)(c->rem.ip >> 16 & 0xFF), (unsigned)(c->rem.ip >> 24),
               (unsigned)penalty->wrong);
    request_hold(c, penalty->until_ms, true);
    return GateHeld;
}

// The gate of a request's head: true when it goes on; otherwise it has been answered (403)
// or waits, and the caller takes it as handled. A connection let in is marked so: it keeps
// its place when newcomers find the places taken.
bool gate_head(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    switch(gate(ctx, c, hm)) {
    case GateAllowed: c->is_granted = 1; return true;
    case GateHeld: return false;
    case GateRefused: break;
    }
    http_reply_error(c, 403, "Forbidden");
    http_conn_stop_at_headers(c, hm);
    return false;
}

// The root's context, for the gate of the rows outside "/api".
ApiRootCtx* api_root = nullptr;

// True when the version passes; otherwise the error reply has been sent.
bool http_api_is_version_allowed(struct mg_connection* c, struct mg_http_message* hm) {
    char text[8];
    struct mg_str version;
    if(is_websocket_upgrade(hm)) {
        const int n = mg_http_get_var(&hm->query, "x-api-sem-ver", text, sizeof(text));
        if(n <= 0) return true;
        version = mg_str_n(text, (size_t)n);
    } else {
        struct mg_str* h = mg_http_get_header(hm, "X-API-Sem-Ver");
        if(!h) return true;
        version = *h;
    }
    if(mg_match(hm->uri, mg_str("#/version"), nullptr)) return true;
    const char* dot = static_cast<const char*>(memchr(version.ptr, '.', version.len));
    const size_t major_len = dot ? (size_t)(dot - version.ptr) : version.len;
    bool number = major_len > 0 && major_len <= 3;
    unsigned major = 0;
    for(size_t i = 0; number && i < major_len; i++) {
        const char ch = version.ptr[i];
        if(ch < '0' || ch > '9') number = false;
        else major = major * 10 + (unsigned)(ch - '0');
    }
    if(!number || major > 255) {
        http_reply_error(c, 400, "Bad Request");
        return false;
    }
    if(major != K47_API_SEMVER_MAJOR) {
        http_reply_error(c, 405, "Incompatible API version");
        return false;
    }
    return true;
}

bool is_secret_var(struct mg_http_message* hm, const char* name, size_t len) {
    if(len == 11 && mg_ncasecmp(name, "x-api-token", 11) == 0) return true;
    // The access route's "key" is the access key itself.
    return len == 3 && mg_ncasecmp(name, "key", 3) == 0 && mg_match(hm->uri, mg_str("#/access"), nullptr);
}

// The request as the log shows it: the values of secrets are masked.
void log_request(struct mg_http_message* hm) {
    VEXA_LOG_D(TAG, "%.*s %.*s", (int)hm->method.len, hm->method.ptr, (int)hm->uri.len, hm->uri.ptr);
    if(hm->query.len == 0) return;
    VexaString* q = vexa_string_alloc();
    const char* p = hm->query.ptr;
    const char* end = p + hm->query.len;
    while(p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', (size_t)(end - p)));
        const char* stop = amp ? amp : end;
        const char* eq = static_cast<const char*>(memchr(p, '=', (size_t)(stop - p)));
        const size_t name_len = (size_t)((eq ? eq : stop) - p);
        if(!vexa_string_empty(q)) vexa_string_cat_str(q, "&");
        if(eq && is_secret_var(hm, p, name_len)) {
            VexaString* part = vexa_string_alloc_printf("%.*s=***", (int)name_len, p);
            vexa_string_cat(q, part);
            vexa_string_free(part);
        } else {
            VexaString* part = vexa_string_alloc_printf("%.*s", (int)(stop - p), p);
            vexa_string_cat(q, part);
            vexa_string_free(part);
        }
        p = stop + 1;
    }
    VEXA_LOG_D(TAG, "Query %s", vexa_string_get_cstr(q));
    vexa_string_free(q);
}

void access_read(ApiRootCtx* ctx, struct mg_connection* c) {
    const bool valid = api_access_key_is_protected(vexa_string_get_cstr(ctx->access_key));
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n", mode_text(ctx->access_mode),
                  valid ? "true" : "false");
}

void access_set(ApiRootCtx* ctx, struct mg_connection* c, struct mg_http_message* hm) {
    char mode[WEB_SERVER_ACCESS_KEY_MAX + 1];
    char key[WEB_SERVER_ACCESS_KEY_MAX + 1];
    const int mode_len = hm->query.len == 0 ? -1 : mg_http_get_var(&hm->query, "mode", mode, sizeof(mode));
    // A NUL decoded inside the value ("key%00") would cut it short: refused.
    if(mode_len <= 0 || strlen(mode) != (size_t)mode_len) {
        http_reply_error(c, 400, "Bad Request");
        return;
    }
    uint8_t new_mode;
    if(strcmp(mode, "disabled") == 0) new_mode = ApiAccessModeDisabled;
    else if(strcmp(mode, "enabled") == 0) new_mode = ApiAccessModeEnabled;
    else if(strcmp(mode, "key") == 0) new_mode = ApiAccessModeKeyRequired;
    else {
        http_reply_error(c, 400, "Bad Request");
        return;
    }
    const int key_len = mg_http_get_var(&hm->query, "key", key, sizeof(key));
    const bool has_key = key_len != -4;
    if(new_mode == ApiAccessModeKeyRequired && key_len <= 0) {
        http_reply_error(c, 400, "Bad Request");
        return;
    }
    if(has_key) {
        // 4 to 10 characters, none of them a control byte: "%00%00%00%00" is no key.
        if(key_len < 0 || !api_access_key_is_acceptable(key, (size_t)key_len)) {
            http_reply_error(c, 400, "Bad Request");
            return;
        }
        web_server_key_protect(key, ctx->access_key);
        json_config_write_single_str(WEB_SERVER_ACCESS_FILE, "access_key", vexa_string_get_cstr(ctx->access_key));
        memset(key, 0, sizeof(key));
    }
    ctx->access_mode = new_mode;
    json_config_write_single_int(WEB_SERVER_ACCESS_FILE, "access_mode", new_mode);
    http_reply_ok(c);
}

// ---- status ----

typedef bool (*StatusSection)(VexaString* out);

// The system section changes only with the uptime's second: it is written once per
// second and kept (the web thread's own) for the requests within that second.
struct SystemSection {
    VexaString* text;
    uint32_t second;
};

SystemSection system_section;

bool status_system(VexaString* out) {
    // The time of the poll that read the request: the clock is read once per poll.
    const uint32_t seconds = (uint32_t)web_srv_get_mgr()->poll_ms / vexa_ms_to_ticks(1000);
    if(system_section.text == nullptr || system_section.second != seconds) {
        if(system_section.text == nullptr) system_section.text = vexa_string_alloc();
        const Version* v = version_get();
        const unsigned long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
                            secs = seconds % 60;
        vexa_string_printf(system_section.text,
                           "{\"version\":\"%s\",\"branch\":\"%s\",\"build_date\":\"%s\",\"commit_hash\":\"%s%s\","
                           "\"uptime\":\"%02lud %02luh %02lum %02lus\"}",
                           version_get_version(v), version_get_gitbranch(v), version_get_builddate(v),
                           version_get_githash(v), version_get_dirty_flag(v) ? "-dirty" : "", days, hours, minutes,
                           secs);
        system_section.second = seconds;
    }
    vexa_string_cat(out, system_section.text);
    return true;
}

bool status_power(VexaString* out) {
    WebServerPowerInfo info = {};
    if(!web_server_power_info(&info)) return false;
    // The charger reports a full battery as charge ended, not as charging.
    const char* state = info.is_charged    ? "charged"
                        : info.is_charging ? "charging"
                        : info.is_battery_absent ? "no battery"
                                                 : "discharging";
    VexaString* s = vexa_string_alloc_printf("{\"%s\":\"%s\",\"%s\":%u,\"%s\":%lu,\"%s\":%ld,\"%s\":%lu}", "state", state,
                                             "battery_charge", (unsigned)info.charge, "battery_voltage",
                                             (unsigned long)info.voltage_battery, "battery_current",
                                             (long)info.current_battery, "usb_voltage", (unsigned long)info.voltage_vbus);
    vexa_string_cat(out, s);
    vexa_string_free(s);
    return true;
}

bool status_ble(VexaString* out) {
    WebServerBleStatus status = {};
    if(!web_server_ble_status(&status)) {
        // A build without the BLE service.
        vexa_string_cat_str(out, "{\"state\":\"not available\"}");
        return true;
    }
    VexaString* s = vexa_string_alloc_printf("{\"state\":\"%s\",\"enabled\":%s}", status.state,
                                             status.enabled ? "true" : "false");
    vexa_string_cat(out, s);
    vexa_string_free(s);
    return true;
}

struct StatusRow {
    const char* name;
    StatusSection fn;
};

constexpr StatusRow status_handlers[] = {
    {"system", status_system},
    {"power", status_power},
    {"ble", status_ble},
};

}  // namespace

extern "C" {

void web_server_key_protect(const char* key, VexaString* out) {
    uint8_t salt[API_ACCESS_KEY_SALT_SIZE];
    mg_random(salt, sizeof(salt));
    char text[API_ACCESS_KEY_PROTECTED_LENGTH + 1];
    api_access_key_protect(key, salt, text);
    vexa_string_set_str(out, text);
}

void* http_api_root_alloc(void) {
    auto* ctx = static_cast<ApiRootCtx*>(calloc(1, sizeof(ApiRootCtx)));
    http_handlers_add_table(&ctx->handlers, handlers_api_root, sizeof(handlers_api_root) / sizeof(handlers_api_root[0]));
    ctx->access_key = vexa_string_alloc();
    ctx->access_mode = ApiAccessModeDisabled;
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, WEB_SERVER_ACCESS_FILE) != JsonConfigStatusError) {
        int mode = 0;
        const int mode_default = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        VexaString* stored = vexa_string_alloc();
        const JsonConfigStatus st = json_config_read_str(config, "access_key", stored, nullptr);
        const char* text = vexa_string_get_cstr(stored);
        const size_t len = vexa_string_size(stored);
        ctx->access_mode = (uint8_t)mode;
        if(st == JsonConfigStatusMissing) {
            ctx->access_mode = ApiAccessModeDisabled;
        } else if(api_access_key_is_protected(text)) {
            vexa_string_set(ctx->access_key, stored);
        } else if(len >= WEB_SERVER_ACCESS_KEY_MIN && len <= WEB_SERVER_ACCESS_KEY_MAX) {
            // A key kept in the clear by an older file is protected from now on.
            web_server_key_protect(text, ctx->access_key);
            json_config_write_str(config, "access_key", vexa_string_get_cstr(ctx->access_key));
        } else {
            ctx->access_mode = ApiAccessModeDisabled;
        }
        vexa_string_free(stored);
    }
    json_config_free(config);
    api_root = ctx;
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if(api_root == ctx) api_root = nullptr;
    vexa_string_free(ctx->access_key);
    free(ctx);
}

bool http_api_root_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm);
    if(!gate_head(ctx, c, hm)) return true;
    if(!http_api_is_version_allowed(c, hm)) {
        http_conn_stop_at_headers(c, hm);
        return true;
    }
    return http_handle_headers(rest, &ctx->handlers, c, hm);
}

bool http_api_gate(struct mg_connection* c, struct mg_http_message* hm) {
    if(api_root == nullptr) {
        http_reply_error(c, 403, "Forbidden");
        http_conn_stop_at_headers(c, hm);
        return false;
    }
    return gate_head(api_root, c, hm);
}

bool http_api_root_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm);
    if(vexa_string_equal_str(rest, "access")) {
        if(mg_vcmp(&hm->method, "GET") == 0) {
            access_read(ctx, c);
            return true;
        }
        if(mg_vcmp(&hm->method, "POST") == 0) {
            access_set(ctx, c, hm);
            return true;
        }
        return false;
    }
    return http_handle_request(rest, &ctx->handlers, c, hm);
}

bool http_api_version_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", api_semver_body);
    return true;
}

bool http_api_status_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(vexa_string_empty(rest)) {
        VexaString* out = vexa_string_alloc();
        bool ok = true;
        for(const StatusRow& row : status_handlers) {
            if(!vexa_string_empty(out)) vexa_string_cat_str(out, ",");
            VexaString* name = vexa_string_alloc_printf("\"%s\":", row.name);
            vexa_string_cat(out, name);
            vexa_string_free(name);
            if(!(ok = row.fn(out))) break;
        }
        if(ok) mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{%s}\n", vexa_string_get_cstr(out));
        else http_reply_error(c, 500, "Failed to get status");
        vexa_string_free(out);
        return true;
    }
    for(const StatusRow& row : status_handlers) {
        if(!vexa_string_equal_str(rest, row.name)) continue;
        // One section's reply is written from a text kept for the next one.
        static VexaString* out = vexa_string_alloc();
        vexa_string_left(out, 0);
        if(row.fn(out)) mg_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", vexa_string_get_cstr(out));
        else http_reply_error(c, 500, "Failed to get status");
        return true;
    }
    return false;
}

}  // extern "C"
