// The timer settings file: what loads, what is corrected and written back,
// what fails without touching the caller's record, and the exact text saved.
#include "zolt_settings.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Compares member by member instead of by bytes, because padding between the members may differ in
// records that are equal.
bool same(const ZoltTimerConfig& a, const ZoltTimerConfig& b) {
    return a.mode == b.mode && a.time_mn == b.time_mn && a.work_time_mn == b.work_time_mn &&
           a.rest_time_mn == b.rest_time_mn && a.cycle_count == b.cycle_count &&
           a.enable_intervals == b.enable_intervals && a.enable_autostart == b.enable_autostart &&
           a.enable_demo_mode == b.enable_demo_mode;
}

std::string describe(const ZoltTimerConfig& c) {
    return "mode " + std::to_string(c.mode) + " time " + std::to_string(c.time_mn) + " work " +
           std::to_string(c.work_time_mn) + " rest " + std::to_string(c.rest_time_mn) + " cycles " +
           std::to_string(c.cycle_count) + " intervals " + std::to_string(c.enable_intervals) + " auto " +
           std::to_string(c.enable_autostart) + " demo " + std::to_string(c.enable_demo_mode);
}

// A record no file would produce, to show what a failed load leaves.
ZoltSettings sentinel() {
    ZoltSettings settings;
    // The times 11, 12 and 13 lie off the five-minute grid and so cannot come out of a load or a
    // correction. If a failed parse wrote one of them, the comparison with a fresh sentinel would
    // show it.
    settings.timer_config = {ZoltTimerModeSimple, 11, 12, 13, 14, false, true, true};
    return settings;
}

// The timer object's members with one of them replaced (or dropped, when value is empty).
std::string file_with(const std::string& key, const std::string& value) {
    // The values are raw JSON text, so a string value carries its own quotes. They must agree with
    // file_config(). Work time, cycle count and autostart differ from zolt_timer_config_default,
    // so a load that fell back to the defaults would be noticed.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"mode", "\"interval\""}, {"time", "20"}, {"work_time", "25"}, {"rest_time", "5"},
        {"cycle_count", "4"}, {"enable_autostart", "true"}, {"enable_demo_mode", "false"}};
    std::string timer;
    for(const auto& [k, v] : members) {
        const std::string& used = k == key ? value : v;
        // An empty key matches no member, which makes file_with("", "") the complete valid text.
        // With file_with("mode", "") the mode is left out, which gives the case of a missing
        // member.
        if(k == key && value.empty()) continue;
        // The comma depends on what was written before and not on the loop position, so dropping
        // the first member leaves no stray comma at the front.
        if(!timer.empty()) timer += ", ";
        timer += "\"" + k + "\": " + used;
    }
    return "{\"version\": 0, \"timer\": {" + timer + "}}";
}

// What the unmodified text of file_with() should load as. The first false is enable_intervals,
// which the file does not hold; the test overwrites it before comparing.
ZoltTimerConfig file_config() {
    return {ZoltTimerModeInterval, 20, 25, 5, 4, false, true, false};
}

// The pointer to member lets a table row name the corrected field, for example time_mn with 5 for
// a file that says 7. It fits the uint32_t fields; the rows about the mode need records of their
// own.
ZoltTimerConfig file_config_with(uint32_t ZoltTimerConfig::*field, uint32_t value) {
    ZoltTimerConfig config = file_config();
    config.*field = value;
    return config;
}

struct ParseCase {
    const char* name;
    std::string text;
    ZoltSettingsStatus status;
    // Dotted path of the member the report should name, or null when it should name none, as for
    // success and for syntax errors.
    const char* member;
    std::optional<ZoltTimerConfig> config; // what loads; none: the record stays as it was
};

// The truncated row cuts the valid text after 60 characters, inside the name work_time. The
// version rows carry an empty timer, so they also show that the version is judged before the
// timer's members are looked for. The deep row puts 999 nested arrays in the root object, which
// makes 1000 levels.
std::vector<ParseCase> parse_cases() {
    ZoltTimerConfig simple_mixed_case = file_config();
    simple_mixed_case.mode = ZoltTimerModeSimple;
    ZoltTimerConfig infinite = file_config();
    infinite.mode = ZoltTimerModeInfinite;
    ZoltTimerConfig interval_case = file_config();

    // The grid has steps of 5 minutes, from 5 to 1440 for time and from 5 to 480 for work and
    // rest, and whole cycles from 2 to 35. So 7 becomes 5, 8 becomes 10 and the midpoint 12.5 goes
    // up to 15, while 20.4 becomes 20 and still counts as corrected. Values beyond a range go to
    // its nearer end: 1e300 gives 1440 and -20 gives 5. With several corrections the report names
    // the first, here work time before rest time and cycle count.
    return {
        {"Stored", file_with("", ""), ZoltSettingsStatusOk, nullptr, file_config()},
        {"ModeIgnoresCase", file_with("mode", "\"Interval\""), ZoltSettingsStatusOk, nullptr, interval_case},
        {"ModeSimpleUpperCase", file_with("mode", "\"SIMPLE\""), ZoltSettingsStatusOk, nullptr, simple_mixed_case},
        {"ModeInfinite", file_with("mode", "\"infinite\""), ZoltSettingsStatusOk, nullptr, infinite},
        {"OtherMembersIgnored",
         "{\"version\": 0, \"extra\": [1], \"timer\": {\"mode\": \"interval\", \"time\": 20, \"work_time\": 25, "
         "\"rest_time\": 5, \"cycle_count\": 4, \"enable_autostart\": true, \"enable_demo_mode\": false, "
         "\"colour\": \"red\"}}",
         ZoltSettingsStatusOk, nullptr, file_config()},
        {"TrailingBlanks", file_with("", "") + " \r\n\t", ZoltSettingsStatusOk, nullptr, file_config()},

        // Values of the right kind off the setup screen's grid snap to its nearest value.
        {"CycleCountZero", file_with("cycle_count", "0"), ZoltSettingsStatusCorrected, "timer.cycle_count",
         file_config_with(&ZoltTimerConfig::cycle_count, 2)},
        {"CycleCountOne", file_with("cycle_count", "1"), ZoltSettingsStatusCorrected, "timer.cycle_count",
         file_config_with(&ZoltTimerConfig::cycle_count, 2)},
        {"CycleCountAboveRange", file_with("cycle_count", "36"), ZoltSettingsStatusCorrected,
         "timer.cycle_count", file_config_with(&ZoltTimerConfig::cycle_count, 35)},
        {"CycleCountAtRangeEnds", file_with("cycle_count", "35"), ZoltSettingsStatusOk, nullptr,
         file_config_with(&ZoltTimerConfig::cycle_count, 35)},
        {"CycleCountFraction", file_with("cycle_count", "2.6"), ZoltSettingsStatusCorrected,
         "timer.cycle_count", file_config_with(&ZoltTimerConfig::cycle_count, 3)},
        {"TimeSevenSnapsDown", file_with("time", "7"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 5)},
        {"TimeEightSnapsUp", file_with("time", "8"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 10)},
        {"TimeZero", file_with("time", "0"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 5)},
        {"TimeNegative", file_with("time", "-20"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 5)},
        {"TimeDayIsValid", file_with("time", "1440"), ZoltSettingsStatusOk, nullptr,
         file_config_with(&ZoltTimerConfig::time_mn, 1440)},
        {"TimeAboveDay", file_with("time", "1441"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 1440)},
        {"TimeHuge", file_with("time", "1e300"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 1440)},
        {"TimeFractionOnTheWayUp", file_with("time", "12.5"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 15)},
        {"TimeFractionNearGridPoint", file_with("time", "20.4"), ZoltSettingsStatusCorrected, "timer.time",
         file_config_with(&ZoltTimerConfig::time_mn, 20)},
        {"WorkAboveRange", file_with("work_time", "481"), ZoltSettingsStatusCorrected, "timer.work_time",
         file_config_with(&ZoltTimerConfig::work_time_mn, 480)},
        {"WorkTimeFullDayIsTooLong", file_with("work_time", "1440"), ZoltSettingsStatusCorrected,
         "timer.work_time", file_config_with(&ZoltTimerConfig::work_time_mn, 480)},
        {"RestBelowRange", file_with("rest_time", "3"), ZoltSettingsStatusCorrected, "timer.rest_time",
         file_config_with(&ZoltTimerConfig::rest_time_mn, 5)},
        {"FirstCorrectionIsNamed",
         "{\"version\": 0, \"timer\": {\"mode\": \"interval\", \"time\": 20, \"work_time\": 3, "
         "\"rest_time\": 500, \"cycle_count\": 0, \"enable_autostart\": true, \"enable_demo_mode\": false}}",
         ZoltSettingsStatusCorrected, "timer.work_time",
         ZoltTimerConfig{ZoltTimerModeInterval, 20, 5, 480, 2, false, true, false}},

        // Anything else fails and leaves the record alone.
        {"Empty", "", ZoltSettingsStatusErrorEmpty, nullptr, std::nullopt},
        {"Blank", "  \n", ZoltSettingsStatusErrorSyntax, nullptr, std::nullopt},
        {"Truncated", file_with("", "").substr(0, 60), ZoltSettingsStatusErrorSyntax, nullptr, std::nullopt},
        {"TrailingText", file_with("", "") + "x", ZoltSettingsStatusErrorSyntax, nullptr, std::nullopt},
        {"SecondValue", file_with("", "") + "{}", ZoltSettingsStatusErrorSyntax, nullptr, std::nullopt},
        {"EmbeddedZero", file_with("", "") + std::string(1, '\0') + "junk", ZoltSettingsStatusErrorSyntax,
         nullptr, std::nullopt},
        {"RootArray", "[" + file_with("", "") + "]", ZoltSettingsStatusErrorNotObject, nullptr, std::nullopt},
        {"VersionOne", "{\"version\": 1, \"timer\": {}}", ZoltSettingsStatusErrorVersion, "version",
         std::nullopt},
        {"VersionString", "{\"version\": \"0\", \"timer\": {}}", ZoltSettingsStatusErrorType, "version",
         std::nullopt},
        {"VersionMissing", "{\"timer\": {}}", ZoltSettingsStatusErrorMissing, "version", std::nullopt},
        {"TimerMissing", "{\"version\": 0}", ZoltSettingsStatusErrorMissing, "timer", std::nullopt},
        {"TimerNotObject", "{\"version\": 0, \"timer\": [1, 2]}", ZoltSettingsStatusErrorNotObject, "timer",
         std::nullopt},
        {"ModeUnknown", file_with("mode", "\"hourly\""), ZoltSettingsStatusErrorMode, "timer.mode", std::nullopt},
        // The whole JSON string is the mode, not the part before an embedded NUL.
        {"ModeWithEmbeddedNul", file_with("mode", "\"interval\\u0000junk\""), ZoltSettingsStatusErrorMode,
         "timer.mode", std::nullopt},
        {"ModeNumber", file_with("mode", "2"), ZoltSettingsStatusErrorType, "timer.mode", std::nullopt},
        {"ModeMissing", file_with("mode", ""), ZoltSettingsStatusErrorMissing, "timer.mode", std::nullopt},
        {"TimeString", file_with("time", "\"20\""), ZoltSettingsStatusErrorType, "timer.time", std::nullopt},
        {"KeysAreCaseSensitive",
         "{\"version\": 0, \"timer\": {\"mode\": \"interval\", \"Time\": 20, \"work_time\": 25, "
         "\"rest_time\": 5, \"cycle_count\": 4, \"enable_autostart\": true, \"enable_demo_mode\": false}}",
         ZoltSettingsStatusErrorMissing, "timer.time", std::nullopt},
        {"CycleCountNull", file_with("cycle_count", "null"), ZoltSettingsStatusErrorType, "timer.cycle_count",
         std::nullopt},
        {"AutostartNumber", file_with("enable_autostart", "1"), ZoltSettingsStatusErrorType,
         "timer.enable_autostart", std::nullopt},
        // Valid JSON 1000 levels deep beside good settings: refused before the parser recurses.
        {"NestedThousandLevels",
         "{\"version\": 0, \"deep\": " + std::string(999, '[') + std::string(999, ']') +
             ", \"timer\": {\"mode\": \"interval\", \"time\": 20, \"work_time\": 25, "
             "\"rest_time\": 5, \"cycle_count\": 4, \"enable_autostart\": true, \"enable_demo_mode\": false}}",
         ZoltSettingsStatusErrorSyntax, nullptr, std::nullopt},
        // The last member: everything before it parsed, still nothing is taken.
        {"DemoModeMissing", file_with("enable_demo_mode", ""), ZoltSettingsStatusErrorMissing,
         "timer.enable_demo_mode", std::nullopt},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoltSettingsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ZoltSettingsParse, LoadsCorrectsOrRefuses) {
    const ParseCase& c = GetParam();
    // Exactly the file's bytes, no terminator behind them.
    const std::vector<char> bytes(c.text.begin(), c.text.end());
    // Both values are tried because a parser that set enable_intervals to a fixed value would pass
    // with one of them.
    for(bool intervals : {false, true}) {
        // A fresh sentinel in each pass keeps the first parse from supplying the values that the
        // second one should have loaded.
        ZoltSettings settings = sentinel();
        settings.timer_config.enable_intervals = intervals;
        // The length is passed on its own, and data() of the empty row may be null, so the parser
        // has to judge by the size.
        const ZoltSettingsReport report = zolt_settings_parse(&settings, bytes.data(), bytes.size());
        EXPECT_EQ(report.status, c.status) << zolt_settings_status_get_text(report.status);
        if(c.member) {
            EXPECT_STREQ(report.member, c.member);
        } else {
            EXPECT_EQ(report.member, nullptr) << report.member;
        }
        // Ok and Corrected count as loaded, and these are the rows that carry a config; an error
        // status has to answer false.
        EXPECT_EQ(zolt_settings_status_is_loaded(report.status), c.config.has_value());
        ZoltTimerConfig expect = c.config.value_or(sentinel().timer_config);
        // Never read from the file, never touched.
        expect.enable_intervals = intervals;
        EXPECT_TRUE(same(settings.timer_config, expect))
            << describe(settings.timer_config) << "\nexpected " << describe(expect);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ZoltSettingsParse, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ZoltSettingsPrint, DefaultsAsTheFileHoldsThem) {
    // enable_intervals belongs to the record but has no line in the expected text, because the
    // file does not store it.
    ZoltSettings settings = {zolt_timer_config_default};
    char* text = zolt_settings_print_alloc(&settings);
    // One tab per level of nesting, a tab after each colon and no newline after the last brace. A
    // change of layout fails here even if the result is still valid JSON.
    EXPECT_STREQ(text,
                 "{\n"
                 "\t\"version\":\t0,\n"
                 "\t\"timer\":\t{\n"
                 "\t\t\"mode\":\t\"interval\",\n"
                 "\t\t\"time\":\t20,\n"
                 "\t\t\"work_time\":\t20,\n"
                 "\t\t\"rest_time\":\t5,\n"
                 "\t\t\"cycle_count\":\t3,\n"
                 "\t\t\"enable_autostart\":\tfalse,\n"
                 "\t\t\"enable_demo_mode\":\tfalse\n"
                 "\t}\n"
                 "}");
    zolt_settings_print_free(text);
}

TEST(ZoltSettingsPrint, WhatIsSavedLoadsBackAsSaved) {
    // These values lie on the grid, so the status must be Ok and not Corrected. They include both
    // ends of the ranges (5 and 1440, 5 and 480, 2 and 35), values one step below the top (1435
    // and 475) and each of the three modes.
    const ZoltTimerConfig configs[] = {
        zolt_timer_config_default,
        {ZoltTimerModeInfinite, 5, 5, 5, 2, false, true, true},
        {ZoltTimerModeSimple, 1440, 480, 480, 35, false, false, true},
        {ZoltTimerModeInterval, 1435, 475, 10, 17, false, true, false},
    };
    for(const ZoltTimerConfig& config : configs) {
        const ZoltSettings saved = {config};
        char* text = zolt_settings_print_alloc(&saved);
        ZoltSettings loaded = sentinel();
        loaded.timer_config.enable_intervals = false;
        const ZoltSettingsReport report = zolt_settings_parse(&loaded, text, strlen(text));
        EXPECT_EQ(report.status, ZoltSettingsStatusOk);
        // The default config has enable_intervals set, and printing loses that flag. The loaded
        // record keeps the false it had before the parse.
        ZoltTimerConfig expect = config;
        expect.enable_intervals = false; // not in the file
        EXPECT_TRUE(same(loaded.timer_config, expect)) << describe(loaded.timer_config);
        zolt_settings_print_free(text);
    }
}

// A file that needed correcting must need it just once: time 7 becomes 5 and cycle count 1 becomes
// 2, and the printed result then loads as Ok.
TEST(ZoltSettingsPrint, CorrectedSettingsWrittenBackLoadClean) {
    const std::string uploaded =
        "{\"version\": 0, \"timer\": {\"mode\": \"interval\", \"time\": 7, \"work_time\": 25, "
        "\"rest_time\": 5, \"cycle_count\": 1, \"enable_autostart\": true, \"enable_demo_mode\": false}}";
    ZoltSettings settings = sentinel();
    ASSERT_EQ(zolt_settings_parse(&settings, uploaded.data(), uploaded.size()).status,
              ZoltSettingsStatusCorrected);
    char* text = zolt_settings_print_alloc(&settings);
    ZoltSettings again = sentinel();
    const ZoltSettingsReport report = zolt_settings_parse(&again, text, strlen(text));
    zolt_settings_print_free(text);
    EXPECT_EQ(report.status, ZoltSettingsStatusOk);
    EXPECT_EQ(again.timer_config.time_mn, 5u);
    EXPECT_EQ(again.timer_config.cycle_count, 2u);
    EXPECT_TRUE(same(again.timer_config, settings.timer_config));
}

TEST(ZoltSettingsStatus, EveryStatusHasAText) {
    // Walks the status values as consecutive numbers from Ok to ErrorMode. A status added after
    // ErrorMode is reached only if the upper bound moves with it.
    for(int s = ZoltSettingsStatusOk; s <= ZoltSettingsStatusErrorMode; s++) {
        const char* text = zolt_settings_status_get_text(static_cast<ZoltSettingsStatus>(s));
        ASSERT_NE(text, nullptr);
        EXPECT_GT(strlen(text), 0u);
    }
}

using ZoltSettingsContractDeathTest = testing::Test;

TEST_F(ZoltSettingsContractDeathTest, SavingAModeOutOfRangeStops) {
    ZoltSettings settings = {zolt_timer_config_default};
    // ZoltTimerModeMax is a bound and not a mode, so there is no name to write for it. The
    // contract is to stop and not to save a file that could not be loaded again.
    settings.timer_config.mode = ZoltTimerModeMax;
    EXPECT_CRASH(zolt_settings_print_alloc(&settings), "vexa_check failed");
}

TEST_F(ZoltSettingsContractDeathTest, NullRecordStops) {
    // The text is not empty and its length is right, so the null record is what has to stop the
    // call, and not an error status.
    EXPECT_CRASH(zolt_settings_parse(nullptr, "{}", 2), "vexa_check failed");
    EXPECT_CRASH(zolt_settings_print_alloc(nullptr), "vexa_check failed");
}

} // namespace
