/*
 * Hashes a storage file by giving md5_calc_read a reader that takes the caller's File as its
 * context; the string form adds only the conversion to text.
 */
#include "toolbox/md5_calc.h"
#include "toolbox/md5_calc_i.h"

#include "core/check.h"

namespace {

bool md5_calc_file_read(void* context, uint8_t* buffer, size_t size, size_t* read) {
    File* file = static_cast<File*>(context);
    *read = storage_file_read(file, buffer, size);
    // Judged by the handle's error, since a count of 0 alone would pass for the end of the file.
    return storage_file_get_error(file) == FSE_OK;
}

} // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error) {
    vexa_check(file);
    vexa_check(path);
    vexa_check(output);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        if(file_error) *file_error = storage_file_get_error(file);
        storage_file_close(file);
        return false;
    }
    const bool result = md5_calc_read(md5_calc_file_read, file, output);
    // Taken before the close; FSE_OK can go with a false result when the hash itself failed.
    if(file_error) *file_error = storage_file_get_error(file);
    storage_file_close(file);
    return result;
}

bool md5_string_calc_file(File* file, const char* path, VexaString* output, FS_Error* file_error) {
    vexa_check(output);
    uint8_t digest[MD5_CALC_DIGEST_SIZE];
    if(!md5_calc_file(file, path, digest, file_error)) return false;
    char hex[MD5_CALC_HEX_SIZE];
    md5_calc_digest_to_hex(digest, hex);
    vexa_string_set_str(output, hex);
    return true;
}
