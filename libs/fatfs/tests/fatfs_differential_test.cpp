// Long random operation sequences, with names in several scripts, against an
// in-memory model and, on FAT volumes, against upstream FatFs itself (its
// WebAssembly build has no exFAT); finished by fsck, on exFAT dump.exfat, and
// a full extraction through the peer tools.
#include <gtest/gtest.h>

#include "fatfs_ops.h"
#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// One row of the test table. card_sectors sizes the image file, first_sectors is the part of it
// handed to card_layout for the tested volume and so must be smaller, fmt is what the formatter
// may choose from, and type is what a mount must then find.
struct VolumeCase {
    const char* name;
    uint32_t card_sectors;
    uint32_t first_sectors;
    BYTE fmt;
    BYTE type;
    uint32_t seed;
    size_t ops;
};

// The value after `key` in dump.exfat's report.
std::string dump_field(const std::string& report, const std::string& key) {
    // A missing key gives "", which shows up as a failed comparison with the report attached.
    // "Free Clusters: \t123\r\n" gives "123"; on a last line without a line end, end is npos and
    // substr stops at the end of the report.
    size_t at = report.find(key);
    if (at == std::string::npos) return "";
    at = report.find_first_not_of(" \t", at + key.size());
    size_t end = report.find_first_of("\r\n", at);
    return report.substr(at, end - at);
}

class RandomSequences : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(RandomSequences, AgreeWithModelUpstreamAndPeerTools) {
    const VolumeCase& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    Generated g = ops_generate(c.seed, c.ops, 150);
    {
        // The scope ends this Card before the image is opened again by path.
        Card card(img, c.card_sectors);
        ASSERT_TRUE(card.ok());
        ASSERT_EQ(card_layout(c.first_sectors, c.fmt), FR_OK);
    }
    const bool exfat = c.type == FS_EXFAT;
    std::optional<Results> upstream;
    const bool compare_upstream = !exfat && oracle_available();
    // This has to run before the library does, because the library run below changes img in place.
    if (compare_upstream) upstream = ops_run_oracle(img, g.script); // on a copy of the fresh image
    Results got;
    {
        Card card(img);
        got = ops_run_library(card.fs(0), g.script);
        EXPECT_EQ(card.fs(0)->fs_type, c.type);
    }
    // A run that stopped early has too few result lines, so the test ends here and not in a
    // misleading comparison.
    ASSERT_GT(got.size(), g.script.size());
    if (getenv("FATFS_TEST_DUMP")) {
        for (const std::string& l : got) printf("%s\n", l.c_str());
    }
    // The comparison returns a text of the differences, empty when there are none, so gtest prints
    // them on failure. EXPECT lets the upstream and fsck checks still run.
    EXPECT_EQ(ops_compare_model(got, g.expected), "");
    if (compare_upstream) {
        if (!upstream) {
            ADD_FAILURE() << "upstream FatFs (js-fatfs) did not run";
        } else {
            EXPECT_EQ(ops_compare_exact(got, *upstream, g.script, &g.expected), "");
        }
    }
    Partition p = mbr_partition(img, 1);
    EXPECT_EQ(fsck_partition(img, p, exfat, dir.file("part.img")), "");
    Tree mine;
    DWORD free_clusters = 0;
    {
        Card card(img);
        // A new mount makes the tree and the free count come from the image, not from state cached
        // during the script.
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        mine = lib_tree("0:");
        FATFS* fs;
        ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
    }
    if (exfat) {
        // exfatprogs' own view of the volume: free clusters from the bitmap, the
        // full up-case table.
        std::string part = dir.file("dump.img");
        // The casts keep the byte counts in 64 bits: 80000000 sectors are 40960000000 bytes, far
        // past 32 bits.
        ASSERT_TRUE(copy_sparse(img, (uint64_t)p.start * 512, (uint64_t)p.count * 512, part));
        CmdResult d = run("dump.exfat " + shq(part));
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_EQ(dump_field(d.out, "Free Clusters:"), std::to_string(free_clusters)) << d.out;
        EXPECT_EQ(dump_field(d.out, "Upcase table size:"), "5836") << d.out;
    }
    // The two readers take the volume's position in different units: tsk_tree in sectors,
    // mtools_tree in bytes.
    auto peer = exfat ? tsk_tree(img, p.start, dir.file("peer")) : mtools_tree(img, (uint64_t)p.start * 512, dir.file("peer"));
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(*peer, mine) << describe(*peer) << "---\n" << describe(mine);
    // The skip comes last so that the model, fsck and peer checks have already run without the
    // oracle.
    if (!exfat && !compare_upstream) GTEST_SKIP() << "js-fatfs (npm set-up) or Node.js missing: upstream not compared";
}

// The sequences differ by seed. 80000000 sectors are about 38 GiB: there FM_ANY must lead to
// exFAT, while FM_FAT | FM_FAT32 rules exFAT out and must give FAT32.
INSTANTIATE_TEST_SUITE_P(
    Volumes, RandomSequences,
    ::testing::Values(VolumeCase{"Fat16", 400000, 131072, FM_ANY, FS_FAT16, 1, 1500},
                      VolumeCase{"Fat16Card", 1100000, 524288, FM_ANY, FS_FAT16, 2, 1500},
                      VolumeCase{"Fat32", 1300000, 1200000, FM_FAT32, FS_FAT32, 3, 1500},
                      VolumeCase{"Fat32Over32GiB", 84000000, 80000000, FM_FAT | FM_FAT32, FS_FAT32, 4, 1500},
                      VolumeCase{"Exfat", 1100000, 524288, FM_EXFAT, FS_EXFAT, 5, 1500},
                      VolumeCase{"ExfatOver32GiB", 84000000, 80000000, FM_ANY, FS_EXFAT, 6, 600}),
    [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

} // namespace
