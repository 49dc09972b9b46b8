// JsonConfig's files through the storage client: a file stream opened on the path.

#include "json_config_i.h"

#include "toolbox/stream/file_stream.h"

#include "core/record.h"

Stream* json_config_file_open(const char* path, JsonConfigFileMode mode) {
    // The storage record lives for the whole run; the stream keeps the pointer.
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    Stream* stream = file_stream_alloc(storage);
    const bool opened = mode == JsonConfigFileModeReadWriteOpenAlways ?
                            file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS) :
                            file_stream_open(stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    vexa_record_close(RECORD_STORAGE);
    if(!opened) {
        stream_free(stream);
        return nullptr;
    }
    return stream;
}
