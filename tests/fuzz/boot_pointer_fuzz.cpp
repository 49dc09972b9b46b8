// The boot-time update stage's reading of the pointer file on any bytes: what it
// takes is a path of the stage's drives, without control bytes, never longer
// than what it read less the volume name plus the drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy exactly as long as the input: the stage hands over its read buffer unterminated.
    std::vector<char> bytes(data, data + size);
    VexaString* path = platform_boot_manifest_path_from_pointer(bytes.data(), bytes.size());
    if(path == nullptr) return 0;
    if(size == 0 || size > PLATFORM_BOOT_POINTER_SIZE_MAX) abort();
    const char* text = vexa_string_get_cstr(path);
    const size_t length = vexa_string_size(path);
    if(strlen(text) != length || length > size + 3) abort();
    for(size_t i = 0; i < length; i++) {
        if(static_cast<unsigned char>(text[i]) < 0x20) abort();
    }
    const bool ext = size >= 4 && memcmp(data, "/ext", 4) == 0;
    const bool bkp = size >= 4 && memcmp(data, "/bkp", 4) == 0;
    if(ext && strncmp(text, "1:/", 3) != 0) abort();
    if(bkp && strncmp(text, "0:/", 3) != 0) abort();
    if(!ext && !bkp && (length != size || memcmp(text, data, size) != 0)) abort();
    vexa_string_free(path);
    return 0;
}
