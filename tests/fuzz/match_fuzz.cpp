// The glob matcher on any pattern and text ('*', '?', '#'). Input: the
// pattern up to the first '\n', then the text. A match that takes longer
// than the run's -timeout is a fault like a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mongoose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* in = reinterpret_cast<const char*>(data);
    const char* nl = static_cast<const char*>(memchr(in, '\n', size));
    const size_t pattern_len = nl ? static_cast<size_t>(nl - in) : size;
    // Copies exactly as long as each part, so a read past either is caught.
    std::vector<char> pattern(in, in + pattern_len);
    std::vector<char> text(nl ? nl + 1 : in + size, in + size);
    mg_match(mg_str_n(text.data(), text.size()), mg_str_n(pattern.data(), pattern.size()), nullptr);
    struct mg_str caps[8] = {};
    mg_match(mg_str_n(text.data(), text.size()), mg_str_n(pattern.data(), pattern.size()), caps);
    return 0;
}
