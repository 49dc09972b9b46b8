/*
 * Implements the Stream interface over a byte vector so tests can inspect what stream code wrote.
 * Callers hold a Stream pointer, the table of functions leads back here, and each function casts
 * it to the MemoryStream around it. Reads, writes and inserts share one position, which is kept
 * between 0 and the vector's size. Two settings imitate awkward storage: a cap on each read and a
 * total allowance for writes.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// `base` must stay the first member, because memory_stream turns a pointer to it into a pointer to
// the whole struct.
struct MemoryStream {
    Stream base;
    // Borrowed from the test: freeing the stream leaves the vector alone.
    std::vector<uint8_t>* data;
    size_t pos;
    size_t read_chunk;
    size_t write_budget;
};

// Valid only for streams made by memory_stream_alloc. The cast has no check.
MemoryStream* memory_stream(Stream* stream) {
    return reinterpret_cast<MemoryStream*>(stream);
}

void memory_stream_free(Stream* stream) {
    delete memory_stream(stream);
}

bool memory_stream_eof(Stream* stream) {
    auto* ms = memory_stream(stream);
    return ms->pos >= ms->data->size();
}

void memory_stream_clean(Stream* stream) {
    auto* ms = memory_stream(stream);
    ms->data->clear();
    ms->pos = 0;
}

bool memory_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    auto* ms = memory_stream(stream);
    // Wider than the offset, so a sum below zero stays negative and can be recognised instead of
    // wrapping to a huge position.
    int64_t target;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = static_cast<int64_t>(ms->data->size()) + offset;
        break;
    case StreamOffsetFromCurrent:
        target = static_cast<int64_t>(ms->pos) + offset;
        break;
    default:
        // An unknown offset type is treated like a target before the start: position 0 and false.
        target = -1;
        break;
    }
    if(target < 0) {
        ms->pos = 0;
        return false;
    }
    if(static_cast<size_t>(target) > ms->data->size()) {
        ms->pos = ms->data->size();
        return false;
    }
    ms->pos = static_cast<size_t>(target);
    return true;
}

size_t memory_stream_tell(Stream* stream) {
    return memory_stream(stream)->pos;
}

size_t memory_stream_size(Stream* stream) {
    return memory_stream(stream)->data->size();
}

// Overwrites from the position and grows the vector only past its end: 4 bytes written at 3 of 5
// give a size of 7. When the budget runs short, the part that fits is written and its length
// returned.
size_t memory_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    auto* ms = memory_stream(stream);
    size = std::min(size, ms->write_budget);
    ms->write_budget -= size;
    if(ms->pos + size > ms->data->size()) ms->data->resize(ms->pos + size);
    if(size) memcpy(ms->data->data() + ms->pos, data, size);
    ms->pos += size;
    return size;
}

size_t memory_stream_read(Stream* stream, uint8_t* data, size_t size) {
    auto* ms = memory_stream(stream);
    // The subtraction relies on the position not being past the end. At the end it gives 0, which
    // is also what the read returns.
    size = std::min(size, ms->data->size() - ms->pos);
    if(ms->read_chunk) size = std::min(size, ms->read_chunk);
    if(size) memcpy(data, ms->data->data() + ms->pos, size);
    ms->pos += size;
    return size;
}

// With "abcdef" at position 2, deleting 3 and inserting "XY" gives "abXYf" and position 4, just
// after the new bytes. A null callback only deletes.
bool memory_stream_delete_and_insert(
    Stream* stream,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* context) {
    auto* ms = memory_stream(stream);
    std::vector<uint8_t> inserted;
    if(write_callback) {
        // The callback writes into a separate stream first, so if it fails, this stream still has
        // its bytes and position.
        Stream* scratch = memory_stream_alloc(&inserted);
        const bool ok = write_callback(scratch, context);
        stream_free(scratch);
        if(!ok) return false;
    }
    const size_t drop = std::min(delete_size, ms->data->size() - ms->pos);
    auto at = ms->data->begin() + static_cast<std::ptrdiff_t>(ms->pos);
    // Erasing invalidates the old iterator, so the returned one is used for the insert.
    at = ms->data->erase(at, at + static_cast<std::ptrdiff_t>(drop));
    ms->data->insert(at, inserted.begin(), inserted.end());
    ms->pos += inserted.size();
    return true;
}

// Filled by position, so the order must follow the fields of StreamVTable.
const StreamVTable memory_stream_vtable = {
    memory_stream_free,
    memory_stream_eof,
    memory_stream_clean,
    memory_stream_seek,
    memory_stream_tell,
    memory_stream_size,
    memory_stream_write,
    memory_stream_read,
    memory_stream_delete_and_insert,
};

} // namespace

Stream* memory_stream_alloc(std::vector<uint8_t>* data) {
    auto* ms = new MemoryStream{{&memory_stream_vtable}, data, 0, 0, std::numeric_limits<size_t>::max()};
    return &ms->base;
}

void memory_stream_set_read_chunk(Stream* stream, size_t size) {
    memory_stream(stream)->read_chunk = size;
}

void memory_stream_set_write_budget(Stream* stream, size_t size) {
    memory_stream(stream)->write_budget = size;
}
