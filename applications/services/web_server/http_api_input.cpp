// The input route: a key pressed and released by POST, or held and let go
// through a WebSocket whose messages map key names to 1 or 0.
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

namespace {

// Turns key names from HTTP into calls on the input service, through one table that both ways in
// share. A POST toggles a key once and keeps nothing, while a WebSocket reports keys going down
// and up, so the held ones are remembered in a state block. That block is allocated once and
// handed to each socket as its context. Closing a socket releases whatever the block still marks
// as held.
struct InputKeyName {
    const char* name;
    InputKey key;
};

// The names follow the movement on screen: "down" moves to the next item.
constexpr InputKeyName input_keys[] = {
    {"up", InputKeyDown},       {"down", InputKeyUp},     {"ok", InputKeyOk},         {"back", InputKeyBack},
    {"start", InputKeyStart},   {"zolt", InputKeyZolt},   {"status", InputKeyStatus}, {"off", InputKeyOff},
    {"apps", InputKeyApps},     {"settings", InputKeySettings},
};
constexpr size_t input_key_count = sizeof(input_keys) / sizeof(input_keys[0]);

// Both arrays are indexed like input_keys, so entry i is the same key in all three.
struct InputKeyState {
    InputKey key[input_key_count];
    bool state[input_key_count];
};

// The input service's call for a key; false (and nothing sent) while the
// service is not there, so a request never waits for it.
bool input_call(void (*fn)(Input*, InputKey), InputKey key) {
    if(!vexa_record_exists(RECORD_INPUT)) return false;
    auto* input = static_cast<Input*>(vexa_record_open(RECORD_INPUT));
    fn(input, key);
    vexa_record_close(RECORD_INPUT);
    return true;
}

void input_ws_message(struct mg_connection* c, struct mg_ws_message* wm) {
    auto* st = static_cast<InputKeyState*>(http_conn_ctx(c)->context);
    int len = 0;
    // Text that is not JSON ends the connection; draining lets output already queued go out first.
    if(mg_json_get(wm->data, "$", &len) < 0 || len == 0) {
        c->is_draining = 1;
        return;
    }
    for(size_t i = 0; i < input_key_count; i++) {
        // The longest name gives "$.settings", 11 bytes with its NUL; a name of more than 13
        // characters would be cut.
        char path[16];
        snprintf(path, sizeof(path), "$.%s", input_keys[i].name);
        const long v = mg_json_get_long(wm->data, path, -1);
        // Acts only on changes: {"ok":1} sent twice presses once, and {"ok":0} then releases. An
        // absent key reads as -1 and, like any other number, changes nothing.
        if(v == 1 && !st->state[i]) {
            st->state[i] = true;
            input_call(input_key_press, st->key[i]);
        } else if(v == 0 && st->state[i]) {
            st->state[i] = false;
            input_call(input_key_release, st->key[i]);
        }
    }
}

void input_ws_close(struct mg_connection* c) {
    ConnectionContext* cc = http_conn_ctx(c);
    auto* st = static_cast<InputKeyState*>(cc->context);
    for(size_t i = 0; i < input_key_count; i++) {
        // Without this, a client that drops while holding a key would leave it pressed.
        if(st->state[i]) input_call(input_key_release, st->key[i]);
        st->state[i] = false;
    }
    memset(cc, 0, sizeof(*cc));
    VEXA_LOG_I("HttpInput", "WS close");
}

}  // namespace

extern "C" {

void* http_api_input_alloc(void) {
    auto* st = static_cast<InputKeyState*>(calloc(1, sizeof(InputKeyState)));
    for(size_t i = 0; i < input_key_count; i++) st->key[i] = input_keys[i].key;
    return st;
}

void http_api_input_free(void* context) {
    free(context);
}

bool http_api_input_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    if(!vexa_string_empty(rest)) return false;
    if(mg_vcmp(&hm->method, "GET") == 0 && mg_http_get_header(hm, "Sec-WebSocket-Key")) {
        ConnectionContext* cc = http_conn_ctx(c);
        // The hooks and context are set before the upgrade, so they are in place for the first
        // message. A GET without the WebSocket header falls through to the 405.
        cc->ws.on_message = input_ws_message;
        cc->on_close = input_ws_close;
        cc->context = context;
        http_ws_upgrade(c, hm);
        return true;
    }
    if(mg_vcmp(&hm->method, "POST") != 0) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    char name[10];
    if(hm->query.len == 0 || mg_http_get_var(&hm->query, "key", name, sizeof(name)) <= 0) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    const size_t len = strlen(name);
    for(const InputKeyName& row : input_keys) {
        // Only the characters given are compared, and the first matching row wins: "st" selects
        // "start", not "status".
        if(strncmp(row.name, name, len) == 0) {
            if(input_call(input_key_toggle, row.key)) http_reply_ok(c);
            else http_reply_error(c, 503, "Service Unavailable");
            return true;
        }
    }
    http_reply_error(c, 400, "Bad Request");
    return true;
}

}  // extern "C"
