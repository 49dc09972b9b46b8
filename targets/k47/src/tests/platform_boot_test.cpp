// The boot-time update stage as `main` runs it with boot mode Update, on the
// simulated board, over card images made with sfdisk, mkfs.vfat and mtools:
// each case boots one child over one card and checks how it ended (always the
// reset code), the boot mode left in the backup domain (Normal in every case),
// and whether the simulated core started an image in SRAM, byte for byte the
// stage file.
#include "platform_boot.h"

#include "vexa.h"
#include "vexa_hal.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_power_reset.h"

#include "k47_exit_code.h"
#include "sim/board/sd_card.h"
#include "sim/chip/flash.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCardSectors = 131072;      // 64 MiB
constexpr uint32_t kFirstStart = 2048;
constexpr uint32_t kFirstSectors = 16384;      // "/bkp", 8 MiB
// 2048 + 16384 = 18432, directly behind the first volume; the remaining 112640 sectors (55 MiB)
// are the second.
constexpr uint32_t kSecondStart = kFirstStart + kFirstSectors;
constexpr size_t kBootModeOffset = 12;         // in the backup domain's record

// One file to put on the card; `path` is relative to the root of its volume, without the "/ext" or
// "/bkp" prefix.
struct FileSpec {
    int volume;  // 1 "/bkp", 2 "/ext"
    std::string path;
    std::string content;
};

// Returns an empty string on success and otherwise the status and the command, so callers can stop
// at the first error and the test can print it.
std::string run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status == 0 ? "" : "failed (" + std::to_string(status) + "): " + command;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for(char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Creates the parent folders too, so a path such as "update/pkg/stage.bin" needs no preparation.
// Binary mode keeps the bytes as given, which the CRC and length cases depend on.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A card image with the device's layout (an MBR, two FAT partitions) and the given
// files, each volume made by mkfs.vfat and filled by mcopy before it is put in place.
std::string make_card(const fs::path& dir, const std::vector<FileSpec>& files) {
    const fs::path card = dir / "card.img";
    std::string error = run("truncate -s " + std::to_string(uint64_t{kCardSectors} * 512) + " " + card.string());
    std::ostringstream table;
    // The second partition has no size, so sfdisk gives it the rest of the card, in line with the
    // sector count computed for its volume image below.
    table << "label: dos\nstart=" << kFirstStart << ", size=" << kFirstSectors << ", type=c\nstart=" << kSecondStart
          << ", type=c\n";
    if(error.empty()) error = run("printf " + shell_quote(table.str()) + " | sfdisk -q " + card.string());
    for(int volume = 1; volume <= 2 && error.empty(); volume++) {
        const uint32_t start = volume == 1 ? kFirstStart : kSecondStart;
        const uint32_t sectors = volume == 1 ? kFirstSectors : kCardSectors - kSecondStart;
        const fs::path part = dir / ("part" + std::to_string(volume) + ".img");
        const fs::path tree = dir / ("tree" + std::to_string(volume));
        fs::create_directories(tree);
        for(const FileSpec& f : files)
            if(f.volume == volume) write_file(tree / f.path, f.content);
        // The volume image is exactly as large as its partition, so copying it into the card
        // cannot run over the neighbouring one.
        error = run("truncate -s " + std::to_string(uint64_t{sectors} * 512) + " " + part.string() +
                    " && mkfs.vfat -S 512 " + part.string() + " >/dev/null");
        std::string entries;  // named one by one: a shell's * leaves out ".sys_update.txt"
        // Only the top level is listed; mcopy's -s brings the folders' contents along. An empty
        // tree is skipped below, since mcopy needs at least one source.
        for(const fs::directory_entry& e : fs::directory_iterator(tree)) entries += " " + shell_quote(e.path().filename());
        if(error.empty() && !entries.empty())
            error = run("cd " + tree.string() + " && mcopy -s -Q -i " + part.string() + entries + " ::/");
        // seek counts 512-byte blocks, so `start` is the partition's sector number. notrunc keeps
        // the rest of the card image: without it, writing volume 1 would cut the file off behind
        // that volume.
        if(error.empty())
            error = run("dd if=" + part.string() + " of=" + card.string() + " bs=512 seek=" + std::to_string(start) +
                        " conv=notrunc status=none");
    }
    return error;
}

// Computed with zlib and not with the firmware's own routine, so an error in the latter cannot
// cancel out.
uint32_t crc_of(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A stage image: an initial stack pointer and an entry address, then random code.
std::string stage_image(size_t size, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string image(size, '\0');
    // The seed fixes the content: the same size and seed give the same image on every run, and the
    // three images used here have different seeds.
    for(char& c : image) c = static_cast<char>(random());
    // The first two words of a Cortex-M vector table. The low bit of 0x20000101 marks Thumb code;
    // the entry itself is at 0x20000100, inside the image once it lies at the start of SRAM.
    const uint32_t words[2] = {0x20040000u, 0x20000101u};
    std::memcpy(image.data(), words, std::min(size, sizeof(words)));
    return image;
}

// The stage is named relative to the manifest's folder, and the CRC is written as a decimal
// number.
std::string manifest(const std::string& stage, uint32_t crc) {
    return "{\"version\":1,\"target\":" + std::string("47") + ",\"updater_stage\":\"" + stage +
           "\",\"updater_stage_crc32\":" + std::to_string(crc) + ",\"update_name\":\"test\"}";
}

// What `main` does with boot mode Update, from the reset on: the chip and the core
// brought up, the settle, Normal again, the stage, the reset.
[[noreturn]] void boot_armed(const fs::path& card) {
    sim::chip::flash_set_option_bytes(sim::chip::flash_option_bytes() & ~(1u << 31));
    if(!card.empty()) {
        // An abort does not end with the reset code, so a card that cannot be inserted fails the
        // case and does not pass for a stage that found no card.
        if(!sim::board::sd_card_insert(card.string())) std::abort();
    }
    vexa_init();
    vexa_hal_init_early();
    vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
    // The mode is read back as `main` reads it; if the write had not held, the stage would be
    // skipped and the cases that expect an image would fail.
    if(vexa_hal_nvm_get_boot_mode() == VexaHalNvmBootModeUpdate) {
        vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeNormal);
        platform_boot_to_update();
    }
    vexa_hal_power_reset();
}

// One card and its expected outcome. The reset and the boot mode are the same for all cases, so
// only the started image is listed.
struct StageCase {
    const char* name;
    std::vector<FileSpec> files;
    bool no_card = false;
    std::string started;  // the image the core must start; empty: none
};

std::vector<StageCase> stage_cases() {
    const std::string good = stage_image(4096);
    const std::string two_mib = stage_image(PLATFORM_BOOT_STAGE_SIZE_MAX, 2);
    // One byte over the limit, but listed with its correct CRC, so the size check alone can refuse
    // it. The empty stage likewise carries the CRC of no data.
    const std::string over = stage_image(PLATFORM_BOOT_STAGE_SIZE_MAX + 1, 3);
    const std::string pointer = "/ext/update/pkg/update.json";
    // Builds the usual set on "/ext": pointer, manifest and stage. An empty `stage_name` leaves
    // the stage file out, while an empty `stage` still creates a file of zero bytes.
    auto package = [&](const std::string& json, const std::string& stage_name, const std::string& stage) {
        std::vector<FileSpec> files = {{2, ".sys_update.txt", pointer}, {2, "update/pkg/update.json", json}};
        if(!stage_name.empty()) files.push_back({2, "update/pkg/" + stage_name, stage});
        return files;
    };
    std::string padded = manifest("stage.bin", crc_of(good));
    // The spaces go in before the closing brace, so the JSON stays valid while the text grows to
    // exactly the size limit; one more space below makes it too long for no other reason.
    padded.insert(padded.size() - 1, std::string(UPDATE_MANIFEST_FILE_SIZE_MAX - padded.size(), ' '));
    std::string too_long = padded;
    too_long.insert(too_long.size() - 1, " ");
    // A manifest path of 255 bytes, the longest the pointer holds.
    const std::string long_folder(255 - std::string("/ext//update.json").size(), 'f');
    // 5 bytes of "/ext/", 238 of folder and 12 of "/update.json" make 255. The next path has one
    // more letter, 256, and its files do exist under that name, so only the pointer's length can
    // stop it.
    const std::string long_pointer = "/ext/" + long_folder + "/update.json";
    const std::string pointer_256 = "/ext/" + long_folder + "x/update.json";
    // Flips a single bit of the right checksum; the stage file itself stays intact.
    std::string flipped = manifest("stage.bin", crc_of(good) ^ 0x00000100u);

    // The refused cases keep the remaining files valid where they can, so a check that let the
    // fault through would start an image and be noticed.
    return {
        {"no_card", {}, true, ""},
        {"no_pointer_file", {{2, "update/pkg/update.json", manifest("stage.bin", crc_of(good))}, {2, "update/pkg/stage.bin", good}}, false, ""},
        {"empty_pointer_file", {{2, ".sys_update.txt", ""}, {2, "update/pkg/update.json", manifest("stage.bin", crc_of(good))}, {2, "update/pkg/stage.bin", good}}, false, ""},
        {"pointer_with_line_end", {{2, ".sys_update.txt", pointer + "\n"}, {2, "update/pkg/update.json", manifest("stage.bin", crc_of(good))}, {2, "update/pkg/stage.bin", good}}, false, ""},
        {"pointer_of_255_bytes", {{2, ".sys_update.txt", long_pointer}, {2, long_folder + "/update.json", manifest("stage.bin", crc_of(good))}, {2, long_folder + "/stage.bin", good}}, false, good},
        {"pointer_of_256_bytes", {{2, ".sys_update.txt", pointer_256}, {2, long_folder + "x/update.json", manifest("stage.bin", crc_of(good))}, {2, long_folder + "x/stage.bin", good}}, false, ""},
        {"manifest_missing", {{2, ".sys_update.txt", pointer}, {2, "update/pkg/stage.bin", good}}, false, ""},
        {"manifest_empty", package("", "stage.bin", good), false, ""},
        {"manifest_of_2047_bytes", package(padded, "stage.bin", good), false, good},
        {"manifest_of_2048_bytes", package(too_long, "stage.bin", good), false, ""},
        {"manifest_not_json", package("{\"version\":1,", "stage.bin", good), false, ""},
        {"stage_missing", package(manifest("stage.bin", crc_of(good)), "", ""), false, ""},
        {"stage_path_empty", package(manifest("", crc_of(good)), "stage.bin", good), false, ""},
        {"stage_empty", package(manifest("stage.bin", crc_of("")), "stage.bin", ""), false, ""},
        {"stage_of_2_mib", package(manifest("stage.bin", crc_of(two_mib)), "stage.bin", two_mib), false, two_mib},
        {"stage_of_2_mib_and_1_byte", package(manifest("stage.bin", crc_of(over)), "stage.bin", over), false, ""},
        {"stage_crc_one_bit_off", package(flipped, "stage.bin", good), false, ""},
        {"good", package(manifest("stage.bin", crc_of(good)), "stage.bin", good), false, good},
        {"good_on_bkp", {{2, ".sys_update.txt", "/bkp/pkg/update.json"}, {1, "pkg/update.json", manifest("stage.bin", crc_of(good))}, {1, "pkg/stage.bin", good}}, false, good},
        {"good_with_a_drive_path", {{2, ".sys_update.txt", "1:/update/pkg/update.json"}, {2, "update/pkg/update.json", manifest("stage.bin", crc_of(good))}, {2, "update/pkg/stage.bin", good}}, false, good},
    };
}

class PlatformBootStage : public testing::TestWithParam<StageCase> {};

// The stage ends in a reset, so it runs in a child process; the parent judges it by the exit code
// and by the files the simulated board leaves in the state folder.
TEST_P(PlatformBootStage, EndsInOneResetWithBootModeNormal) {
    const StageCase& c = GetParam();
    // The process number keeps test processes running side by side apart. Cases within one process
    // share the folder, so it is emptied first: an SRAM image left by an earlier case would count
    // as started.
    const fs::path dir = fs::temp_directory_path() / ("k47-platform-boot-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
    if(!c.no_card) ASSERT_EQ(make_card(dir, c.files), "");
    ::setenv("K47_STATE_DIR", (dir / "state").c_str(), 1);
    // The child is a fork of this single-threaded process: nothing runs beside it.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Memory changed in the child is lost to the parent. An empty path tells boot_armed to leave
    // the card slot empty.
    EXPECT_EXIT(boot_armed(c.no_card ? fs::path() : dir / "card.img"), testing::ExitedWithCode(K47ExitCodeReset), "");

    const std::string domain = read_file(dir / "state" / "backup_domain.bin");
    // Guards the index below: a missing or short file reads as too few bytes and ends the case
    // here.
    ASSERT_GT(domain.size(), kBootModeOffset);
    EXPECT_EQ(domain[kBootModeOffset], 0) << "boot mode after the stage";
    const fs::path sram = dir / "state" / "sram_stage.bin";
    // No SRAM file means that the core never started an image. This separates a refused package
    // from a started one, since both end with the same exit code.
    if(c.started.empty()) {
        EXPECT_FALSE(fs::exists(sram)) << "an image was started";
    } else {
        ASSERT_TRUE(fs::exists(sram)) << "no image was started";
        const std::string image = read_file(sram);
        EXPECT_EQ(image.size(), c.started.size());
        // Compared as a plain condition, so a mismatch does not print up to 2 MiB of binary.
        EXPECT_TRUE(image == c.started) << "the image in SRAM differs from the stage file";
    }
    fs::remove_all(dir);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cards, PlatformBootStage, testing::ValuesIn(stage_cases()),
                         [](const testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

} // namespace
