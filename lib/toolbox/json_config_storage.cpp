// JsonConfig's files through the storage client: the bounded whole-file read, and a file
// stream for the write-back.

#include "json_config_i.h"

#include "toolbox/stream/file_stream.h"

#include "core/record.h"

JsonConfigFileRead json_config_file_read(const char* path, size_t max_size, char** text, size_t* size) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = nullptr;
    const FS_Error error = storage_file_read_whole(storage, path, max_size, &data, size);
    vexa_record_close(RECORD_STORAGE);
    *text = reinterpret_cast<char*>(data);
    switch(error) {
    case FSE_OK:
        return JsonConfigFileReadOk;
    case FSE_NOT_EXIST:
        return JsonConfigFileReadMissing;
    case FSE_INVALID_PARAMETER: // the read's answer to a file above the limit
        return JsonConfigFileReadTooLarge;
    default:
        return JsonConfigFileReadError;
    }
}

Stream* json_config_file_replace(const char* path) {
    // The storage record lives for the whole run; the stream keeps the pointer.
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    Stream* stream = file_stream_alloc(storage);
    const bool opened = file_stream_open(stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    vexa_record_close(RECORD_STORAGE);
    if(!opened) {
        stream_free(stream);
        return nullptr;
    }
    return stream;
}
