// SD-card image builder and inspector over the firmware's FAT library: the
// card layout (MBR, partition 1 of 524,288 sectors, partition 2 the rest),
// formatting, copying folder trees in, listing and extracting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ff.h"

namespace sdimage {

constexpr uint32_t kFirstPartitionSectors = 524288;

struct Layout {
    uint64_t card_bytes = 0;                          // whole sectors
    uint32_t first_sectors = kFirstPartitionSectors;  // partition 1 ("/bkp")
    BYTE fmt = FM_ANY;                                // FM_ANY, FM_FAT, FM_FAT32 or FM_EXFAT
    uint32_t block_size = 512;                        // erase block in sectors, as the card reports
    std::string label[2];                             // volume labels, empty for none
};

// An open card image with both volumes registered; every call below works
// on the image that is open. One image at a time (the library has one
// physical drive 0).
class Card {
public:
    Card() = default;
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Create a new image with the layout and formatted volumes. What is written to it
    // until `close` (copy_in too) is synced to the host's disk once, by `close`.
    bool create(const std::string& path, const Layout& layout, std::string* error);
    // Open an existing image.
    bool open(const std::string& path, bool read_only, std::string* error);
    // Detach the image (a new one synced first).
    void close();

    // Copy the host folder `src` (its contents) into `dest` ("0:/..." or "1:/...").
    bool copy_in(const std::string& src, const std::string& dest, std::string* error);
    // Copy the volume folder `src` (its contents) into host folder `dest`.
    bool extract(const std::string& src, const std::string& dest, std::string* error);
    // Call `row` for each entry under `path` (recursively when asked).
    bool list(const std::string& path, bool recursive,
              const std::function<void(const std::string& path, const FILINFO& info)>& row, std::string* error);

private:
    struct Image;
    Image* image_ = nullptr;
    FATFS fs_[FF_VOLUMES];
};

const char* result_text(FRESULT res);

} // namespace sdimage
