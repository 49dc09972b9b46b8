// Formatting choices (type, cluster size, alignment, every sector written)
// for a table of volume sizes and options, against upstream FatFs; and the
// exFAT layout the library picks on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fatfs_ops.h"
#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// One set of formatting inputs. sectors and block describe the drive, block being the erase block
// size it reports; the rest fills MKFS_PARM, where 0 asks for the default and au is in bytes.
struct MkfsCase {
    uint32_t sectors;
    uint32_t block;
    BYTE fmt;
    BYTE n_fat;
    UINT align;
    UINT n_root;
    DWORD au;
};

// The field order is the format of the oracle's input file and of the "case" header in both
// reports, so it can't change on one side alone. The BYTE fields are cast to int because a stream
// would print them as characters.
std::string line_of(const MkfsCase& c) {
    std::ostringstream s;
    s << c.sectors << " " << c.block << " " << (int)c.fmt << " " << (int)c.n_fat << " " << c.align << " " << c.n_root
      << " " << c.au;
    return s.str();
}

// Builds the same report as the oracle: header, result code, then the drive's contents. A failed
// format is not an error here; its code must simply match upstream's.
std::string ours(const MkfsCase& c) {
    VolumePartition whole(0);
    MemoryDrive drive(c.sectors, c.block);
    drive.attach();
    BYTE work[4096];
    MKFS_PARM opt = {c.fmt, c.n_fat, c.align, c.n_root, c.au};
    FRESULT res = f_mkfs("0:", &opt, work, sizeof work);
    fatfs_disk_attach(0, nullptr);
    return "case " + line_of(c) + "\nres " + std::to_string(res) + "\n" + drive.dump();
}

std::vector<MkfsCase> table() {
    std::vector<MkfsCase> t;
    // Volume sizes across every boundary of the type and cluster-size steps.
    const uint32_t sizes[] = {100,     128,     200,      1000,     4096,     8191,     8192,     20000,
                              32767,   65535,   65536,    65600,    100000,   131071,   131072,   262144,
                              524287,  524288,  524351,   1048576,  2097152,  4194304,  4194367,  8388608,
                              16777216, 33554432, 67108863};
    // Four rows for each size. 524351 and 4194367 lie 63 sectors above a power of two, which is
    // the space upstream FatFs keeps ahead of the first partition, so there the volume itself
    // lands on the boundary.
    for (uint32_t s : sizes) {
        t.push_back({s, 1, FM_ANY, 0, 0, 0, 0});
        t.push_back({s, 512, FM_ANY, 0, 0, 0, 0}); // the card reports 512-sector blocks
        t.push_back({s, 1, FM_ANY | FM_SFD, 0, 0, 0, 0});
        t.push_back({s, 1, FM_FAT32, 0, 0, 0, 0});
    }
    // Options: two FATs, root sizes, cluster sizes, alignment, FAT only.
    t.push_back({1048576, 1, FM_ANY, 2, 0, 0, 0});
    t.push_back({1048576, 1, FM_FAT, 2, 0, 1024, 0});
    t.push_back({1048576, 1, FM_FAT, 0, 0, 100, 0}); // invalid root size: default
    t.push_back({1048576, 1, FM_ANY, 0, 0, 0, 4096});
    t.push_back({1048576, 1, FM_ANY, 0, 0, 0, 65536});
    t.push_back({1048576, 1, FM_ANY, 0, 0, 0, 3000}); // not a power of two: default
    t.push_back({1048576, 1, FM_ANY, 0, 64, 0, 0});
    t.push_back({1048576, 1, FM_FAT | FM_FAT32, 0, 0, 0, 131072}); // too big for FAT: the largest
    t.push_back({20000, 1, FM_FAT32, 0, 0, 0, 0});      // too small for FAT32
    t.push_back({8388608, 1, FM_FAT, 0, 0, 0, 0});      // too big for FAT16
    t.push_back({134217728, 1, FM_FAT | FM_FAT32, 0, 0, 0, 0});
    t.push_back({134217728, 512, FM_FAT | FM_FAT32, 2, 0, 0, 0});
    t.push_back({1048576, 1, 0, 0, 0, 0, 0}); // no type
    return t;
}

TEST(FormatChoices, AgreeWithUpstreamForEveryVolumeSizeAndOption) {
    if (!oracle_available()) GTEST_SKIP() << "js-fatfs (npm set-up) or Node.js missing";
    TempDir dir;
    std::string cases = dir.file("cases.txt");
    std::string want;
    {
        // The scope closes the file, and so flushes it, before the oracle reads it.
        std::ofstream f(cases);
        for (const MkfsCase& c : table()) f << line_of(c) << "\n";
    }
    auto up = oracle_call("mkfs " + shq(cases));
    ASSERT_TRUE(up.has_value());
    std::istringstream in(*up);
    std::string line, block;
    std::vector<std::string> blocks;
    while (std::getline(in, line)) {
        // A "case " line starts a new block and stores the one before it. At the first header
        // block is still empty, so nothing is stored.
        if (line.rfind("case ", 0) == 0 && !block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
        block += line + "\n";
    }
    // No header follows the last case, so it is stored here.
    blocks.push_back(block);
    std::vector<MkfsCase> t = table();
    // Blocks and cases are paired by index, so a different count has to stop the test before the
    // loop.
    ASSERT_EQ(blocks.size(), t.size());
    for (size_t i = 0; i < t.size(); i++) {
        std::string mine = ours(t[i]);
        // Compares only the part ahead of the first "S " line, which gives a short message when
        // the choices already differ. The next check covers the full text.
        EXPECT_EQ(mine.substr(0, mine.find("\nS ")), blocks[i].substr(0, blocks[i].find("\nS "))) << line_of(t[i]);
        EXPECT_EQ(mine, blocks[i]) << line_of(t[i]);
        // Here the variable's value is a path prefix. Each mismatch overwrites the two files, so
        // they end up holding the last one.
        if (mine != blocks[i] && getenv("FATFS_TEST_DUMP")) {
            std::ofstream(std::string(getenv("FATFS_TEST_DUMP")) + ".ours") << mine;
            std::ofstream(std::string(getenv("FATFS_TEST_DUMP")) + ".upstream") << blocks[i];
        }
    }
}

// exFAT is not in the upstream build the oracle ships, so its choices are
// checked by hand here and its volumes by fsck.exfat elsewhere.
struct ExfatCase {
    uint32_t sectors;
    BYTE fmt;
    // In bytes, with 0 leaving the choice to the library, while cluster_sectors is in 512-byte
    // sectors: 131072 / 512 = 256.
    DWORD au;
    uint32_t cluster_sectors;
};

class ExfatChoices : public ::testing::TestWithParam<ExfatCase> {};

TEST_P(ExfatChoices, ClusterSizeFollowsVolumeSize) {
    const ExfatCase& c = GetParam();
    VolumePartition whole(0);
    MemoryDrive drive(c.sectors, 512);
    drive.attach();
    BYTE work[512];
    MKFS_PARM opt = {(BYTE)(c.fmt | FM_SFD), 0, 0, 0, c.au};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, FS_EXFAT);
    EXPECT_EQ(fs.csize, c.cluster_sectors);
    // database is the first sector of the cluster area. The drive reports blocks of 512 sectors,
    // so it must be a multiple of that.
    EXPECT_EQ(fs.database % 512, 0u); // aligned to the card's erase block
    f_mount(nullptr, "0:", 0);
    fatfs_disk_attach(0, nullptr);
}

// The pairs sit on both sides of each step: from 524288 sectors (256 MiB) clusters grow from 8 to
// 64 sectors, and from 67108864 (32 GiB) to 256. The FM_ANY rows also check that exFAT is chosen,
// by volume size or, at 1048576 sectors, because a 128 KiB cluster is requested.
INSTANTIATE_TEST_SUITE_P(Sizes, ExfatChoices,
                         ::testing::Values(ExfatCase{100000, FM_EXFAT, 0, 8}, ExfatCase{524287, FM_EXFAT, 0, 8},
                                           ExfatCase{524288, FM_EXFAT, 0, 64}, ExfatCase{67108863, FM_EXFAT, 0, 64},
                                           ExfatCase{67108864, FM_ANY, 0, 256}, ExfatCase{134217728, FM_ANY, 0, 256},
                                           ExfatCase{1048576, FM_ANY, 131072, 256},
                                           ExfatCase{1048576, FM_EXFAT, 1048576, 2048}));

TEST(ExfatBootRegion, BootCodeIsAJumpToItselfInBothCopies) {
    VolumePartition whole(0);
    MemoryDrive drive(1048576, 512);
    drive.attach();
    BYTE work[512];
    MKFS_PARM opt = {(BYTE)(FM_EXFAT | FM_SFD), 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    fatfs_disk_attach(0, nullptr);
    // An exFAT boot region is 12 sectors long and its backup follows directly, so the two boot
    // sectors are 0 and 12.
    for (uint32_t base : {0u, 12u}) {
        const std::string& b = drive.sectors()[base];
        ASSERT_EQ(b.size(), 512u);
        // The first jump, EB 76, goes to 2 + 0x76 = 120, where the boot code starts. The literal
        // is split because the E of EXFAT would otherwise be read as part of the \x90 escape.
        EXPECT_EQ(b.substr(0, 11), std::string("\xEB\x76\x90" "EXFAT   "));
        // EB FE jumps by -2 from the end of its own two bytes, back to its start.
        EXPECT_EQ(b.substr(120, 2), std::string("\xEB\xFE"));
        // The rest of the boot code up to the signature: 510 - 122 = 388 bytes.
        EXPECT_EQ(b.substr(122, 388), std::string(388, '\0'));
        EXPECT_EQ(b.substr(510, 2), std::string("\x55\xAA"));
    }
    EXPECT_EQ(drive.sectors()[0], drive.sectors()[12]);
}

} // namespace
