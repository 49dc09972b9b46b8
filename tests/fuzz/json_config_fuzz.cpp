// The JSON settings layer on any settings file: the file is the input; it is
// opened, each kind of value read (defaults healing what is missing), one
// written, and the file written back. The file layer is in memory here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolbox/json_config.h"
#include "toolbox/json_config_i.h"

namespace {

std::vector<uint8_t> file;
std::vector<uint8_t> written;

} // namespace

JsonConfigFileRead json_config_file_read(const char*, size_t max_size, char** text, size_t* size) {
    if(file.size() > max_size) {
        *text = nullptr;
        *size = 0;
        return JsonConfigFileReadTooLarge;
    }
    *size = file.size();
    *text = static_cast<char*>(calloc(*size + 1, 1));
    if(*size) memcpy(*text, file.data(), *size);
    return JsonConfigFileReadOk;
}

bool json_config_file_write(const char*, const char* text, size_t size) {
    written.assign(text, text + size);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    file.assign(data, data + size);
    JsonConfig* c = json_config_alloc();
    if(json_config_open(c, "/data/config.json") == JsonConfigStatusOk) {
        int i = 0;
        const int di = 3;
        json_config_read_int(c, "brightness", &i, &di);
        json_config_read_int(c, "k", &i, nullptr);
        float f = 0;
        const float df = 0.5f;
        json_config_read_number(c, "volume", &f, &df);
        VexaString* s = vexa_string_alloc();
        json_config_read_str(c, "name", s, "default");
        json_config_read_str(c, "mode", s, nullptr);
        vexa_string_free(s);
        json_config_write_int(c, "written", 7);
    }
    json_config_free(c);
    return 0;
}
