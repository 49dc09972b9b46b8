// Library-internal pieces shared by its files.
#pragma once

#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The HTTP protocol handler installed on accepted connections of mg_http_listen. */
void mg_http_cb(struct mg_connection* c, int ev, void* ev_data, void* fn_data);
/** Runs the WebSocket framing over what waits in c->recv. */
void mg_ws_process(struct mg_connection* c);
/** The reason phrase of a status code. */
const char* mg_http_status_code_str(int status_code);

#ifdef __cplusplus
}
#endif
