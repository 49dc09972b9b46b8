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
/** Room for `len` more bytes in c's send buffer, within MG_MAX_SEND_SIZE and the heap's
 *  reserve (grown by whole MG_IO_SIZE steps); false, with the connection's error, otherwise. */
bool mg_send_reserve(struct mg_connection* c, size_t len);
/** The texts `parts` one after the other into c's send buffer, all or (with the
 *  connection's error, as mg_send) none. */
bool mg_send_strs(struct mg_connection* c, const struct mg_str* parts, size_t count);
/** `value` in decimal as printf's %lld writes it, at the end of buf (size: 21 bytes or more). */
struct mg_str mg_decimal(char* buf, size_t size, long long value);
/** A new connection on `fd` (-1 for none yet) at the head of the manager's list. */
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr, int fd);
/** A non-blocking TCP socket, or -1. */
int mg_open_tcp_socket(void);
/** Starts the TCP connect of a client connection on its socket to c->rem. */
void mg_start_connect(struct mg_connection* c);
/** Looks up `host` for client connection c (dns.cpp): its connect starts once found. */
void mg_resolve(struct mg_connection* c, const char* host);
/** Builds an A query for `name` with `txnid`: its length, 0 for a name DNS cannot carry. */
size_t mg_dns_query(const char* name, uint16_t txnid, uint8_t* buf, size_t len);

/* The TLS layer (tls.cpp) under the connection's reads and writes, reached
 * through this table, which mg_tls_init sets (the connection code stays free
 * of mbedTLS and a program that never starts TLS never calls it). rx and tx give the
 * bytes moved, 0 when the peer closed, -1 when it would block, -2 on an error. */
struct mg_tls_layer {
    long (*rx)(struct mg_connection* c, void* buf, size_t len);
    long (*tx)(struct mg_connection* c, const void* buf, size_t len);
    size_t (*pending)(struct mg_connection* c);        /* decrypted bytes waiting inside TLS */
    bool (*wants_write)(struct mg_connection* c);      /* the handshake waits to write */
    void (*handshake)(struct mg_connection* c);        /* moves it on; MG_EV_TLS_HS when done */
    void (*free)(struct mg_connection* c);
};
extern const struct mg_tls_layer* mg_tls_layer;

#ifdef __cplusplus
}
#endif
