/*
 * Turns the JSON text of the timer settings into a configuration and back. Two tables of keys and
 * fields drive both directions, so the parser and the printer cannot disagree on a name. Parsing
 * bounds the nesting before cJSON sees the text, insists on a single value, then checks the
 * members in a fixed order on a copy of the configuration. The first error ends the parse and
 * drops the copy, while an off-grid number is snapped and parsing goes on. Printed text belongs to
 * the caller until it goes back through zolt_settings_print_free.
 */
#include "zolt_settings.h"

#include "core/check.h"
#include "core/log.h"
#include "toolbox/json_depth.h"

#include <cJSON.h>
#include <math.h>
#include <string.h>
#include <strings.h>

#define TAG "Zolt"

namespace {

// Names of the modes in the file, indexed by ZoltTimerMode.
const char* const zolt_settings_mode_keys[ZoltTimerModeMax] = {"infinite", "simple", "interval"};

// key is the name looked up in the file, member the path put in a report. The pointer to member
// lets one loop serve all numbers. step is a divisor in zolt_settings_snap and must not be zero.
struct ZoltSettingsNumber {
    const char* key;
    const char* member;
    uint32_t ZoltTimerConfig::*field;
    uint32_t min;
    uint32_t max;
    uint32_t step;
};

// In file order, which is also the order in which a fault is reported.
constexpr ZoltSettingsNumber zolt_settings_numbers[] = {
    {"time", "timer.time", &ZoltTimerConfig::time_mn, ZOLT_SETTINGS_TIME_MN_MIN,
     ZOLT_SETTINGS_TIME_MN_MAX, ZOLT_SETTINGS_MINUTES_STEP},
    {"work_time", "timer.work_time", &ZoltTimerConfig::work_time_mn, ZOLT_SETTINGS_PERIOD_MN_MIN,
     ZOLT_SETTINGS_PERIOD_MN_MAX, ZOLT_SETTINGS_MINUTES_STEP},
    {"rest_time", "timer.rest_time", &ZoltTimerConfig::rest_time_mn, ZOLT_SETTINGS_PERIOD_MN_MIN,
     ZOLT_SETTINGS_PERIOD_MN_MAX, ZOLT_SETTINGS_MINUTES_STEP},
    {"cycle_count", "timer.cycle_count", &ZoltTimerConfig::cycle_count, ZOLT_SETTINGS_CYCLE_COUNT_MIN,
     ZOLT_SETTINGS_CYCLE_COUNT_MAX, 1},
};

struct ZoltSettingsSwitch {
    const char* key;
    const char* member;
    bool ZoltTimerConfig::*field;
};

// As with the numbers, an entry added here becomes mandatory: a file without its key is rejected
// as missing.
constexpr ZoltSettingsSwitch zolt_settings_switches[] = {
    {"enable_autostart", "timer.enable_autostart", &ZoltTimerConfig::enable_autostart},
    {"enable_demo_mode", "timer.enable_demo_mode", &ZoltTimerConfig::enable_demo_mode},
};

// Every grid ends on its maximum, so snapping never leaves the range.
static_assert((ZOLT_SETTINGS_TIME_MN_MAX - ZOLT_SETTINGS_TIME_MN_MIN) % ZOLT_SETTINGS_MINUTES_STEP == 0);
// 475 / 5 gives 95 whole steps. The cycle count moves by 1, so its grid needs no such check.
static_assert((ZOLT_SETTINGS_PERIOD_MN_MAX - ZOLT_SETTINGS_PERIOD_MN_MIN) % ZOLT_SETTINGS_MINUTES_STEP == 0);

// The nearest value of the grid min, min + step, ..., max (halves round up).
uint32_t zolt_settings_snap(double value, const ZoltSettingsNumber& number) {
    if(!(value > number.min)) return number.min; // also takes NaN
    // Huge values and infinity end here, which keeps the conversion to uint32_t below within
    // range.
    if(value >= number.max) return number.max;
    // With min 5 and step 5, 12 gives floor(1.4 + 0.5) = 1 step and so 10, while 12.5 gives
    // floor(1.5 + 0.5) = 2 steps and so 15.
    const double steps = floor((value - number.min) / number.step + 0.5);
    return number.min + (uint32_t)steps * number.step;
}

// member must be a string literal or NULL: the report outlives the parsed tree.
ZoltSettingsReport zolt_settings_report(ZoltSettingsStatus status, const char* member) {
    ZoltSettingsReport report = {status, member};
    return report;
}

// Whether a string of the text holds an escaped NUL: the parser keeps it, so the C
// string it hands out ends early: "interval", an escaped NUL and "junk" read as "interval".
bool zolt_settings_has_nul_escape(const char* text, size_t size) {
    bool in_string = false;
    for(size_t i = 0; i < size; i++) {
        if(!in_string) {
            in_string = text[i] == '"';
        } else if(text[i] == '"') {
            in_string = false;
        } else if(text[i] == '\\' && i + 1 < size) {
            // The four digits lie at i + 2 to i + 5, so the bound keeps memcmp inside the text,
            // which need not be terminated.
            if(text[i + 1] == 'u' && i + 5 < size && memcmp(text + i + 2, "0000", 4) == 0) return true;
            // Skip the escaped character. Otherwise an escaped quote would end the string, and an
            // escaped backslash followed by u0000 would pass for a NUL.
            i++;
        }
    }
    return false;
}

// Fills config member by member and may return half-way, so it must be given a copy. Keys match by
// exact case, and of duplicate keys cJSON returns the first.
ZoltSettingsReport zolt_settings_parse_timer(ZoltTimerConfig* config, const cJSON* timer, bool has_nul) {
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(timer, "mode");
    if(!mode) return zolt_settings_report(ZoltSettingsStatusErrorMissing, "timer.mode");
    if(!cJSON_IsString(mode)) return zolt_settings_report(ZoltSettingsStatusErrorType, "timer.mode");
    // The mode is the only string of the file: an embedded NUL can only be in it.
    if(has_nul) return zolt_settings_report(ZoltSettingsStatusErrorMode, "timer.mode");
    uint32_t mode_index = 0;
    // The bound is tested first, so the table is not read past its end. Case is ignored for the
    // value, so "Interval" selects the same mode as "interval".
    while(mode_index < ZoltTimerModeMax &&
          strcasecmp(mode->valuestring, zolt_settings_mode_keys[mode_index]) != 0) {
        mode_index++;
    }
    if(mode_index == ZoltTimerModeMax) return zolt_settings_report(ZoltSettingsStatusErrorMode, "timer.mode");
    config->mode = (ZoltTimerMode)mode_index;

    // Only the first correction is remembered, and it is reported only if no later member is in
    // error.
    const char* corrected = NULL;
    for(const ZoltSettingsNumber& number : zolt_settings_numbers) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(timer, number.key);
        if(!item) return zolt_settings_report(ZoltSettingsStatusErrorMissing, number.member);
        if(!cJSON_IsNumber(item)) return zolt_settings_report(ZoltSettingsStatusErrorType, number.member);
        const uint32_t value = zolt_settings_snap(item->valuedouble, number);
        // Compared with the number as parsed, so fractions count too: 25 stays as it is, 12
        // becomes 10 and 25.4 becomes 25, both of which are corrections.
        if((double)value != item->valuedouble && !corrected) corrected = number.member;
        config->*number.field = value;
    }

    for(const ZoltSettingsSwitch& flag : zolt_settings_switches) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(timer, flag.key);
        if(!item) return zolt_settings_report(ZoltSettingsStatusErrorMissing, flag.member);
        if(!cJSON_IsBool(item)) return zolt_settings_report(ZoltSettingsStatusErrorType, flag.member);
        config->*flag.field = cJSON_IsTrue(item);
    }

    if(corrected) return zolt_settings_report(ZoltSettingsStatusCorrected, corrected);
    return zolt_settings_report(ZoltSettingsStatusOk, NULL);
}

ZoltSettingsReport zolt_settings_parse_root(ZoltTimerConfig* config, const cJSON* root, bool has_nul) {
    if(!cJSON_IsObject(root)) return zolt_settings_report(ZoltSettingsStatusErrorNotObject, NULL);
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    if(!version) return zolt_settings_report(ZoltSettingsStatusErrorMissing, "version");
    if(!cJSON_IsNumber(version)) return zolt_settings_report(ZoltSettingsStatusErrorType, "version");
    // Checked before "timer" is looked up, so a file of another version is reported as such and
    // not as one with missing members.
    if(version->valueint != 0) return zolt_settings_report(ZoltSettingsStatusErrorVersion, "version");
    const cJSON* timer = cJSON_GetObjectItemCaseSensitive(root, "timer");
    if(!timer) return zolt_settings_report(ZoltSettingsStatusErrorMissing, "timer");
    if(!cJSON_IsObject(timer)) return zolt_settings_report(ZoltSettingsStatusErrorNotObject, "timer");
    return zolt_settings_parse_timer(config, timer, has_nul);
}

// These four are the blanks JSON allows; isspace would also take vertical tabs and form feeds.
bool zolt_settings_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

ZoltSettingsReport zolt_settings_parse(ZoltSettings* settings, const char* text, size_t size) {
    vexa_check(settings);
    // A null text is accepted only together with size 0, which then reports an empty file.
    vexa_check(text || size == 0);
    if(size == 0) return zolt_settings_report(ZoltSettingsStatusErrorEmpty, NULL);

    if(!json_depth_within(text, size, JSON_DEPTH_LIMIT)) {
        // The parser recurses per level: deeper text would overrun the engine's stack.
        VEXA_LOG_W(TAG, "Settings nest deeper than %u levels: not read", JSON_DEPTH_LIMIT);
        // Too deep a text shares the status of malformed text; only the log line tells them apart.
        return zolt_settings_report(ZoltSettingsStatusErrorSyntax, NULL);
    }
    const char* end = NULL;
    // The last argument lifts cJSON's demand for a terminator right after the value. It leaves end
    // just behind the value instead, and the loop below judges the rest: a trailing newline
    // passes, a second value does not.
    cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, false);
    if(!root) return zolt_settings_report(ZoltSettingsStatusErrorSyntax, NULL);
    // One value and nothing after it but blanks.
    const char* const text_end = text + size;
    while(end < text_end && zolt_settings_is_space(*end)) end++;
    if(end != text_end) {
        cJSON_Delete(root);
        return zolt_settings_report(ZoltSettingsStatusErrorSyntax, NULL);
    }

    // Work on a copy so that a fault half-way leaves the caller's record whole.
    ZoltTimerConfig config = settings->timer_config;
    // The raw text is scanned because the parsed string no longer shows its full length.
    const ZoltSettingsReport report = zolt_settings_parse_root(&config, root, zolt_settings_has_nul_escape(text, size));
    cJSON_Delete(root);
    // The copy started from the caller's values, so fields the file does not carry come back
    // unchanged.
    if(zolt_settings_status_is_loaded(report.status)) settings->timer_config = config;
    return report;
}

bool zolt_settings_status_is_loaded(ZoltSettingsStatus status) {
    return status == ZoltSettingsStatusOk || status == ZoltSettingsStatusCorrected;
}

const char* zolt_settings_status_get_text(ZoltSettingsStatus status) {
    // Indexed by status, so the order must follow the enum. The assertion below catches a wrong
    // count but not two swapped texts.
    static const char* const texts[] = {
        "ok",
        "corrected to the nearest valid value",
        "empty",
        "not valid JSON",
        "not an object",
        "missing",
        "of the wrong type",
        "unknown version",
        "unknown mode",
    };
    static_assert(sizeof(texts) / sizeof(texts[0]) == ZoltSettingsStatusErrorMode + 1);
    vexa_check(status <= ZoltSettingsStatusErrorMode);
    return texts[status];
}

char* zolt_settings_print_alloc(const ZoltSettings* settings) {
    vexa_check(settings);
    const ZoltTimerConfig* config = &settings->timer_config;
    // The mode indexes the table of names, so it is checked before use. The numbers are written as
    // they stand, without snapping.
    vexa_check(config->mode < ZoltTimerModeMax);

    cJSON* root = cJSON_CreateObject();
    vexa_check(root);
    // The one version that zolt_settings_parse_root accepts.
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer");
    vexa_check(timer);
    cJSON_AddStringToObject(timer, "mode", zolt_settings_mode_keys[config->mode]);
    for(const ZoltSettingsNumber& number : zolt_settings_numbers) {
        cJSON_AddNumberToObject(timer, number.key, config->*number.field);
    }
    for(const ZoltSettingsSwitch& flag : zolt_settings_switches) {
        cJSON_AddBoolToObject(timer, flag.key, config->*flag.field);
    }
    char* text = cJSON_Print(root);
    // The printed text is an allocation of its own, so the tree can go before the result is
    // checked.
    cJSON_Delete(root);
    vexa_check(text);
    return text;
}

void zolt_settings_print_free(char* text) {
    vexa_check(text);
    // The text came from cJSON's allocator and must return to it; a plain free would not match if
    // other memory hooks are installed.
    cJSON_free(text);
}
