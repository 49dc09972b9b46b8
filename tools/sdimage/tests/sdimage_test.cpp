// The image tool end to end: cards it builds checked by fsck, mtools and
// sleuthkit; listing and extraction through it.
#include <gtest/gtest.h>

#include <string>

#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// Supplied by the build. The tests run the finished program as a separate process and judge it by
// exit status, output and files.
const std::string kTool = SDIMAGE_PATH;

// An empty optional stands for a folder, a string for a file's content. The set covers nested
// folders, names with spaces and capitals that need long file names, and a folder with nothing in
// it.
Tree assets() {
    Tree t;
    t["fonts"] = std::nullopt;
    t["fonts/Small Font.bin"] = std::string(5000, 'f');
    t["web"] = std::nullopt;
    t["web/index.html"] = "<html></html>";
    t["web/css"] = std::nullopt;
    t["web/css/Style Sheet.css"] = "body{}";
    t["apps_data"] = std::nullopt;
    return t;
}

// 70000 bytes is more than the tool's 65536-byte buffer, so copying takes a second round.
Tree backup() {
    Tree t;
    t["firmware.bin"] = std::string(70000, '\x5a');
    return t;
}

// `sectors` is `size` in 512-byte units, worked out by hand: 512000000 / 512 = 1000000. `exfat`
// chooses the checker mode and the outside reader.
struct CardCase {
    const char* name;
    const char* size;
    uint64_t sectors;
    const char* format;
    bool exfat;
};

class SdImageCards : public ::testing::TestWithParam<CardCase> {};

// Builds a card with both folders, has other programs check and read each partition, and then puts
// the tool's own `ls`, `extract` and `info` to the same card.
TEST_P(SdImageCards, BuildsTheCardLayoutThatPeersReadBack) {
    const CardCase& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    host_write_tree(dir.file("ext"), assets());
    host_write_tree(dir.file("bkp"), backup());
    CmdResult mk = run(kTool + " create " + shq(img) + " " + c.size + " --format " + c.format + " --bkp " +
                       shq(dir.file("bkp")) + " --ext " + shq(dir.file("ext")));
    ASSERT_EQ(mk.status, 0) << mk.out;

    Partition p1 = mbr_partition(img, 1), p2 = mbr_partition(img, 2);
    // Partition 2 must start at 63 + 524288 = 524351 and reach the last sector, which leaves
    // 475649 sectors on the card of 1000000.
    EXPECT_EQ(p1.start, 63u);
    EXPECT_EQ(p1.count, 524288u);
    EXPECT_EQ(p2.start, p1.start + p1.count);
    EXPECT_EQ((uint64_t)p2.start + p2.count, c.sectors);
    // Ordered by partition: the backup belongs on the first, the assets on the second.
    const Tree want[2] = {backup(), assets()};
    const Partition parts[2] = {p1, p2};
    for (int v = 0; v < 2; v++) {
        EXPECT_EQ(fsck_partition(img, parts[v], c.exfat, dir.file("part.img")), "") << "partition " << v + 1;
        // exFAT goes to sleuthkit, the rest to mtools. The first takes the start as a sector, the
        // second as a byte offset: 63 * 512 = 32256.
        auto peer = c.exfat ? tsk_tree(img, parts[v].start)
                            : mtools_tree(img, (uint64_t)parts[v].start * 512, dir.file("peer"));
        ASSERT_TRUE(peer.has_value());
        // Whole trees are compared, so an extra entry fails the test as surely as a missing one.
        EXPECT_EQ(*peer, want[v]) << describe(*peer);
    }

    CmdResult ls = run(kTool + " ls " + shq(img) + " /ext -r");
    ASSERT_EQ(ls.status, 0) << ls.out;
    // This file lies two folders down, so finding it shows that "-r" descends.
    EXPECT_NE(ls.out.find("1:/web/css/Style Sheet.css"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("<dir>  1:/apps_data/"), std::string::npos) << ls.out;
    CmdResult ex = run(kTool + " extract " + shq(img) + " /ext " + shq(dir.file("out")));
    ASSERT_EQ(ex.status, 0) << ex.out;
    EXPECT_EQ(host_tree(dir.file("out")), assets());
    CmdResult info = run(kTool + " info " + shq(img));
    EXPECT_EQ(info.status, 0) << info.out;
}

// The case names become part of the test names, where GoogleTest accepts letters and digits but no
// spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cards, SdImageCards,
                         ::testing::Values(CardCase{"OddSizeAny", "512000000", 1000000, "any", false},
                                           CardCase{"EightGigAny", "8G", 16777216, "any", false},
                                           CardCase{"Exfat", "1G", 2097152, "exfat", true}),
                         [](const ::testing::TestParamInfo<CardCase>& i) { return std::string(i.param.name); });

// Covers a card reopened after its creation, then the exit statuses: 2 for a request that makes no
// sense, 1 for a sound one that fails.
TEST(SdImageTool, CopiesIntoAnExistingCardAndRefusesBadRequests) {
    TempDir dir;
    std::string img = dir.file("card.img");
    ASSERT_EQ(run(kTool + " create " + shq(img) + " 600M").status, 0);
    host_write_tree(dir.file("more"), assets());
    ASSERT_EQ(run(kTool + " copy " + shq(img) + " " + shq(dir.file("more")) + " /ext").status, 0);
    ASSERT_EQ(run(kTool + " extract " + shq(img) + " /ext/web " + shq(dir.file("web"))).status, 0);
    Tree web;
    for (const auto& [k, v] : assets()) {
        // Extraction copies the contents of /ext/web, so the expected names lose that prefix:
        // "web/css" becomes "css", and "web" itself drops out.
        if (k.rfind("web/", 0) == 0) web[k.substr(4)] = v;
    }
    EXPECT_EQ(host_tree(dir.file("web")), web);

    EXPECT_EQ(run(kTool + " create " + shq(dir.file("tiny.img")) + " 200M").status, 1); // no room for partition 2
    EXPECT_EQ(run(kTool + " ls " + shq(img) + " /other").status, 2);
    EXPECT_EQ(run(kTool + " ls " + shq(img) + " /ext/missing").status, 1);
    EXPECT_EQ(run(kTool + " frobnicate").status, 2);
}

} // namespace
