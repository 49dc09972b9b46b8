/**
 * @file stream.h
 * Abstract byte stream: a constant table of operations behind every implementation.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/** Writes the inserted bytes into `stream`; false aborts the insertion. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/** Operations of one stream kind, in this slot order. */
typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert)(
        Stream* stream,
        size_t delete_size,
        StreamWriteCB write_callback,
        const void* context);
} StreamVTable;

/** Every implementation starts with this record. */
struct Stream {
    const StreamVTable* vtable;
};

/** Closes and frees the stream. */
void stream_free(Stream* stream);

bool stream_eof(Stream* stream);

/** Empties the stream. */
void stream_clean(Stream* stream);

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);

size_t stream_tell(Stream* stream);

size_t stream_size(Stream* stream);

/** Returns the count written. */
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);

/** Returns the count read. */
size_t stream_read(Stream* stream, uint8_t* data, size_t size);

/** Replaces `delete_size` bytes at the position by what `write_callback` writes. */
bool stream_delete_and_insert(
    Stream* stream,
    size_t delete_size,
    StreamWriteCB write_callback,
    const void* context);

/** Seeks to the start. */
bool stream_rewind(Stream* stream);

/** Copies up to `size` bytes from the current positions; returns the count copied. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

/** Rewinds both and copies the source's whole size; returns the count (0 when a rewind fails). */
size_t stream_copy_full(Stream* stream_from, Stream* stream_to);

#ifdef __cplusplus
}
#endif
