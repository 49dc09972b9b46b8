/*
 * Forwards each generic stream call to the operation table that the stream carries, and builds
 * rewinding and copying on top of those calls. As the helpers use nothing but the table, they work
 * between streams of different kinds. A null stream or a missing table stops the system before any
 * dispatch.
 */
#include "stream.h"

#include "core/check.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Chunk of one copy step; small enough for any thread's heap budget.
constexpr size_t stream_copy_chunk_size = 512;

const StreamVTable* stream_vtable(Stream* stream) {
    vexa_check(stream);
    vexa_check(stream->vtable);
    return stream->vtable;
}

} // namespace

void stream_free(Stream* stream) {
    // The implementation releases its whole record here, so the pointer is invalid afterwards.
    stream_vtable(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return stream_vtable(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    stream_vtable(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return stream_vtable(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return stream_vtable(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return stream_vtable(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return stream_vtable(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return stream_vtable(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(
    Stream* stream,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* context) {
    return stream_vtable(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

// Copies in chunks from wherever both streams stand and leaves both positions after the bytes
// moved. For 1300 bytes the chunks are 512, 512 and 276. The two streams need separate positions,
// since reads and writes alternate.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    vexa_check(stream_from);
    vexa_check(stream_to);
    // Held by a smart pointer with free as its deleter, so the heap chunk is released on return
    // without taking stack space.
    const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::malloc(stream_copy_chunk_size)), &std::free);
    vexa_check(buffer);
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = std::min(stream_copy_chunk_size, size - copied);
        // A short read still hands on what came, so nothing read is dropped.
        const size_t got = stream_read(stream_from, buffer.get(), chunk);
        // Nothing is written after an empty read. The count follows the bytes written, not those
        // read, so a caller comparing it with the requested size also notices a failed write.
        const size_t went = got ? stream_write(stream_to, buffer.get(), got) : 0;
        copied += went;
        // Either side falling short ends the copy; a source that has run out would otherwise keep
        // the loop going forever.
        if(got != chunk || went != got) break;
    }
    return copied;
}

size_t stream_copy_full(Stream* stream_from, Stream* stream_to) {
    // The destination is rewound but not emptied first.
    if(!stream_rewind(stream_from) || !stream_rewind(stream_to)) return 0;
    return stream_copy(stream_from, stream_to, stream_size(stream_from));
}
