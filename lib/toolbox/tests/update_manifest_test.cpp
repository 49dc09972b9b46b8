/*
 * Exercises the manifest parser, the checks that need no file, the result texts and the packager
 * tool together. A table drives the parser cases: each row's JSON goes into a newly allocated
 * manifest, and the getters and the check are compared with that row. Separate tests cover path
 * prefixing and reuse of one manifest, the packager's real output read back and compared with
 * zlib, and the arguments that stop the program. Expected values are built from the device target
 * set at build time, so the table does not depend on one particular target.
 */
#include "toolbox/update_config.h"
#include "toolbox/update_manifest.h"

#include "expect_crash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Held in 8 bits like the manifest's own target, so that both sides of the comparison have the
// same width.
constexpr uint8_t device_target = K47_HW_TARGET;

// One parser case. The fields from version onwards are what the getters must return after a
// successful parse; they are not compared when parses is false.
struct ManifestCase {
    const char* label;
    std::string json;
    bool parses;
    // Rows that do not parse carry ManifestInvalid here, but it is not compared:
    // update_config_check_manifest has no path that returns it, since it expects a manifest that
    // was already parsed.
    UpdateConfigValidation check;
    uint32_t version;
    uint8_t target;
    uint32_t crc;
    const char* stage;
    const char* name;
};

// Gives bare decimal digits, spliced into the JSON without quotes so that the parser meets a
// number and not a string.
std::string t(unsigned value) {
    return std::to_string(value);
}

const std::string good_target = t(device_target);

// Target rows are computed from device_target because only the low 8 bits count. With a device
// target of 7, "plus 256" writes 263, which reads back as 7 and passes, while "other" writes 8 and
// mismatches. The mask in "other" matters at 255, where the next value must wrap to 0 in both the
// JSON and the expectation.
std::vector<ManifestCase> manifest_cases() {
    // Has no braces and no outer commas, so a row can put version before it and more keys after
    // it. It supplies a valid target and stage, which leaves the field under test as the only
    // reason for a row to fail.
    const std::string base = R"("target":)" + good_target + R"(,"updater_stage":"stage.bin")";
    // Row order is free, as no row depends on another. In the depth rows the root object counts as
    // one level, so 999 and 7 brackets give 1000 and 8 levels. The string of brackets inside the
    // 8-level row must not be counted as nesting.
    return {
        {"good", R"({"version":1,)" + base + R"(,"updater_stage_crc32":305419896,"update_name":"pkg"})", true,
            UpdateConfigValidationOK, 1, device_target, 0x12345678u, "stage.bin", "pkg"},
        {"crc at the top bit", R"({"version":1,)" + base + R"(,"updater_stage_crc32":2147483648})", true,
            UpdateConfigValidationOK, 1, device_target, 0x80000000u, "stage.bin", ""},
        {"crc all ones", R"({"version":1,)" + base + R"(,"updater_stage_crc32":4294967295})", true,
            UpdateConfigValidationOK, 1, device_target, 0xFFFFFFFFu, "stage.bin", ""},
        {"crc negative", R"({"version":1,)" + base + R"(,"updater_stage_crc32":-5})", true, UpdateConfigValidationOK, 1,
            device_target, 0, "stage.bin", ""},
        {"crc as a string", R"({"version":1,)" + base + R"(,"updater_stage_crc32":"12"})", true,
            UpdateConfigValidationOK, 1, device_target, 0, "stage.bin", ""},
        {"version as a string", R"({"version":"1",)" + base + "}", true, UpdateConfigValidationOutdatedManifestVersion,
            0, device_target, 0, "stage.bin", ""},
        {"version 2", R"({"version":2,)" + base + "}", true, UpdateConfigValidationOutdatedManifestVersion, 2,
            device_target, 0, "stage.bin", ""},
        {"version missing", "{" + base + "}", true, UpdateConfigValidationOutdatedManifestVersion, 0, device_target,
            0, "stage.bin", ""},
        {"version negative", R"({"version":-1,)" + base + "}", true, UpdateConfigValidationOutdatedManifestVersion,
            0, device_target, 0, "stage.bin", ""},
        {"version 2^31", R"({"version":2147483648,)" + base + "}", true,
            UpdateConfigValidationOutdatedManifestVersion, 0x80000000u, device_target, 0, "stage.bin", ""},
        {"version 2^32 + 1 does not wrap to 1", R"({"version":4294967297,)" + base + "}", true,
            UpdateConfigValidationOutdatedManifestVersion, 0xFFFFFFFFu, device_target, 0, "stage.bin", ""},
        {"target plus 256", R"({"version":1,"target":)" + t(device_target + 256u) + R"(,"updater_stage":"s"})", true,
            UpdateConfigValidationOK, 1, device_target, 0, "s", ""},
        {"target other", R"({"version":1,"target":)" + t((device_target + 1u) & 0xFFu) + R"(,"updater_stage":"s"})",
            true, UpdateConfigValidationTargetMismatch, 1, static_cast<uint8_t>(device_target + 1u), 0, "s", ""},
        {"target missing", R"({"version":1,"updater_stage":"s"})", true,
            device_target == 0 ? UpdateConfigValidationOK : UpdateConfigValidationTargetMismatch, 1, 0, 0, "s", ""},
        {"stage missing", R"({"version":1,"target":)" + good_target + "}", true, UpdateConfigValidationStageMissing, 1,
            device_target, 0, "", ""},
        {"stage empty", R"({"version":1,"target":)" + good_target + R"(,"updater_stage":""})", true,
            UpdateConfigValidationStageMissing, 1, device_target, 0, "", ""},
        {"stage a number", R"({"version":1,"target":)" + good_target + R"(,"updater_stage":5})", true,
            UpdateConfigValidationStageMissing, 1, device_target, 0, "", ""},
        {"nested keys are not read", R"({"inner":{"version":1},"version":1,)" + base + "}", true,
            UpdateConfigValidationOK, 1, device_target, 0, "stage.bin", ""},
        {"not an object", "[1,2]", true, UpdateConfigValidationOutdatedManifestVersion, 0, 0, 0, "", ""},
        {"truncated", R"({"version":1,"target")", false, UpdateConfigValidationManifestInvalid, 0, 0, 0, "", ""},
        {"not json", "version=1", false, UpdateConfigValidationManifestInvalid, 0, 0, 0, "", ""},
        // Valid JSON 1000 levels deep: parsing it would overrun a small thread stack.
        {"nested 1000 levels", R"({"version":1,)" + base + R"(,"deep":)" + std::string(999, '[') +
            std::string(999, ']') + "}", false, UpdateConfigValidationManifestInvalid, 0, 0, 0, "", ""},
        {"nested 8 levels", R"({"version":1,)" + base + R"(,"deep":)" + std::string(7, '[') + R"("]]")" +
            std::string(7, ']') + "}", true, UpdateConfigValidationOK, 1, device_target, 0, "stage.bin", ""},
    };
}

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty vector, not an
// error, so the caller notices it only when it uses the result.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(UpdateManifest, EveryFieldIsReadAndCheckedAsTheTableSays) {
    // A manifest is allocated for each row, so values left from an earlier row cannot make a later
    // one pass.
    for(const auto& c : manifest_cases()) {
        SCOPED_TRACE(c.label);
        UpdateManifest* m = updater_manifest_alloc();
        // The size excludes the string's terminator, which shows that the parser works from the
        // length alone.
        const bool parsed =
            updater_manifest_init_from_memory(m, reinterpret_cast<const uint8_t*>(c.json.data()), c.json.size());
        EXPECT_EQ(parsed, c.parses);
        // After a failed parse the getters would only show the values from allocation, so there is
        // nothing to compare.
        if(parsed) {
            EXPECT_EQ(updater_manifest_get_version(m), c.version);
            EXPECT_EQ(updater_manifest_get_target(m), c.target);
            EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), c.crc);
            EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage)), c.stage);
            EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_update_name(m)), c.name);
            // The check stops at its first failure. A row such as "not an object" has a zero
            // version and no stage, yet it must report the outdated version.
            EXPECT_EQ(update_config_check_manifest(m, device_target), c.check);
        }
        updater_manifest_free(m);
    }
}

TEST(UpdateManifest, PathsArePrefixedWithTheManifestFolderAndEmptyOnesStayEmpty) {
    // Covers the forms a path can take: plain, with stray slashes and a blank, with a subfolder,
    // present but empty, and absent (updater_dfu).
    const std::string json = R"({"updater_stage":"stage.bin","updater_resources":"/res/ ","updater_sil_fw":"radio/fw.bin",
        "updater_sil_radio_fw":"","update_name":"name"})";
    UpdateManifest* m = updater_manifest_alloc();
    ASSERT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    // The trailing slash and blank must go, or the joined paths would contain them in the middle.
    updater_manifest_prefix_paths(m, "/ext/update/pkg/ ");
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage)), "/ext/update/pkg/stage.bin");
    // "/res/ " loses its leading slash and its trailing slash and blank, then a single slash joins
    // it to the folder.
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources)), "/ext/update/pkg/res");
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917)), "/ext/update/pkg/radio/fw.bin");
    // Without the skip for empty paths this would become the bare folder, and a caller could no
    // longer tell that no image was named.
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917Radio)), "");
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu)), "");
    // 5 is the first value past UpdateManifestPathDfu, so it tests the exact edge of the range
    // check.
    EXPECT_EQ(updater_manifest_get_path(m, static_cast<UpdateManifestPath>(5)), nullptr);
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_update_name(m)), "name");
    // A fresh parse replaces every field.
    const std::string other = R"({"version":1})";
    ASSERT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const uint8_t*>(other.data()), other.size()));
    // The second text has no stage key, so the prefixed path from the first parse must be cleared
    // and not kept.
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage)), "");
    updater_manifest_free(m);
    updater_manifest_free(nullptr);
}

TEST(UpdateConfig, ValidationTexts) {
    // Listed in the numeric order of the codes, because the loop uses one index for both the code
    // and its text.
    const char* texts[] = {"OK", "Manifest path invalid", "Manifest folder not found", "Manifest invalid",
        "Stage missing", "Stage integrity error", "Manifest pointer create error", "Manifest pointer check error",
        "Target mismatch", "Outdated manifest version", "Unspecified error"};
    for(int i = 0; i <= 10; i++) {
        EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(i)), texts[i]);
    }
    // 11 is the first code without a text and 255 the largest the 8-bit type can hold.
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(11)), "Unknown error code");
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(255)), "Unknown error code");
}

// The packager's manifest passes the checks, and its CRC-32 is zlib's over the stage file.
TEST(UpdateManifest, PackagerManifestChecksOutWithZlibCrc) {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/update_manifest_test.XXXXXX";
    const fs::path tmp = mkdtemp(templ);
    fs::create_directories(tmp / "pkg");
    std::vector<uint8_t> stage(70000);
    // The fixed seed gives the same stage bytes on every run, so a failure can be repeated.
    std::mt19937 rng(9);
    for(auto& b : stage) b = static_cast<uint8_t>(rng());
    // Find a stage whose CRC has the top bit set, so the exact reading is exercised.
    while(crc32(0, stage.data(), static_cast<uInt>(stage.size())) < 0x80000000u) stage[0]++;
    {
        // The enclosing block closes the stream, which flushes the file before the packager reads
        // it.
        std::ofstream out(tmp / "pkg" / "stage.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stage.data()), static_cast<std::streamsize>(stage.size()));
    }
    // The quotes keep the name with its blank as one shell argument. No version or target is
    // passed, so the packager has to supply both itself.
    const std::string cmd = std::string(K47_UPDATE_PACKAGER) + " --stage stage.bin --name 'My pkg' '" +
                            (tmp / "pkg").string() + "' '" + (tmp / "out.tar").string() + "'";
    // Asserted, because without an archive the steps that follow have nothing to read.
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(system(("tar -xf '" + (tmp / "out.tar").string() + "' -C '" + tmp.string() + "' update.json").c_str()), 0);
    const auto json = read_bytes(tmp / "update.json");
    UpdateManifest* m = updater_manifest_alloc();
    ASSERT_TRUE(updater_manifest_init_from_memory(m, json.data(), json.size()));
    // Passing needs version 1, this build's target and a stage path; the check does not open the
    // stage, so the CRC is compared separately below.
    EXPECT_EQ(update_config_check_manifest(m, device_target), UpdateConfigValidationOK);
    // Computed from the bytes in memory, so it also shows that the packager read the whole file.
    // The top bit set earlier would expose a reading limited to 31 bits.
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), crc32(0, stage.data(), static_cast<uInt>(stage.size())));
    EXPECT_STREQ(vexa_string_get_cstr(updater_manifest_get_update_name(m)), "My pkg");
    updater_manifest_free(m);
    // A missing stage makes the packager fail rather than write a package that cannot pass.
    EXPECT_NE(system((std::string(K47_UPDATE_PACKAGER) + " --stage nope.bin '" + (tmp / "pkg").string() + "' '" +
                      (tmp / "bad.tar").string() + "' 2>/dev/null").c_str()), 0);
    fs::remove_all(tmp);
}

// Null and zero-length input are broken preconditions, not bad manifests, so they must stop the
// program instead of returning false.
TEST(UpdateManifestDeathTest, EmptyInputStopsTheSystem) {
    UpdateManifest* m = updater_manifest_alloc();
    const uint8_t byte = '{';
    // Each call has one bad argument and is otherwise valid, so each reaches a different check in
    // the parser.
    EXPECT_CRASH(updater_manifest_init_from_memory(m, nullptr, 1), "vexa_check failed");
    EXPECT_CRASH(updater_manifest_init_from_memory(m, &byte, 0), "vexa_check failed");
    updater_manifest_free(m);
}
