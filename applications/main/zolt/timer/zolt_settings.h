/**
 * @file zolt_settings.h
 * The timer settings file "/data/settings.json": its text form and the rules
 * that make any uploaded text safe for the timer and its setup screens.
 *
 * zolt_settings_load reads the whole file (at most ZOLT_SETTINGS_FILE_SIZE_MAX
 * bytes) through the storage service, hands the text to zolt_settings_parse
 * and, when values were corrected, writes the corrected file back.
 */
#pragma once

#include "zolt_timer.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLT_SETTINGS_PATH "/data/settings.json"

/** Bound of the whole-file read; the file itself is a few hundred bytes. */
#define ZOLT_SETTINGS_FILE_SIZE_MAX 4096u

/** Valid values: the grids the timer setup screen offers. */
#define ZOLT_SETTINGS_TIME_MN_MIN 5u
#define ZOLT_SETTINGS_TIME_MN_MAX 1440u
#define ZOLT_SETTINGS_PERIOD_MN_MIN 5u /**< work and rest */
#define ZOLT_SETTINGS_PERIOD_MN_MAX 480u
#define ZOLT_SETTINGS_MINUTES_STEP 5u
#define ZOLT_SETTINGS_CYCLE_COUNT_MIN 2u
#define ZOLT_SETTINGS_CYCLE_COUNT_MAX 35u

typedef struct {
    ZoltTimerConfig timer_config;
} ZoltSettings;

typedef enum : uint8_t {
    ZoltSettingsStatusOk, /**< taken as stored */
    ZoltSettingsStatusCorrected, /**< taken; values were replaced by the nearest valid one: write back */
    ZoltSettingsStatusErrorEmpty, /**< no text */
    ZoltSettingsStatusErrorSyntax, /**< not one JSON value */
    ZoltSettingsStatusErrorNotObject, /**< the root or "timer" is not an object */
    ZoltSettingsStatusErrorMissing, /**< a member is missing */
    ZoltSettingsStatusErrorType, /**< a member has the wrong kind */
    ZoltSettingsStatusErrorVersion, /**< "version" is not 0 */
    ZoltSettingsStatusErrorMode, /**< "mode" names no mode */
} ZoltSettingsStatus;

typedef struct {
    ZoltSettingsStatus status;
    /** The member at fault, or the first one corrected, as "timer.time"; NULL when none. */
    const char* member;
} ZoltSettingsReport;

/**
 * Parse the file's text (`size` bytes, no terminator needed) into `settings`.
 * On an error status `settings` is left exactly as it was; `enable_intervals`
 * is never touched.
 */
ZoltSettingsReport zolt_settings_parse(ZoltSettings* settings, const char* text, size_t size);

/** True for the statuses whose settings were taken. */
bool zolt_settings_status_is_loaded(ZoltSettingsStatus status);

/** Fixed text for a status, for the log. */
const char* zolt_settings_status_get_text(ZoltSettingsStatus status);

/** The file's text (formatted JSON, zero-terminated); a mode out of range is a contract violation. */
char* zolt_settings_print_alloc(const ZoltSettings* settings);

void zolt_settings_print_free(char* text);

/**
 * Loads "/data/settings.json" of the calling application into `settings`.
 * False when the file is missing, empty, too large, unreadable or malformed
 * (the record is then left as it was); values off the setup screen's grids are
 * replaced by the nearest valid one and the file is written back.
 */
bool zolt_settings_load(ZoltSettings* settings);

/** Writes the file anew; true only when every byte was written and the file closed. */
bool zolt_settings_save(const ZoltSettings* settings);

#ifdef __cplusplus
}
#endif
