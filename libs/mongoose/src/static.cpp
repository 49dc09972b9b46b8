// Static files over a file-system table: index files, gzip siblings, ETag and
// 304, ranges with 206 and 416, MIME types, the body streamed across polls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mongoose_i.h"

namespace {

constexpr size_t path_max = 256;

struct MimeType {
    const char* ext;
    const char* type;
};

constexpr MimeType mime_types[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
};

struct mg_str guess_type(const char* path, const char* custom) {
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    const bool has_ext = dot && !(slash && dot < slash);
    struct mg_str ext = has_ext ? mg_str(dot + 1) : mg_str_n(nullptr, 0);
    // Custom map first: "ext=type,ext=type"; "*" stands for every name.
    for(const char* p = custom; p && *p;) {
        const char* comma = strchr(p, ',');
        const char* stop = comma ? comma : p + strlen(p);
        const char* eq = static_cast<const char*>(memchr(p, '=', (size_t)(stop - p)));
        const bool any = eq && eq - p == 1 && *p == '*';
        if(eq && (any || (has_ext && (size_t)(eq - p) == ext.len && mg_ncasecmp(p, ext.ptr, ext.len) == 0))) {
            return mg_str_n(eq + 1, (size_t)(stop - eq - 1));
        }
        p = comma ? comma + 1 : stop;
    }
    if(!has_ext) return mg_str("text/plain; charset=utf-8");
    for(const MimeType& m : mime_types) {
        if(strlen(m.ext) == ext.len && mg_ncasecmp(m.ext, ext.ptr, ext.len) == 0) return mg_str(m.type);
    }
    return mg_str("application/octet-stream");
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a size: true with the range.
bool parse_range(const struct mg_str* h, size_t size, size_t* from, size_t* to) {
    char text[48];
    if(h->len >= sizeof(text) || h->len < 7 || strncmp(h->ptr, "bytes=", 6) != 0) return false;
    memcpy(text, h->ptr + 6, h->len - 6);
    text[h->len - 6] = '\0';
    if(strchr(text, ',')) return false;  // one range only
    char* dash = strchr(text, '-');
    if(!dash) return false;
    *dash = '\0';
    char* end = nullptr;
    if(text[0] == '\0') {
        const unsigned long long n = strtoull(dash + 1, &end, 10);
        if(end == dash + 1 || *end || n == 0 || size == 0) return false;
        *from = n >= size ? 0 : size - (size_t)n;
        *to = size - 1;
        return true;
    }
    const unsigned long long a = strtoull(text, &end, 10);
    if(*end || a >= size) return false;
    unsigned long long b = size - 1;
    if(dash[1] != '\0') {
        b = strtoull(dash + 1, &end, 10);
        if(*end || b < a) return false;
        if(b >= size) b = size - 1;
    }
    *from = (size_t)a;
    *to = (size_t)b;
    return true;
}

struct FileStream {
    struct mg_fs* fs;
    void* fd;
    size_t remaining;
};

void stream_end(struct mg_connection* c) {
    auto* s = static_cast<FileStream*>(c->pfn_data);
    s->fs->cl(s->fd);
    free(s);
    c->pfn = mg_http_cb;
    c->pfn_data = nullptr;
    c->is_full = 0;
}

// Moves the file into the send buffer, read straight into it, while the buffer holds
// less than MG_IO_SIZE; true once the body is out (or the connection failed).
bool fill_from_file(struct mg_connection* c, struct mg_fs* fs, void* fd, size_t* remaining) {
    while(*remaining > 0 && c->send.len < MG_IO_SIZE && !c->is_closing) {
        const size_t want = *remaining < MG_IO_SIZE ? *remaining : MG_IO_SIZE;
        if(!mg_send_reserve(c, want)) break;
        const size_t n = fs->rd(fd, c->send.buf + c->send.len, want);
        if(n == 0) {
            c->is_closing = 1;  // the file became shorter than announced
            break;
        }
        c->send.len += n;
        *remaining -= n;
    }
    return *remaining == 0 || c->is_closing;
}

bool stream_fill(struct mg_connection* c) {
    auto* s = static_cast<FileStream*>(c->pfn_data);
    return fill_from_file(c, s->fs, s->fd, &s->remaining);
}

// The body goes out a buffer at a time while the send buffer drains; the
// parser waits, so pipelined requests are answered in order afterwards.
void static_cb(struct mg_connection* c, int ev, void*, void*) {
    if(ev == MG_EV_CLOSE) {
        stream_end(c);
        return;
    }
    if(ev != MG_EV_WRITE && ev != MG_EV_POLL) return;
    if(stream_fill(c)) {
        stream_end(c);
        if(c->recv.len > 0) mg_http_process(c);
    }
}

// The ETag of a stamp and a size, as "\"%lx.%lx\"" writes it; its length.
size_t format_etag(char* out, unsigned long stamp, unsigned long size) {
    char* p = out;
    *p++ = '"';
    const unsigned long values[] = {stamp, size};
    for(size_t i = 0; i < 2; i++) {
        char digits[2 * sizeof(unsigned long)];
        size_t n = 0;
        unsigned long v = values[i];
        do {
            digits[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while(v != 0);
        while(n > 0) *p++ = digits[--n];
        *p++ = i == 0 ? '.' : '"';
    }
    *p = '\0';
    return (size_t)(p - out);
}

void reply_404(struct mg_connection* c, const struct mg_http_serve_opts* opts) {
    mg_http_reply(c, 404, opts->extra_headers, "Not found\n");
}

}  // namespace

extern "C" {

void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs;
    const char* extra = opts->extra_headers ? opts->extra_headers : "";
    char gz[path_max + 4];
    const char* encoding = "";
    size_t size = 0;
    time_t mtime = 0;
    struct mg_str* ae = mg_http_get_header(hm, "Accept-Encoding");
    const bool take_gzip = ae && mg_match(*ae, mg_str("#gzip#"), nullptr);
    const char* served = path;
    int flags = 0;
    if(take_gzip && snprintf(gz, sizeof(gz), "%s.gz", path) < (int)sizeof(gz)) {
        flags = fs->st(gz, &size, &mtime);
        if(flags != 0 && !(flags & MG_FS_DIR)) {
            served = gz;
            encoding = "Content-Encoding: gzip\r\n";
        }
    }
    if(served == path) flags = fs->st(path, &size, &mtime);
    if(flags == 0 || (flags & MG_FS_DIR)) {
        reply_404(c, opts);
        return;
    }
    char etag[48];
    const size_t etag_len = format_etag(etag, (unsigned long)mtime, (unsigned long)size);
    struct mg_str* inm = mg_http_get_header(hm, "If-None-Match");
    if(inm && mg_vcmp(inm, etag) == 0) {
        mg_printf(c, "HTTP/1.1 304 Not Modified\r\nEtag: %s\r\n%s%sContent-Length: 0\r\n\r\n", etag, encoding, extra);
        return;
    }
    void* fd = fs->op(served, MG_FS_READ);
    if(!fd) {
        reply_404(c, opts);
        return;
    }
    int status = 200;
    size_t from = 0, to = size ? size - 1 : 0;
    char range[80] = "";
    struct mg_str* rh = mg_http_get_header(hm, "Range");
    if(rh) {
        if(!parse_range(rh, size, &from, &to)) {
            fs->cl(fd);
            mg_printf(c, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%zu\r\n%sContent-Length: 0\r\n\r\n",
                      size, extra);
            return;
        }
        status = 206;
        snprintf(range, sizeof(range), "Content-Range: bytes %zu-%zu/%zu\r\n", from, to, size);
        if(from > 0 && fs->sk(fd, from) == 0) {
            fs->cl(fd);
            mg_http_reply(c, 500, extra, "Seek failed\n");
            return;
        }
    }
    size_t length = size == 0 ? 0 : to - from + 1;
    struct mg_str type = guess_type(path, opts->mime_types);
    // The head as "HTTP/1.1 %d %s\r\nContent-Type: %.*s\r\nEtag: %s\r\nContent-Length: %zu\r\n%s%s"
    // "Accept-Ranges: bytes\r\n%s\r\n" writes it, joined without the formatter.
    char status_text[24], length_text[24];
    const struct mg_str head[] = {
        mg_str_n("HTTP/1.1 ", 9),
        mg_decimal(status_text, sizeof(status_text), status),
        mg_str_n(" ", 1),
        mg_str(mg_http_status_code_str(status)),
        mg_str_n("\r\nContent-Type: ", 16),
        type,
        mg_str_n("\r\nEtag: ", 8),
        mg_str_n(etag, etag_len),
        mg_str_n("\r\nContent-Length: ", 18),
        mg_decimal(length_text, sizeof(length_text), (long long)length),
        mg_str_n("\r\n", 2),
        mg_str(range),
        mg_str(encoding),
        mg_str_n("Accept-Ranges: bytes\r\n", 22),
        mg_str(extra),
        mg_str_n("\r\n", 2),
    };
    const bool head_only = mg_vcmp(&hm->method, "HEAD") == 0 || length == 0;
    // Room for the head and the body's first buffer at once, so the buffer grows once.
    size_t head_len = 0;
    for(const struct mg_str& part : head) head_len += part.len;
    if(!mg_send_reserve(c, head_len + (head_only ? 0 : length < MG_IO_SIZE ? length : MG_IO_SIZE))) {
        fs->cl(fd);
        return;
    }
    mg_send_strs(c, head, sizeof(head) / sizeof(head[0]));
    if(head_only) {
        fs->cl(fd);
        return;
    }
    // A body that goes into the buffer at once needs no stream; the rest follow the drain.
    if(fill_from_file(c, fs, fd, &length)) {
        fs->cl(fd);
        c->is_full = 0;
        return;
    }
    auto* s = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    s->fs = fs;
    s->fd = fd;
    s->remaining = length;
    c->pfn = static_cb;
    c->pfn_data = s;
    c->is_full = 1;  // no reading while the body goes out
    // The request's own dispatch goes on once this returns.
}

void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts) {
    char uri[path_max];
    const int n = mg_url_decode(hm->uri.ptr, hm->uri.len, uri, sizeof(uri), 0);
    if(n <= 0 || uri[0] != '/' || strlen(uri) != (size_t)n || !mg_path_is_sane(uri)) {
        mg_http_reply(c, 400, opts->extra_headers, "Invalid path\n");
        return;
    }
    const char* root = opts->root_dir ? opts->root_dir : ".";
    size_t root_len = strlen(root);
    while(root_len > 0 && root[root_len - 1] == '/') root_len--;
    char path[path_max + 16];
    // The root and the URI joined ("%.*s%s"), refused when they would not fit below path_max.
    if(root_len + (size_t)n >= path_max) {
        reply_404(c, opts);
        return;
    }
    memcpy(path, root, root_len);
    memcpy(path + root_len, uri, (size_t)n + 1);
    // The folder itself is asked for without its trailing separator.
    size_t path_len = strlen(path);
    while(path_len > 1 && path[path_len - 1] == '/') path[--path_len] = '\0';
    size_t size = 0;
    time_t mtime = 0;
    const int flags = opts->fs->st(path, &size, &mtime);
    if(flags & MG_FS_DIR) {
        if(uri[n - 1] != '/') {
            mg_printf(c, "HTTP/1.1 301 Moved Permanently\r\nLocation: %s/\r\n%sContent-Length: 0\r\n\r\n", uri,
                      opts->extra_headers ? opts->extra_headers : "");
            return;
        }
        for(const char* index : {"index.html", "index.htm"}) {
            snprintf(path + path_len, sizeof(path) - path_len, "/%s", index);
            if(opts->fs->st(path, &size, &mtime) != 0) break;
        }
    } else if(flags != 0 && uri[n - 1] == '/') {
        reply_404(c, opts);  // a file asked for as a folder
        return;
    }
    mg_http_serve_file(c, hm, path, opts);
}

}  // extern "C"
