// The display routes ("/api/display/..."): draw elements through the canvas application
// (started through the desktop when it is not running) and stop drawing.
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpDisplay"

namespace {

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
    {.uri = "draw", .method = "POST", .type = HttpHandlerCustom, .on_request = display_draw},
    {.uri = "draw", .method = "DELETE", .type = HttpHandlerCustom, .on_request = display_erase},
};

}  // namespace

extern "C" {

void* http_api_display_alloc(void) {
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_display, sizeof(handlers_display) / sizeof(handlers_display[0]));
    return list;
}

void http_api_display_free(void* context) {
    free(context);
}

bool http_api_display_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

}  // extern "C"
