// TLS client under the connection's reads and writes, over the packaged
// mbedTLS: the peer's certificate is always verified against the given
// authorities (and its name against the server name), the own certificate
// chain and key are offered when given. Non-blocking: the socket calls say
// "would block" and the poll comes back when the socket is ready. Random
// bytes come from the board's generator (mg_random).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "lwip/sockets.h"
#include "mongoose_i.h"

struct mg_tls {
    mbedtls_x509_crt ca;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    bool want_write;     // the handshake waits to send
    size_t pending_len;  // a record taken but not all sent: the same length is given again
};

namespace {

mg_tls* tls_of(mg_connection* c) {
    return static_cast<mg_tls*>(c->tls);
}

int rng(void*, unsigned char* buf, size_t len) {
    return mg_random(buf, len) ? 0 : MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

int bio_send(void* ctx, const unsigned char* buf, size_t len) {
    const int fd = (int)(intptr_t) static_cast<mg_connection*>(ctx)->fd;
    const ssize_t n = lwip_send(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if(n >= 0) return (int)n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? MBEDTLS_ERR_SSL_WANT_WRITE
                                                                        : MBEDTLS_ERR_NET_SEND_FAILED;
}

int bio_recv(void* ctx, unsigned char* buf, size_t len) {
    const int fd = (int)(intptr_t) static_cast<mg_connection*>(ctx)->fd;
    const ssize_t n = lwip_recv(fd, buf, len, MSG_DONTWAIT);
    if(n >= 0) return (int)n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? MBEDTLS_ERR_SSL_WANT_READ
                                                                        : MBEDTLS_ERR_NET_RECV_FAILED;
}

bool would_block(int rc) {
    return rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE;
}

// A PEM text (with its terminating zero, as mbedTLS wants it) or nothing.
bool is_pem(const char* s) {
    return s != nullptr && strstr(s, "-----BEGIN ") != nullptr;
}

// Why the peer's certificate was refused, in a few words.
const char* verify_reason(uint32_t flags) {
    if(flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) return "host name mismatch";
    if(flags & MBEDTLS_X509_BADCERT_EXPIRED) return "certificate expired";
    if(flags & MBEDTLS_X509_BADCERT_FUTURE) return "certificate not yet valid";
    if(flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) return "certificate not trusted";
    if(flags & MBEDTLS_X509_BADCERT_REVOKED) return "certificate revoked";
    return "certificate refused";
}

}  // namespace

extern "C" {

long mg_tls_recv(struct mg_connection* c, void* buf, size_t len);
long mg_tls_send(struct mg_connection* c, const void* buf, size_t len);
size_t mg_tls_pending(struct mg_connection* c);
bool mg_tls_wants_write(struct mg_connection* c);
void mg_tls_handshake(struct mg_connection* c);
void mg_tls_free(struct mg_connection* c);

static const struct mg_tls_layer tls_layer = {mg_tls_recv, mg_tls_send, mg_tls_pending, mg_tls_wants_write,
                                              mg_tls_handshake, mg_tls_free};

void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts) {
    if(c->tls) return;
    mg_tls_layer = &tls_layer;
    // Verification is never switched off: without authorities to check the
    // peer against there is no TLS.
    if(!opts || !is_pem(opts->ca)) {
        mg_error(c, "TLS: no CA certificate");
        return;
    }
    auto* t = static_cast<mg_tls*>(calloc(1, sizeof(mg_tls)));
    c->tls = t;
    c->is_tls = 1;
    c->is_tls_hs = 1;
    t->want_write = true;
    mbedtls_x509_crt_init(&t->ca);
    mbedtls_x509_crt_init(&t->cert);
    mbedtls_pk_init(&t->key);
    mbedtls_ssl_config_init(&t->conf);
    mbedtls_ssl_init(&t->ssl);
    int rc = mbedtls_x509_crt_parse(&t->ca, reinterpret_cast<const unsigned char*>(opts->ca), strlen(opts->ca) + 1);
    if(rc != 0) {
        mg_error(c, "TLS: CA certificate: error -0x%04x", (unsigned)-rc);
        return;
    }
    const bool own = opts->cert != nullptr || opts->certkey != nullptr;
    if(own) {
        if(!is_pem(opts->cert) || !is_pem(opts->certkey)) {
            mg_error(c, "TLS: certificate or key missing");
            return;
        }
        rc = mbedtls_x509_crt_parse(&t->cert, reinterpret_cast<const unsigned char*>(opts->cert), strlen(opts->cert) + 1);
        if(rc != 0) {
            mg_error(c, "TLS: certificate: error -0x%04x", (unsigned)-rc);
            return;
        }
        // The key's text is never logged, only the error's number.
        rc = mbedtls_pk_parse_key(&t->key, reinterpret_cast<const unsigned char*>(opts->certkey),
                                  strlen(opts->certkey) + 1, nullptr, 0);
        if(rc != 0) {
            mg_error(c, "TLS: key: error -0x%04x", (unsigned)-rc);
            return;
        }
    }
    rc = mbedtls_ssl_config_defaults(&t->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
    if(rc == 0) {
        mbedtls_ssl_conf_authmode(&t->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&t->conf, &t->ca, nullptr);
        mbedtls_ssl_conf_rng(&t->conf, rng, nullptr);
        if(own) rc = mbedtls_ssl_conf_own_cert(&t->conf, &t->cert, &t->key);
    }
    if(rc == 0) rc = mbedtls_ssl_setup(&t->ssl, &t->conf);
    if(rc == 0 && opts->srvname.len > 0) {
        char name[128];
        if(opts->srvname.len >= sizeof(name)) {
            mg_error(c, "TLS: server name too long");
            return;
        }
        memcpy(name, opts->srvname.ptr, opts->srvname.len);
        name[opts->srvname.len] = 0;
        rc = mbedtls_ssl_set_hostname(&t->ssl, name);
    }
    if(rc != 0) {
        mg_error(c, "TLS: set-up: error -0x%04x", (unsigned)-rc);
        return;
    }
    mbedtls_ssl_set_bio(&t->ssl, c, bio_send, bio_recv, nullptr);
}

void mg_tls_handshake(struct mg_connection* c) {
    mg_tls* t = tls_of(c);
    if(!t) return;
    const int rc = mbedtls_ssl_handshake(&t->ssl);
    t->want_write = rc == MBEDTLS_ERR_SSL_WANT_WRITE;
    if(rc == 0) {
        c->is_tls_hs = 0;
        MG_DEBUG(("%lu TLS handshake done", c->id));
        mg_call(c, MG_EV_TLS_HS, nullptr);
    } else if(!would_block(rc)) {
        const uint32_t flags = mbedtls_ssl_get_verify_result(&t->ssl);
        if(rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0) {
            mg_error(c, "TLS handshake: %s", verify_reason(flags));
        } else {
            mg_error(c, "TLS handshake: error -0x%04x", (unsigned)-rc);
        }
    }
}

bool mg_tls_wants_write(struct mg_connection* c) {
    mg_tls* t = tls_of(c);
    return t && t->want_write;
}

size_t mg_tls_pending(struct mg_connection* c) {
    mg_tls* t = tls_of(c);
    return t ? mbedtls_ssl_get_bytes_avail(&t->ssl) : 0;
}

long mg_tls_recv(struct mg_connection* c, void* buf, size_t len) {
    mg_tls* t = tls_of(c);
    if(!t) return -2;
    const int rc = mbedtls_ssl_read(&t->ssl, static_cast<unsigned char*>(buf), len);
    if(rc > 0) return rc;
    if(rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
    return would_block(rc) ? -1 : -2;
}

long mg_tls_send(struct mg_connection* c, const void* buf, size_t len) {
    mg_tls* t = tls_of(c);
    if(!t) return -2;
    // After "would block" mbedTLS wants the same call again: the same bytes
    // still lead the send buffer, and the same length is given.
    if(t->pending_len > 0 && t->pending_len <= len) len = t->pending_len;
    const int rc = mbedtls_ssl_write(&t->ssl, static_cast<const unsigned char*>(buf), len);
    if(rc > 0) {
        t->pending_len = 0;
        return rc;
    }
    if(would_block(rc)) {
        t->pending_len = len;
        return -1;
    }
    return -2;
}

void mg_tls_free(struct mg_connection* c) {
    mg_tls* t = tls_of(c);
    if(!t) return;
    mbedtls_ssl_free(&t->ssl);
    mbedtls_ssl_config_free(&t->conf);
    mbedtls_pk_free(&t->key);
    mbedtls_x509_crt_free(&t->cert);
    mbedtls_x509_crt_free(&t->ca);
    free(t);
    c->tls = nullptr;
    c->is_tls = 0;
    c->is_tls_hs = 0;
}

}  // extern "C"
