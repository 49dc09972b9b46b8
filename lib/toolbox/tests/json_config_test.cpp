
/*
 * Runs the JSON settings reader and writer against an in-memory table of files, so no disk is
 * touched. The table is reached through json_config_file_read and json_config_file_write, which
 * this code defines itself and which work on the global `files`. A typical test puts text under a
 * path, calls the json_config functions, then compares the status, the value handed out and what
 * the table holds afterwards. Changes made through an open JsonConfig are checked after
 * json_config_free, because that is the call that writes the document back.
 */
#include "toolbox/json_config.h"
#include "toolbox/json_config_i.h"

#include <cJSON.h>
#include "expect_crash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The settings files of a test: path -> bytes, with faults to inject.
struct Files {
    // A path that is absent here is a missing file, while a path with an empty vector is a file
    // that exists and holds nothing. The library gets a different result for the two.
    std::map<std::string, std::vector<uint8_t>> content;
    std::set<std::string> unopenable;
    // Applies to each write separately: json_config_file_write compares against it but does not
    // lower it. SIZE_MAX lets a write of any size through.
    size_t write_budget = SIZE_MAX;
    // Counts the writes that got past the unopenable check, including those cut short. A value of
    // 0 shows that no such write took place, even one that would have stored identical bytes.
    int replaces = 0;
};

// Global because the read and write functions below receive a path and no context pointer.
Files files;

// at() throws for a path that is not in the table, so a file that was not written fails the test
// instead of passing for empty text.
std::string text_of(const std::string& path) {
    const auto& bytes = files.content.at(path);
    return std::string(bytes.begin(), bytes.end());
}

// Replaces whatever the path held before and does not count in `replaces`, so a test can prepare
// its files and still expect 0.
void put(const std::string& path, const std::string& text) {
    files.content[path] = std::vector<uint8_t>(text.begin(), text.end());
}

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Gives a null pointer when the text does not parse. Parsing goes through c_str(), so it ends at
// the first zero byte.
Json parse(const std::string& path) {
    return Json(cJSON_Parse(text_of(path).c_str()), &cJSON_Delete);
}

// The file holds exactly this object (compared as JSON, not as text).
void expect_file_object(const std::string& path, const char* object_text) {
    // The expected text is parsed and checked first, so a typing error in a test is not mistaken
    // for a wrong file. A failed ASSERT leaves this helper but not the test that called it.
    const Json want(cJSON_Parse(object_text), &cJSON_Delete);
    ASSERT_TRUE(want);
    const Json got = parse(path);
    ASSERT_TRUE(got) << text_of(path);
    // The last argument makes key comparison case sensitive. Key order and spacing play no part,
    // so a test need not know how the library prints its JSON.
    EXPECT_TRUE(cJSON_Compare(got.get(), want.get(), true)) << text_of(path);
}

class JsonConfigTest : public ::testing::Test {
protected:
    // Clears contents, faults and the counter together, so a budget or an unopenable path set by
    // one test does not reach the next.
    void SetUp() override { files = Files(); }
};

} // namespace

// The outputs are set to null and 0 first and stay so on each result other than Ok. The order of
// checks matters: an unopenable path is an error even if it has contents. On Ok the text comes
// from calloc, so it has to be released with free, and the extra zeroed byte terminates it. An
// empty file therefore gives a valid one-byte buffer with size 0, not null.
JsonConfigFileRead json_config_file_read(const char* path, size_t max_size, char** text, size_t* size) {
    *text = nullptr;
    *size = 0;
    if(files.unopenable.count(path)) return JsonConfigFileReadError;
    const auto found = files.content.find(path);
    if(found == files.content.end()) return JsonConfigFileReadMissing;
    // The limit is inclusive: a file of exactly max_size bytes is read. Nothing is allocated for a
    // larger one.
    if(found->second.size() > max_size) return JsonConfigFileReadTooLarge;
    *size = found->second.size();
    *text = static_cast<char*>(calloc(*size + 1, 1));
    if(*size) memcpy(*text, found->second.data(), *size);
    return JsonConfigFileReadOk;
}

// Replaces the whole file. With a budget of 5, a 7-byte text leaves its first 5 bytes in the table
// and the result is false, so a failed write can leave a damaged file behind.
bool json_config_file_write(const char* path, const char* text, size_t size) {
    if(files.unopenable.count(path)) return false;
    // operator[] creates the entry, so writing to a missing path makes the file. The unopenable
    // check has to come first or a refused write would leave an empty file.
    auto& bytes = files.content[path];
    files.replaces++;
    const size_t kept = size < files.write_budget ? size : files.write_budget;
    bytes.assign(text, text + kept);
    return kept == size;
}

// The status tells what was found in the file, so it is Missing although the caller receives a
// usable value. 0.5 is exact in binary, which allows comparing floats with EXPECT_EQ here and in
// the other tests.
TEST_F(JsonConfigTest, MissingFileGetsTheDefaultWrittenBack) {
    float volume = 0;
    const float dflt = 0.5f;
    EXPECT_EQ(json_config_read_single_number("/data/audio.json", "volume", &volume, &dflt), JsonConfigStatusMissing);
    EXPECT_EQ(volume, 0.5f);
    expect_file_object("/data/audio.json", R"({"volume":0.5})");
}

// Empty, truncated, not JSON, or JSON whose top level is not an object: all heal the same way.
TEST_F(JsonConfigTest, BrokenFilesAreReplacedByAnObjectHoldingTheDefault) {
    // Two entries carry the key itself but are cut off, one before its value and one after it. In
    // the second the 5 is complete, yet the default 3 is expected, so nothing is salvaged from a
    // text that does not parse as a whole.
    const char* broken[] = {"", "null", "[]", "[1,2]", "42", "\"text\"", "{\"k\":", "{\"k\":5", "{\"a\" 1}",
        "not json", "\xff\xfe"};
    for(const char* text : broken) {
        SCOPED_TRACE(text);
        put("/data/config.json", text);
        // Differs from the default 3, so the check below fails if the default is not handed out.
        int val = 0;
        const int dflt = 3;
        EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusMissing);
        EXPECT_EQ(val, 3);
        expect_file_object("/data/config.json", R"({"k":3})");
    }
}

// Valid JSON, but 1000 levels deep: parsing it would overrun the reading thread's stack.
TEST_F(JsonConfigTest, DeeplyNestedFileIsRefusedBeforeParsingAndHealed) {
    // The outer object plus 999 arrays make 1000 levels, and the brackets balance, so depth is the
    // one thing wrong with this text. The key comes before the deep part: reading 3 and not 5
    // shows that the whole file is dropped.
    put("/data/config.json", "{\"k\":5,\"deep\":" + std::string(999, '[') + std::string(999, ']') + "}");
    int val = 0;
    const int dflt = 3;
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusMissing);
    EXPECT_EQ(val, 3);
    expect_file_object("/data/config.json", R"({"k":3})");

    // Brackets inside strings are text, not nesting.
    put("/data/config.json", "{\"k\":5,\"s\":\"" + std::string(999, '[') + "\\\"\"}");
    // The string ends in an escaped quote followed by the closing one, so the depth scan has to
    // step over escapes as well. Getting 5 and not the default shows that the file was accepted.
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusOk);
    EXPECT_EQ(val, 5);
}

// In contrast to a broken file, the document itself is good here, so healing must replace the one
// key and keep "other".
TEST_F(JsonConfigTest, WrongTypedKeyCountsAsMissingAndIsReplaced) {
    // Each is valid JSON but not a number. The string "7" and the value true are not converted.
    const char* values[] = {"\"7\"", "true", "null", "[1]", "{\"x\":1}"};
    for(const char* value : values) {
        SCOPED_TRACE(value);
        put("/data/config.json", std::string(R"({"other":"kept","k":)") + value + "}");
        int val = 0;
        const int dflt = 3;
        EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusMissing);
        EXPECT_EQ(val, 3);
        expect_file_object("/data/config.json", R"({"other":"kept","k":3})");
    }
}

// Opens the file once and reads several keys from the same document. "Brightness" differs from
// "brightness" in case alone, so reading 42 and not 1 shows that key lookup is case sensitive.
TEST_F(JsonConfigTest, GoodValuesAreReadAndTheFileIsLeftAlone) {
    const std::string text = "{\"brightness\": 42, \"volume\": 0.25, \"ratio\": 2.75, \"Brightness\": 1}";
    put("/data/config.json", text);
    JsonConfig* inst = json_config_alloc();
    ASSERT_EQ(json_config_open(inst, "/data/config.json"), JsonConfigStatusOk);
    int i = 0;
    float f = 0;
    // Differs from the stored 42, so a default handed out by mistake would be noticed.
    const int dflt_i = 9;
    EXPECT_EQ(json_config_read_int(inst, "brightness", &i, &dflt_i), JsonConfigStatusOk);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(json_config_read_number(inst, "volume", &f, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(json_config_read_int(inst, "ratio", &i, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(i, 2); // cJSON's integer view
    EXPECT_EQ(json_config_read_number(inst, "brightness", &f, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(f, 42.0f);
    EXPECT_EQ(json_config_free(inst), JsonConfigStatusOk);
    // The spaces after the colons and commas make this a check for identical bytes, not merely for
    // equal JSON. Together with the counter it shows that free does not write an unchanged
    // document.
    EXPECT_EQ(text_of("/data/config.json"), text);
    EXPECT_EQ(files.replaces, 0);
}

// An empty string is a valid value, whereas a number is not turned into text: it counts as missing
// and the default takes its place in the document.
TEST_F(JsonConfigTest, StringReadsTakeOnlyStrings) {
    put("/data/access.json", R"({"token":"abc","number":5,"empty":""})");
    JsonConfig* inst = json_config_alloc();
    ASSERT_EQ(json_config_open(inst, "/data/access.json"), JsonConfigStatusOk);
    VexaString* val = vexa_string_alloc_set_str("before");
    EXPECT_EQ(json_config_read_str(inst, "token", val, "dflt"), JsonConfigStatusOk);
    EXPECT_STREQ(vexa_string_get_cstr(val), "abc");
    EXPECT_EQ(json_config_read_str(inst, "empty", val, nullptr), JsonConfigStatusOk);
    EXPECT_STREQ(vexa_string_get_cstr(val), "");
    // A marker text, so the next read can show that a missing key without a default leaves the
    // caller's string as it was.
    vexa_string_set_str(val, "kept");
    EXPECT_EQ(json_config_read_str(inst, "absent", val, nullptr), JsonConfigStatusMissing);
    EXPECT_STREQ(vexa_string_get_cstr(val), "kept");
    EXPECT_EQ(json_config_read_str(inst, "number", val, "five"), JsonConfigStatusMissing);
    EXPECT_STREQ(vexa_string_get_cstr(val), "five");
    // The file is compared after this call because the replaced "number" reaches it at free.
    EXPECT_EQ(json_config_free(inst), JsonConfigStatusOk);
    expect_file_object("/data/access.json", R"({"token":"abc","number":"five","empty":""})");
    vexa_string_free(val);
}

// Without a default there is nothing to hand out or to add, so the document stays unchanged and
// free has nothing to write. The 77 is a marker that must survive the call.
TEST_F(JsonConfigTest, ReadWithoutDefaultLeavesValueAndFileUnchanged) {
    const std::string text = R"({"a":1})";
    put("/data/config.json", text);
    int val = 77;
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "b", &val, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(val, 77);
    EXPECT_EQ(text_of("/data/config.json"), text);
    EXPECT_EQ(files.replaces, 0);
}

// Each single write opens the file, sets its key and writes the document back, so every call here
// builds on the result of the one before. The keys that are not named must keep their values and
// types.
TEST_F(JsonConfigTest, SingleWritesReplaceOnlyTheirKey) {
    put("/data/access.json", R"({"token":"abc","brightness":5,"volume":0.5})");
    EXPECT_EQ(json_config_write_single_int("/data/access.json", "brightness", 80), JsonConfigStatusOk);
    expect_file_object("/data/access.json", R"({"token":"abc","brightness":80,"volume":0.5})");
    EXPECT_EQ(json_config_write_single_number("/data/access.json", "volume", 0.75f), JsonConfigStatusOk);
    // The quote inside the value has to be escaped when written, otherwise the file would no
    // longer parse.
    EXPECT_EQ(json_config_write_single_str("/data/access.json", "token", "x\"y"), JsonConfigStatusOk);
    expect_file_object("/data/access.json", R"({"token":"x\"y","brightness":80,"volume":0.75})");
    // A key written with another type than it held.
    EXPECT_EQ(json_config_write_single_str("/data/access.json", "brightness", "high"), JsonConfigStatusOk);
    expect_file_object("/data/access.json", R"({"token":"x\"y","brightness":"high","volume":0.75})");
}

// A file that cannot be opened differs from a missing one: the status is Error, though the default
// is still handed out. A write fails as well.
TEST_F(JsonConfigTest, UnreadableFileHandsOutTheDefaultAndIsNotTouched) {
    files.unopenable.insert("/data/config.json");
    int val = 0;
    const int dflt = 4;
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusError);
    EXPECT_EQ(val, 4);
    EXPECT_EQ(json_config_write_single_int("/data/config.json", "k", 1), JsonConfigStatusError);
    EXPECT_EQ(files.content.count("/data/config.json"), 0u);
    JsonConfig* inst = json_config_alloc();
    EXPECT_EQ(json_config_open(inst, "/data/config.json"), JsonConfigStatusError);
    // Freeing after a failed open is allowed and gives Ok, since no document exists that would
    // need writing.
    EXPECT_EQ(json_config_free(inst), JsonConfigStatusOk);
}

// Oversized files are refused unread and heal like broken ones: otherwise every read would
// hand out the defaults for ever.
TEST_F(JsonConfigTest, FileAboveTheSizeLimitIsReplacedByTheDefaults) {
    // The text around the value takes 8 bytes, 6 before it and 2 after, so this file is 8 bytes
    // above the limit. The same 8 are subtracted below to land exactly on it.
    const std::string big = "{\"k\":\"" + std::string(JSON_CONFIG_FILE_SIZE_MAX, 'x') + "\"}";
    put("/data/config.json", big);
    float val = 0;
    const float dflt = 1.5f;
    EXPECT_EQ(json_config_read_single_number("/data/config.json", "k", &val, &dflt), JsonConfigStatusMissing);
    EXPECT_EQ(val, 1.5f);
    expect_file_object("/data/config.json", R"({"k":1.5})");
    // At the limit it is still read.
    const std::string at_limit = "{\"k\":\"" + std::string(JSON_CONFIG_FILE_SIZE_MAX - 8, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), JSON_CONFIG_FILE_SIZE_MAX);
    put("/data/config.json", at_limit);
    EXPECT_EQ(json_config_read_single_number("/data/config.json", "n", &val, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(json_config_write_single_int("/data/config.json", "n", 1), JsonConfigStatusOk);
}

TEST_F(JsonConfigTest, ShortWriteBackIsAnError) {
    // Even the shortest object with this key, {"k":3}, takes 7 bytes, so each write in this test
    // that reaches the table is cut.
    files.write_budget = 5;
    int val = 0;
    const int dflt = 3;
    // The read itself is fine; only the write-back at free fails.
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "k", &val, &dflt), JsonConfigStatusMissing);
    // The table now holds the 5 bytes left by the call above. They do not parse, so this call
    // starts from an empty object, and its own write is cut in turn.
    EXPECT_EQ(json_config_write_single_int("/data/config.json", "k", 1), JsonConfigStatusError);
    files.unopenable.insert("/data/other.json");
    JsonConfig* inst = json_config_alloc();
    files.unopenable.clear();
    ASSERT_EQ(json_config_open(inst, "/data/other.json"), JsonConfigStatusMissing);
    // Blocked only after a successful open, so the failure comes from the write. No key was read
    // or set in between, hence the error also shows that opening a missing file is enough to make
    // free write one.
    files.unopenable.insert("/data/other.json");
    EXPECT_EQ(json_config_free(inst), JsonConfigStatusError);
}

// Two defaults are added through one open document and reach the file together at free, beside the
// key that was there.
TEST_F(JsonConfigTest, MissingKeysOfAGoodFileAreAddedBesideTheOthers) {
    put("/data/config.json", R"({"a":1})");
    JsonConfig* inst = json_config_alloc();
    ASSERT_EQ(json_config_open(inst, "/data/config.json"), JsonConfigStatusOk);
    int i = 0;
    float f = 0;
    const int di = 10;
    const float df = 0.5f;
    EXPECT_EQ(json_config_read_int(inst, "b", &i, &di), JsonConfigStatusMissing);
    EXPECT_EQ(json_config_read_number(inst, "c", &f, &df), JsonConfigStatusMissing);
    // The first read put its default into the document in memory, so this one finds the key before
    // anything has been written.
    EXPECT_EQ(json_config_read_int(inst, "b", &i, nullptr), JsonConfigStatusOk); // now present
    EXPECT_EQ(json_config_free(inst), JsonConfigStatusOk);
    expect_file_object("/data/config.json", R"({"a":1,"b":10,"c":0.5})");
}

using JsonConfigDeathTest = JsonConfigTest;

// Covers reading without a document, opening twice and a null path. The expected message tells the
// cases apart, so a stop for another reason does not count.
TEST_F(JsonConfigDeathTest, BrokenContractsStopTheSystem) {
    files.unopenable.insert("/data/x.json");
    // The failed open is ignored on purpose: it leaves the instance without a document, which the
    // read must refuse.
    EXPECT_CRASH(
        {
            JsonConfig* inst = json_config_alloc();
            json_config_open(inst, "/data/x.json");
            int v;
            json_config_read_int(inst, "k", &v, nullptr);
        },
        "JsonConfig has no document");
    // This path is missing but not blocked, so the first open gives the instance an empty document
    // and the second open is the misuse.
    EXPECT_CRASH(
        {
            JsonConfig* inst = json_config_alloc();
            json_config_open(inst, "/data/y.json");
            json_config_open(inst, "/data/y.json");
        },
        "JsonConfig opened twice");
    EXPECT_CRASH(json_config_open(json_config_alloc(), nullptr), "vexa_check failed");
}
