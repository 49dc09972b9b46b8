/**
 * @file mongoose.h
 * The web library's interface (Mongoose 7.9 names, fields and semantics, with the
 * wake-up, header-event and glob calls of Mongoose 7.14, numbered as there): one
 * polled manager per thread, connections over the TCP/IP stack's non-blocking
 * sockets, the HTTP/1.1 server with static files over a file-system table, the
 * WebSocket server, timers and the JSON getters.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MG_VERSION "7.14"

/* Sizes. Every size taken from outside has a limit well inside the heap. */
#ifndef MG_DATA_SIZE
/* User data area of a connection: 32 bytes on the device, room for the same eight
 * pointers on a 64-bit host. */
#define MG_DATA_SIZE (8 * sizeof(void*))
#endif
#ifndef MG_IO_SIZE
#define MG_IO_SIZE 2048 /* granularity of buffer growth, and one read */
#endif
#ifndef MG_MAX_RECV_SIZE
#define MG_MAX_RECV_SIZE (16 * 1024) /* a request (head and body) or WebSocket message held whole */
#endif
#ifndef MG_MAX_SEND_SIZE
/* Bytes queued for one connection: a peer that lets more wait unread is closed. */
#define MG_MAX_SEND_SIZE (32 * 1024)
#endif
#ifndef MG_HTTP_HEAD_TIMEOUT_MS
#define MG_HTTP_HEAD_TIMEOUT_MS 10000 /* from a request's first byte to its whole head (408) */
#endif
#ifndef MG_CONNECT_TIMEOUT_MS
#define MG_CONNECT_TIMEOUT_MS 10000 /* an outbound connect, its TLS handshake and MQTT's CONNACK */
#endif
#ifndef MG_HTTP_IDLE_TIMEOUT_MS
#define MG_HTTP_IDLE_TIMEOUT_MS 30000 /* an HTTP connection with nothing read or sent is closed */
#endif
#ifndef MG_MAX_HTTP_HEAD
#define MG_MAX_HTTP_HEAD 8192 /* a request head */
#endif
#ifndef MG_MAX_HTTP_HEADERS
#define MG_MAX_HTTP_HEADERS 30
#endif
#ifndef MG_MAX_ACCEPTED
#define MG_MAX_ACCEPTED 64 /* accepted connections per manager at once */
#endif
#ifndef MG_ACCEPT_RESERVE
/* Of the MG_MAX_ACCEPTED places, those only peers of mgr->is_reserved_peer may take. */
#define MG_ACCEPT_RESERVE 8
#endif
#ifndef MG_SOCK_LISTEN_BACKLOG_SIZE
#define MG_SOCK_LISTEN_BACKLOG_SIZE 128
#endif
#ifndef MG_HEAP_RESERVE
#define MG_HEAP_RESERVE (24 * 1024) /* heap left to the rest of the system when a buffer grows */
#endif

/* ---- strings ---- */
struct mg_str {
    const char* ptr;
    size_t len;
};
struct mg_str mg_str(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
int mg_strcmp(const struct mg_str str1, const struct mg_str str2);
int mg_vcmp(const struct mg_str* s1, const char* s2);
int mg_ncasecmp(const char* s1, const char* s2, size_t len);
/** Glob match: '?' one character, '*' any run without '/', '#' any run; in time bounded by the
 *  product of the lengths. caps may be NULL (captures are not filled). */
bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps);
/** Decodes %XX (and '+' as space when is_form_url_encoded); length or -1 when dst is too small. */
int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded);
/** True when a decoded path has no "..", no backslash, no drive and no control byte. */
bool mg_path_is_sane(const char* path);
size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap);

/* ---- I/O buffers ---- */
struct mg_iobuf {
    unsigned char* buf;
    size_t size, len, align;
};
int mg_iobuf_init(struct mg_iobuf* io, size_t size, size_t align);
int mg_iobuf_resize(struct mg_iobuf* io, size_t size);
void mg_iobuf_free(struct mg_iobuf* io);
size_t mg_iobuf_add(struct mg_iobuf* io, size_t offset, const void* buf, size_t len);
size_t mg_iobuf_del(struct mg_iobuf* io, size_t offset, size_t len);

/* ---- core ---- */
struct mg_addr {
    uint16_t port; /* network byte order */
    uint32_t ip;   /* network byte order */
    bool is_ip6;
};

enum {
    MG_EV_ERROR,      /* char* error message */
    MG_EV_OPEN,       /* NULL */
    MG_EV_POLL,       /* uint64_t* milliseconds */
    MG_EV_RESOLVE,    /* NULL */
    MG_EV_CONNECT,    /* NULL */
    MG_EV_ACCEPT,     /* NULL */
    MG_EV_TLS_HS,     /* NULL */
    MG_EV_READ,       /* long* bytes read */
    MG_EV_WRITE,      /* long* bytes written */
    MG_EV_CLOSE,      /* NULL */
    MG_EV_HTTP_HDRS,  /* struct mg_http_message*: the head has arrived */
    MG_EV_HTTP_MSG,   /* struct mg_http_message*: the whole request */
    MG_EV_WS_OPEN,    /* struct mg_http_message* */
    MG_EV_WS_MSG,     /* struct mg_ws_message* */
    MG_EV_WS_CTL,     /* struct mg_ws_message* */
    MG_EV_MQTT_CMD,   /* struct mg_mqtt_message* */
    MG_EV_MQTT_MSG,   /* struct mg_mqtt_message* */
    MG_EV_MQTT_OPEN,  /* int* connack status */
    MG_EV_SNTP_TIME,  /* int64_t* milliseconds */
    MG_EV_WAKEUP,     /* struct mg_str*: the data */
    MG_EV_USER
};

struct mg_connection;
typedef void (*mg_event_handler_t)(struct mg_connection*, int ev, void* ev_data, void* fn_data);

struct mg_timer {
    unsigned long id;
    uint64_t period_ms;
    uint64_t expire;
    unsigned flags;
    void (*fn)(void*);
    void* arg;
    struct mg_timer* next;
};
#define MG_TIMER_ONCE 0
#define MG_TIMER_REPEAT 1
#define MG_TIMER_RUN_NOW 2

/* A DNS server: its URL ("udp://a.b.c.d:53") and the manager's socket to it. */
struct mg_dns {
    const char* url;
    struct mg_connection* c;
};

struct mg_mgr {
    struct mg_connection* conns;
    struct mg_dns dns4; /* the DNS server, "udp://a.b.c.d:53"; none (lookups fail, "DNS: no server") until the application sets it */
    int dnstimeout;     /* ms a lookup may take (3000) */
    unsigned long nextid;
    unsigned long timerid;
    void* userdata;
    struct mg_timer* timers;
    struct mg_connection* pipe_conn; /* wake-up channel (mg_wakeup_init) */
    int pipe;                        /* its sending socket, -1 without one */
    size_t accepted;                 /* accepted connections now open */
    uint64_t poll_ms;                /* mg_millis as the running poll read it after its wait */
    /* Not upstream's: true for a peer (the connection's own address and the peer's, network
     * order) that may take the last MG_ACCEPT_RESERVE places and is never turned out for a
     * newcomer; NULL: nobody. */
    bool (*is_reserved_peer)(uint32_t local_ip, uint32_t remote_ip);
};

struct mg_connection {
    struct mg_connection* next;
    struct mg_mgr* mgr;
    struct mg_addr loc, rem;
    void* fd;
    unsigned long id;
    struct mg_iobuf recv, send;
    mg_event_handler_t fn;
    void* fn_data;
    mg_event_handler_t pfn; /* protocol handler; NULL leaves raw reads to fn */
    void* pfn_data;
    char data[MG_DATA_SIZE];
    void* tls;
    unsigned is_listening : 1;
    unsigned is_client : 1;
    unsigned is_accepted : 1;
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_draining : 1; /* close once the send buffer is empty */
    unsigned is_closing : 1;  /* close now */
    unsigned is_full : 1;     /* stop reading */
    unsigned is_readable : 1;
    unsigned is_writable : 1;
    unsigned is_hdrs_done : 1; /* the current request's head event was sent */
    /* Not upstream's: the application has let the peer in (its key passed); an accepted
     * connection without it, and not of a reserved peer, is the first to be closed when a
     * newcomer finds every place taken. */
    unsigned is_granted : 1;
    unsigned is_reserved : 1; /* accepted from a reserved peer (mgr->is_reserved_peer) */
    uint32_t active_ms;        /* mg_millis of the last read or write (or the accept) */
    uint32_t head_ms;          /* mg_millis of the first byte of a head still incomplete */
    uint32_t connect_ms;       /* mg_millis when an outbound connection began its connect */
    unsigned is_head_started : 1;
    unsigned is_resp_no_body : 1; /* answering a HEAD request: replies carry no body */
    unsigned is_connecting : 1;   /* an outbound connection not yet established */
    unsigned is_tls : 1;          /* TLS runs over the socket (c->tls) */
    unsigned is_tls_hs : 1;       /* its handshake is not done */
    unsigned is_resolving : 1;    /* its host name is being looked up */
    uint16_t dns_txnid;           /* the id of that lookup's query */
};

void mg_mgr_init(struct mg_mgr*);
void mg_mgr_free(struct mg_mgr*);
/** One iteration: waits at most ms for input, a writable socket or a wake-up. */
void mg_mgr_poll(struct mg_mgr*, int ms);
struct mg_connection* mg_listen(struct mg_mgr*, const char* url, mg_event_handler_t fn, void* fn_data);
/** An outbound connection to "scheme://host[:port]" (tcp, http 80, https 443, mqtt 1883,
 *  mqtts 8883); host an IPv4 address, "localhost" or a name, looked up with an A query to
 *  mgr->dns4 (MG_EV_RESOLVE once found; "<name> DNS lookup failed" or "DNS timeout" after
 *  mgr->dnstimeout otherwise). MG_EV_CONNECT once established; what was sent before goes
 *  out then. NULL when the URL cannot be used. */
struct mg_connection* mg_connect(struct mg_mgr*, const char* url, mg_event_handler_t fn, void* fn_data);
bool mg_send(struct mg_connection*, const void*, size_t);
size_t mg_printf(struct mg_connection*, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
size_t mg_vprintf(struct mg_connection*, const char* fmt, va_list* ap);
void mg_error(struct mg_connection* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void mg_call(struct mg_connection* c, int ev, void* ev_data);

/** Makes the manager's wake-up channel; false when the stack cannot. */
bool mg_wakeup_init(struct mg_mgr*);
/** From any thread: delivers MG_EV_WAKEUP with a copy of buf to connection id (dropped when gone). */
bool mg_wakeup(struct mg_mgr*, unsigned long id, const void* buf, size_t len);

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg);
void mg_timer_free(struct mg_timer** head, struct mg_timer*);

/* ---- HTTP ---- */
struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};

struct mg_http_message {
    struct mg_str method, uri, query, proto;
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body;    /* as much of it as has arrived */
    struct mg_str head;    /* request line and headers */
    struct mg_str message; /* head and whole body */
};

struct mg_fs {
    int (*st)(const char* path, size_t* size, time_t* mtime);
    void (*ls)(const char* path, void (*fn)(const char*, void*), void*);
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
};
enum { MG_FS_READ = 1, MG_FS_WRITE = 2, MG_FS_DIR = 4 };

struct mg_http_serve_opts {
    const char* root_dir;
    const char* ssi_pattern; /* not supported: must be NULL */
    const char* extra_headers;
    const char* mime_types; /* "ext=type,ext=type" */
    const char* page404;    /* not supported: must be NULL */
    struct mg_fs* fs;
};

struct mg_connection* mg_http_listen(struct mg_mgr*, const char* url, mg_event_handler_t fn, void* fn_data);
/** HTTP client: connects to "http://host[:port]"; MG_EV_CONNECT, then the request the handler
 *  sends; MG_EV_HTTP_MSG with each response whole (hm->uri holds the status, mg_http_status):
 *  by its Content-Length, or up to the close without one. A response larger than
 *  MG_MAX_RECV_SIZE is an error ("HTTP response too large") that closes the connection. */
struct mg_connection* mg_http_connect(struct mg_mgr*, const char* url, mg_event_handler_t fn, void* fn_data);
/** Length of the head with its blank line; 0 incomplete; -1 not a request. */
int mg_http_get_request_len(const unsigned char* buf, size_t buf_len);
/** Parses a head; its length, 0 incomplete, -1 malformed. */
int mg_http_parse(const char* s, size_t len, struct mg_http_message*);
int mg_http_status(const struct mg_http_message* hm);
struct mg_str* mg_http_get_header(struct mg_http_message*, const char* name);
/** URL-decoded query/form variable; its length, 0 absent or empty, -1 no room, -2 bad buffer. */
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len);
struct mg_str mg_http_var(struct mg_str buf, struct mg_str name);
void mg_http_reply(struct mg_connection*, int status_code, const char* headers, const char* body_fmt, ...)
    __attribute__((format(printf, 4, 5)));
void mg_http_serve_dir(struct mg_connection*, struct mg_http_message* hm, const struct mg_http_serve_opts*);
void mg_http_serve_file(struct mg_connection*, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts*);
/** Runs the HTTP protocol over what waits in c->recv (after a route gave the parser back). */
void mg_http_process(struct mg_connection* c);

/* ---- WebSocket ---- */
#define WEBSOCKET_OP_CONTINUE 0
#define WEBSOCKET_OP_TEXT 1
#define WEBSOCKET_OP_BINARY 2
#define WEBSOCKET_OP_CLOSE 8
#define WEBSOCKET_OP_PING 9
#define WEBSOCKET_OP_PONG 10

struct mg_ws_message {
    struct mg_str data;
    uint8_t flags; /* the frame's first byte: FIN and opcode */
};
void mg_ws_upgrade(struct mg_connection*, struct mg_http_message*, const char* fmt, ...);
size_t mg_ws_send(struct mg_connection*, const void* buf, size_t len, int op);
size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

/* ---- TLS client (mbedTLS) ---- */
struct mg_tls_opts {
    const char* ca;        /* PEM text of the trusted authorities: required, the peer is always verified */
    const char* crl;       /* not supported: must be NULL */
    const char* cert;      /* PEM text of the own certificate chain, or NULL */
    const char* certkey;   /* PEM text of its key, or NULL (never logged) */
    const char* ciphers;   /* not supported: must be NULL (mbedTLS's defaults) */
    struct mg_str srvname; /* the peer's host name, checked against its certificate; empty: not checked */
    struct mg_fs* fs;      /* not supported: the texts are given, not file names */
};
/** Starts TLS on a connected client connection (from MG_EV_CONNECT): MG_EV_TLS_HS once the
 *  handshake is done, what was queued before goes out then; a refused peer is an error that
 *  closes ("TLS handshake: certificate not trusted", "... host name mismatch", "... certificate
 *  expired"). */
void mg_tls_init(struct mg_connection*, const struct mg_tls_opts* opts);

/* ---- MQTT 3.1.1 client ---- */
#define MQTT_CMD_CONNECT 1
#define MQTT_CMD_CONNACK 2
#define MQTT_CMD_PUBLISH 3
#define MQTT_CMD_PUBACK 4
#define MQTT_CMD_PUBREC 5
#define MQTT_CMD_PUBREL 6
#define MQTT_CMD_PUBCOMP 7
#define MQTT_CMD_SUBSCRIBE 8
#define MQTT_CMD_SUBACK 9
#define MQTT_CMD_UNSUBSCRIBE 10
#define MQTT_CMD_UNSUBACK 11
#define MQTT_CMD_PINGREQ 12
#define MQTT_CMD_PINGRESP 13
#define MQTT_CMD_DISCONNECT 14

enum { MQTT_OK, MQTT_INCOMPLETE, MQTT_MALFORMED };

#ifndef MG_MQTT_MAX_PACKET
#define MG_MQTT_MAX_PACKET MG_MAX_RECV_SIZE /* a packet from the broker held whole */
#endif
#ifndef MG_MQTT_SKIP_MAX
#define MG_MQTT_SKIP_MAX (1024 * 1024) /* a PUBLISH up to this is taken without its payload; beyond, it closes */
#endif
#ifndef MG_MQTT_QOS2_IDS
#define MG_MQTT_QOS2_IDS 64 /* QoS 2 messages received and not yet released */
#endif
#ifndef MG_MQTT_INFLIGHT
#define MG_MQTT_INFLIGHT 16 /* own QoS 1, 2 PUBLISHes not yet acknowledged (a broker's quota is 20) */
#endif
#ifndef MG_MQTT_QUEUE_HOLD
#define MG_MQTT_QUEUE_HOLD 2048 /* bytes of PUBLISHes waiting for the window that hold back incoming ones */
#endif
#ifndef MG_MQTT_QUEUE_MAX
#define MG_MQTT_QUEUE_MAX (64 * 1024) /* bytes of PUBLISHes waiting for the window, at most */
#endif

struct mg_mqtt_opts {
    struct mg_str user;         /* user name, may be empty */
    struct mg_str pass;         /* password, may be empty */
    struct mg_str client_id;    /* empty: a random one */
    struct mg_str will_topic;   /* empty: no will */
    struct mg_str will_message;
    uint8_t will_qos;
    uint8_t version;            /* 4 (3.1.1); 0 means 4 */
    uint16_t keepalive;         /* seconds; 0 for none */
    bool will_retain;
    bool clean;
};

struct mg_mqtt_message {
    struct mg_str topic;
    struct mg_str data;
    struct mg_str dgram; /* the whole packet */
    uint16_t id;         /* packet id of PUBLISH (QoS 1, 2), PUBACK, PUBREC, PUBREL, PUBCOMP, SUBACK, UNSUBACK */
    uint8_t cmd;         /* MQTT_CMD_* */
    uint8_t qos;
    uint8_t ack;         /* CONNACK return code, SUBACK's first return code */
    bool dup;            /* PUBLISH sent again by the broker */
    /* Ours: a PUBLISH over MG_MQTT_MAX_PACKET, acknowledged and its payload dropped unread
     * (data is empty, dgram only its head); the link stays. */
    bool too_large;
};

/** Connects to "mqtt://host:port" (or mqtts) and sends CONNECT once the link is up.
 *  MG_EV_MQTT_OPEN with the CONNACK code (a non-zero code then closes), MG_EV_MQTT_CMD for
 *  every packet, MG_EV_MQTT_MSG for every PUBLISH (a QoS 2 one once, however often the broker
 *  sends it before it is released). With a keep-alive, PINGREQ goes out after that long without
 *  sending, and a broker silent for one and a half times it closes the connection. */
struct mg_connection* mg_mqtt_connect(struct mg_mgr*, const char* url, const struct mg_mqtt_opts* opts,
                                      mg_event_handler_t fn, void* fn_data);
/** PUBLISH with QoS 0-2; the acknowledgements follow (PUBACK; PUBREC, PUBREL, PUBCOMP).
 *  At most MG_MQTT_INFLIGHT QoS 1 and 2 PUBLISHes are unacknowledged at once (a broker over
 *  its quota acknowledges and drops them): the others wait in order in a queue and go out
 *  as PUBACK or PUBCOMP come in. While more than MG_MQTT_QUEUE_HOLD bytes wait, PUBLISHes
 *  from the broker stay unread in the receive buffer (the acknowledgements behind them are
 *  read), so the broker holds back the rest; beyond MG_MQTT_QUEUE_MAX a PUBLISH is dropped
 *  and logged. */
void mg_mqtt_pub(struct mg_connection*, struct mg_str topic, struct mg_str data, int qos, bool retain);
void mg_mqtt_sub(struct mg_connection*, struct mg_str topic, int qos);
/** Not upstream's: with `hold` the broker's PUBLISHes stay unread (up to half the receive
 *  limit; acknowledgements are read), so the broker keeps the rest; released, the held ones
 *  are delivered at once, in order. */
void mg_mqtt_hold(struct mg_connection*, bool hold);
void mg_mqtt_ping(struct mg_connection*);
void mg_mqtt_disconnect(struct mg_connection*);
void mg_mqtt_send_header(struct mg_connection*, uint8_t cmd, uint8_t flags, uint32_t len);
/** One packet at buf: MQTT_OK (m filled, m->dgram its extent), MQTT_INCOMPLETE or MQTT_MALFORMED. */
int mg_mqtt_parse(const uint8_t* buf, size_t len, struct mg_mqtt_message* m);

/* ---- JSON ---- */
enum { MG_JSON_TOO_DEEP = -1, MG_JSON_INVALID = -2, MG_JSON_NOT_FOUND = -3 };
/** Offset of the value at path ("$", "$.a.b", "$.a[2]") and its length in *toklen, or a negative error. */
int mg_json_get(struct mg_str json, const char* path, int* toklen);
bool mg_json_get_num(struct mg_str json, const char* path, double* v);
bool mg_json_get_bool(struct mg_str json, const char* path, bool* v);
long mg_json_get_long(struct mg_str json, const char* path, long dflt);

/* ---- logging ---- */
enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };
extern int mg_log_level;
#define mg_log_set(l) (mg_log_level = (l))
void mg_log_prefix(int ll, const char* file, int line, const char* fname);
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#define MG_LOG(level, args)                                        \
    do {                                                           \
        if((level) <= mg_log_level) {                              \
            mg_log_prefix((level), __FILE__, __LINE__, __func__);  \
            mg_log args;                                           \
        }                                                          \
    } while(0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

/* ---- DNS ---- */
struct mg_dns_message {
    uint16_t txnid;
    bool resolved;        /* an A record was found */
    struct mg_addr addr;  /* its address */
    char name[256];       /* the question's name */
};
/** Reads a DNS response of `len` bytes: false unless it is a well-formed response (every
 *  name, pointer and record inside the buffer); resolved with the first A record of class IN
 *  when the answer has one. */
bool mg_dns_parse(const uint8_t* buf, size_t len, struct mg_dns_message* dm);

/* ---- port hooks (targets/k47/mongoose) ---- */
uint64_t mg_millis(void);
bool mg_random(void* buf, size_t len);
/** Free bytes of the heap the library allocates from. */
size_t mg_heap_free(void);
/** Waits `ms` milliseconds on the clock of mg_millis. */
void mg_delayms(unsigned int ms);

#ifdef __cplusplus
}
#endif
