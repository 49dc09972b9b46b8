// The display routes ("/api/display/..."): the brightness of both panels read
// and set; draw elements through the canvas application (started through the
// desktop when it is not running) and stop drawing.
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpDisplay"

namespace {

// "auto" or the percentage, as the settings are written.
void brightness_text(uint8_t value, char* out, size_t size) {
    if(value == WEB_SERVER_BRIGHTNESS_AUTO) snprintf(out, size, "auto");
    else snprintf(out, size, "%u", (unsigned)value);
}

bool brightness_read(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    uint8_t front = 0, back = 0;
    if(!web_server_brightness_get(&front, &back)) {
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    char front_text[8], back_text[8];
    brightness_text(front, front_text, sizeof(front_text));
    brightness_text(back, back_text, sizeof(back_text));
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"front\":\"%s\",\"back\":\"%s\"}\n", front_text, back_text);
    return true;
}

// One value of the query: absent (-1), or "auto" (255) or 0..100; anything else is -2.
int brightness_value(struct mg_http_message* hm, const char* name) {
    char text[5];
    const int n = mg_http_get_var(&hm->query, name, text, sizeof(text));
    if(n == -4) return -1;
    if(n <= 0 || strlen(text) != (size_t)n) return -2;
    if(strcmp(text, "auto") == 0) return WEB_SERVER_BRIGHTNESS_AUTO;
    const unsigned value = http_query_percent(text);
    return value <= 100 ? (int)value : -2;
}

bool brightness_set(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    const int front = hm->query.len == 0 ? -1 : brightness_value(hm, "front");
    const int back = hm->query.len == 0 ? -1 : brightness_value(hm, "back");
    // The front is applied before the back counts: a bad back after a good front
    // keeps the front's change and is still refused.
    if(front == -2 || (front == -1 && back == -1)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    if(front >= 0 && !web_server_brightness_set(WEB_SERVER_DISPLAY_FRONT, (uint8_t)front)) {
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    if(back == -2) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    if(back >= 0 && !web_server_brightness_set(WEB_SERVER_DISPLAY_BACK, (uint8_t)back)) {
        http_reply_error(c, 503, "Service Unavailable");
        return true;
    }
    http_reply_ok(c);
    return true;
}

// The interval timer is never replaced by a drawing.
constexpr const char* timer_app_name = "Zolt";

bool display_draw(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    VexaString* app_id = vexa_string_alloc();
    CanvasElementsArray_t elements;
    canvas_elements_init(&elements);
    int code = 200;
    const char* text = "Bad Request";
    if(!http_display_parse_draw(hm->body, app_id, &elements)) code = 400;
    if(code == 200 && !vexa_record_exists(RECORD_CANVAS)) {
        VexaString* running = vexa_string_alloc();
        const bool any = web_server_running_app(running);
        if(any && vexa_string_equal_str(running, timer_app_name)) {
            code = 423;
            text = "Loader is busy with another app";
        } else if(!(any && vexa_string_equal_str(running, CANVAS_APP_NAME)) && !web_server_replace_app(CANVAS_APP_ID)) {
            // A canvas already starting is waited for, not replaced.
            code = 503;
            text = "Failed to load app";
        }
        vexa_string_free(running);
    }
    if(code == 200) {
        // Bounded: a canvas that does not come (a start that failed, a desktop busy with
        // other requests) is answered, never waited for.
        void* canvas = vexa_record_open_timeout(RECORD_CANVAS, vexa_ms_to_ticks(HTTP_DISPLAY_CANVAS_WAIT_MS));
        if(!canvas) {
            VEXA_LOG_W(TAG, "No canvas within %u ms", (unsigned)HTTP_DISPLAY_CANVAS_WAIT_MS);
            code = 503;
            text = "Failed to load app";
        } else {
            if(!web_server_canvas_show(canvas, vexa_string_get_cstr(app_id), &elements)) code = 400;
            vexa_record_close(RECORD_CANVAS);
        }
    }
    canvas_elements_clear(&elements);
    vexa_string_free(app_id);
    if(code == 200) http_reply_ok(c);
    else http_reply_error(c, code, text);
    return true;
}

bool display_erase(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    VexaString* running = vexa_string_alloc();
    if(web_server_running_app(running) && vexa_string_equal_str(running, CANVAS_APP_NAME)) web_server_stop_app();
    vexa_string_free(running);
    http_reply_ok(c);
    return true;
}

const HttpHandler handlers_display[] = {
    {.uri = "brightness", .method = "GET", .type = HttpHandlerCustom, .on_request = brightness_read},
    {.uri = "brightness", .method = "POST", .type = HttpHandlerCustom, .on_request = brightness_set},
    {.uri = "draw", .method = "POST", .type = HttpHandlerCustom, .on_request = display_draw},
    {.uri = "draw", .method = "DELETE", .type = HttpHandlerCustom, .on_request = display_erase},
};

}  // namespace

extern "C" {

unsigned http_query_percent(const char* text) {
    // Digits only: "50abc", "-1" and "+5" are no percentage.
    if(*text == '\0') return HTTP_QUERY_NOT_A_PERCENT;
    unsigned value = 0;
    for(const char* p = text; *p; p++) {
        if(*p < '0' || *p > '9') return HTTP_QUERY_NOT_A_PERCENT;
        value = value * 10 + (unsigned)(*p - '0');
        if(value > 100) return HTTP_QUERY_NOT_A_PERCENT;
    }
    return value;
}

void* http_api_display_alloc(void) {
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_display, sizeof(handlers_display) / sizeof(handlers_display[0]));
    return list;
}

void http_api_display_free(void* context) {
    free(context);
}

bool http_api_table_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

}  // extern "C"
