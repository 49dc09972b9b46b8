// Damaged and hostile volumes: specific corruptions with the result they
// must give, and a bounded-time mutation loop over seed volumes under the
// sanitizers (the same target libFuzzer runs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "diskio.h"
#include "fatfs_fuzz.h"
#include "fatfs_test_support.h"

using namespace fattest;

namespace {

class DamagedVolume : public ::testing::TestWithParam<BYTE> {
protected:
    void SetUp() override {
        drive_.attach();
        memset(&fs_, 0, sizeof fs_);
        f_mount(&fs_, "0:", 0);
        BYTE work[FF_MAX_SS];
        MKFS_PARM opt = {(BYTE)(GetParam() | FM_SFD), 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        Tree t;
        t["keep.txt"] = std::string(5000, 'k');
        t["keep me please.txt"] = "long name";
        t["victim.bin"] = std::string(fs_.csize * 512 * 4, 'v');
        t["dir"] = std::nullopt;
        for (int i = 0; i < 40; i++) t["dir/entry number " + std::to_string(i)] = "e";
        ASSERT_EQ(lib_write_tree("0:", t), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        fatfs_disk_attach(0, nullptr);
    }
    DWORD first_cluster(const char* path) {
        DIR d;
        memset(&d, 0, sizeof d);
        FIL f;
        EXPECT_EQ(f_open(&f, path, FA_READ), FR_OK);
        DWORD c = f.obj.sclust;
        f_close(&f);
        return c;
    }
    void put_fat_entry(DWORD clst, DWORD val) {
        BYTE s[512];
        UINT per = fs_.fs_type == FS_FAT16 ? 256 : 128;
        ASSERT_EQ(disk_read(0, s, fs_.fatbase + clst / per, 1), RES_OK);
        if (per == 256) {
            s[clst % per * 2] = (BYTE)val;
            s[clst % per * 2 + 1] = (BYTE)(val >> 8);
        } else {
            for (int k = 0; k < 4; k++) s[clst % per * 4 + k] = (BYTE)(val >> (8 * k));
        }
        ASSERT_EQ(disk_write(0, s, fs_.fatbase + clst / per, 1), RES_OK);
    }
    std::string read_all(const char* path, FRESULT* res) {
        FIL f;
        *res = f_open(&f, path, FA_READ);
        std::string out;
        if (*res != FR_OK) return out;
        char buf[4096];
        UINT br;
        while ((*res = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br > 0) out.append(buf, br);
        f_close(&f);
        return out;
    }
    MemoryDrive drive_{140000};
    VolumePartition whole_{0};
    FATFS fs_;
};

TEST_P(DamagedVolume, LoopingAndOutOfRangeChainsGiveInternalErrorsAndSpareOtherFiles) {
    DWORD c = first_cluster("0:/victim.bin");
    ASSERT_GE(c, 2u);
    put_fat_entry(c + 1, c); // loop back
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FRESULT res;
    std::string data = read_all("0:/victim.bin", &res);
    EXPECT_EQ(res, FR_OK); // the loop repeats data but the size bounds the read
    put_fat_entry(c + 1, 1); // a reserved value: the chain is broken
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    read_all("0:/victim.bin", &res);
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_EQ(read_all("0:/keep.txt", &res), std::string(5000, 'k'));
    EXPECT_EQ(res, FR_OK);
    // Removing the damaged file stops at the break and keeps the others.
    EXPECT_EQ(f_unlink("0:/victim.bin"), FR_INT_ERR);
    EXPECT_EQ(read_all("0:/keep.txt", &res), std::string(5000, 'k'));
}

TEST_P(DamagedVolume, DirectoryChainLoopEndsTheListing) {
    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/dir"), FR_OK);
    DWORD c = d.obj.sclust;
    f_closedir(&d);
    put_fat_entry(c, c); // the directory's first cluster points at itself
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    ASSERT_EQ(f_opendir(&d, "0:/dir"), FR_OK);
    FILINFO fi;
    int n = 0;
    FRESULT res;
    while ((res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0] && n < 1000000) n++;
    EXPECT_LT(n, 70000); // bounded by the largest directory size
    f_closedir(&d);
}

TEST_P(DamagedVolume, BadBootSectorFieldsMeanNoFileSystem) {
    struct Patch {
        UINT ofs;
        BYTE val;
    };
    const bool exfat = fs_.fs_type == FS_EXFAT;
    const std::vector<Patch> patches =
        exfat ? std::vector<Patch>{{108, 12}, {109, 30}, {110, 2}, {105, 2}, {95, 0xFF}, {99, 0xFF}, {83, 0xFF}, {11, 1}}
              : std::vector<Patch>{{11, 1}, {12, 4}, {13, 3}, {13, 0}, {16, 0}, {16, 3}, {14, 0}, {17, 1}, {22, 0}};
    BYTE boot[512];
    ASSERT_EQ(disk_read(0, boot, 0, 1), RES_OK);
    for (const Patch& p : patches) {
        BYTE bad[512];
        memcpy(bad, boot, sizeof bad);
        bad[p.ofs] = p.val;
        if (!exfat && p.ofs == 22) bad[23] = 0, bad[36] = bad[37] = bad[38] = bad[39] = 0;
        ASSERT_EQ(disk_write(0, bad, 0, 1), RES_OK);
        EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_NO_FILESYSTEM) << "offset " << p.ofs;
    }
    ASSERT_EQ(disk_write(0, boot, 0, 1), RES_OK);
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
}

TEST_P(DamagedVolume, BadEntryChecksumsAreNotTakenForNames) {
    // Break the checksum of the first long-name entry (FAT) or entry set
    // (exFAT) in the root, which belongs to "keep me please.txt".
    BYTE s[512];
    LBA_t root = fs_.fs_type == FS_FAT16 ? fs_.dirbase : fs_.database + (fs_.dirbase - 2) * fs_.csize;
    bool done = false;
    for (LBA_t sect = root; sect < root + 4 && !done; sect++) {
        ASSERT_EQ(disk_read(0, s, sect, 1), RES_OK);
        for (int e = 0; e < 16 && !done; e++) {
            BYTE* p = s + e * 32;
            bool ours = fs_.fs_type == FS_EXFAT ? p[0] == 0x85 && s[(e + 2) * 32 % 512 + 2] == 'k'
                                                 : p[11] == 0x0F && p[0] == 0x42;
            if (!ours) continue;
            p[fs_.fs_type == FS_EXFAT ? 2 : 13] ^= 0x55;
            done = true;
            ASSERT_EQ(disk_write(0, s, sect, 1), RES_OK);
        }
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FILINFO fi;
    if (fs_.fs_type == FS_EXFAT) {
        EXPECT_EQ(f_stat("0:/keep me please.txt", &fi), FR_INT_ERR); // the damaged set is reported, as upstream does
    } else {
        EXPECT_EQ(f_stat("0:/keep me please.txt", &fi), FR_NO_FILE); // the long name is not taken
        EXPECT_EQ(f_stat("0:/KEEPME~1.TXT", &fi), FR_OK);             // the short entry still names it
        EXPECT_STREQ(fi.fname, "KEEPME~1.TXT");
        EXPECT_EQ(f_stat("0:/keep.txt", &fi), FR_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DamagedVolume, ::testing::Values(FM_FAT, FM_FAT32, FM_EXFAT),
                         [](const ::testing::TestParamInfo<BYTE>& i) {
                             return std::string(i.param == FM_FAT ? "Fat16" : i.param == FM_FAT32 ? "Fat32" : "Exfat");
                         });

TEST(MutatedVolumes, NeverCrashHangOrWriteOutOfBoundsInBoundedTime) {
    // A fixed number of seeded runs, so every run checks the same volumes whatever the
    // host's speed; the fuzz target goes further.
    std::mt19937 rng(20261215);
    const unsigned total = 250 * fuzz_seed_count();
    unsigned runs = 0;
    std::vector<uint8_t> input;
    while (runs < total) {
        input.assign(1 + 5 * (1 + rng() % 24), 0);
        for (uint8_t& b : input) b = (uint8_t)rng();
        input[0] = (uint8_t)(runs % fuzz_seed_count());
        fuzz_one(input.data(), input.size());
        runs++;
    }
    RecordProperty("runs", (int)runs);
    printf("%u mutated volumes\n", runs);
    EXPECT_GT(runs, 0u);
}

} // namespace
