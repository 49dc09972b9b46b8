// Image-file block device. Zero sectors written past the data already in
// the file are skipped, so formatting a large card keeps the image sparse.
#include "fatfs_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

// Serves sectors from one open file. fatfs_image_open and fatfs_image_create both end in
// image_wrap, which checks the size and takes over the descriptor. fatfs_image_device pairs the
// shared callback table with the image pointer, and the callbacks cast that pointer back. The
// record owns nothing, so the image must stay alive while a drive is attached to it.
struct FatfsImage {
    int fd;
    uint32_t sectors;
    uint32_t block_size;
    bool read_only;
};

namespace {

constexpr uint32_t kSector = 512;

bool image_read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count) {
    auto* img = static_cast<FatfsImage*>(ctx);
    size_t len = (size_t)count * kSector;
    off_t at = (off_t)sector * kSector;
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(img->fd, buf + done, len - done, at + (off_t)done);
        // A signal may interrupt the call before data moved; the same range is then tried again.
        // Short reads simply continue from done.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) { // past the end of a shorter file: zeros
            memset(buf + done, 0, len - done);
            break;
        }
        done += (size_t)n;
    }
    return true;
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i]) return false;
    }
    return true;
}

bool image_write(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t count) {
    auto* img = static_cast<FatfsImage*>(ctx);
    if (img->read_only) return false;
    size_t len = (size_t)count * kSector;
    off_t at = (off_t)sector * kSector;
    // A run of zeros over a hole stays a hole.
    if (all_zero(buf, len)) {
        // SEEK_DATA gives the first stored data at or after the run. When it lies behind the run,
        // or there is none, the range already reads as zeros and nothing is written. Data inside
        // the run must be overwritten, or the old contents would remain.
        off_t data = lseek(img->fd, at, SEEK_DATA);
        if (data < 0 || data >= at + (off_t)len) return true;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(img->fd, buf + done, len - done, at + (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

bool image_sync(void* ctx) {
    auto* img = static_cast<FatfsImage*>(ctx);
    // EINVAL means that the descriptor is of a kind that cannot be synced, which is taken as
    // success.
    return img->read_only || fdatasync(img->fd) == 0 || errno == EINVAL;
}

uint32_t image_sector_count(void* ctx) { return static_cast<FatfsImage*>(ctx)->sectors; }
uint32_t image_block_size(void* ctx) { return static_cast<FatfsImage*>(ctx)->block_size; }

const FatfsBlockDeviceApi kImageApi = {
    image_read, image_write, image_sync, image_sector_count, image_block_size, nullptr,
};

FatfsImage* image_wrap(int fd, uint64_t bytes, bool read_only) {
    // The descriptor belongs to this function from here on, so the failure paths close it. The
    // sector count must fit 32 bits, which keeps images below 2 TiB.
    if (bytes % kSector || bytes / kSector > UINT32_MAX) {
        close(fd);
        return nullptr;
    }
    auto* img = new (std::nothrow) FatfsImage{fd, (uint32_t)(bytes / kSector), 1, read_only};
    if (!img) close(fd);
    return img;
}

} // namespace

FatfsImage* fatfs_image_open(const char* path, bool read_only) {
    int fd = open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    return image_wrap(fd, (uint64_t)st.st_size, read_only);
}

FatfsImage* fatfs_image_create(const char* path, uint32_t sectors) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // Growing the empty file leaves one large hole, which reads as zeros and takes no disk space.
    if (ftruncate(fd, (off_t)sectors * kSector) != 0) {
        close(fd);
        return nullptr;
    }
    return image_wrap(fd, (uint64_t)sectors * kSector, false);
}

void fatfs_image_free(FatfsImage* image) {
    if (!image) return;
    close(image->fd);
    delete image;
}

void fatfs_image_set_block_size(FatfsImage* image, uint32_t sectors) { image->block_size = sectors ? sectors : 1; }

FatfsBlockDevice fatfs_image_device(FatfsImage* image) { return FatfsBlockDevice{&kImageApi, image}; }

uint32_t fatfs_image_sector_count(const FatfsImage* image) { return image->sectors; }
