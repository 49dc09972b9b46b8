#pragma once

// The storage service on the simulated kernel over a card image made by the image
// builder, the way the board will run it: the card's blocks are the FAT library's
// image-file block device on disk drive 0.

#include "storage.h"
#include "storage_ext.h"

#include "fatfs_test_support.h"

#include <functional>
#include <string>

namespace storage_test {

struct CardOptions {
    uint32_t sectors = 1200000;             // about 586 MiB: "/bkp" 256 MiB, "/ext" the rest
    uint32_t first_sectors = 524288;        // partition 1
    BYTE fmt = FM_ANY;
    bool create = true;                     // false: no image, the card does not come up
};

/** A card image in a fresh temporary folder. */
class CardImage {
public:
    explicit CardImage(const CardOptions& options = {});
    const std::string& path() const { return path_; }
    const fattest::TempDir& dir() const { return dir_; }
    /** fsck of partition `number` (1 or 2): "" when clean. */
    std::string fsck(int number, bool exfat = false) const;
    /** The volume's tree as mtools reads it. */
    fattest::Tree mtools_tree(int number) const;
    /** mcopy of one file out of partition `number`; nullopt when mtools cannot read it. */
    std::optional<std::string> mtools_read(int number, const std::string& path) const;

private:
    fattest::TempDir dir_;
    std::string path_;
};

/** The board clock the service stamps volume changes with. */
void clock_set(uint32_t seconds);

/** A power cut for tests: after `sectors` more sector writes the card takes none (they
 *  are dropped, as a card without power drops them); negative: no cut. */
void card_cut_after(int64_t sectors);
/** Sector writes the card was given (taken or dropped) in this process. */
uint64_t card_sector_writes();

/** Installs the image as the card (absent when `path` is empty) and starts "StorageSrv". */
Storage* service_start(const std::string& image_path);

/** Unmounts both volumes so the image can be read by the peers. */
void service_unmount(Storage* storage);

/** Runs `body` on a new thread with application id `app_id` and joins it. */
void run_as(const char* app_id, const std::function<void()>& body);

/** Boots the core, starts the service over `card` and runs `body` with it on a core thread
 *  (the log is captured from before the start, see vexa_test_log_text);
 *  both volumes are unmounted afterwards so the peers can read the image. */
void with_service(const CardImage& card, const std::function<void(Storage*)>& body);

/** Writes a whole file through the client API; true when all of it went. */
bool write_file(Storage* storage, const char* path, const std::string& contents);
/** Reads a whole file through the client API. */
std::optional<std::string> read_file(Storage* storage, const char* path);

/** Deterministic test bytes. */
std::string pattern(size_t size, uint32_t seed);

} // namespace storage_test
