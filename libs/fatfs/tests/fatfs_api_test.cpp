// Behaviour of the interface the storage service relies on beyond what the
// differential tests reach: stale objects, missing media and file systems,
// labels, free space, time stamps, repartitioning, full volumes and disk
// errors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "diskio.h"
#include "fatfs_ops.h"
#include "fatfs_test_support.h"

using namespace fattest;

namespace {

// Exercises the FAT interface on simulated cards and checks both the result codes and the bytes
// left on the disk. The tests of this fixture run for FAT16, FAT32 and exFAT on a card with two
// volumes. Further down, one suite damages a FAT entry in an image file and compares the library
// with a reference run, and a last test reads back partition tables. The attached disk and the
// clock outlive a test, so each one has to put them back.
class CardVolumes : public ::testing::TestWithParam<BYTE> {
protected:
    // Registers both volumes but mounts just the first one at once. The second is mounted by the
    // tests that need it, or by its first access.
    void SetUp() override {
        drive_.attach();
        memset(fs_, 0, sizeof fs_);
        f_mount(&fs_[0], "0:", 0);
        f_mount(&fs_[1], "1:", 0);
        ASSERT_EQ(card_layout(131072, GetParam()), FR_OK);
        ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    }
    // Unregisters the volumes before the fixture's work areas go away, then detaches the drive and
    // drops any clock a test has set.
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        fatfs_disk_attach(0, nullptr);
        fatfs_disk_set_clock(nullptr, nullptr);
    }
    // Returns the first error. The result of closing counts only if opening and writing went well,
    // so it cannot hide an earlier failure.
    FRESULT write_file(const char* path, const std::string& data) {
        FIL f;
        FRESULT r = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
        UINT bw;
        if (r == FR_OK) r = f_write(&f, data.data(), (UINT)data.size(), &bw);
        FRESULT c = f_close(&f);
        return r != FR_OK ? r : c;
    }
    // Room for the MBR gap of 63 sectors, a first volume of 131,072 and a second of 268,865.
    MemoryDrive drive_{400000};
    FATFS fs_[2];
};

TEST_P(CardVolumes, StaleObjectsAfterRemountOrFormatReportInvalidAndNeverWrite) {
    FIL f, g;
    DIR d;
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "hello", 5, &bw), FR_OK);
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK); // remount
    // Taken after the remount, so that the comparison below covers the rejected calls alone.
    long writes = drive_.writes;
    FILINFO fi;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_INVALID_OBJECT);
    EXPECT_EQ(f_sync(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);
    EXPECT_EQ(drive_.writes, writes);

    ASSERT_EQ(f_open(&g, "0:/b.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&g, "data", 4, &bw), FR_OK);
    // A single sector, the smallest work area f_mkfs accepts.
    BYTE work[FF_MAX_SS];
    MKFS_PARM opt = {GetParam(), 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    // Formatting has written many sectors, so the count is taken again.
    writes = drive_.writes;
    EXPECT_EQ(f_write(&g, "x", 1, &bw), FR_INVALID_OBJECT);
    EXPECT_EQ(f_truncate(&g), FR_INVALID_OBJECT);
    EXPECT_EQ(f_lseek(&g, 0), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&g), FR_INVALID_OBJECT);
    EXPECT_EQ(drive_.writes, writes);
    EXPECT_EQ(f_stat("0:/b.txt", &fi), FR_NO_FILE); // the volume is new and mounts again by itself
}

TEST_P(CardVolumes, MissingMediaAndFileSystemsAreReported) {
    FILINFO fi;
    FATFS other;
    // Neither a number beyond the configured drives nor a letter names a volume.
    EXPECT_EQ(f_stat("2:/x", &fi), FR_INVALID_DRIVE);
    EXPECT_EQ(f_stat("a:/x", &fi), FR_INVALID_DRIVE);
    // The drive exists, but without a work area its volume is not enabled.
    f_mount(nullptr, "1:", 0);
    EXPECT_EQ(f_stat("1:/x", &fi), FR_NOT_ENABLED);
    // Wipe partition 2's boot sector: no file system there.
    BYTE mbr[512];
    ASSERT_EQ(disk_read(0, mbr, 0, 1), RES_OK);
    // The start sector in the second partition entry, stored low byte first: 16 bytes per entry, 8
    // bytes into it.
    DWORD start2 = mbr[446 + 16 + 8] | mbr[446 + 16 + 9] << 8 | mbr[446 + 16 + 10] << 16 | (DWORD)mbr[446 + 16 + 11] << 24;
    BYTE zero[512] = {};
    ASSERT_EQ(disk_write(0, zero, start2, 1), RES_OK);
    // The new work area replaces the one from SetUp. The failed mount leaves it registered, so the
    // next access tries again and reports the same error.
    EXPECT_EQ(f_mount(&other, "1:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_stat("1:/x", &fi), FR_NO_FILESYSTEM);
    // No medium at all.
    fatfs_disk_attach(0, nullptr);
    EXPECT_EQ(f_stat("0:/x", &fi), FR_NOT_READY);
    EXPECT_EQ(f_mount(&fs_[0], "0:", 1), FR_NOT_READY);
    // other is a local variable, so it must be unregistered before the test returns.
    f_mount(nullptr, "1:", 0);
}

TEST_P(CardVolumes, TimeStampsComeFromTheClock) {
    // 2031-07-15 13:45:58
    static const DWORD kWhen = (51u << 25) | (7u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 29u;
    // The packed time counts years from 1980 and seconds in steps of two, hence 51 for 2031 and 29
    // for 58 seconds. kWhen is static, so the lambda can read it without a capture and still
    // convert to a plain function pointer.
    fatfs_disk_set_clock([](void*) { return kWhen; }, nullptr);
    ASSERT_EQ(write_file("0:/stamped.txt", "t"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/stamped dir"), FR_OK);
    for (const char* p : {"0:/stamped.txt", "0:/stamped dir"}) {
        FILINFO fi;
        ASSERT_EQ(f_stat(p, &fi), FR_OK);
        // The date is the upper half of the packed value and the time the lower half.
        EXPECT_EQ(fi.fdate, (WORD)(kWhen >> 16)) << p;
        EXPECT_EQ(fi.ftime, (WORD)kWhen) << p;
    }
}

TEST_P(CardVolumes, FreeSpaceFollowsAllocationAndSurvivesRemount) {
    DWORD before, after, again;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &before, &fs), FR_OK);
    EXPECT_EQ(fs, &fs_[0]);
    // n_fatent includes the two reserved entries, which are not clusters.
    EXPECT_LE(before, fs->n_fatent - 2);
    const DWORD cluster = fs->csize * 512u;
    // One byte more than five clusters, so that a sixth has to be allocated.
    ASSERT_EQ(write_file("0:/big.bin", std::string(cluster * 5 + 1, 'b')), FR_OK);
    ASSERT_EQ(f_getfree("0:", &after, &fs), FR_OK);
    // Exactly six: the new directory entry fits into the space the root already has.
    EXPECT_EQ(after, before - 6);
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK); // FSINFO (FAT32), a recount (FAT16) or the bitmap (exFAT)
    ASSERT_EQ(f_getfree("0:", &again, &fs), FR_OK);
    EXPECT_EQ(again, after);
    // Deleting the file must give back its whole chain, to the exact starting count.
    ASSERT_EQ(f_unlink("0:/big.bin"), FR_OK);
    ASSERT_EQ(f_getfree("0:", &again, &fs), FR_OK);
    EXPECT_EQ(again, before);
}

TEST_P(CardVolumes, LabelsAreSetPerVolumeAndReadBack) {
    ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel("1:Orvanta SD"), FR_OK);
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    // FAT labels are kept in upper case, exFAT labels as given.
    EXPECT_STREQ(label, GetParam() == FM_EXFAT ? "Orvanta SD" : "ORVANTA SD");
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // Twelve characters, one more than a label may have.
    EXPECT_EQ(f_setlabel("1:TWELVE CHARS"), FR_INVALID_NAME);
    ASSERT_EQ(f_setlabel("1:"), FR_OK); // removes it
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // A character that is invalid for the type under test: a dot on FAT, a slash on exFAT.
    EXPECT_EQ(f_setlabel(GetParam() == FM_EXFAT ? "1:a/b" : "1:a.b"), FR_INVALID_NAME);
}

TEST_P(CardVolumes, FullVolumeStopsWritesShortAndKeepsWhatWasWritten) {
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk(65536, 'z');
    UINT bw = 0;
    uint64_t total = 0;
    do {
        // A full volume is not an error for f_write. It returns FR_OK with a smaller byte count,
        // which is what ends the loop.
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster of its own, and none is left.
    EXPECT_EQ(f_mkdir("1:/no room"), FR_DENIED);
    FILINFO fi;
    ASSERT_EQ(f_stat("1:/fill.bin", &fi), FR_OK);
    // The size must include the last, partial write.
    EXPECT_EQ(fi.fsize, total);
}

TEST_P(CardVolumes, DiskErrorsAreReportedAndEarlierDataSurvives) {
    ASSERT_EQ(write_file("0:/kept.txt", "kept safe"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/lost.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // From here on the simulated drive refuses writes; -1 further down lifts the limit.
    drive_.writes_left = 0;
    std::string data(20000, 'q');
    UINT bw;
    EXPECT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_DISK_ERR);
    EXPECT_EQ(f_write(&f, data.data(), 10, &bw), FR_DISK_ERR); // the object stays failed
    // Closing must not report success, as the file's data never reached the disk.
    EXPECT_NE(f_close(&f), FR_OK);
    drive_.writes_left = -1;
    // Mounting again drops the cached state of the failed writes, so the check reads what is on
    // the disk.
    ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
    FIL k;
    char buf[32] = {};
    ASSERT_EQ(f_open(&k, "0:/kept.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_read(&k, buf, sizeof buf, &bw), FR_OK);
    // The buffer starts zeroed and is longer than the file, so the text is terminated.
    EXPECT_STREQ(buf, "kept safe");
    f_close(&k);
}

TEST_P(CardVolumes, OpenModesPositionsAndTruncation) {
    FIL f;
    UINT n;
    ASSERT_EQ(write_file("0:/m.txt", "0123456789"), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 10u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK); // grows in write mode
    EXPECT_EQ(f_size(&f), 100000u);
    ASSERT_EQ(f_lseek(&f, 4), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 4u);
    // The file was opened for writing only, so reading is refused even though the object is valid.
    EXPECT_EQ(f_read(&f, &n, 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 50), FR_OK); // clamped in read mode
    // The file has 4 bytes after the truncation, so seeking to 50 stops at 4.
    EXPECT_EQ(f_tell(&f), 4u);
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The three errors are distinct: the name is taken, the file is missing, or a directory on the
    // way to it is missing.
    EXPECT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(f_open(&f, "0:/nope.txt", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/nope/x.txt", FA_READ), FR_NO_PATH);
    // Malformed UTF-8: truncated, invalid lead byte, overlong, surrogate.
    for (const char* bad : {"0:/x\xc3", "0:/x\xff" "y", "0:/\xc0\x80", "0:/\xed\xa0\x80"}) {
        EXPECT_EQ(f_open(&f, bad, FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);
    }
}

// Relies on the default clock, so no time is set here. The second volume is what the card has left
// after the 63-sector gap and the first volume: 268,865 sectors.
TEST_P(CardVolumes, SerialsMixTheTimeWithTheVolumeSize) {
    ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    DWORD vsn[2];
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, &vsn[0]), FR_OK);
    ASSERT_EQ(f_getlabel("1:", label, &vsn[1]), FR_OK);
    EXPECT_EQ(vsn[0], 131072u + FATFS_DISK_DEFAULT_TIME);
    EXPECT_EQ(vsn[1], (400000u - 63 - 131072) + FATFS_DISK_DEFAULT_TIME);
    EXPECT_NE(vsn[0], vsn[1]); // formatted within the same second
}

TEST_P(CardVolumes, NewAndWrittenEntriesHaveNoLastAccessDate) {
    static const DWORD kWhen = (51u << 25) | (7u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 29u;
    fatfs_disk_set_clock([](void*) { return kWhen; }, nullptr);
    ASSERT_EQ(write_file("0:/access.txt", "first"), FR_OK);
    // Writing the file a second time covers the path that reuses an existing entry.
    ASSERT_EQ(write_file("0:/access.txt", "rewritten"), FR_OK);
    ASSERT_EQ(write_file("0:/empty.txt", ""), FR_OK);
    ASSERT_EQ(f_mkdir("0:/accdir"), FR_OK);
    // Unmounted first, as the scan below reads the drive's sectors directly.
    f_mount(nullptr, "0:", 0);
    // Reads a little-endian value. The cast to uint8_t stops bytes from 0x80 up from being
    // sign-extended where char is signed.
    auto dw = [](const std::string& b, size_t at) {
        return (DWORD)(uint8_t)b[at] | (DWORD)(uint8_t)b[at + 1] << 8 | (DWORD)(uint8_t)b[at + 2] << 16 |
               (DWORD)(uint8_t)b[at + 3] << 24;
    };
    int seen = 0;
    // Looks through the raw sectors because FILINFO does not carry the last access date.
    for (const auto& [sect, data] : drive_.sectors()) {
        for (size_t at = 0; at < 512; at += 32) {
            std::string e = data.substr(at, 32);
            if (GetParam() == FM_EXFAT) {
                // 0x85 marks an exFAT file entry, with the modification time at offset 12.
                // Matching on the test's time selects the entries made here.
                if ((uint8_t)e[0] != 0x85 || dw(e, 12) != kWhen) continue;
                EXPECT_EQ(dw(e, 16), 0u) << "sector " << sect; // last accessed
            } else {
                // compare returns 0 on a match, so an entry is skipped when it differs from all
                // three names. Short names are padded with spaces to 8 and 3 characters.
                if (e.compare(0, 11, "ACCESS  TXT") && e.compare(0, 11, "EMPTY   TXT") && e.compare(0, 11, "ACCDIR     "))
                    continue;
                EXPECT_EQ(dw(e, 22), kWhen) << e.substr(0, 11);
                EXPECT_EQ(dw(e, 18) & 0xFFFF, 0u) << e.substr(0, 11); // last access date
            }
            seen++;
        }
    }
    // Two files and one directory. It also proves that the scan found the entries, as the checks
    // above would pass with no match at all.
    EXPECT_EQ(seen, 3);
}

// FM_ANY stands for FAT16 here: 131,072 sectors get 8-sector clusters, about 16,000 of them, and
// are far below the size where f_mkfs turns to exFAT by itself.
INSTANTIATE_TEST_SUITE_P(Types, CardVolumes, ::testing::Values(FM_ANY, FM_FAT32, FM_EXFAT),
                         [](const ::testing::TestParamInfo<BYTE>& i) {
                             return std::string(i.param == FM_ANY ? "Fat16" : i.param == FM_FAT32 ? "Fat32" : "Exfat");
                         });

// A FAT entry holding 1 (neither free, nor a cluster, nor the end of a chain):
// the free count and the rest of the volume behave as upstream's.
struct DamagedFat {
    const char* name;
    // Sizes in sectors, of the whole card and of its first volume.
    uint32_t card, first;
    // fmt is what the format call is given, type what it has to produce; the test checks that the
    // two fit before going on.
    BYTE fmt, type;
};

class DamagedFatEntry : public ::testing::TestWithParam<DamagedFat> {};

// Works in three stages: build a volume with one small file, change a FAT entry directly in the
// image, then run the same script on the library and on the reference.
TEST_P(DamagedFatEntry, FreeCountAndUseAgreeWithUpstream) {
    const DamagedFat& c = GetParam();
    TempDir dir;
    std::string img = dir.file("card.img");
    // fsinfo_at stays 0 for FAT12 and FAT16, which have no stored free count.
    uint64_t entry_at, fsinfo_at = 0;
    DWORD pristine;
    {
        Card card(img, c.card);
        ASSERT_EQ(card_layout(c.first, c.fmt), FR_OK);
        FATFS* fs = card.fs(0);
        ASSERT_EQ(f_mount(fs, "0:", 1), FR_OK);
        ASSERT_EQ(fs->fs_type, c.type);
        FIL f;
        UINT bw;
        ASSERT_EQ(f_open(&f, "0:/keep.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
        ASSERT_EQ(f_write(&f, "kept", 4, &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        FATFS* pfs;
        ASSERT_EQ(f_getfree("0:", &pristine, &pfs), FR_OK);
        // Close to the top of the table, far from the few clusters in use at its start.
        const DWORD bad = fs->n_fatent - 3; // a free cluster
        const uint64_t fat = (uint64_t)fs->fatbase * 512;
        // Entries take 1.5, 2 or 4 bytes. For FAT12, cluster 100 starts at byte 150.
        entry_at = fat + (c.type == FS_FAT12 ? bad + bad / 2 : c.type == FS_FAT16 ? bad * 2 : bad * 4);
        if (c.type == FS_FAT12) EXPECT_EQ(bad & 1, 0u); // the entry's low 12 bits start the byte pair
        // The free count is at byte 488 of the volume's second sector, where format_fat puts it.
        if (c.type == FS_FAT32) fsinfo_at = (uint64_t)(fs->volbase + 1) * 512 + 488;
        f_mount(nullptr, "0:", 0);
    }
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        char b[4];
        f.seekg((std::streamoff)entry_at);
        f.read(b, 4);
        b[0] = 1;
        // On FAT12 the upper half of this byte belongs to the next entry and must stay as it is.
        b[1] = (char)(c.type == FS_FAT12 ? (b[1] & 0xF0) : 0);
        if (c.type == FS_FAT32) b[2] = b[3] = 0;
        // The read has moved the position, and a file stream needs a seek between reading and
        // writing.
        f.seekp((std::streamoff)entry_at);
        f.write(b, c.type == FS_FAT32 ? 4 : 2);
        if (fsinfo_at) { // no stored free count: count the table
            f.seekp((std::streamoff)fsinfo_at);
            f.write("\xff\xff\xff\xff", 4);
        }
    }
    Script script = {"free", "stat " + hex("keep.txt"), "open 0 " + std::to_string(FA_WRITE | FA_CREATE_NEW) + " " + hex("new.bin"),
                     "write 0 20000 7", "close 0", "free", "remount", "free", "tree"};
    auto upstream = ops_run_oracle(img, script);
    Results got;
    {
        Card card(img);
        got = ops_run_library(card.fs(0), script);
    }
    // Guards the fixed indexes below. The answer to the first command is got[1], not got[0].
    ASSERT_GE(got.size(), 3u);
    if (c.type == FS_FAT12) {
        EXPECT_EQ(got[1], "free 2 0"); // FAT12 reads entries through the chain walker, as upstream
    } else {
        // The damaged entry is not zero, so it no longer counts as free, and the total drops by
        // one.
        EXPECT_EQ(got[1], "free 0 " + std::to_string(pristine - 1));
    }
    EXPECT_EQ(got[2], "stat 0 f 4");
    // Comes after the fixed expectations, so those are checked even without the reference.
    if (!upstream) GTEST_SKIP() << "js-fatfs (npm set-up) or Node.js missing: upstream not compared";
    EXPECT_EQ(ops_compare_exact(got, *upstream, script), "");
}

// The sizes lead to the three types: 8,000 sectors make about 4,000 clusters, 131,072 about
// 16,000, and 1,200,000 with 16-sector clusters about 75,000, enough for FAT32.
INSTANTIATE_TEST_SUITE_P(Types, DamagedFatEntry,
                         ::testing::Values(DamagedFat{"Fat12", 20000, 8000, FM_ANY, FS_FAT12},
                                           DamagedFat{"Fat16", 400000, 131072, FM_ANY, FS_FAT16},
                                           DamagedFat{"Fat32", 1300000, 1200000, FM_FAT32, FS_FAT32}),
                         [](const ::testing::TestParamInfo<DamagedFat>& i) { return std::string(i.param.name); });

TEST(Repartitioning, SecondPartitionStartsWhereTheFirstEndsAndStopsAtTheCardsEnd) {
    struct Case {
        uint32_t card, first;
    };
    for (const Case& c : {Case{1000000, 524288}, Case{15523840, 524288}, Case{600000, 524288}}) {
        MemoryDrive drive(c.card);
        drive.attach();
        BYTE work[FF_MAX_SS];
        // A sector count, then 100 percent, which is cut to what is left: on the 600,000-sector
        // card the second partition starts at 524,351 and gets 75,649 sectors.
        const LBA_t plist[] = {c.first, 100, 0};
        ASSERT_EQ(f_fdisk(0, plist, work), FR_OK);
        BYTE mbr[512];
        ASSERT_EQ(disk_read(0, mbr, 0, 1), RES_OK);
        // The cast on the top byte keeps the shift by 24 out of the sign bit of int.
        auto dw = [&](int at) { return (DWORD)mbr[at] | mbr[at + 1] << 8 | mbr[at + 2] << 16 | (DWORD)mbr[at + 3] << 24; };
        EXPECT_EQ(dw(446 + 8), 63u);
        EXPECT_EQ(dw(446 + 12), c.first);
        EXPECT_EQ(dw(462 + 8), 63u + c.first);
        EXPECT_EQ(dw(462 + 8) + dw(462 + 12), c.card) << c.card;
        EXPECT_EQ(mbr[510], 0x55);
        // The drive is local to the loop body, so it is detached before it goes out of scope.
        fatfs_disk_attach(0, nullptr);
    }
}

} // namespace
