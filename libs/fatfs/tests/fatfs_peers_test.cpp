// Volumes written by the library against dosfstools and mtools, and volumes
// made by dosfstools and filled by mtools read back by the library.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// Tree is a map sorted by path, so "docs" comes before "docs/deeper" and each parent is created
// before its contents, whatever the order of the assignments here. lib_write_tree relies on that,
// because it does not create missing parents.
Tree sample_tree() {
    Tree t;
    t["readme.txt"] = "lower-case short name\n";
    t["MixedCase Name.TXT"] = "mixed case is kept";
    t["Long File Name 1.txt"] = "one";
    t["Long File Name 2.txt"] = "two";
    t["Long File Name 3.txt"] = "three";
    // The literal is cut into pieces because a hex escape takes in as many hex digits as follow
    // it: without the break, the c after \xaf would be read as part of the escape.
    t["\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe2\x9c\x93.txt"] = "non-ASCII name";
    t["empty.bin"] = "";
    t["docs"] = std::nullopt;
    t["docs/empty dir"] = std::nullopt;
    t["docs/a.b.c.d"] = "several dots";
    t["docs/deeper"] = std::nullopt;
    t["docs/deeper/and deeper"] = std::nullopt;
    std::string big;
    // The i / 511 term shifts the letters by one every 511 bytes, so the data is not a plain
    // 26-byte cycle and a misplaced cluster is more likely to show. At i = 511 the sum is 3577 +
    // 1, which leaves 16 modulo 26 and gives 'q'.
    for (int i = 0; i < 300000; i++) big += (char)('a' + (i * 7 + i / 511) % 26);
    t["docs/deeper/and deeper/big.dat"] = big;
    // Each of these names needs two long-name entries and a short one on FAT, 96 bytes in all, so
    // 40 files and the two dot entries fill 3904 bytes and the directory runs over several
    // sectors.
    for (int i = 0; i < 40; i++) t["docs/many/file number " + std::to_string(i) + ".txt"] = std::to_string(i * i);
    t["docs/many"] = std::nullopt;
    return t;
}

// One card to build: first_sectors is the size of the first partition, fmt is the format option
// given for both volumes, and type1 and type2 are the types expected to come out of it.
struct LayoutCase {
    const char* name;
    uint32_t card_sectors;
    uint32_t first_sectors;
    BYTE fmt;
    BYTE type1;
    BYTE type2;
};

class LibraryVolumesAgainstPeers : public ::testing::TestWithParam<LayoutCase> {};

// Writes the same tree to both volumes through the library and reads it back that way first, so a
// later mismatch in the peer's view points at the on-disk format rather than at a failed write.
TEST_P(LibraryVolumesAgainstPeers, PassFsckAndReadBackByMtoolsExactly) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    {
        // The card lives in its own block so that its destructor unmounts the volumes and frees
        // the image before the peer tools open the same file.
        Card card(img, c.card_sectors);
        ASSERT_TRUE(card.ok());
        ASSERT_EQ(card_layout(c.first_sectors, c.fmt), FR_OK);
        const char* drives[] = {"0:", "1:"};
        const BYTE types[] = {c.type1, c.type2};
        for (int v = 0; v < 2; v++) {
            // Option 1 mounts at once instead of at first access, so fs_type is already set for
            // the check that follows.
            ASSERT_EQ(f_mount(card.fs(v), drives[v], 1), FR_OK);
            EXPECT_EQ(card.fs(v)->fs_type, types[v]) << drives[v];
            ASSERT_EQ(lib_write_tree(drives[v], sample_tree()), FR_OK) << drives[v];
            EXPECT_EQ(lib_tree(drives[v]), sample_tree()) << drives[v];
        }
    }
    for (int n = 1; n <= 2; n++) {
        Partition p = mbr_partition(img, n);
        EXPECT_EQ(fsck_partition(img, p, false, dir.file("part.img")), "") << "partition " << n;
        // mtools wants a byte offset. The cast comes before the multiplication because a start of
        // 8388608 sectors or more would overflow 32 bits.
        auto peer = mtools_tree(img, (uint64_t)p.start * 512, dir.file("out"));
        ASSERT_TRUE(peer.has_value()) << "partition " << n;
        EXPECT_EQ(*peer, sample_tree()) << "partition " << n << "\n" << describe(*peer);
    }
}

// With FM_ANY the library picks the type from the volume size: the first case gets FAT12 on 8192
// sectors and FAT16 on the rest of the card. The last case reuses the sizes of the second but
// forces FAT32.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LibraryVolumesAgainstPeers,
    ::testing::Values(LayoutCase{"Fat12AndFat16", 100000, 8192, FM_ANY, FS_FAT12, FS_FAT16},
                      LayoutCase{"CardLayoutFat16", 1200000, 524288, FM_ANY, FS_FAT16, FS_FAT16},
                      LayoutCase{"Fat16AndFat32", 8388608, 524288, FM_ANY, FS_FAT16, FS_FAT32},
                      LayoutCase{"ForcedFat32", 1200000, 524288, FM_FAT32, FS_FAT32, FS_FAT32}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// The label goes into the root directory and the boot sector (both copies on FAT32), so
// fsck.fat finds them agreeing; mtools reads it back; removing it leaves "NO NAME".
TEST_P(LibraryVolumesAgainstPeers, LabelsAgreeInRootAndBootSector) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    const char* drives[] = {"0:", "1:"};
    const BYTE types[] = {c.type1, c.type2};
    // Reads the 11 label bytes from the given sector of partition n, counted from 1. They start at
    // byte 71 on FAT32 and at 43 on FAT12 and FAT16. A failed read gives an empty string, which
    // matches none of the expected labels.
    auto boot_label = [&](int n, uint32_t sector) {
        std::ifstream in(img, std::ios::binary);
        in.seekg((std::streamoff)(mbr_partition(img, n).start + sector) * 512 + (types[n - 1] == FS_FAT32 ? 71 : 43));
        std::string label(11, '\0');
        in.read(&label[0], 11);
        return in ? label : std::string();
    };
    // Must run while no Card is open, since it reads the image file directly and through the
    // tools.
    auto check = [&](const char* expect_boot, const char* expect_mlabel) {
        for (int n = 1; n <= 2; n++) {
            Partition p = mbr_partition(img, n);
            EXPECT_EQ(fsck_partition(img, p, false, dir.file("part.img")), "") << "partition " << n;
            EXPECT_EQ(boot_label(n, 0), expect_boot) << "partition " << n;
            // FAT32 keeps a backup boot sector at sector 6, which has to carry the same label; the
            // other types have no such copy.
            if (types[n - 1] == FS_FAT32) EXPECT_EQ(boot_label(n, 6), expect_boot) << "partition " << n;
            CmdResult m = run("mlabel -s -i " + shq(img + "@@" + std::to_string((uint64_t)p.start * 512)) + " ::");
            EXPECT_EQ(m.status, 0) << m.out;
            EXPECT_EQ(m.out, expect_mlabel) << "partition " << n;
        }
    };
    {
        Card card(img, c.card_sectors);
        ASSERT_TRUE(card.ok());
        ASSERT_EQ(card_layout(c.first_sectors, c.fmt), FR_OK);
        for (int v = 0; v < 2; v++) {
            ASSERT_EQ(f_mount(card.fs(v), drives[v], 1), FR_OK);
            ASSERT_EQ(card.fs(v)->fs_type, types[v]) << drives[v];
            // The label is stored in upper case and padded with spaces to 11 bytes, so these ten
            // characters end up with one trailing space.
            ASSERT_EQ(f_setlabel((std::string(drives[v]) + "Orvanta SD").c_str()), FR_OK) << drives[v];
        }
    }
    // mlabel shows the 11 bytes as stored.
    check("ORVANTA SD ", " Volume label is ORVANTA SD \n");
    {
        Card card(img);
        for (int v = 0; v < 2; v++) {
            ASSERT_EQ(f_mount(card.fs(v), drives[v], 1), FR_OK);
            // This label is shorter than the one before, so letters left over from the old label
            // would show up in the padding.
            ASSERT_EQ(f_setlabel((std::string(drives[v]) + "k47 card").c_str()), FR_OK) << drives[v];
        }
    }
    check("K47 CARD   ", " Volume label is K47 CARD   \n");
    {
        Card card(img);
        for (int v = 0; v < 2; v++) {
            ASSERT_EQ(f_mount(card.fs(v), drives[v], 1), FR_OK);
            // A drive prefix with no text after it removes the label.
            ASSERT_EQ(f_setlabel(drives[v]), FR_OK) << drives[v];
        }
    }
    check("NO NAME    ", " Volume has no label\n");
}

struct PeerFormat {
    const char* name;
    const char* mkfs_args;
    uint32_t sectors;
};

class PeerVolumesReadByLibrary : public ::testing::TestWithParam<PeerFormat> {};

// The reverse direction: the peers partition, format and fill the image, and the library has to
// read back the same tree.
TEST_P(PeerVolumesReadByLibrary, MkfsAndMcopyTreeReadExactly) {
    const PeerFormat& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    std::string src = dir.file("src");
    host_write_tree(src, sample_tree());
    const uint32_t start = 2048;
    // truncate makes a sparse file with room for the 2048 sectors before the partition: (2048 +
    // 16384) * 512 = 9437184 bytes in the Fat12 case.
    ASSERT_EQ(run("truncate -s " + std::to_string((uint64_t)(start + c.sectors) * 512) + " " + shq(img)).status, 0);
    ASSERT_EQ(run("echo 'start=" + std::to_string(start) + ", size=" + std::to_string(c.sectors) +
                  ", type=c' | sfdisk -q " + shq(img))
                  .status,
              0);
    // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes, hence the
    // halving: 16384 sectors become 8192 blocks.
    CmdResult mk = run("mkfs.fat " + std::string(c.mkfs_args) + " --offset " + std::to_string(start) + " " +
                       shq(img) + " " + std::to_string(c.sectors / 2));
    ASSERT_EQ(mk.status, 0) << mk.out;
    std::string target = shq(img + "@@" + std::to_string((uint64_t)start * 512));
    // The shell expands the star inside src, so the names reach mcopy without a leading path and
    // land in the root of the volume.
    CmdResult cp = run("cd " + shq(src) + " && mcopy -s -i " + target + " * ::/");
    ASSERT_EQ(cp.status, 0) << cp.out;
    Card card(img);
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
    EXPECT_EQ(lib_tree("0:"), sample_tree());
    DWORD nfree = 0;
    FATFS* fs = nullptr;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    CmdResult info = run("minfo -i " + target);
    EXPECT_EQ(info.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PeerVolumesReadByLibrary,
                         ::testing::Values(PeerFormat{"Fat12", "-F 12", 16384}, PeerFormat{"Fat16", "-F 16", 262144},
                                           PeerFormat{"Fat32", "-F 32", 1048576},
                                           PeerFormat{"Fat32TwoSectorClusters", "-F 32 -s 2", 1048576}),
                         [](const ::testing::TestParamInfo<PeerFormat>& i) { return std::string(i.param.name); });

} // namespace

namespace {

TEST(ExfatVolumesAgainstPeers, LibraryVolumesPassFsckAndReadBackBySleuthkitExactly) {
    TempDir dir;
    std::string img = dir.file("card.img");
    {
        Card card(img, 1200000);
        ASSERT_TRUE(card.ok());
        ASSERT_EQ(card_layout(524288, FM_EXFAT), FR_OK);
        for (const char* drive : {"0:", "1:"}) {
            // The digit of the drive name doubles as the volume index, so "1:" uses the second
            // file-system object.
            ASSERT_EQ(f_mount(card.fs(drive[0] - '0'), drive, 1), FR_OK);
            EXPECT_EQ(card.fs(drive[0] - '0')->fs_type, FS_EXFAT);
            ASSERT_EQ(lib_write_tree(drive, sample_tree()), FR_OK) << drive;
            EXPECT_EQ(lib_tree(drive), sample_tree()) << drive;
        }
    }
    for (int n = 1; n <= 2; n++) {
        Partition p = mbr_partition(img, n);
        EXPECT_EQ(p.type, 0x07);
        EXPECT_EQ(fsck_partition(img, p, true, dir.file("part.img")), "") << "partition " << n;
        auto peer = tsk_tree(img, p.start, dir.file("peer"));
        ASSERT_TRUE(peer.has_value()) << "partition " << n;
        EXPECT_EQ(*peer, sample_tree()) << "partition " << n << "\n" << describe(*peer);
    }
}

TEST(ExfatVolumesAgainstPeers, MkfsExfatVolumeTakesTheTreeAndStaysClean) {
    TempDir dir;
    std::string img = dir.file("vol.img");
    ASSERT_EQ(run("truncate -s 300M " + shq(img)).status, 0);
    CmdResult mk = run("mkfs.exfat " + shq(img));
    ASSERT_EQ(mk.status, 0) << mk.out;
    const BYTE saved = VolToPart[0].pt;
    VolToPart[0].pt = 0; // the whole drive, no partition table
    {
        Card card(img);
        ASSERT_EQ(f_mount(card.fs(0), "0:", 1), FR_OK);
        EXPECT_EQ(card.fs(0)->fs_type, FS_EXFAT);
        // A fresh exFAT root already holds entries for the allocation bitmap and the up-case
        // table; the listing must not show them as files.
        EXPECT_EQ(lib_tree("0:"), Tree{});
        ASSERT_EQ(lib_write_tree("0:", sample_tree()), FR_OK);
        EXPECT_EQ(lib_tree("0:"), sample_tree());
    }
    VolToPart[0].pt = saved;
    // The volume starts at the first byte of the image, so the checker can run on the file itself
    // without a partition being copied out.
    CmdResult ck = run("fsck.exfat -n " + shq(img));
    EXPECT_EQ(ck.status, 0) << ck.out;
    auto peer = tsk_tree(img, 0, dir.file("peer"));
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(*peer, sample_tree()) << describe(*peer);
}

} // namespace
