// Tar and compressed tar (".ths") reading on any bytes: the first byte picks
// the mode (odd: compressed), the rest is the archive. Every entry's header
// and data are read, and its name put through the extraction check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_stream.h"
#include "toolbox/tar/tar_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const TarOpenMode mode = (data[0] & 1) ? TarOpenModeReadHeatshrink : TarOpenModeRead;
    std::vector<uint8_t> bytes(data + 1, data + size);
    Stream* stream = memory_stream_alloc(&bytes);
    memory_stream_set_read_chunk(stream, 1 + (data[0] >> 1));
    mtar_t tar;
    if(tar_archive_stream_bind(&tar, stream, mode)) {
        mtar_header_t h;
        static uint8_t buf[4096];
        // Bounded: an archive of zero-length entries could go on for long.
        for(int entries = 0; entries < 64 && mtar_read_header(&tar, &h) == MTAR_ESUCCESS; entries++) {
            tar_archive_check_entry_name(h.name, h.type == MTAR_TDIR);
            unsigned left = h.size < 3 * sizeof(buf) ? h.size : 3 * sizeof(buf);
            while(left > 0) {
                const unsigned n = left < sizeof(buf) ? left : sizeof(buf);
                if(mtar_read_data(&tar, buf, n) != MTAR_ESUCCESS) break;
                left -= n;
            }
            if(mtar_next(&tar) != MTAR_ESUCCESS) break;
        }
        mtar_close(&tar);
    }
    stream_free(stream);
    return 0;
}
