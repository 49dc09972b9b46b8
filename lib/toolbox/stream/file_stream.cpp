/*
 * Implements the stream operations over one storage file handle and publishes them as a constant
 * table that the generic stream calls dispatch through. Each operation first turns the generic
 * pointer back into the file record, which stops the system if the stream is of another kind. The
 * handle's own position is the stream position, so reads, writes, seeks and truncation all share
 * it. Replacing bytes in the middle goes through a temporary second file stream, because a plain
 * write can only overwrite in place. A stream is allocated closed and has to be opened before its
 * data operations are of use.
 */
#include "file_stream.h"

#include "core/check.h"
#include "core/string.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The generic record must stay the first field: the same address serves as Stream* outside and as
// FileStream* in here.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

constexpr const char FILE_STREAM_SCRATCH_DIR[] = "/ext";
constexpr const char FILE_STREAM_SCRATCH_NAME[] = ".scratch";
constexpr const char FILE_STREAM_SCRATCH_EXTENSION[] = ".pad";
constexpr uint8_t FILE_STREAM_SCRATCH_NAME_MAX = 255;

// Declared ahead of its definition because file_stream_of compares against its address, while the
// table itself needs the functions below.
extern const StreamVTable file_stream_vtable;

FileStream* file_stream_of(Stream* stream) {
    vexa_check(stream);
    // The table's address identifies the stream kind, so the cast below is reached only for
    // records made by file_stream_alloc.
    vexa_check(stream->vtable == &file_stream_vtable, "Not a file stream");
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    std::free(file_stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the current position, so the handle has to be at 0 for the whole content
    // to go.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

// Works out an absolute target, then moves there. A target out of range still moves the handle, to
// the nearer end, and returns false. With 100 bytes and the position at 40, +70 from the current
// position gives 110, so the handle stops at 100; -50 gives -10, so it stops at 0.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    // 64 bits keep the sum of a file size and a negative or large offset from wrapping before the
    // range checks.
    int64_t target = 0;
    bool known = true;
    switch(offset_type) {
    case StreamOffsetFromStart: target = offset; break;
    case StreamOffsetFromEnd: target = static_cast<int64_t>(storage_file_size(file)) + offset; break;
    case StreamOffsetFromCurrent: target = static_cast<int64_t>(storage_file_tell(file)) + offset; break;
    default: known = false; break;
    }
    if(!known || target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    // A target equal to the size is valid: it is the end, where an append starts.
    const uint64_t size = storage_file_size(file);
    if(static_cast<uint64_t>(target) > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rebuilds the file in a scratch file: the bytes before the position, what the callback
// writes, the bytes after the deleted ones; then copies it back.
bool file_stream_delete_and_insert_through(Stream* stream, Stream* scratch, size_t delete_size,
                                           StreamWriteCB write_callback, const void* context) {
    // Example: 10 bytes, position 3, delete 2, insert 4. The scratch file gets 3 + 4 + 5 = 12
    // bytes, the source is read again from 5, and the position ends at 7, just after the
    // insertion.
    const size_t position = stream_tell(stream);
    const size_t size = stream_size(stream);
    if(!stream_rewind(stream)) return false;
    if(stream_copy(stream, scratch, position) != position) return false;

    // Deleting more than is left is cut down to what is left, so the subtraction for the rest
    // cannot go below zero.
    const size_t dropped = std::min(delete_size, size - position);
    const size_t rest = size - position - dropped;
    // A null callback inserts nothing, which makes the call a plain deletion. Up to the copy back,
    // the stream is only read, so a callback that returns false leaves its bytes as they were.
    if(write_callback && !write_callback(scratch, context)) return false;

    // Taken before the tail is appended, since the scratch position then marks where the inserted
    // bytes end; the head has the same length in both files, so it holds for the result too.
    const size_t insertion_end = stream_tell(scratch);
    if(!stream_seek(stream, static_cast<int32_t>(position + dropped), StreamOffsetFromStart)) return false;
    if(stream_copy(stream, scratch, rest) != rest) return false;

    if(!stream_rewind(scratch) || !stream_rewind(stream)) return false;
    const size_t total = stream_size(scratch);
    if(stream_copy(scratch, stream, total) != total) return false;
    // The copy back leaves the handle just after the new content. Cutting there removes the old
    // tail when more was deleted than inserted.
    if(!storage_file_truncate(file_stream_of(stream)->file)) return false;
    return stream_seek(stream, static_cast<int32_t>(insertion_end), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    FileStream* file_stream = file_stream_of(stream);
    VexaString* name = vexa_string_alloc();
    // The search returns a name without folder or extension, so the full path is put together from
    // the same three parts afterwards.
    storage_get_next_filename(file_stream->storage, FILE_STREAM_SCRATCH_DIR, FILE_STREAM_SCRATCH_NAME,
                              FILE_STREAM_SCRATCH_EXTENSION, name, FILE_STREAM_SCRATCH_NAME_MAX);
    VexaString* path = vexa_string_alloc_printf("%s/%s%s", FILE_STREAM_SCRATCH_DIR, vexa_string_get_cstr(name),
                                                FILE_STREAM_SCRATCH_EXTENSION);
    vexa_string_free(name);

    Stream* scratch = file_stream_alloc(file_stream->storage);
    bool result = false;
    if(file_stream_open(scratch, vexa_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        result = file_stream_delete_and_insert_through(stream, scratch, delete_size, write_callback, context);
        // The scratch stream goes before its file is removed, so its handle no longer holds the
        // path. The file is removed whether or not the rebuild succeeded, but not when the open
        // failed.
        stream_free(scratch);
        storage_common_remove(file_stream->storage, vexa_string_get_cstr(path));
    } else {
        stream_free(scratch);
    }
    vexa_string_free(path);
    return result;
}

// The initializers follow the slot order of StreamVTable, as C++ requires of designated
// initializers.
const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    vexa_check(storage);
    // Zeroed memory from calloc matches the std::free in file_stream_free; the record must not be
    // released with delete.
    FileStream* file_stream = static_cast<FileStream*>(std::calloc(1, sizeof(FileStream)));
    vexa_check(file_stream);
    file_stream->stream_base.vtable = &file_stream_vtable;
    file_stream->storage = storage;
    file_stream->file = storage_file_alloc(storage);
    return &file_stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_of(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_of(stream)->file);
}
