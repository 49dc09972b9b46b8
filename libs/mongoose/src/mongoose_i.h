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
/** Parses a response head (status line and headers): its length, 0 incomplete, -1 malformed.
 *  method holds the protocol, uri the status code, proto the reason. */
int mg_http_parse_response(const char* s, size_t len, struct mg_http_message* hm);
/** Delivers the responses whole in c->recv (at_close: the last one runs to the end). */
void mg_http_client_process(struct mg_connection* c, bool at_close);
/** Makes c an MQTT client connection (its protocol handler and state), as mg_mqtt_connect does. */
void mg_mqtt_attach(struct mg_connection* c, uint16_t keepalive);
/** Host (an empty one for none) and port of "scheme://host[:port][/...]", the port defaulting to the scheme's. */
bool mg_url_host_port(const char* url, char* host, size_t host_len, uint16_t* port);
/** An IPv4 address or "localhost" to an address in network order. */
bool mg_resolve_ipv4(const char* host, uint32_t* ip);

/* The TLS layer (tls.cpp) under the connection's reads and writes: bytes moved,
 * 0 when the peer closed, -1 when it would block, -2 on an error. */
long mg_tls_recv(struct mg_connection* c, void* buf, size_t len);
long mg_tls_send(struct mg_connection* c, const void* buf, size_t len);
/** Decrypted bytes waiting inside TLS. */
size_t mg_tls_pending(struct mg_connection* c);
/** True while the handshake waits to write. */
bool mg_tls_wants_write(struct mg_connection* c);
/** Moves the handshake on; MG_EV_TLS_HS when done, an error closes the connection. */
void mg_tls_handshake(struct mg_connection* c);
void mg_tls_free(struct mg_connection* c);

#ifdef __cplusplus
}
#endif
