// The settings file on the card, through the storage service, replaced whole so that a
// power cut leaves the old settings or the new ones. "/data" is the folder of the calling
// application, so both calls belong on the zolt thread.
#include "zolt_settings.h"

#include "storage.h"
#include "toolbox/settings_file.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Zolt"

bool zolt_settings_load(ZoltSettings* settings) {
    vexa_check(settings);
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = NULL;
    size_t size = 0;
    const FS_Error error =
        settings_file_read(storage, ZOLT_SETTINGS_PATH, ZOLT_SETTINGS_FILE_SIZE_MAX, &data, &size);
    vexa_record_close(RECORD_STORAGE);
    if(error != FSE_OK) {
        // A missing file is the first start; anything else is worth knowing.
        if(error != FSE_NOT_EXIST) VEXA_LOG_W(TAG, "Settings file not read: %s", storage_error_get_desc(error));
        return false;
    }

    const ZoltSettingsReport report = zolt_settings_parse(settings, reinterpret_cast<const char*>(data), size);
    free(data);
    if(!zolt_settings_status_is_loaded(report.status)) {
        VEXA_LOG_W(TAG, "Settings %s: %s", report.member ? report.member : "file",
                   zolt_settings_status_get_text(report.status));
        return false;
    }
    if(report.status == ZoltSettingsStatusCorrected) {
        // No later screen may meet a value it cannot show: keep the file valid too.
        VEXA_LOG_W(TAG, "Settings %s: %s", report.member, zolt_settings_status_get_text(report.status));
        if(!zolt_settings_save(settings)) VEXA_LOG_W(TAG, "Settings not written back");
    }
    return true;
}

bool zolt_settings_save(const ZoltSettings* settings) {
    vexa_check(settings);
    char* text = zolt_settings_print_alloc(settings);
    const size_t length = strlen(text);

    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool ok = settings_file_write(storage, ZOLT_SETTINGS_PATH, text, length);
    vexa_record_close(RECORD_STORAGE);

    zolt_settings_print_free(text);
    return ok;
}
