// Shared helpers of the FAT library tests: temporary folders, the card image
// attached as drive 0, trees read through the library and through the peer
// tools (mtools, sleuthkit), and the peer checkers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "ff.h"

namespace fattest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct CmdResult {
    int status;
    std::string out;
};
CmdResult run(const std::string& cmd, bool with_stderr = true);
std::string shq(const std::string& s);

// Copy the data extents of [offset, offset + len) of `src` into a new sparse
// file `dst` (a partition taken out for fsck, which has no offset option).
bool copy_sparse(const std::string& src, uint64_t offset, uint64_t len, const std::string& dst);

struct Partition {
    uint32_t start = 0;
    uint32_t count = 0;
    uint8_t type = 0;
};
Partition mbr_partition(const std::string& image, int number);

// A card image attached as physical drive 0, with one file-system object
// per volume registered (not yet mounted).
class Card {
public:
    Card(const std::string& path, uint32_t sectors, uint32_t block_size = 1); // create
    explicit Card(const std::string& path);                                   // open
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    FATFS* fs(int vol) { return &fs_[vol]; }
    FatfsImage* image() { return img_; }
    bool ok() const { return img_ != nullptr; }

private:
    void attach();
    FatfsImage* img_ = nullptr;
    FATFS fs_[FF_VOLUMES];
};

// Partition the attached card as the device does (first partition of
// `first` sectors, the second the rest) and format both volumes.
FRESULT card_layout(uint32_t first, BYTE fmt);

// path ("a/b.txt") -> contents; directories map to nullopt.
using Tree = std::map<std::string, std::optional<std::string>>;

// Lower-cased keys, for comparing trees without regard to letter case.
Tree fold_case(const Tree& t);

Tree lib_tree(const std::string& drive); // "0:" or "1:"
FRESULT lib_write_tree(const std::string& drive, const Tree& t);
Tree host_tree(const std::string& dir);
void host_write_tree(const std::string& dir, const Tree& t);

// Peer views of the volume at byte `offset` of `image`.
std::optional<Tree> mtools_tree(const std::string& image, uint64_t offset, const std::string& scratch);
std::optional<Tree> tsk_tree(const std::string& image, uint32_t sector_offset);

// fsck.fat -n / fsck.exfat -n on the partition; "" when clean, else the report.
std::string fsck_partition(const std::string& image, const Partition& p, bool exfat, const std::string& scratch);

std::string describe(const Tree& t);

} // namespace fattest

namespace fattest {

// A sparse in-memory drive, optionally failing: reads or writes of chosen
// sectors fail, or every write after a budget.
class MemoryDrive {
public:
    MemoryDrive(uint32_t sectors, uint32_t block_size = 1);
    ~MemoryDrive();
    MemoryDrive(const MemoryDrive&) = delete;
    MemoryDrive& operator=(const MemoryDrive&) = delete;

    FatfsBlockDevice device();
    void attach(BYTE pdrv = 0);

    // Non-zero sectors, as "S <sector> <hex>" lines (FAT volume serials masked).
    std::string dump() const;
    std::map<uint32_t, std::string>& sectors() { return data_; }
    uint32_t sector_count() const { return count_; }
    void load(const std::string& image); // contents from an image file
    long writes_left = -1;               // -1: unlimited
    long writes = 0;

private:
    static bool read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count);
    static bool write(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t count);
    static uint32_t count(void* ctx);
    static uint32_t block(void* ctx);
    uint32_t count_;
    uint32_t block_;
    std::map<uint32_t, std::string> data_;
};

// Select the partition volume 0 is on (0: the whole drive), for the test's scope.
class VolumePartition {
public:
    explicit VolumePartition(BYTE pt) : saved_(VolToPart[0].pt) { VolToPart[0].pt = pt; }
    ~VolumePartition() { VolToPart[0].pt = saved_; }

private:
    BYTE saved_;
};

} // namespace fattest
