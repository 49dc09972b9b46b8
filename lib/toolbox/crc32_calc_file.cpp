#include "toolbox/crc32_calc_file.h"
#include "toolbox/crc32_calc.h"

#include "core/check.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr size_t CRC32_CALC_FILE_PIECE = 512;

} // namespace

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    vexa_check(file);
    vexa_check(storage_file_seek(file, 0, true));

    // From the heap: the update checks run on small stacks.
    const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::malloc(CRC32_CALC_FILE_PIECE)), &std::free);
    vexa_check(buffer);

    const uint64_t size = storage_file_size(file);
    uint64_t total = 0;
    uint32_t crc = 0;
    while(total < size) {
        const size_t read = storage_file_read(file, buffer.get(), CRC32_CALC_FILE_PIECE);
        if(read == 0) break;
        crc = crc32_calc_buffer(crc, buffer.get(), read);
        total += read;
        // 64-bit: total × 100 of a file above 42 MB does not fit 32 bits.
        if(progress_cb && total % CRC32_CALC_FILE_PIECE == 0) {
            progress_cb(static_cast<uint8_t>(total * 100 / size), context);
        }
    }
    return crc;
}
