// The update route's unpacking of a package on any bytes, on the storage service over a card
// image (the core booted on the simulated kernel): the package is unpacked into a fresh folder
// with the route's entry limit, as "UpdateCheck" does, and then removed as a failed package is.
// The first byte chooses the form: odd, the rest is the tar itself (damaged headers, sizes and
// names); even, the rest is a recipe of entries, each a kind byte (file, folder, other type), a
// count and a name up to a NUL, written out as a tar of that many entries (so packages past the
// limit come from short inputs). Whatever the outcome, nothing is written outside the folder,
// an unpack that passes the limit fails as such, and the folder is removed whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storage_test_support.h"
#include "toolbox/tar/tar_archive.h"
#include "vexa_test_boot.h"
#include "web_server_i.h"

#include "core/log.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace {

Storage* storage;
size_t root_entries;  // "/ext" as the card came up, with "update"

std::string header(const std::string& name, char type, size_t size) {
    char h[512] = {};
    memcpy(h, name.data(), name.size() < 100 ? name.size() : 100);
    snprintf(h + 100, 8, "%07o", 0644u);
    snprintf(h + 124, 12, "%011o", static_cast<unsigned>(size));
    snprintf(h + 136, 12, "%011o", 0u);
    h[156] = type;
    memcpy(h + 257, "ustar\0" "00", 8);
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for(char c : h) sum += static_cast<uint8_t>(c);
    snprintf(h + 148, 8, "%06o", sum);
    return std::string(h, sizeof(h));
}

// Entries from the recipe: at most a few more than the route's limit.
std::string recipe_tar(const uint8_t* data, size_t size) {
    std::string tar;
    size_t entries = 0;
    for(size_t at = 0; at + 2 <= size && entries <= HTTP_UPDATE_ENTRIES_MAX + 8;) {
        const uint8_t kind = data[at];
        const unsigned count = 1u + data[at + 1];
        at += 2;
        std::string name;
        while(at < size && data[at] != 0 && name.size() < 100) name += static_cast<char>(data[at++]);
        at++;
        if(name.empty()) name = "f";
        const char type = kind % 3 == 0 ? '0' : kind % 3 == 1 ? '5' : '3';
        const size_t length = type == '0' ? kind / 3 % 5 : 0;
        for(unsigned i = 0; i < count && entries <= HTTP_UPDATE_ENTRIES_MAX + 8; i++, entries++) {
            const std::string entry = count > 1 ? name + std::to_string(i) : name;
            tar += header(type == '5' ? entry + "/" : entry, type, length);
            if(length) tar += std::string(length, 'd') + std::string(512 - length, '\0');
        }
    }
    return tar + std::string(1024, '\0');
}

size_t entries_in(const char* path) {
    File* dir = storage_file_alloc(storage);
    size_t n = 0;
    if(storage_dir_open(dir, path)) {
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) n++;
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    return n;
}

int one_input(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const std::string tar = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) :
                                            recipe_tar(data + 1, size - 1);
    if(!storage_test::write_file(storage, "/ext/update/upload.tar", tar)) abort();
    if(!storage_simply_mkdir(storage, "/ext/update/pkg")) abort();
    TarArchive* archive = tar_archive_alloc(storage);
    if(tar_archive_open(archive, "/ext/update/upload.tar", TarOpenModeRead)) {
        tar_archive_set_entry_limit(archive, HTTP_UPDATE_ENTRIES_MAX);
        const bool ok = tar_archive_unpack_to(archive, "/ext/update/pkg", nullptr);
        const TarArchiveResult result = tar_archive_get_result(archive);
        if(ok != (result == TarArchiveResultOk)) abort();
        // Within the limit, a recipe of files and folders unpacks whole or is refused for a name.
        if(ok && entries_in("/ext/update/pkg") > HTTP_UPDATE_ENTRIES_MAX) abort();
    }
    tar_archive_free(archive);
    if(!storage_simply_remove_recursive(storage, "/ext/update/pkg")) abort();
    storage_common_remove(storage, "/ext/update/upload.tar");
    // Nothing beside the folder: the root holds what it held, and nothing the package named.
    if(entries_in("/ext/update") != 0 || entries_in("/ext") != root_entries) abort();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int rc = 0;
    storage_test::CardImage card;
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    boot.thread_name = "Fuzz";
    vexa_test_boot(boot, [&] {
        vexa_log_set_level(VexaLogLevelNone);
        storage = storage_test::service_start(card.path());
        if(!storage_simply_mkdir(storage, "/ext/update")) abort();
        root_entries = entries_in("/ext");
        rc = LLVMFuzzerRunDriver(&argc, &argv, one_input);
    });
    std::_Exit(rc);
}
