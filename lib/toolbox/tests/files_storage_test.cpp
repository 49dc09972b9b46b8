// The file tools on the storage service over a real card image: tar extraction, the
// manifest check, the pointer file and settings files.
#include "storage_test_support.h"
#include "vexa_test_boot.h"

#include "toolbox/json_config.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_config.h"

#include "version/version.h"

#include "core/memmgr.h"
#include "core/record.h"

#include <cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace storage_test;

namespace {

// Stage names in the manifest are resolved against this file's folder, so "stage.bin" has to
// become /ext/update/pkg/stage.bin.
constexpr const char* manifest_path = "/ext/update/pkg/update.json";

// The core with its record registry, on the real clock (extraction waits between retries).
void boot(const std::function<void()>& body) {
    VexaTestBoot options;
    options.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(options, body);
}

// The stage name goes into the JSON unescaped, so it must hold no quotes or backslashes, and the
// whole text must stay below 512 bytes or snprintf cuts it. The CRC is printed as unsigned
// decimal: 0x80000000 becomes 2147483648.
std::string manifest(uint32_t version, unsigned target, uint32_t crc, const char* stage) {
    char text[512];
    snprintf(text, sizeof(text),
        R"({"version":%u,"target":%u,"updater_stage_crc32":%u,"updater_stage":"%s","updater_dfu":"","update_name":"pkg"})",
        version, target, crc, stage);
    return text;
}

// Writes the text to the one manifest path and loads it with a fresh config, so calls differ only
// in the manifest while the stage file on the card stays as it is. The stage path is copied into
// the caller's string before the config it came from is freed.
UpdateConfigValidation load(Storage* storage, const std::string& text, std::string* stage_path = nullptr) {
    EXPECT_TRUE(write_file(storage, manifest_path, text));
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, manifest_path);
    if(stage_path) {
        *stage_path = vexa_string_get_cstr(updater_manifest_get_path(update_config_get_manifest(config), UpdateManifestPathStage));
    }
    update_config_free(config);
    return result;
}

} // namespace

TEST(UpdateConfigStorage, LoadChecksManifestAndStageAndArmsThePointer) {
    CardImage card;
    uint32_t stage_crc = 0;
    // An ASSERT that fails inside this lambda leaves only the lambda; the checks after boot()
    // still run. What they need is therefore held in variables outside it.
    boot([&] {
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/update"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/update/pkg"));
        const std::string stage = pattern(70000, 1);
        // A CRC with the top bit set, so it must be read whole.
        std::string stage_data = stage;
        // Each new first byte gives a different CRC, and the loop stops at the first one of
        // 0x80000000 or more, which no longer fits a signed 32-bit integer.
        while(crc32(0, reinterpret_cast<const Bytef*>(stage_data.data()), static_cast<uInt>(stage_data.size())) < 0x80000000u) {
            stage_data[0]++;
        }
        ASSERT_TRUE(write_file(storage, "/ext/update/pkg/stage.bin", stage_data));
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stage_data.data()), static_cast<uInt>(stage_data.size())));
        // Kept for the log check after boot(), which rebuilds the mismatch message from it.
        stage_crc = crc;
        const unsigned target = version_get_target(version_get());

        std::string stage_path;
        EXPECT_EQ(load(storage, manifest(1, target, crc, "stage.bin"), &stage_path), UpdateConfigValidationOK);
        EXPECT_EQ(stage_path, "/ext/update/pkg/stage.bin");
        // A target 256 higher is still accepted, as only the low eight bits have to match: 7 and
        // 263 would be the same target.
        EXPECT_EQ(load(storage, manifest(1, target + 256, crc, "stage.bin")), UpdateConfigValidationOK);
        // One flipped bit in the expected CRC is enough to fail the stage, although the file
        // itself is unchanged.
        EXPECT_EQ(load(storage, manifest(1, target, crc ^ 1u, "stage.bin")), UpdateConfigValidationStageIntegrityError);
        EXPECT_EQ(load(storage, manifest(2, target, crc, "stage.bin")), UpdateConfigValidationOutdatedManifestVersion);
        // The mask wraps 255 round to 0, so the value stays within a byte and differs from the
        // real target in its low eight bits.
        EXPECT_EQ(load(storage, manifest(1, (target + 1) & 0xFF, crc, "stage.bin")), UpdateConfigValidationTargetMismatch);
        EXPECT_EQ(load(storage, manifest(1, target, crc, "")), UpdateConfigValidationStageMissing);
        EXPECT_EQ(load(storage, manifest(1, target, crc, "absent.bin")), UpdateConfigValidationStageMissing);
        EXPECT_EQ(load(storage, "{\"version\":1,"), UpdateConfigValidationManifestInvalid);
        EXPECT_EQ(load(storage, ""), UpdateConfigValidationManifestInvalid);
        // The padding alone is as long as the limit, so the braces and the key push the file past
        // it. The JSON is well formed but has no version or stage; the log check on the limit is
        // what shows that size was the reason.
        EXPECT_EQ(load(storage, "{\"update_name\":\"" + std::string(UPDATE_MANIFEST_FILE_SIZE_MAX, 'x') + "\"}"),
            UpdateConfigValidationManifestInvalid);
        // load() would first write the manifest, so the missing path is tried on a config
        // directly.
        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, "/ext/update/none/update.json"), UpdateConfigValidationManifestPathInvalid);
        update_config_free(config);

        ASSERT_TRUE(update_config_write_pointer_file(storage, manifest_path));
        EXPECT_EQ(read_file(storage, UPDATE_CONFIG_POINTER_FILE_PATH).value_or(""), manifest_path);
        // A refused path must leave the earlier pointer file as it was, hence the second read with
        // the same expected content.
        EXPECT_FALSE(update_config_write_pointer_file(storage, "/ext/update/none/update.json"));
        EXPECT_EQ(read_file(storage, UPDATE_CONFIG_POINTER_FILE_PATH).value_or(""), manifest_path);
        // The card is unmounted before boot() ends, so fsck looks at an image that is no longer in
        // use.
        service_unmount(storage);
    });
    const std::string log = vexa_test_log_text();
    char line[160];
    // The manifest's CRC had its lowest bit flipped, so that value belongs after "expected" and
    // the real one after "got"; a message with the two exchanged would not match.
    snprintf(line, sizeof(line), "Stage /ext/update/pkg/stage.bin CRC mismatch: expected %08X, got %08X",
        stage_crc ^ 1u, stage_crc);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("Manifest version mismatch: expected 1, got 2"), std::string::npos);
    EXPECT_NE(log.find("Failed to open stage file /ext/update/pkg/absent.bin"), std::string::npos);
    EXPECT_NE(log.find("Failed to open manifest '/ext/update/none/update.json'"), std::string::npos);
    EXPECT_NE(log.find("Manifest path '/ext/update/none/update.json' does not exist"), std::string::npos);
    EXPECT_NE(log.find("above the limit of 2047"), std::string::npos);
    EXPECT_EQ(card.fsck(2), "");
}

// Once the hooks are in, cJSON's documents (here one parsed by host code) live on the
// firmware heap.
TEST(JsonConfigStorage, CjsonAllocatesFromTheFirmwareHeapOnceHooked) {
    // Declared outside the lambda because the difference is checked after boot() returns.
    size_t before = 0, after = 0;
    boot([&] {
        json_config_init();
        std::string text = "[";
        // Each string ends in a comma, and JSON allows none before the closing bracket, so a final
        // 0 follows. The array has 2001 items.
        for(int i = 0; i < 2000; i++) text += "\"some text\",";
        text += "0]";
        // The text is complete before this reading, so its own growth cannot count towards the
        // difference.
        before = memmgr_get_free_heap();
        cJSON* doc = cJSON_Parse(text.c_str());
        ASSERT_NE(doc, nullptr);
        after = memmgr_get_free_heap();
        cJSON_Delete(doc);
        // The free heap must return to exactly the first reading, which shows that deleting the
        // document gives back all it took.
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    // The lower bound is 64,000 bytes, or 32 for each of the 2000 strings.
    EXPECT_GT(before - after, 2000u * 32u); // an item and its text each
}

TEST(JsonConfigStorage, MissingFileHealsOnTheCard) {
    CardImage card;
    boot([&] {
        Storage* storage = service_start(card.path());
        float volume = 0;
        const float dflt = 0.5f;
        // The first read reports the file as missing, yet hands out the default and writes it to
        // the card. The second passes no default, so it can only succeed by finding the number in
        // the file.
        EXPECT_EQ(json_config_read_single_number("/ext/audio.json", "volume", &volume, &dflt), JsonConfigStatusMissing);
        EXPECT_EQ(volume, 0.5f);
        EXPECT_EQ(json_config_read_single_number("/ext/audio.json", "volume", &volume, nullptr), JsonConfigStatusOk);
        // The text stops before its value. Broken JSON is reported with the same status as a
        // missing file and is replaced by one holding the default.
        ASSERT_TRUE(write_file(storage, "/ext/broken.json", "{\"brightness\":"));
        int brightness = 0;
        const int dflt_b = 30;
        EXPECT_EQ(json_config_read_single_int("/ext/broken.json", "brightness", &brightness, &dflt_b),
            JsonConfigStatusMissing);
        EXPECT_EQ(brightness, 30);
        const auto text = read_file(storage, "/ext/broken.json");
        ASSERT_TRUE(text);
        cJSON* root = cJSON_Parse(text->c_str());
        // If the healed file did not parse, root would be null and cJSON would return NaN here,
        // which equals nothing, so the check fails without a crash.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(root, "brightness")), 30.0);
        cJSON_Delete(root);

        // Above the size limit the bounded read refuses it unread, and it heals the same way.
        const std::string big = "{\"brightness\":5,\"pad\":\"" + std::string(JSON_CONFIG_FILE_SIZE_MAX, 'x') + "\"}";
        // The file is valid JSON with a brightness of 5, so getting 30 shows that its size alone
        // kept it from being used.
        ASSERT_TRUE(write_file(storage, "/ext/big.json", big));
        EXPECT_EQ(json_config_read_single_int("/ext/big.json", "brightness", &brightness, &dflt_b),
            JsonConfigStatusMissing);
        EXPECT_EQ(brightness, 30);
        const auto healed = read_file(storage, "/ext/big.json");
        ASSERT_TRUE(healed);
        root = cJSON_Parse(healed->c_str());
        // cJSON counts an object's members with the same call. One member means "pad" is gone: the
        // file was replaced, not amended.
        EXPECT_EQ(cJSON_GetArraySize(root), 1);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(root, "brightness")), 30.0);
        cJSON_Delete(root);
        service_unmount(storage);
    });
    EXPECT_EQ(card.fsck(2), "");
}

// A settings file that is replaced says so, and under "/data" whose file it was: two
// services keep a "/data/config.json" each.
TEST(JsonConfigStorage, ReplacedFilesAreLoggedWithTheirOwner) {
    CardImage card;
    boot([&] {
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/apps_data/back_display"));
        // This is the file that /data/config.json has to lead to while running as back_display.
        ASSERT_TRUE(write_file(storage, "/ext/apps_data/back_display/config.json", "{\"brightness\":"));
        ASSERT_TRUE(write_file(storage, "/ext/empty.json", ""));
        int brightness = 0;
        const int dflt = 30;
        run_as("back_display", [&] {
            EXPECT_EQ(json_config_read_single_int("/data/config.json", "brightness", &brightness, &dflt),
                JsonConfigStatusMissing);
        });
        // This path is outside "/data", so its log line names no owner. An empty file has the same
        // status as broken JSON but its own wording in the log.
        EXPECT_EQ(json_config_read_single_int("/ext/empty.json", "brightness", &brightness, &dflt),
            JsonConfigStatusMissing);
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Settings file /data/config.json of back_display is not valid JSON: replaced"),
            std::string::npos) << log;
        EXPECT_NE(log.find("Settings file /ext/empty.json is empty: replaced"), std::string::npos) << log;
        // The replacement leaves nothing beside the file.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/apps_data/back_display/config.json.new"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/empty.json.new"));
        service_unmount(storage);
    });
    EXPECT_EQ(card.fsck(2), "");
}

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string, not
// an error.
std::string host_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void host_write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // tool run afterwards reads it.
    std::ofstream(path, std::ios::binary) << data;
}

// One ustar entry (header and padded data), for archives no tool would write.
std::string tar_entry(const std::string& name, char type, const std::string& data = "") {
    // The zero fill supplies the terminators and leaves the unused fields empty.
    char h[512] = {};
    // Copied without a terminator. The name must be at most 100 bytes, because the mode field
    // starts at offset 100; a name of exactly 100 bytes fills its field and has no zero after it.
    memcpy(h, name.data(), name.size());
    snprintf(h + 100, 8, "%07o", 0644u);
    // Eleven octal digits and a zero byte fill the field: three bytes of data give 00000000003.
    snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
    snprintf(h + 136, 12, "%011o", 0u);
    h[156] = type;
    // The literal is split because "\000" written in one piece would be a single octal escape, and
    // the two version digits would be lost.
    memcpy(h + 257, "ustar\0" "00", 8);
    // The tar checksum is taken with its own field counted as eight spaces. This has to come after
    // the other fields are set and before the sum.
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for(char c : h) sum += static_cast<uint8_t>(c);
    // Six digits and a zero byte are written, and the eighth byte stays a space. The largest
    // possible sum, 512 * 255 = 130560, is 377000 in octal and fits.
    snprintf(h + 148, 8, "%06o", sum);
    std::string out(h, sizeof(h));
    out += data;
    // The outer remainder avoids a whole extra block: 3 bytes get 509 of padding, 513 get 511, and
    // 0 or 512 get none.
    out.append((512 - data.size() % 512) % 512, '\0');
    // No closing zero blocks are added. An archive joined from these entries simply stops, and
    // root.tar must still unpack with success.
    return out;
}

// Every file below `root`, relative name -> contents.
std::map<std::string, std::string> host_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for(const auto& e : fs::recursive_directory_iterator(root)) {
        // Names get forward slashes, so they can be appended to a card path as they are. Folders
        // are not listed, so an empty one would go unnoticed.
        if(e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = host_read(e.path());
    }
    return files;
}

// Opens the archive in the mode its path calls for, so .tar and .ths share one route, and unpacks
// only if the open succeeded. The archive is freed either way, and a null filter leaves no entry
// out.
bool unpack(Storage* storage, const char* archive_path, const char* destination,
    tar_unpack_file_cb filter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = tar_archive_open(archive, archive_path, tar_archive_get_mode_for_path(archive_path));
    if(ok) {
        tar_archive_set_file_callback(archive, filter, nullptr);
        ok = tar_archive_unpack_to(archive, destination, nullptr);
    }
    tar_archive_free(archive);
    return ok;
}

// Returning false skips the entry. rfind with position 0 matches only at the start of the name:
// "res/font.bin" gives 0 and is skipped, "stage.bin" gives npos and is kept.
bool skip_res(const char* name, bool, void*) {
    return std::string(name).rfind("res", 0) != 0;
}

} // namespace

TEST(TarArchiveStorage, ExtractsPackagesAndPeerArchivesExactly) {
    CardImage card;
    // On the host: a package folder, the packager's tar and .ths, and a GNU tar of a folder.
    const fs::path host = card.dir().file("host");
    const fs::path folder = host / "pkg";
    host_write(folder / "stage.bin", pattern(90000, 2));
    host_write(folder / "res" / "font.bin", pattern(3000, 3));
    // With "res/" the name is 128 bytes, more than the 100 of a tar header's name field, so the
    // archives need a long-name form. The 513 bytes of data run one byte into a second block.
    host_write(folder / "res" / (std::string(120, 'n') + ".dat"), pattern(513, 4));
    host_write(folder / "res" / "empty", "");
    const std::string packager = std::string(K47_UPDATE_PACKAGER) + " --stage stage.bin '" + folder.string() + "' ";
    // The two runs differ only in the output name, whose ending selects plain tar or the
    // compressed form.
    ASSERT_EQ(system((packager + "'" + (host / "pkg.tar").string() + "'").c_str()), 0);
    ASSERT_EQ(system((packager + "'" + (host / "pkg.ths").string() + "'").c_str()), 0);
    ASSERT_EQ(system(("tar --format=gnu -cf '" + (host / "gnu.tar").string() + "' -C '" + folder.string() +
                      "' res stage.bin").c_str()), 0);
    // This archive holds only res, so it is checked by one file and not against the whole folder.
    ASSERT_EQ(system(("bsdtar -cf '" + (host / "bsd.tar").string() + "' -C '" + folder.string() + "' res").c_str()), 0);
    std::map<std::string, std::string> expected = host_files(folder);
    const std::string ths = host_read(host / "pkg.ths");
    // The contents are all ready before boot(). cut.ths is the first half of the compressed file,
    // and in evil.tar a refused entry stands between two good ones to show where unpacking stops.
    const std::map<std::string, std::string> archives = {
        {"/ext/pkg.tar", host_read(host / "pkg.tar")},
        {"/ext/pkg.ths", ths},
        {"/ext/gnu.tar", host_read(host / "gnu.tar")},
        {"/ext/bsd.tar", host_read(host / "bsd.tar")},
        {"/ext/cut.ths", ths.substr(0, ths.size() / 2)},
        {"/ext/root.tar", tar_entry("/", '5') + tar_entry("a/", '5') + tar_entry("a/b.txt", '0', "bee")},
        {"/ext/evil.tar", tar_entry("ok.txt", '0', "ok") + tar_entry("../evil.txt", '0', "evil") +
                              tar_entry("after.txt", '0', "after")},
        {"/ext/noparent.tar", tar_entry("nofolder/x.txt", '0', "x")},
        // Names the FAT layer would read as "..": refused by the archive, not failed by the card.
        {"/ext/blank.tar", tar_entry(" ../blank.txt", '0', "evil")},
        {"/ext/dots.tar", tar_entry(".../dots.txt", '0', "evil")},
        {"/ext/space.tar", tar_entry(".. /space.txt", '0', "evil")},
    };
    std::map<std::string, bool> results;
    std::map<std::string, std::optional<std::string>> seen;
    boot([&] {
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        for(const auto& [path, data] : archives) ASSERT_TRUE(write_file(storage, path.c_str(), data)) << path;
        // The destinations are made beforehand. The three archives with refused names share
        // o_blank, as none of them should write anything there.
        for(const char* out : {"/ext/o_tar", "/ext/o_ths", "/ext/o_gnu", "/ext/o_bsd", "/ext/o_cut", "/ext/o_root",
                 "/ext/o_evil", "/ext/o_noparent", "/ext/o_filter", "/ext/o_blank"}) {
            ASSERT_TRUE(storage_simply_mkdir(storage, out));
        }
        results["tar"] = unpack(storage, "/ext/pkg.tar", "/ext/o_tar");
        results["ths"] = unpack(storage, "/ext/pkg.ths", "/ext/o_ths");
        results["gnu"] = unpack(storage, "/ext/gnu.tar", "/ext/o_gnu");
        results["bsd"] = unpack(storage, "/ext/bsd.tar", "/ext/o_bsd");
        results["cut"] = unpack(storage, "/ext/cut.ths", "/ext/o_cut");
        results["root"] = unpack(storage, "/ext/root.tar", "/ext/o_root");
        results["evil"] = unpack(storage, "/ext/evil.tar", "/ext/o_evil");
        results["noparent"] = unpack(storage, "/ext/noparent.tar", "/ext/o_noparent");
        for(const char* name : {"blank", "dots", "space"}) {
            results[name] = unpack(storage, (std::string("/ext/") + name + ".tar").c_str(), "/ext/o_blank");
        }
        results["filter"] = unpack(storage, "/ext/pkg.tar", "/ext/o_filter", skip_res);
        // These three must reproduce the source folder in full, so each file in it is read back by
        // name.
        for(const char* out : {"/ext/o_tar", "/ext/o_ths", "/ext/o_gnu"}) {
            for(const auto& [name, data] : expected) {
                const std::string path = std::string(out) + "/" + name;
                seen[path] = read_file(storage, path.c_str());
            }
        }
        // update.json is asked for separately, since the map of source files has to fit the GNU
        // archive too, and that holds only res and stage.bin. The other paths are single files
        // that must exist or must be absent.
        for(const char* path : {"/ext/o_tar/update.json", "/ext/o_bsd/res/font.bin", "/ext/o_root/a/b.txt",
                 "/ext/o_evil/ok.txt", "/ext/evil.txt", "/ext/o_evil/after.txt", "/ext/o_filter/stage.bin",
                 "/ext/o_filter/res/font.bin", "/ext/blank.txt", "/ext/dots.txt", "/ext/space.txt"}) {
            seen[path] = read_file(storage, path);
        }
        service_unmount(storage);
    });
    EXPECT_TRUE(results["tar"]);
    EXPECT_TRUE(results["ths"]);
    EXPECT_TRUE(results["gnu"]);
    EXPECT_TRUE(results["bsd"]);
    EXPECT_FALSE(results["cut"]);
    EXPECT_TRUE(results["root"]);
    // A refused name fails the whole unpack. Entries already written stay, so ok.txt is there,
    // while after.txt is never reached.
    EXPECT_FALSE(results["evil"]);
    EXPECT_FALSE(results["noparent"]);
    EXPECT_TRUE(results["filter"]);
    for(const char* out : {"/ext/o_tar", "/ext/o_ths", "/ext/o_gnu"}) {
        for(const auto& [name, data] : expected) {
            const auto& got = seen[std::string(out) + "/" + name];
            ASSERT_TRUE(got.has_value()) << out << "/" << name;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 90,000 raw bytes;
            // the path is enough to find the file.
            EXPECT_TRUE(*got == data) << out << "/" << name;
        }
    }
    EXPECT_TRUE(seen["/ext/o_tar/update.json"].has_value());
    EXPECT_EQ(seen["/ext/o_bsd/res/font.bin"].value_or(""), expected["res/font.bin"]);
    EXPECT_EQ(seen["/ext/o_root/a/b.txt"].value_or(""), "bee");
    EXPECT_EQ(seen["/ext/o_evil/ok.txt"].value_or(""), "ok");
    // This is where "../evil.txt" would land when resolved from /ext/o_evil.
    EXPECT_FALSE(seen["/ext/evil.txt"].has_value());
    EXPECT_FALSE(seen["/ext/o_evil/after.txt"].has_value());
    EXPECT_TRUE(seen["/ext/o_filter/stage.bin"].has_value());
    EXPECT_FALSE(seen["/ext/o_filter/res/font.bin"].has_value());
    const std::string log = vexa_test_log_text();
    EXPECT_NE(log.find("Restoring '/ext/o_tar'"), std::string::npos) << log;
    EXPECT_NE(log.find("Refusing entry \"../evil.txt\""), std::string::npos);
    for(const char* name : {"blank", "dots", "space"}) {
        EXPECT_FALSE(results[name]) << name;
        EXPECT_FALSE(seen[std::string("/ext/") + name + ".txt"].has_value()) << name;
    }
    for(const char* entry : {" ../blank.txt", ".../dots.txt", ".. /space.txt"}) {
        EXPECT_NE(log.find(std::string("Refusing entry \"") + entry + "\""), std::string::npos) << entry;
    }
    // Unlike its neighbours, this text must not be found: the names have to be turned down before
    // the card is asked to open anything.
    EXPECT_EQ(log.find("Failed to open '/ext/o_blank/"), std::string::npos) << log;
    // The archive has no entry for nofolder, so the file's parent does not exist. In root.tar the
    // entry "a/" comes before "a/b.txt" and creates it.
    EXPECT_NE(log.find("Failed to open '/ext/o_noparent/nofolder/x.txt', reties: 0"), std::string::npos);
    EXPECT_NE(log.find("filter: skipping entry \"res/font.bin\""), std::string::npos);
    EXPECT_EQ(card.fsck(2), "");
}

namespace {

// A ustar header alone (no data after it), its size field as given.
std::string tar_header_sized(const std::string& name, const char size_field[12]) {
    std::string h = tar_entry(name, '0').substr(0, 512);
    // The twelve bytes are copied raw, so the field can hold binary sizes or digits without a
    // terminator.
    memcpy(&h[124], size_field, 12);
    // The new size makes the old checksum wrong. Without a fresh one the header could be rejected
    // for that, and the size would go untested.
    memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for(char c : h) sum += static_cast<uint8_t>(c);
    char text[8];
    snprintf(text, sizeof(text), "%06o", sum);
    memcpy(&h[148], text, 7);
    return h;
}

} // namespace

// Entries after good ones that are broken: a size of 8 GiB (base-256) with no data, a name of
// 100 bytes without its terminator whose data is missing, and an entry's data cut short. Each
// fails the unpack with the reason "broken", after the good entries were written; none ends it
// as if the archive were over. More entries than the limit fail it with "too many entries".
TEST(TarArchiveStorage, BrokenEntriesAndEntriesPastTheLimitFailTheUnpackWithTheirReason) {
    CardImage card;
    // The top bit of the first byte marks a binary, big-endian number. The 2 has four bytes after
    // it: 2 * 256^4 is 8 GiB. The low 32 bits are all zero, so a size cut to 32 bits would look
    // like an empty file.
    const char size_8g[12] = {'\x80', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    // 8^11 is also 8 GiB. The digits take all twelve bytes, so reading must stop at the end of the
    // field and not at a terminator.
    const char size_8g_octal[12] = {'1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
    // Octal 10000 is 4096; eleven digits and the literal's own zero byte fill the field.
    const char size_4k[12] = "00000010000";
    const std::string ok = tar_entry("ok.txt", '0', "ok");
    const std::string name100(100, 'n');
    std::string many;
    // Nine empty files, each a lone 512-byte header.
    for(int i = 0; i < 9; i++) many += tar_entry("f" + std::to_string(i), '0');
    // In "data cut short" 1024 bytes remain: the header and the first 512 of 3000 bytes. The
    // 100-byte name also appears with its data and two closing zero blocks, which shows that the
    // name itself is acceptable.
    struct Case {
        const char* what;
        std::string data;
        // Zero sets no limit: a case with two entries and a limit of 0 is expected to succeed.
        uint32_t limit;
        bool ok;
        TarArchiveResult result;
    } cases[] = {
        {"8 GiB, base-256", ok + tar_header_sized("big.bin", size_8g), 0, false, TarArchiveResultBroken},
        {"8 GiB, twelve octal digits", ok + tar_header_sized("big.bin", size_8g_octal), 0, false, TarArchiveResultBroken},
        {"100-byte name, no data", ok + tar_header_sized(name100, size_4k), 0, false, TarArchiveResultBroken},
        {"100-byte name, skipped, no data", ok + tar_header_sized(name100, size_4k).replace(156, 1, "3"), 0, false,
         TarArchiveResultBroken},
        {"data cut short", ok + tar_entry("cut.bin", '0', std::string(3000, 'c')).substr(0, 1024), 0, false,
         TarArchiveResultBroken},
        {"100-byte name with its data", ok + tar_entry(name100, '0', "x") + std::string(1024, '\0'), 0, true,
         TarArchiveResultOk},
        {"nine entries, limit nine", many, 9, true, TarArchiveResultOk},
        {"nine entries, limit eight", many, 8, false, TarArchiveResultTooManyEntries},
    };
    std::vector<std::pair<bool, TarArchiveResult>> got;
    std::vector<bool> ok_written;
    boot([&] {
        vexa_test_log_capture();
        Storage* storage = service_start(card.path());
        for(const Case& c : cases) {
            // Clears the previous round's output, so an ok.txt found later was written by this
            // case. On the first round there is nothing to remove, and the result is not checked.
            storage_simply_remove_recursive(storage, "/ext/out");
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
            ASSERT_TRUE(write_file(storage, "/ext/case.tar", c.data));
            TarArchive* archive = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(archive, "/ext/case.tar", TarOpenModeRead));
            tar_archive_set_entry_limit(archive, c.limit);
            const bool done = tar_archive_unpack_to(archive, "/ext/out", nullptr);
            // The reason is read from the archive, so this has to come before the free.
            got.emplace_back(done, tar_archive_get_result(archive));
            tar_archive_free(archive);
            // The two cases of nine entries contain no ok.txt and record false here; the check
            // below leaves them out.
            ok_written.push_back(read_file(storage, "/ext/out/ok.txt").value_or("") == "ok");
        }
        service_unmount(storage);
    });
    // The vectors are matched to the cases by index. If the lambda ended early they are shorter,
    // and this stops the test before the loop.
    ASSERT_EQ(got.size(), std::size(cases));
    for(size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].first, cases[i].ok) << cases[i].what;
        EXPECT_EQ(got[i].second, cases[i].result) << cases[i].what;
        // Applies only to archives that begin with the good entry: it must be on the card even
        // though a later entry failed the unpack.
        if(cases[i].data.compare(0, ok.size(), ok) == 0) EXPECT_TRUE(ok_written[i]) << cases[i].what;
    }
    EXPECT_EQ(card.fsck(2), "");
}
