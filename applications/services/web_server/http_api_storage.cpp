// The storage routes ("/api/storage/..."): list, read, write (streamed),
// remove and mkdir on "/ext", the path rule they share with the asset routes,
// the files that hold keys (never read or overwritten through the API) and the
// streamed body that writes a request straight to the card.
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <storage.h>
#include <toolbox/path_string.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpStorage"

namespace {

// Files that hold keys: the web server's access settings, the MQTT bridge's TLS
// client key and the Wi-Fi settings with the passphrase.
constexpr const char* secret_files[] = {
    "/ext/apps_data/" WEB_SERVER_APP_ID "/access.json",
    "/ext/apps_assets/mqtt_client/device.key",
    "/ext/apps_data/wifi/settings.json",
};

// One name as the card compares it: trailing dots and spaces dropped, letters
// folded; the two non-ASCII letters whose capitals are ASCII ("ſ" and "ı")
// fold to theirs too.
void canonical_name(const char* name, size_t len, VexaString* out) {
    while(len > 0 && (name[len - 1] == '.' || name[len - 1] == ' ')) len--;
    for(size_t i = 0; i < len; i++) {
        const unsigned char ch = (unsigned char)name[i];
        if(i + 1 < len && ch == 0xC5 && (unsigned char)name[i + 1] == 0xBF) {
            vexa_string_push_back(out, 's');
            i++;
        } else if(i + 1 < len && ch == 0xC4 && (unsigned char)name[i + 1] == 0xB1) {
            vexa_string_push_back(out, 'i');
            i++;
        } else {
            vexa_string_push_back(out, (char)tolower(ch));
        }
    }
}

// The file of each streamed write still open, by connection: a read or a second
// write of the same file is refused at once.
struct OpenWrite {
    unsigned long conn_id;
    VexaString* canonical;
    OpenWrite* next;
};
OpenWrite* open_writes;  // only "WebSrv" touches it

bool is_being_written(const char* path) {
    VexaString* canonical = vexa_string_alloc();
    http_storage_canonical_path(path, canonical);
    bool found = false;
    for(OpenWrite* w = open_writes; w && !found; w = w->next) found = vexa_string_equal(w->canonical, canonical);
    vexa_string_free(canonical);
    return found;
}

void open_write_add(unsigned long conn_id, const char* path) {
    auto* w = static_cast<OpenWrite*>(calloc(1, sizeof(OpenWrite)));
    w->conn_id = conn_id;
    w->canonical = vexa_string_alloc();
    http_storage_canonical_path(path, w->canonical);
    w->next = open_writes;
    open_writes = w;
}

void open_write_remove(unsigned long conn_id) {
    for(OpenWrite** p = &open_writes; *p; p = &(*p)->next) {
        if((*p)->conn_id == conn_id) {
            OpenWrite* w = *p;
            *p = w->next;
            vexa_string_free(w->canonical);
            free(w);
            return;
        }
    }
}

// ---- streamed body ----

struct WriteClientCtx {
    size_t len_remain;
    void* fd;  // the adapter's handle, or none
    const char* close_text;
};

void write_close_file(struct mg_connection* c, WriteClientCtx* ctx) {
    if(ctx->fd) http_fs_get()->cl(ctx->fd);
    ctx->fd = nullptr;
    open_write_remove(c->id);
}

void write_on_data(struct mg_connection* c, struct mg_iobuf* io) {
    auto* ctx = static_cast<WriteClientCtx*>(http_conn_ctx(c)->context);
    if(ctx && ctx->fd && io->len > 0) {
        const size_t n = io->len < ctx->len_remain ? io->len : ctx->len_remain;
        if(n > 0 && http_fs_get()->wr(ctx->fd, io->buf, n) != n) {
            VEXA_LOG_E(TAG, "Failed to write file chunk");
            http_reply_error(c, 500, "Failed to write file chunk");
            write_close_file(c, ctx);
            c->is_draining = 1;
        } else {
            ctx->len_remain -= n;
            VEXA_LOG_T(TAG, "Wrote %zu bytes to file, remaining %zu bytes", n, ctx->len_remain);
        }
    }
    if(ctx && ctx->fd && ctx->len_remain == 0) {
        http_reply_ok(c);
        VEXA_LOG_D(TAG, "%s", ctx->close_text);
        write_close_file(c, ctx);
        c->is_draining = 1;
    }
    io->len = 0;  // bytes past the declared length are dropped
}

void write_on_close(struct mg_connection* c) {
    ConnectionContext* cc = http_conn_ctx(c);
    auto* ctx = static_cast<WriteClientCtx*>(cc->context);
    if(ctx) {
        write_close_file(c, ctx);
        free(ctx);
    }
    memset(cc, 0, sizeof(*cc));
}

constexpr uint32_t holder_closed = 1u << 0;

void holder_close_seen(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose) vexa_event_flag_set(static_cast<VexaEventFlag*>(context), holder_closed);
}

// Removes the file a write replaces. Another service reading it (the cloud bridge loads its
// broker setting before every attempt) closes it within moments: its close is waited for, at
// most HTTP_STORAGE_HOLDER_WAIT_MS. A file this thread holds (a read streaming to another
// connection) would never close meanwhile and is refused at once, as is one held longer.
FS_Error remove_old_file(Storage* storage, const char* path) {
    FS_Error removed = storage_common_remove(storage, path);
    if(removed != FSE_ALREADY_OPEN || http_fs_holds(path)) return removed;
    VexaEventFlag* flag = vexa_event_flag_alloc();
    VexaPubSubSubscription* subscription = vexa_pubsub_subscribe(storage_get_pubsub(storage), holder_close_seen, flag);
    const uint32_t start = vexa_get_tick();
    const uint32_t bound = vexa_ms_to_ticks(HTTP_STORAGE_HOLDER_WAIT_MS);
    // Tried again once subscribed: a close just before it is not missed.
    removed = storage_common_remove(storage, path);
    while(removed == FSE_ALREADY_OPEN) {
        const uint32_t spent = vexa_get_tick() - start;
        if(spent >= bound) break;
        vexa_event_flag_wait(flag, holder_closed, VexaFlagWaitAny, bound - spent);
        removed = storage_common_remove(storage, path);
    }
    vexa_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    vexa_event_flag_free(flag);
    return removed;
}

bool refuse_at_headers(struct mg_connection* c, struct mg_http_message* hm, int code, const char* text) {
    http_reply_error(c, code, text);
    http_conn_stop_at_headers(c, hm);
    return true;
}

}  // namespace

extern "C" {

void http_storage_canonical_path(const char* path, VexaString* out) {
    vexa_string_reset(out);
    const char* p = path;
    while(*p) {
        while(*p == '/') p++;
        const char* end = strchr(p, '/');
        if(!end) end = p + strlen(p);
        const size_t len = (size_t)(end - p);
        if(len > 0 && !(len == 1 && p[0] == '.')) {
            vexa_string_push_back(out, '/');
            canonical_name(p, len, out);
        }
        p = end;
    }
}

bool http_storage_is_secret(const char* path) {
    VexaString* canonical = vexa_string_alloc();
    VexaString* secret = vexa_string_alloc();
    http_storage_canonical_path(path, canonical);
    bool found = false;
    for(const char* file : secret_files) {
        http_storage_canonical_path(file, secret);
        if(vexa_string_equal(canonical, secret)) found = true;
    }
    vexa_string_free(secret);
    vexa_string_free(canonical);
    return found;
}

bool http_storage_holds_secret(const char* path) {
    VexaString* canonical = vexa_string_alloc();
    VexaString* secret = vexa_string_alloc();
    http_storage_canonical_path(path, canonical);
    const size_t len = vexa_string_size(canonical);
    bool found = false;
    for(const char* file : secret_files) {
        http_storage_canonical_path(file, secret);
        // The file itself, or a folder on its way ("/ext" alone is the volume).
        const char* s = vexa_string_get_cstr(secret);
        if(strncmp(s, vexa_string_get_cstr(canonical), len) == 0 && (s[len] == '\0' || s[len] == '/')) found = true;
    }
    vexa_string_free(secret);
    vexa_string_free(canonical);
    return found;
}

bool http_storage_is_volume_root(const char* path) {
    VexaString* canonical = vexa_string_alloc();
    http_storage_canonical_path(path, canonical);
    const bool root = vexa_string_equal_str(canonical, "/ext");
    vexa_string_free(canonical);
    return root;
}

bool http_storage_path_from_query(const struct mg_str* query, char* path, size_t size) {
    if(query->len == 0 || size < 2) return false;
    const int n = mg_http_get_var(query, "path", path, size);
    // Absent, empty, too long, a bad escape or a NUL inside: refused.
    if(n <= 0 || strlen(path) != (size_t)n) return false;
    size_t len = (size_t)n;
    if(len > 1 && path[len - 1] == '/') path[--len] = '\0';
    return http_storage_path_is_sane(path);
}

bool http_storage_names_by_long_name(Storage* storage, const char* path) {
    // A short name ("ACCESS~1.JSO") reaches the same file as its long name, so
    // that the rules above that compare names cannot be passed: a name with a
    // '~' must be a long name of its folder.
    bool ok = true;
    const char* p = path;
    while(ok && *p) {
        while(*p == '/') p++;
        const char* end = strchr(p, '/');
        if(!end) end = p + strlen(p);
        if(memchr(p, '~', (size_t)(end - p)) != nullptr) {
            VexaString* folder = vexa_string_alloc_printf("%.*s", (int)(p - path), path);
            VexaString* want = vexa_string_alloc();
            canonical_name(p, (size_t)(end - p), want);
            File* dir = storage_file_alloc(storage);
            bool listed = false;
            if(storage_dir_open(dir, vexa_string_get_cstr(folder))) {
                char name[256];
                FileInfo info;
                VexaString* have = vexa_string_alloc();
                while(!listed && storage_dir_read(dir, &info, name, sizeof(name))) {
                    vexa_string_reset(have);
                    canonical_name(name, strlen(name), have);
                    listed = vexa_string_equal(have, want);
                }
                vexa_string_free(have);
            }
            storage_dir_close(dir);
            storage_file_free(dir);
            // A name that is not there at all names nothing yet (a new file).
            if(!listed) {
                VexaString* upto = vexa_string_alloc_printf("%.*s", (int)(end - path), path);
                listed = !storage_common_exists(storage, vexa_string_get_cstr(upto));
                vexa_string_free(upto);
            }
            ok = listed;
            vexa_string_free(want);
            vexa_string_free(folder);
        }
        p = end;
    }
    return ok;
}

bool http_storage_stream_to_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                                 const char* log_tag, const char* log_verb) {
    const size_t len = hm->body.len;
    VEXA_LOG_I(log_tag, "%s len = %u path = %s", log_verb, (unsigned)len, path);
    if(mg_http_get_header(hm, "Transfer-Encoding") != nullptr) {
        return refuse_at_headers(c, hm, 411, "Length Required");
    }
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    int refusal = 0;
    const char* refusal_text = "Failed to open file for writing";
    if(http_storage_is_secret(path) || !http_storage_names_by_long_name(storage, path)) {
        refusal = 403;
        refusal_text = "Forbidden";
    } else {
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        if(storage_common_fs_info(storage, "/ext", &total, &free_space, &read_only) != FSE_OK ||
           (uint64_t)len + HTTP_STORAGE_FREE_RESERVE > free_space) {
            refusal = 507;
            refusal_text = "Insufficient Storage";
        }
    }
    // A folder (the volume itself included) is no file to replace.
    if(refusal == 0 && (is_being_written(path) || http_storage_is_volume_root(path) || storage_dir_exists(storage, path))) {
        refusal = 500;
    }
    if(refusal == 0) {
        // The old file goes first.
        const FS_Error removed = remove_old_file(storage, path);
        if(removed != FSE_OK && removed != FSE_NOT_EXIST) refusal = 500;
    }
    vexa_record_close(RECORD_STORAGE);
    void* fd = nullptr;
    if(refusal == 0) {
        VexaString* folder = vexa_string_alloc();
        path_extract_dirname(path, folder);
        http_fs_get()->mkd(vexa_string_get_cstr(folder));
        vexa_string_free(folder);
        fd = http_fs_get()->op(path, MG_FS_WRITE);
        if(!fd) refusal = 500;
    }
    if(refusal != 0) return refuse_at_headers(c, hm, refusal, refusal_text);
    auto* ctx = static_cast<WriteClientCtx*>(calloc(1, sizeof(WriteClientCtx)));
    ctx->len_remain = len;
    ctx->fd = fd;
    ctx->close_text = strcmp(log_verb, "Upload") == 0 ? "Closing file after upload data" : "Closing file after write data";
    open_write_add(c->id, path);
    ConnectionContext* cc = http_conn_ctx(c);
    cc->context = ctx;
    cc->raw.on_data = write_on_data;
    cc->on_close = write_on_close;
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = nullptr;
    write_on_data(c, &c->recv);
    return true;
}

bool http_storage_is_being_written(const char* path) {
    return is_being_written(path);
}

}  // extern "C"

// ---- the routes ----

namespace {

bool bad_request(struct mg_connection* c) {
    http_reply_error(c, 400, "Bad Request");
    return true;
}

bool storage_write_hdr(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!vexa_string_empty(rest)) return false;
    char path[HTTP_STORAGE_PATH_SIZE];
    if(!http_storage_path_from_query(&hm->query, path, sizeof(path))) {
        VEXA_LOG_I(TAG, "Write len = %u path = -", (unsigned)hm->body.len);
        return refuse_at_headers(c, hm, 400, "Bad Request");
    }
    return http_storage_stream_to_file(c, hm, path, TAG, "Write");
}

bool storage_list(struct mg_connection* c, Storage* storage, const char* path) {
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open(dir, path)) {
        storage_dir_close(dir);
        storage_file_free(dir);
        return bad_request(c);
    }
    VexaString* list = vexa_string_alloc();
    char name[256];
    FileInfo info;
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        // Names are written as JSON strings: a quote or a control byte in a name keeps the body valid.
        VexaString* escaped = vexa_string_alloc();
        http_json_escape(name, escaped);
        if(!vexa_string_empty(list)) vexa_string_push_back(list, ',');
        VexaString* entry =
            file_info_is_dir(&info)
                ? vexa_string_alloc_printf("{\"type\":\"dir\",\"name\":\"%s\"}", vexa_string_get_cstr(escaped))
                : vexa_string_alloc_printf("{\"type\":\"file\",\"name\":\"%s\",\"size\":%lu}", vexa_string_get_cstr(escaped),
                                           (unsigned long)(uint32_t)info.size);
        vexa_string_cat(list, entry);
        vexa_string_free(entry);
        vexa_string_free(escaped);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"list\":[%s]}\n", vexa_string_get_cstr(list));
    vexa_string_free(list);
    return true;
}

bool storage_read(struct mg_connection* c, struct mg_http_message* hm, Storage* storage, const char* path) {
    if(!storage_file_exists(storage, path)) return bad_request(c);
    // A file that a streamed write holds open is answered as a missing one: its
    // open would wait for this very thread.
    if(http_storage_is_being_written(path)) return bad_request(c);
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    VexaString* headers = vexa_string_alloc_printf("Content-Disposition: attachment; filename=\"%s\"\r\n", name);
    struct mg_http_serve_opts opts = {};
    opts.mime_types = "*=application/octet-stream";  // every file goes out as an octet stream
    opts.extra_headers = vexa_string_get_cstr(headers);
    opts.fs = const_cast<struct mg_fs*>(http_fs_get());
    mg_http_serve_file(c, hm, path, &opts);
    vexa_string_free(headers);
    return true;
}

enum class StorageRoute { List, Read, Remove, Mkdir };

bool storage_route(StorageRoute which, VexaString* rest, struct mg_connection* c, struct mg_http_message* hm) {
    if(!vexa_string_empty(rest)) return false;
    char path[HTTP_STORAGE_PATH_SIZE];
    if(!http_storage_path_from_query(&hm->query, path, sizeof(path))) return bad_request(c);
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    if(!http_storage_names_by_long_name(storage, path)) {
        http_reply_error(c, 403, "Forbidden");
    } else if(which == StorageRoute::List) {
        storage_list(c, storage, path);
    } else if(which == StorageRoute::Read) {
        if(http_storage_is_secret(path)) http_reply_error(c, 403, "Forbidden");
        else storage_read(c, hm, storage, path);
    } else if(which == StorageRoute::Remove) {
        // The volume itself stays, and so do the files that hold keys and the folders
        // around them; everything else in it can go.
        if(http_storage_is_volume_root(path)) bad_request(c);
        else if(http_storage_holds_secret(path)) http_reply_error(c, 403, "Forbidden");
        else if(!storage_simply_remove_recursive(storage, path)) bad_request(c);
        else http_reply_ok(c);
    } else {
        if(http_fs_get()->mkd(path)) http_reply_ok(c);
        else bad_request(c);
    }
    vexa_record_close(RECORD_STORAGE);
    return true;
}

bool storage_list_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return storage_route(StorageRoute::List, rest, c, hm);
}
bool storage_read_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return storage_route(StorageRoute::Read, rest, c, hm);
}
bool storage_remove_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return storage_route(StorageRoute::Remove, rest, c, hm);
}
bool storage_mkdir_cb(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    return storage_route(StorageRoute::Mkdir, rest, c, hm);
}

const HttpHandler handlers_storage[] = {
    {.uri = "write", .method = "POST", .type = HttpHandlerCustom, .on_headers = storage_write_hdr},
    {.uri = "read", .method = "GET", .type = HttpHandlerCustom, .on_request = storage_read_cb},
    {.uri = "remove", .method = "DELETE", .type = HttpHandlerCustom, .on_request = storage_remove_cb},
    {.uri = "mkdir", .method = "POST", .type = HttpHandlerCustom, .on_request = storage_mkdir_cb},
    {.uri = "list", .method = "GET", .type = HttpHandlerCustom, .on_request = storage_list_cb},
};

}  // namespace

extern "C" {

void* http_api_storage_alloc(void) {
    auto* list = static_cast<HttpHandlersList_t*>(calloc(1, sizeof(HttpHandlersList_t)));
    http_handlers_add_table(list, handlers_storage, sizeof(handlers_storage) / sizeof(handlers_storage[0]));
    return list;
}

void http_api_storage_free(void* context) {
    free(context);
}

bool http_api_storage_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

bool http_api_storage_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_headers(rest, static_cast<HttpHandlersList_t*>(context), c, hm);
}

}  // extern "C"
