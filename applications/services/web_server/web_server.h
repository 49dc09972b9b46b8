/**
 * @file web_server.h
 * The web server service ("WebSrv"): the HTTP API under "/api", its WebSockets and the
 * static web interface on port 80. Routes are constant tables walked in two phases
 * (headers, then the whole request); a route takes a connection over through the
 * ConnectionContext laid over the connection's user data area.
 */
#pragma once

#include <core/string.h>
#include <mongoose.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEB_SERVER_APP_ID "web_server"

/** Reply headers of every JSON answer, and the CORS lines alone. */
#define HTTP_CORS_HEADERS                                                    \
    "Access-Control-Allow-Origin: *\r\n"                                     \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n" \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/** A route handler: true when it answered (or took over) the request. */
typedef bool (*HttpHandlerCallback)(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/** One route row; rows are constant tables. */
typedef struct {
    const char* uri;    /**< prefix of the request path */
    const char* method; /**< glob over the method ("*" or one name) */
    HttpHandlerType type;
    /* File and Dir rows */
    const char* path;
    const char* mime_types_custom;
    const char* extra_headers;
    /* Custom rows */
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* context);
    HttpHandlerCallback on_request;
    HttpHandlerCallback on_headers;
} HttpHandler;

/** A registered row with the context its ctx_alloc made. */
typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    size_t uri_len; /* strlen(handler->uri), measured once at registration */
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

/** A list of registered rows, visited in table order. */
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList_t;

/** The per-connection takeover record over the connection's 32-byte user area. The WebSocket
 *  and raw callbacks have places of their own: a connection whose upgrade was refused is
 *  never handed to a callback of the other kind. */
typedef struct {
    struct {
        void (*on_open)(struct mg_connection* c);
        void (*on_message)(struct mg_connection* c, struct mg_ws_message* wm);
    } ws;
    struct {
        void (*on_data)(struct mg_connection* c, struct mg_iobuf* io);
    } raw;
    void (*on_close)(struct mg_connection* c);
    void (*on_wakeup)(struct mg_connection* c, void* data, size_t len);
    void* context;
} ConnectionContext;

#ifdef __cplusplus
static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE, "the takeover record fits the user area");
#endif

/** The connection's takeover record. */
static inline ConnectionContext* http_conn_ctx(struct mg_connection* c) {
    return (ConnectionContext*)(void*)c->data;
}

/** The service entry (never returns). */
int32_t web_srv_start(void* p);

/** The web server's manager: other threads pass it with a connection id to mg_wakeup. */
struct mg_mgr* web_srv_get_mgr(void);

/** Registers a row at the head of the list (register a table last row first). */
void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler);

/** Registers a whole table so that the list visits it in table order. */
void http_handlers_add_table(HttpHandlersList_t* list, const HttpHandler* table, size_t count);

/** The request dispatcher over a list. */
bool http_handle_request(VexaString* rest, HttpHandlersList_t* list, struct mg_connection* c, struct mg_http_message* hm);

/** The header dispatcher over a list (Custom rows with on_headers only). */
bool http_handle_headers(VexaString* rest, HttpHandlersList_t* list, struct mg_connection* c, struct mg_http_message* hm);

/** The web interface's files: the folder the root row serves. */
#define WEB_SERVER_WWW_FOLDER "/assets/www"
#define WEB_SERVER_WWW_ROOT WEB_SERVER_WWW_FOLDER "/"
/** What the adapter keeps of the web interface in memory: files up to HTTP_FS_CACHE_FILE_MAX
 *  bytes, HTTP_FS_CACHE_BYTES in all, HTTP_FS_CACHE_ENTRIES paths (missing names and folders
 *  included), the oldest going first. */
#define HTTP_FS_CACHE_FILE_MAX (16u * 1024u)
#define HTTP_FS_CACHE_BYTES (64u * 1024u)
#define HTTP_FS_CACHE_ENTRIES 32u

/** The file-system adapter over the storage service. The paths under WEB_SERVER_WWW_ROOT
 *  are answered from memory (stat, and the bytes of small files) while the storage service's
 *  change count (storage_change_count) stands where it stood when they were read; any change
 *  on the card, through any service, and any mount drops them all. */
const struct mg_fs* http_fs_get(void);
/** True while the adapter holds `path` open (compared as the card compares names). */
bool http_fs_holds(const char* path);

/** Success reply: 200, JSON headers, {"result":"OK"}. */
void http_reply_ok(struct mg_connection* c);
/** Error reply: the code, JSON headers, {"error":"text"}. */
void http_reply_error(struct mg_connection* c, int code, const char* text);

/** Appends `text` to `out` as the inside of a JSON string (quotes, backslashes, control bytes escaped). */
void http_json_escape(const char* text, VexaString* out);

/** Ends a request at its head: drops the head from the buffer, detaches the parser, drains. */
void http_conn_stop_at_headers(struct mg_connection* c, struct mg_http_message* hm);

#ifdef __cplusplus
}
#endif
