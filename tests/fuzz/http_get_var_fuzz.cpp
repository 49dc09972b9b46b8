// The form and query variable reader on any bytes. Input: a byte that picks
// the room in the reader's buffer (0 to 63), the variable's name up to the
// first '\n', then the query or form text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mongoose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const size_t room = data[0] & 63;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t rest_size = size - 1;
    const char* nl = static_cast<const char*>(memchr(rest, '\n', rest_size));
    const size_t name_len = nl ? static_cast<size_t>(nl - rest) : 0;
    const std::string name(rest, name_len);
    const size_t off = nl ? name_len + 1 : 0;
    std::vector<char> text(rest + off, rest + rest_size);
    const struct mg_str buf = mg_str_n(text.data(), text.size());
    // The reader's buffer exactly as large as it is told, so an overrun is caught.
    char* dst = static_cast<char*>(malloc(room ? room : 1));
    const int n = mg_http_get_var(&buf, name.c_str(), room ? dst : nullptr, room);
    if(n >= 0 && (static_cast<size_t>(n) >= room || dst[n] != '\0')) abort();
    const struct mg_str v = mg_http_var(buf, mg_str(name.c_str()));
    if(v.ptr && (v.ptr < text.data() || v.ptr + v.len > text.data() + text.size())) abort();
    if(room) mg_url_decode(text.data(), text.size(), dst, room, 1);
    free(dst);
    return 0;
}
