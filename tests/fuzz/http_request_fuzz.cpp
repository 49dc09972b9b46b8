// The web server's request head parser on any bytes: the head, then what the
// server reads from it (headers, the query's and the body's variables).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mongoose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy exactly as long as the input, so a read past it is caught.
    char* buf = static_cast<char*>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    if(mg_http_get_request_len(reinterpret_cast<const unsigned char*>(buf), size) > static_cast<int>(size)) abort();
    struct mg_http_message hm;
    const int n = mg_http_parse(buf, size, &hm);
    if(n > 0) {
        if(static_cast<size_t>(n) > size) abort();
        for(const char* name : {"Host", "Content-Length", "Connection", "Upgrade", "Sec-WebSocket-Key",
                                "X-API-Token", "Accept-Encoding", "If-None-Match", "Range"}) {
            struct mg_str* v = mg_http_get_header(&hm, name);
            if(v && (v->ptr < buf || v->ptr + v->len > buf + size)) abort();
        }
        char var[64];
        mg_http_get_var(&hm.query, "key", var, sizeof(var));
        // The body counts as read once all of it has arrived (its length is the header's).
        if(hm.body.len <= size - static_cast<size_t>(n)) mg_http_get_var(&hm.body, "mode", var, sizeof(var));
        mg_http_var(hm.query, mg_str("x"));
        char path[256];
        // The static server's path check runs on what decoded whole (a failed decode ends unterminated).
        if(mg_url_decode(hm.uri.ptr, hm.uri.len, path, sizeof(path), 0) >= 0) mg_path_is_sane(path);
    }
    free(buf);
    return 0;
}
