// TLS under the connection's reads and writes (not built in yet).
#include "mongoose_i.h"

extern "C" {
long mg_tls_recv(struct mg_connection*, void*, size_t) { return -2; }
long mg_tls_send(struct mg_connection*, const void*, size_t) { return -2; }
size_t mg_tls_pending(struct mg_connection*) { return 0; }
bool mg_tls_wants_write(struct mg_connection*) { return false; }
void mg_tls_handshake(struct mg_connection* c) { mg_error(c, "TLS not built in"); }
void mg_tls_free(struct mg_connection* c) { c->tls = nullptr; }
}
