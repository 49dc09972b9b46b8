// Settings files against power cuts, on the storage service over card images of each file
// system: the card is cut after N sector writes of a save, for every N the save makes, and
// the next start must read the old text or the new one, with a clean volume for fsck.
// Every start runs in a child process (a cut is the end of that process), so this file's
// cases never boot the core themselves.
#include "storage_test_support.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include "toolbox/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace storage_test;

// The read's buffer comes from the firmware heap: the firmware's free gives it back.
extern "C" void __wrap_free(void* p);

namespace {

constexpr const char* kPath = "/ext/apps_data/zolt/settings.json";
constexpr const char* kNewPath = "/ext/apps_data/zolt/settings.json.new";

const std::string kOld = "{\n\t\"mode\":\t\"interval\",\n\t\"work_minutes\":\t20,\n\t\"rest_minutes\":\t5\n}";
// Longer than a sector, so the new text takes more than one write.
const std::string kNew = "{\n\t\"mode\":\t\"simple\",\n\t\"work_minutes\":\t45,\n\t\"pad\":\t\"" + std::string(700, 'p') +
                         "\"\n}";

// A start of the device on `image`: the service up, `body` run with it.
void start(const std::string& image, const std::function<void(Storage*)>& body) {
    VexaTestBoot options;
    options.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(options, [&] {
        Storage* storage = service_start(image);
        // The volumes are mounted once a first request is answered.
        FileInfo info = {};
        storage_common_stat(storage, "/ext/apps_data", &info);
        body(storage);
    });
}

// What a child printed after "RESULT ".
std::string result_of(const VexaTestChild& child) {
    const size_t at = child.output.rfind("RESULT ");
    if(at == std::string::npos) return "no result (exit " + std::to_string(child.exit_code) + ")";
    const size_t end = child.output.find('\n', at);
    return child.output.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

void say(const std::string& text) {
    std::printf("\nRESULT %s\n", text.c_str());
    std::fflush(stdout);
}

// Which text the settings file holds after a start, once the read has put things right.
std::string read_back(Storage* storage) {
    uint8_t* data = nullptr;
    size_t size = 0;
    const FS_Error error = settings_file_read(storage, kPath, 4096, &data, &size);
    if(error != FSE_OK) return std::string("read failed: ") + storage_error_get_desc(error);
    const std::string text(reinterpret_cast<char*>(data), size);
    __wrap_free(data);
    if(storage_file_exists(storage, kNewPath)) return "the new file is left beside it";
    if(text == kOld) return "old";
    if(text == kNew) return "new";
    return "other: " + std::to_string(size) + " bytes";
}

bool copy_image(const std::string& from, const std::string& to) {
    return std::system(("cp --sparse=always '" + from + "' '" + to + "'").c_str()) == 0;
}

// fsck's complaints that a cut may leave on FAT by design: clusters taken for a file
// whose entry never made it are lost, not damaged (the storage README's power-loss notes).
bool only_lost_clusters(const std::string& report) {
    if(report.empty()) return true;
    size_t start = 0;
    bool lost = false;
    while(start < report.size()) {
        size_t end = report.find('\n', start);
        if(end == std::string::npos) end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        if(line.find("lost cluster") != std::string::npos || line.find("Reclaimed") != std::string::npos) {
            lost = true;
            continue;
        }
        if(line.find("Free cluster summary") != std::string::npos || line.rfind("fsck.fat", 0) == 0 ||
           line.find("files,") != std::string::npos || line.find("Leaving filesystem unchanged") != std::string::npos ||
           line.find("Checking") != std::string::npos || line.empty() || line.rfind("  ", 0) == 0 ||
           line.find("Dirty bit") != std::string::npos || line.find("automatically") != std::string::npos ||
           line.find("Auto-") != std::string::npos) {
            continue;
        }
        return false;
    }
    return lost || report.find("Free cluster summary") != std::string::npos;
}

struct Format {
    const char* name;
    BYTE fmt;
    bool exfat;
};

class SettingsFileCut : public ::testing::TestWithParam<Format> {};

TEST_P(SettingsFileCut, EveryCutLeavesTheOldTextOrTheNew) {
    const Format format = GetParam();
    CardOptions options;
    options.fmt = format.fmt;
    CardImage card(options);
    const std::string base = card.path();
    const std::string work = card.dir().file("work.img");

    VexaTestChild made = vexa_test_child_run([&] {
        start(base, [&](Storage* storage) {
            const bool ok = storage_simply_mkdir(storage, "/ext/apps_data") &&
                            storage_simply_mkdir(storage, "/ext/apps_data/zolt") &&
                            settings_file_write(storage, kPath, kOld.data(), kOld.size());
            service_unmount(storage);
            say(ok ? "made" : "not made");
        });
    });
    ASSERT_EQ(result_of(made), "made") << made.output;

    // The writes of one whole save, counted on a copy.
    ASSERT_TRUE(copy_image(base, work));
    VexaTestChild counted = vexa_test_child_run([&] {
        start(work, [&](Storage* storage) {
            const uint64_t before = card_sector_writes();
            const bool ok = settings_file_write(storage, kPath, kNew.data(), kNew.size());
            const uint64_t writes = card_sector_writes() - before;
            service_unmount(storage);
            say(ok ? std::to_string(writes) : "save failed");
        });
    });
    const int writes = std::atoi(result_of(counted).c_str());
    ASSERT_GT(writes, 3) << counted.output;

    int olds = 0, news = 0;
    for(int cut = 0; cut <= writes; cut++) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " sector writes");
        ASSERT_TRUE(copy_image(base, work));
        vexa_test_child_run([&] {
            start(work, [&](Storage* storage) {
                card_cut_after(cut);
                settings_file_write(storage, kPath, kNew.data(), kNew.size());
                // The power is gone: nothing more of this run reaches the card.
                std::fflush(stdout);
                _exit(0);
            });
        });
        VexaTestChild after = vexa_test_child_run([&] {
            start(work, [&](Storage* storage) {
                const std::string text = read_back(storage);
                service_unmount(storage);
                say(text);
            });
        });
        const std::string text = result_of(after);
        EXPECT_TRUE(text == "old" || text == "new") << text;
        olds += text == "old";
        news += text == "new";
        const fattest::Partition p = fattest::mbr_partition(work, 2);
        const std::string report = fattest::fsck_partition(work, p, format.exfat, card.dir().file("fsck.img"));
        if(format.exfat) {
            EXPECT_EQ(report, "");
        } else {
            EXPECT_TRUE(only_lost_clusters(report)) << report;
        }
    }
    // Both sides of the commit were reached.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    std::printf("%s: %d cut points, %d old, %d new\n", format.name, writes + 1, olds, news);
}

INSTANTIATE_TEST_SUITE_P(Cards, SettingsFileCut,
    ::testing::Values(Format{"FAT16", FM_FAT, false}, Format{"FAT32", FM_FAT32, false}, Format{"exFAT", FM_EXFAT, true}),
    [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace
