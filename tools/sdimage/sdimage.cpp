/*
 * Turns a host file into physical drive 0 of the FAT library and moves folder trees across it.
 * `create` and `open` attach the file's block device and register both volumes, and from then on
 * `copy_in`, `list` and `extract` reach the image through the library's own paths such as
 * "1:/web". `close` undoes this in reverse, and the destructor calls it. Failures come back as
 * false, with the text put together by `fail`. Volume 0 is partition 1 and volume 1 is partition
 * 2.
 */
#include "sdimage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fatfs_disk.h"
#include "fatfs_image.h"

namespace fs = std::filesystem;

namespace sdimage {

// Lives from `create` or `open` until `close`. It keeps the image handle to free, the device to
// sync, and the function table that the drive uses while a new card is built.
struct Card::Image {
    FatfsImage* img;
    // A new card is synced once, when it is closed: nobody else reads it meanwhile, and a
    // sync per file written (the library's on every close) made building it wait on the disk.
    FatfsBlockDevice device;
    // Filled by `create` alone. After `open` it stays zeroed, and `close` tells the two cases
    // apart by its `sync` pointer.
    FatfsBlockDeviceApi deferred;
};

namespace {

// Reports success so that the library carries on as if the data were on disk. Its address is also
// the mark that `close` looks for.
bool sync_later(void*) { return true; }

// Serves both as the file copy buffer and as the work area of `f_fdisk` and `f_mkfs`.
constexpr UINT kChunk = 64 * 1024;

// Returns false so that callers can report and leave in one statement. A null `error` drops the
// text.
bool fail(std::string* error, const std::string& what, FRESULT res) {
    if (error) *error = what + ": " + result_text(res);
    return false;
}

bool fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// "0:/" and "a" give "0:/a", while "0:/x" and "a" give "0:/x/a".
std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// `p` below the volume folder `base`, without a leading separator.
std::string below(const std::string& base, const std::string& p) {
    // Needs `p` to begin with `base`: "1:/web" and "1:/web/css/a.css" leave "css/a.css". A base
    // such as "1:/" already ends in the separator, so the loop then finds nothing to strip.
    std::string rel = p.substr(base.size());
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    return rel;
}

} // namespace

const char* result_text(FRESULT res) {
    // Indexed by the result code, so the order must follow the library's FRESULT values.
    static const char* const kText[] = {
        "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH", "FR_INVALID_NAME",
        "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED", "FR_INVALID_DRIVE", "FR_NOT_ENABLED",
        "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT", "FR_LOCKED", "FR_NOT_ENOUGH_CORE",
        "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER",
    };
    return (UINT)res < sizeof kText / sizeof kText[0] ? kText[res] : "unknown result";
}

Card::~Card() { close(); }

void Card::close() {
    // Makes a second `close` harmless, and lets `open`, `create` and the destructor call it
    // without checking.
    if (!image_) return;
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_disk_attach(0, nullptr);
    // Goes through the device's own table, since the drive's replaced `sync` does nothing. It has
    // to run before the image is freed.
    if (image_->deferred.sync == sync_later) image_->device.api->sync(image_->device.ctx);
    fatfs_image_free(image_->img);
    delete image_;
    image_ = nullptr;
}

// Mount option 0 puts off reading the volumes until their first use, so an image without a file
// system still opens and the error shows up in the first call that needs the volume.
bool Card::open(const std::string& path, bool read_only, std::string* error) {
    close();
    FatfsImage* img = fatfs_image_open(path.c_str(), read_only);
    if (!img) return fail(error, "cannot open " + path);
    image_ = new Image{img, fatfs_image_device(img), {}};
    fatfs_disk_attach(0, &image_->device);
    memset(fs_, 0, sizeof fs_);
    f_mount(&fs_[0], "0:", 0);
    f_mount(&fs_[1], "1:", 0);
    return true;
}

// After a failed partitioning, format or label step the image stays attached, and `close` or the
// destructor releases it.
bool Card::create(const std::string& path, const Layout& layout, std::string* error) {
    close();
    // The quotient is checked before it is narrowed to 32 bits on the way to `sectors`.
    if (layout.card_bytes % 512 || layout.card_bytes / 512 > UINT32_MAX) {
        return fail(error, "card size must be whole 512-byte sectors, at most 2 TiB");
    }
    uint32_t sectors = (uint32_t)(layout.card_bytes / 512);
    // Partition 2 starts where partition 1 ends and stops at the card's end.
    if (sectors <= 63 + (uint64_t)layout.first_sectors) return fail(error, "card too small for two partitions");
    FatfsImage* img = fatfs_image_create(path.c_str(), sectors);
    if (!img) return fail(error, "cannot create " + path);
    // Must come before formatting: with alignment 0 in the options below, `f_mkfs` asks the drive
    // for its erase block size.
    fatfs_image_set_block_size(img, layout.block_size);
    image_ = new Image{img, fatfs_image_device(img), {}};
    // The whole table is copied and one entry replaced, so reads and writes still reach the image
    // through the same context.
    image_->deferred = *image_->device.api;
    image_->deferred.sync = sync_later;
    const FatfsBlockDevice dev = {&image_->deferred, image_->device.ctx};
    fatfs_disk_attach(0, &dev);
    memset(fs_, 0, sizeof fs_);
    f_mount(&fs_[0], "0:", 0);
    f_mount(&fs_[1], "1:", 0);

    std::vector<BYTE> work(kChunk);
    // `f_fdisk` takes values up to 100 as percentages and larger ones as sector counts. The 100 is
    // cut to what partition 1 leaves free, and the 0 ends the list.
    const LBA_t plist[] = {layout.first_sectors, 100, 0};
    FRESULT res = f_fdisk(0, plist, work.data());
    if (res != FR_OK) return fail(error, "partitioning", res);
    // The zeros leave FAT count, alignment, root entries and cluster size to `f_mkfs`.
    const MKFS_PARM opt = {layout.fmt, 0, 0, 0, 0};
    for (int v = 0; v < 2; v++) {
        std::string drive = std::to_string(v) + ":";
        res = f_mkfs(drive.c_str(), &opt, work.data(), (UINT)work.size());
        if (res != FR_OK) return fail(error, "formatting partition " + std::to_string(v + 1), res);
        // The label is stored in the volume itself, so it is set after formatting, as "1:LABEL".
        if (!layout.label[v].empty()) {
            res = f_setlabel((drive + layout.label[v]).c_str());
            if (res != FR_OK) return fail(error, "labelling partition " + std::to_string(v + 1), res);
        }
    }
    return true;
}

// Merges into what is already there: existing folders are kept and files of the same name are
// replaced. It stops at the first failure and leaves the files copied so far.
bool Card::copy_in(const std::string& src, const std::string& dest, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(src, ec)) return fail(error, src + " is not a folder");
    std::vector<char> buf(kChunk);
    // Sorted, so the image's directory order does not depend on the host.
    std::vector<fs::path> entries;
    for (const auto& e : fs::recursive_directory_iterator(src, ec)) entries.push_back(e.path());
    if (ec) return fail(error, "cannot read " + src);
    // Sorting also puts a folder before its contents, which `f_mkdir` relies on because it creates
    // just the last part of a path.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        // With `src` "more" and `dest` "1:/", "more/web/index.html" becomes "1:/web/index.html".
        std::string target = join(dest, fs::relative(p, src).generic_string());
        if (fs::is_directory(p)) {
            FRESULT res = f_mkdir(target.c_str());
            if (res != FR_OK && res != FR_EXIST) return fail(error, "mkdir " + target, res);
            continue;
        }
        if (!fs::is_regular_file(p)) continue;
        std::ifstream in(p, std::ios::binary);
        if (!in) return fail(error, "cannot read " + p.string());
        FIL f;
        FRESULT res = f_open(&f, target.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (res != FR_OK) return fail(error, "create " + target, res);
        // A 70000-byte file takes two rounds, 65536 and then 4464 bytes. The short read ends the
        // stream but its bytes are still written.
        while (res == FR_OK && in) {
            in.read(buf.data(), (std::streamsize)buf.size());
            UINT n = (UINT)in.gcount(), bw = 0;
            if (n == 0) break;
            res = f_write(&f, buf.data(), n, &bw);
            // The library reports a full volume as FR_OK with a short count, so the count has to
            // be compared as well.
            if (res == FR_OK && bw != n) return (f_close(&f), fail(error, "write " + target + ": volume full"));
        }
        // Closing flushes cached data and can fail by itself, so its result counts unless a write
        // failed earlier.
        FRESULT rc = f_close(&f);
        if (res == FR_OK) res = rc;
        if (res != FR_OK) return fail(error, "write " + target, res);
    }
    return true;
}

// Reports all entries of a folder before those of its subfolders. Subfolders are collected and
// visited after `f_closedir`, so one directory is open at a time whatever the depth.
bool Card::list(const std::string& path, bool recursive,
                const std::function<void(const std::string&, const FILINFO&)>& row, std::string* error) {
    DIR dir;
    FRESULT res = f_opendir(&dir, path.c_str());
    if (res != FR_OK) return fail(error, "open " + path, res);
    FILINFO fi;
    std::vector<std::string> subdirs;
    // An empty name with FR_OK marks the end of the folder.
    while ((res = f_readdir(&dir, &fi)) == FR_OK && fi.fname[0]) {
        std::string child = join(path, fi.fname);
        row(child, fi);
        if (recursive && (fi.fattrib & AM_DIR)) subdirs.push_back(child);
    }
    f_closedir(&dir);
    if (res != FR_OK) return fail(error, "read " + path, res);
    for (const std::string& d : subdirs) {
        if (!list(d, true, row, error)) return false;
    }
    return true;
}

// Works in two passes: the listing creates the folders and gathers file paths, then the files are
// copied one by one. Empty folders therefore come out too.
bool Card::extract(const std::string& src, const std::string& dest, std::string* error) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    std::vector<std::string> files;
    bool ok = list(src, true,
                   [&](const std::string& p, const FILINFO& fi) {
                       if (fi.fattrib & AM_DIR) {
                           fs::create_directories(fs::path(dest) / below(src, p), ec);
                       } else {
                           files.push_back(p);
                       }
                   },
                   error);
    if (!ok) return false;
    std::vector<char> buf(kChunk);
    for (const std::string& p : files) {
        fs::path out = fs::path(dest) / below(src, p);
        fs::create_directories(out.parent_path(), ec);
        std::ofstream o(out, std::ios::binary | std::ios::trunc);
        if (!o) return fail(error, "cannot write " + out.string());
        FIL f;
        FRESULT res = f_open(&f, p.c_str(), FA_READ);
        if (res != FR_OK) return fail(error, "open " + p, res);
        UINT br = 0;
        // End of file is FR_OK with zero bytes read.
        while ((res = f_read(&f, buf.data(), (UINT)buf.size(), &br)) == FR_OK && br > 0) {
            o.write(buf.data(), br);
        }
        f_close(&f);
        if (res != FR_OK) return fail(error, "read " + p, res);
    }
    return true;
}

} // namespace sdimage
