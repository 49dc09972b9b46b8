// The JSON walker on any document and path. Input: the path up to the first
// '\n', then the document; the same document is also asked for a few fixed paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mongoose.h"

namespace {

void ask(const std::vector<char>& doc, const char* path) {
    const struct mg_str json = mg_str_n(doc.data(), doc.size());
    int len = 0;
    const int off = mg_json_get(json, path, &len);
    if(off >= 0 && (len < 0 || static_cast<size_t>(off) + static_cast<size_t>(len) > doc.size())) abort();
    double d;
    mg_json_get_num(json, path, &d);
    bool b;
    mg_json_get_bool(json, path, &b);
    mg_json_get_long(json, path, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* in = reinterpret_cast<const char*>(data);
    const char* nl = static_cast<const char*>(memchr(in, '\n', size));
    const std::string path = nl ? std::string(in, static_cast<size_t>(nl - in)) : std::string("$");
    // A copy exactly as long as the document, so a read past it is caught.
    const std::vector<char> doc(nl ? nl + 1 : in, in + size);
    ask(doc, path.c_str());
    for(const char* p : {"$", "$.ok", "$.a[2].b", "$[0]", "$.a.b.c"}) ask(doc, p);
    return 0;
}
