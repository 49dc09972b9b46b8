/*
 * Connects microtar to a stream by filling in its read, seek and close hooks, either straight onto
 * the stream or through a heatshrink decoder. For compressed archives a small heap record takes
 * the stream's place in the tar object and feeds the decoder from the bytes after the header;
 * closing the tar releases it. The file also judges whether an entry name stays below a
 * destination folder. That check works on text alone and touches no stream or storage.
 */
#include "tar_archive.h"

#include "tar_heatshrink_format.h"
#include "toolbox/compress.h"
#include "toolbox/path.h"
#include "toolbox/path_i.h"

#include "core/check.h"

#include <cstdlib>
#include <cstring>

namespace {

// Compressed bytes the decoder takes at once.
constexpr uint16_t tar_heatshrink_input_buffer_size = 16384;

// Plain archives: the stream itself.
int mtar_stream_read(mtar_t* tar, void* data, unsigned size) {
    return (int)stream_read(static_cast<Stream*>(tar->stream), static_cast<uint8_t*>(data), size);
}

int mtar_stream_seek(mtar_t* tar, unsigned pos) {
    // stream_seek takes a signed 32-bit offset, so a larger position would turn negative in the
    // cast.
    if(pos > INT32_MAX) return MTAR_ESEEKFAIL;
    return stream_seek(static_cast<Stream*>(tar->stream), (int32_t)pos, StreamOffsetFromStart) ?
               MTAR_ESUCCESS :
               MTAR_ESEEKFAIL;
}

int mtar_stream_close(mtar_t*) {
    // There is nothing to release, as the stream belongs to the caller.
    return MTAR_ESUCCESS;
}

// Compressed archives: a decoder that pulls from the stream after the header.
struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    Stream* stream;
    CompressStreamDecoder* decoder;
};

int32_t heatshrink_stream_source(void* context, uint8_t* buffer, size_t size) {
    auto* hs = static_cast<HeatshrinkStream*>(context);
    // The count is returned as int32_t, so a larger request is cut down to what that type can
    // report.
    if(size > INT32_MAX) size = INT32_MAX;
    return (int32_t)stream_read(hs->stream, buffer, size);
}

int mtar_heatshrink_read(mtar_t* tar, void* data, unsigned size) {
    auto* hs = static_cast<HeatshrinkStream*>(tar->stream);
    // Fewer bytes only where the compressed data ends: the reader tells a clean end
    // between entries from a cut inside one.
    return (int)compress_stream_decoder_read_some(hs->decoder, static_cast<uint8_t*>(data), size);
}

// Positions count decompressed bytes, so they cannot be passed to the stream. Position 0 restarts
// the decoding; any other is left to the decoder to reach.
int mtar_heatshrink_seek(mtar_t* tar, unsigned pos) {
    auto* hs = static_cast<HeatshrinkStream*>(tar->stream);
    if(pos == 0) {
        // The source goes back to the first compressed byte, just after the header, before the
        // decoder is rewound, so that the decoder's next pull starts with matching data.
        if(!stream_seek(hs->stream, TAR_HEATSHRINK_HEADER_SIZE, StreamOffsetFromStart)) return MTAR_ESEEKFAIL;
        return compress_stream_decoder_rewind(hs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    return compress_stream_decoder_seek(hs->decoder, pos) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int mtar_heatshrink_close(mtar_t* tar) {
    auto* hs = static_cast<HeatshrinkStream*>(tar->stream);
    // The decoder goes first because its source context is the record freed next.
    compress_stream_decoder_free(hs->decoder);
    free(hs);
    tar->stream = nullptr;
    return MTAR_ESUCCESS;
}

// Checks the header and installs the hooks only once the decoder exists, so a failure leaves the
// zeroed tar object without them. Reading the header also leaves the stream at the first
// compressed byte.
bool tar_archive_bind_heatshrink(mtar_t* tar, Stream* stream) {
    uint8_t raw[TAR_HEATSHRINK_HEADER_SIZE];
    if(!stream_rewind(stream) || stream_read(stream, raw, sizeof(raw)) != sizeof(raw)) return false;
    TarHeatshrinkHeader header;
    // Assembled byte by byte, lowest first, so the result does not depend on alignment or byte
    // order: 01 02 03 04 gives 0x04030201.
    header.magic = (uint32_t)raw[0] | (uint32_t)raw[1] << 8 | (uint32_t)raw[2] << 16 | (uint32_t)raw[3] << 24;
    header.version = raw[4];
    header.window_sz2 = raw[5];
    header.lookahead_sz2 = raw[6];
    if(header.magic != TAR_HEATSHRINK_MAGIC) return false;

    auto* hs = static_cast<HeatshrinkStream*>(calloc(1, sizeof(HeatshrinkStream)));
    vexa_check(hs);
    hs->heatshrink_config.window_sz2 = header.window_sz2;
    hs->heatshrink_config.lookahead_sz2 = header.lookahead_sz2;
    hs->heatshrink_config.input_buffer_sz = tar_heatshrink_input_buffer_size;
    hs->stream = stream;
    hs->decoder = compress_stream_decoder_alloc(
        CompressTypeHeatshrink, &hs->heatshrink_config, heatshrink_stream_source, hs);
    if(!hs->decoder) {
        free(hs);
        return false;
    }
    tar->read = mtar_heatshrink_read;
    tar->seek = mtar_heatshrink_seek;
    tar->close = mtar_heatshrink_close;
    tar->stream = hs;
    return true;
}

bool tar_archive_is_separator(char c) {
    return c == '/' || c == '\\';
}

// Returns the part between the outer blanks as an offset and a length, leaving the text itself
// alone. For " a/b\n" that is offset 1, length 3; text of blanks only gives length 0.
PathSpan tar_archive_trim_blanks(const char* text, size_t size) {
    auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    size_t first = 0;
    while(first < size && blank(text[first])) first++;
    size_t last = size;
    while(last > first && blank(text[last - 1])) last--;
    return PathSpan{first, last - first};
}

// ".", "..", and anything of dots and spaces only: the FAT layer drops a name's trailing
// dots and spaces, so "...", ".. " and " .." all reach it as ".." or worse.
bool tar_archive_is_dot_component(const char* begin, const char* end) {
    // An empty component is not a dot component, which lets "a//b" and the trailing separator of
    // "dir/" through.
    if(begin == end) return false;
    for(const char* p = begin; p < end; p++) {
        if(*p != '.' && *p != ' ') return false;
    }
    return true;
}

} // namespace

TarOpenMode tar_archive_get_mode_for_path(const char* path) {
    vexa_check(path);
    char ext[8] = {};
    path_extract_extension(path, ext, sizeof(ext));
    return strcmp(ext, ".ths") == 0 ? TarOpenModeReadHeatshrink : TarOpenModeRead;
}

// The tar object is cleared before the mode is looked at, so a failed bind does not keep hooks
// from earlier use. It must not be one that is still open, or its decoder record would be lost.
bool tar_archive_stream_bind(mtar_t* tar, Stream* stream, TarOpenMode mode) {
    vexa_check(tar);
    vexa_check(stream);
    *tar = {};
    switch(mode) {
    case TarOpenModeRead:
        tar->read = mtar_stream_read;
        tar->seek = mtar_stream_seek;
        tar->close = mtar_stream_close;
        tar->stream = stream;
        return true;
    case TarOpenModeReadHeatshrink:
        return tar_archive_bind_heatshrink(tar, stream);
    default:
        return false;
    }
}

TarArchiveEntryName tar_archive_check_entry_name(const char* name, bool is_directory) {
    vexa_check(name);
    // Compared before trimming and for directories only. A file named "/" falls through to the
    // leading separator test and is refused.
    if(is_directory && strcmp(name, "/") == 0) return TarArchiveEntryNameSkip;
    // Checked as it will be used: joining it to the destination trims the blanks around it.
    const PathSpan used = tar_archive_trim_blanks(name, strlen(name));
    const char* const begin = name + used.offset;
    const char* const end = begin + used.size;
    if(begin == end || tar_archive_is_separator(*begin)) return TarArchiveEntryNameRefused;
    const char* component = begin;
    // Walks the components, treating the end of the text like a separator so that the last one is
    // tested too. For "a/../b" it passes "a" and refuses at "..". A name such as "..a" passes,
    // because it holds more than dots and spaces.
    for(const char* p = begin;; p++) {
        if(p == end || tar_archive_is_separator(*p)) {
            if(tar_archive_is_dot_component(component, p)) return TarArchiveEntryNameRefused;
            if(p == end) break;
            component = p + 1;
        }
    }
    return TarArchiveEntryNameOk;
}
