// JsonConfig's files through the storage client, as settings files: the bounded whole-file
// read and the write-back, neither of which a power cut can leave empty.

#include "json_config_i.h"

#include "settings_file.h"

#include "core/record.h"

JsonConfigFileRead json_config_file_read(const char* path, size_t max_size, char** text, size_t* size) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = nullptr;
    const FS_Error error = settings_file_read(storage, path, max_size, &data, size);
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

bool json_config_file_write(const char* path, const char* text, size_t size) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool written = settings_file_write(storage, path, text, size);
    vexa_record_close(RECORD_STORAGE);
    return written;
}
