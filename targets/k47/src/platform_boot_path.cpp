// The pointer file's content as the stage's manifest path: the run-time volume
// names become drives ("/ext" "1:/", "/bkp" "0:/"; the path keeps its own slash
// after the name, which the FAT library reads as one), anything else stays.
#include "platform_boot.h"

#include <cstring>

extern "C" VexaString* platform_boot_manifest_path_from_pointer(const char* content, size_t size) {
    if(size == 0 || size > PLATFORM_BOOT_POINTER_SIZE_MAX) return nullptr;
    // Taken verbatim: a line end or another control byte is part of the path, and no
    // FAT name holds one. The FAT library would end the path there and find the
    // manifest without it, so such a path is not found here.
    for(size_t i = 0; i < size; i++) {
        if(static_cast<unsigned char>(content[i]) < 0x20) return nullptr;
    }
    VexaString* result = vexa_string_alloc();
    const char* drive = nullptr;
    if(size >= 4 && std::memcmp(content, "/ext", 4) == 0) {
        drive = "1:/";
    } else if(size >= 4 && std::memcmp(content, "/bkp", 4) == 0) {
        drive = "0:/";
    }
    if(drive) {
        vexa_string_set_str(result, drive);
        content += 4;
        size -= 4;
    }
    for(size_t i = 0; i < size; i++) vexa_string_push_back(result, content[i]);
    return result;
}
