/*
 * Damages small in-memory volumes as the input directs and runs the library over the result,
 * looking for crashes and endless loops, not for particular results. Four seed volumes are
 * formatted and filled once; every non-empty input starts from a fresh copy of one, patches its
 * sectors, mounts it, walks it, changes it and walks it again. Seeds and inputs both use drive 0,
 * so the seeds must be complete before an input attaches its own drive, and each user unmounts and
 * detaches before its locals go away.
 */
#include "fatfs_fuzz.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fatfs_test_support.h"

namespace fattest {

namespace {

struct Seed {
    uint32_t sectors;
    std::map<uint32_t, std::string> data;
    // Holds the keys of data in ascending order, so that an input byte can pick one by index. It
    // must not be empty, as fuzz_one takes a remainder by its size.
    std::vector<uint32_t> used; // its non-zero sectors
};

Seed make_seed(uint32_t sectors, BYTE fmt) {
    VolumePartition whole(0);
    MemoryDrive drive(sectors);
    drive.attach();
    BYTE work[FF_MAX_SS];
    // FM_SFD leaves out the partition table, so the volume starts at sector 0.
    MKFS_PARM opt = {(BYTE)(fmt | FM_SFD), 0, 0, 0, 0};
    FATFS fs;
    memset(&fs, 0, sizeof fs);
    f_mount(&fs, "0:", 0);
    Seed s{sectors, {}, {}};
    if (f_mkfs("0:", &opt, work, sizeof work) == FR_OK && f_mount(&fs, "0:", 1) == FR_OK) {
        Tree t;
        t["sub"] = std::nullopt;
        t["sub/deeper"] = std::nullopt;
        t["sub/deeper/file with a long name.txt"] = std::string(3000, 'd');
        t["sub/two.bin"] = std::string(9000, 't');
        t["short.txt"] = "short";
        // Twenty long-name entries need more than one 512-byte sector, so damage can also hit a
        // directory past its first sector.
        for (int i = 0; i < 20; i++) t["sub/entry " + std::to_string(i)] = std::to_string(i);
        lib_write_tree("0:", t);
        f_setlabel("0:SEED");
    }
    // FatFs keeps the pointer to fs, a local, so it must be unregistered before the function
    // returns.
    f_mount(nullptr, "0:", 0);
    fatfs_disk_attach(0, nullptr);
    s.data = drive.sectors();
    for (const auto& [k, v] : s.data) s.used.push_back(k);
    return s;
}

const std::vector<Seed>& seeds() {
    // Built on the first call and then shared, so formatting is paid for once per process.
    static const std::vector<Seed> all = {
        make_seed(8000, FM_FAT), make_seed(70000, FM_FAT), make_seed(140000, FM_FAT32), make_seed(20000, FM_EXFAT),
    };
    return all;
}

// Children are collected and the directory closed before descending, so one DIR is open at a time.
// The depth limit ends loops where a damaged directory contains itself, and the budget, shared by
// the whole recursion, bounds the total number of entries.
void walk(const std::string& path, int depth, int* budget) {
    DIR d;
    if (depth > 8 || f_opendir(&d, path.c_str()) != FR_OK) return;
    FILINFO fi;
    std::vector<std::pair<std::string, bool>> kids;
    // The test is > 0 because outer levels go on decrementing a spent budget below zero. A budget
    // of 5000 allows 4999 reads.
    while (--*budget > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        kids.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    // Static, so that recursion doesn't put 16 KiB on the stack per level; the contents are never
    // looked at.
    static uint8_t buf[16384];
    for (const auto& [name, is_dir] : kids) {
        std::string child = path + "/" + name;
        if (is_dir) {
            walk(child, depth + 1, budget);
            continue;
        }
        FIL f;
        if (f_open(&f, child.c_str(), FA_READ) != FR_OK) continue;
        UINT br;
        // Reads at most 8 * 16384 = 131072 bytes, since a damaged size field may claim far more.
        for (int i = 0; i < 8 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br > 0; i++) {}
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, buf, 100, &br);
        f_close(&f);
    }
}

} // namespace

unsigned fuzz_seed_count() { return (unsigned)seeds().size(); }

void fuzz_one(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const Seed& seed = seeds()[data[0] % seeds().size()];
    MemoryDrive drive(seed.sectors);
    drive.sectors() = seed.data;
    // An incomplete last record is ignored: with size 8, the record at 1 is used and the two bytes
    // at 6 are not.
    for (size_t i = 1; i + 5 <= size; i += 5) {
        uint32_t sector = seed.used[data[i] % seed.used.size()];
        if (data[i + 4] & 0x80) sector = data[i]; // also sectors outside the seed's data
        std::string& s = drive.sectors()[sector];
        // A sector the seed lacks has just been created empty by operator[], so it is filled with
        // zeros before being patched.
        if (s.size() != 512) s.assign(512, '\0');
        // The offset is little-endian: bytes 0x34 and 0x12 give 0x1234 = 4660, and 4660 % 512 =
        // 52.
        size_t ofs = (size_t)(data[i + 1] | data[i + 2] << 8) % 512;
        switch (data[i + 4] & 3) {
        case 0: s[ofs] = (char)data[i + 3]; break;
        case 1: s[ofs] = (char)(s[ofs] ^ (1 << (data[i + 3] & 7))); break;
        // Rounding down to a multiple of four keeps the write inside the sector: 511 becomes 508.
        case 2: memset(&s[ofs & ~3u], (char)data[i + 3], 4); break; // a whole field
        default: s[ofs] = (char)(s[ofs] + 1); break;
        }
    }
    VolumePartition whole(0);
    drive.attach();
    FATFS fs;
    memset(&fs, 0, sizeof fs);
    f_mount(&fs, "0:", 0);
    if (f_mount(&fs, "0:", 1) == FR_OK) {
        int budget = 5000;
        walk("0:", 0, &budget);
        DWORD n;
        FATFS* pfs;
        f_getfree("0:", &n, &pfs);
        char label[34];
        f_getlabel("0:", label, nullptr);
        FIL f;
        // From here on the damaged volume is modified, so allocation and freeing also meet broken
        // structures. Results are ignored because any error code is acceptable.
        if (f_open(&f, "0:/sub/new file.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            static uint8_t buf[5000];
            UINT bw;
            f_write(&f, buf, sizeof buf, &bw);
            f_close(&f);
        }
        f_mkdir("0:/made");
        f_unlink("0:/short.txt");
        f_unlink("0:/sub/entry 3");
        budget = 5000;
        walk("0:", 0, &budget);
    }
    f_mount(nullptr, "0:", 0);
    fatfs_disk_attach(0, nullptr);
}

} // namespace fattest
