// Settings files reach the card through a file stream on the storage service.
#include "toolbox/json_config_i.h"
#include "toolbox/stream/file_stream.h"

#include "core/record.h"

Stream* json_config_file_open(const char* path, JsonConfigFileMode mode) {
    // The service's record lives for the whole run; the stream keeps only its pointer.
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    Stream* stream = file_stream_alloc(storage);
    const bool opened = mode == JsonConfigFileModeWriteCreateAlways
                            ? file_stream_open(stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)
                            : file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
    vexa_record_close(RECORD_STORAGE);
    if(opened) return stream;
    stream_free(stream);
    return nullptr;
}
