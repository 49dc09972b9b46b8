// The BLE routes (rows under "ble"): switching the co-processor's BLE on and off.
#include <cstdlib>

#include "web_server_i.h"

namespace {

// Maps two POST routes to starting and stopping BLE, with the outcome of each call deciding the
// reply. A path with anything left after the route is declined by returning false, before BLE is
// touched. The list made at allocation must outlive the requests, since the callback dispatches
// through it.
bool ble_enable_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    if(web_server_ble_start()) http_reply_ok(c);
    else http_reply_error(c, 404, "Unable to start BLE");
    return true;
}

bool ble_disable_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    // A failed stop answers 404, the same status as a failed start.
    if(web_server_ble_stop()) http_reply_ok(c);
    else http_reply_error(c, 404, "Unable to stop BLE");
    return true;
}

const HttpHandler handlers_ble[] = {
    {.uri = "enable", .method = "POST", .type = HttpHandlerCustom, .on_request = ble_enable_cb},
    {.uri = "disable", .method = "POST", .type = HttpHandlerCustom, .on_request = ble_disable_cb},
};

}  // namespace

extern "C" {

// calloc leaves the list empty before the table is added.
void* http_api_ble_alloc(void) {
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_ble, sizeof(handlers_ble) / sizeof(handlers_ble[0]));
    return list;
}

void http_api_ble_free(void* context) {
    free(context);
}

bool http_api_ble_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

}  // extern "C"
