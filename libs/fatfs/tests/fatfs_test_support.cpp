/*
 * Moves file trees between the host, the FAT library and the peer tools, so that tests can compare
 * every view as the same sorted map. Card puts an image file behind drive 0 for the library, and
 * MemoryDrive does the same with a map of sectors. The peer functions work on the image file
 * through shell commands, so a Card on that image has to be destroyed before they run. Partition
 * positions come from the boot record in sectors and are turned into bytes where a tool or a file
 * offset needs them.
 */
#include "fatfs_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace fattest {

// mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of the
// template. Without a folder no test can go on, hence the abort.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "fatfs-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (getenv("FATFS_TEST_KEEP")) return; // leave the images for a look by hand
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Runs the command through the shell, so callers quote paths with shq. Status is the exit code, or
// -1 when the pipe could not be opened or the command did not exit normally.
CmdResult run(const std::string& cmd, bool with_stderr) {
    std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + (with_stderr ? " 2>&1" : " 2>/dev/null");
    FILE* p = popen(full.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') {
            r += "'\\''";
        } else {
            r += c;
        }
    }
    return r + "'";
}

bool copy_sparse(const std::string& src, uint64_t offset, uint64_t len, const std::string& dst) {
    int in = open(src.c_str(), O_RDONLY);
    if (in < 0) return false;
    int out = open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    // Setting the full length first means the ranges never written read as zeros, and a hole at
    // the end still counts towards the size.
    if (out < 0 || ftruncate(out, (off_t)len) != 0) {
        close(in);
        if (out >= 0) close(out);
        return false;
    }
    std::vector<char> buf(1 << 20);
    off_t pos = (off_t)offset;
    const off_t end = (off_t)(offset + len);
    bool ok = true;
    while (pos < end && ok) {
        // With nothing but a hole ahead, lseek fails. That is the normal end of the copy, so ok
        // stays true.
        off_t data = lseek(in, pos, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        // An extent may run on into the next partition, so it is cut off at the end of the range.
        if (hole < 0 || hole > end) hole = end;
        for (off_t at = data; at < hole && ok;) {
            size_t want = (size_t)std::min<off_t>((off_t)buf.size(), hole - at);
            ssize_t n = pread(in, buf.data(), want, at);
            // A short read is continued by the loop, but an end of file or a short write fails the
            // copy. Data lands at its offset from the start of the range, not at its place in the
            // source.
            ok = n > 0 && pwrite(out, buf.data(), (size_t)n, at - (off_t)offset) == n;
            at += n > 0 ? n : 0;
        }
        pos = hole;
    }
    close(in);
    close(out);
    return ok;
}

// Number counts from 1 to 4. Entries are 16 bytes each from byte 446, so partition 2 is read at
// 462. An unreadable image leaves the buffer zeroed and gives an empty partition.
Partition mbr_partition(const std::string& image, int number) {
    Partition p;
    std::ifstream f(image, std::ios::binary);
    unsigned char mbr[512] = {};
    f.read(reinterpret_cast<char*>(mbr), sizeof mbr);
    const unsigned char* e = mbr + 446 + (number - 1) * 16;
    p.type = e[4];
    // The fields are little-endian: the bytes 00 08 00 00 give sector 2048. The casts keep the
    // shift by 24 out of signed arithmetic.
    p.start = (uint32_t)e[8] | (uint32_t)e[9] << 8 | (uint32_t)e[10] << 16 | (uint32_t)e[11] << 24;
    p.count = (uint32_t)e[12] | (uint32_t)e[13] << 8 | (uint32_t)e[14] << 16 | (uint32_t)e[15] << 24;
    return p;
}

Card::Card(const std::string& path, uint32_t sectors, uint32_t block_size) {
    img_ = fatfs_image_create(path.c_str(), sectors);
    if (img_) fatfs_image_set_block_size(img_, block_size);
    attach();
}

// Keeps the contents of an existing image, so a test can close a card, let the peers look at it
// and carry on. A failed open shows in ok().
Card::Card(const std::string& path) {
    img_ = fatfs_image_open(path.c_str(), false);
    attach();
}

// Option 0 registers the objects without reading the disk, so this also works on a blank image
// that card_layout has yet to format.
void Card::attach() {
    memset(fs_, 0, sizeof fs_);
    if (!img_) return;
    FatfsBlockDevice dev = fatfs_image_device(img_);
    fatfs_disk_attach(0, &dev);
    f_mount(&fs_[0], "0:", 0);
    f_mount(&fs_[1], "1:", 0);
}

// The volumes are unregistered first, then the disk is detached, and the image goes last because
// the attached device was made from it.
Card::~Card() {
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_disk_attach(0, nullptr);
    fatfs_image_free(img_);
}

FRESULT card_layout(uint32_t first, BYTE fmt) {
    BYTE work[FF_MAX_SS];
    // f_fdisk takes values up to 100 as percentages and larger ones as sector counts, so first has
    // to be above 100. The second entry asks for the whole drive and is cut to what remains; the
    // zero ends the list.
    const LBA_t plist[] = {first, 100, 0};
    FRESULT res = f_fdisk(0, plist, work);
    MKFS_PARM opt = {fmt, 0, 0, 0, 0};
    if (res == FR_OK) res = f_mkfs("0:", &opt, work, sizeof work);
    if (res == FR_OK) res = f_mkfs("1:", &opt, work, sizeof work);
    return res;
}

// Keys that differ only in letter case fall together, and the one that sorts last keeps its
// contents.
Tree fold_case(const Tree& t) {
    Tree r;
    for (const auto& [k, v] : t) {
        std::string l = k;
        for (char& c : l) c = (char)tolower((unsigned char)c);
        r[l] = v;
    }
    return r;
}

namespace {

// Failures become odd entries in the tree instead of an error code, so comparing with the expected
// tree fails and the message shows where.
void lib_walk(const std::string& drive, const std::string& rel, Tree& t) {
    DIR dir;
    std::string path = drive + "/" + rel;
    if (f_opendir(&dir, path.c_str()) != FR_OK) {
        t["<opendir failed>/" + rel] = std::nullopt;
        return;
    }
    FILINFO fi;
    // An empty name marks the end of the directory. A read error also ends the loop and leaves the
    // tree short.
    while (f_readdir(&dir, &fi) == FR_OK && fi.fname[0]) {
        std::string child = rel.empty() ? fi.fname : rel + "/" + fi.fname;
        if (fi.fattrib & AM_DIR) {
            t[child] = std::nullopt;
            lib_walk(drive, child, t);
        } else {
            FIL f;
            std::string data;
            if (f_open(&f, (drive + "/" + child).c_str(), FA_READ) == FR_OK) {
                // The buffer is sized for a single read and then cut to the bytes that arrived. A
                // failed read sets the count to zero and leaves the contents empty.
                data.resize((size_t)f_size(&f));
                UINT br = 0;
                if (!data.empty() && f_read(&f, data.data(), (UINT)data.size(), &br) != FR_OK) br = 0;
                data.resize(br);
                f_close(&f);
            } else {
                data = "<open failed>";
            }
            t[child] = data;
        }
    }
    f_closedir(&dir);
}

} // namespace

Tree lib_tree(const std::string& drive) {
    Tree t;
    lib_walk(drive, "", t);
    return t;
}

// Stops at the first error. Directories need entries of their own in the tree, and one that
// already exists on the volume is an error too.
FRESULT lib_write_tree(const std::string& drive, const Tree& t) {
    for (const auto& [path, data] : t) {
        std::string full = drive + "/" + path;
        FRESULT res;
        if (!data) {
            res = f_mkdir(full.c_str());
        } else {
            FIL f;
            res = f_open(&f, full.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
            if (res == FR_OK) {
                UINT bw = 0;
                res = f_write(&f, data->data(), (UINT)data->size(), &bw);
                // A full volume shows up as a short count with FR_OK, so it is turned into an
                // error here.
                if (res == FR_OK && bw != data->size()) res = FR_DENIED;
                // The file is closed even after a failed write. Closing flushes cached data and
                // can fail itself, but an earlier error takes precedence.
                FRESULT rc = f_close(&f);
                if (res == FR_OK) res = rc;
            }
        }
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

Tree host_tree(const std::string& dir) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_directory()) {
            t[rel] = std::nullopt;
        } else {
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream ss;
            // For an empty file this sets the fail bit of the stream, which does no harm, as str()
            // still returns an empty string.
            ss << f.rdbuf();
            t[rel] = ss.str();
        }
    }
    return t;
}

// Unlike lib_write_tree, this creates missing parent folders.
void host_write_tree(const std::string& dir, const Tree& t) {
    for (const auto& [path, data] : t) {
        fs::path p = fs::path(dir) / path;
        if (!data) {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            std::ofstream f(p, std::ios::binary);
            f.write(data->data(), (std::streamsize)data->size());
        }
    }
}

// Returns nullopt when a tool fails and an empty tree when the volume holds nothing, so callers
// can tell the two apart. The scratch folder is emptied first, otherwise files from an earlier
// call would be counted in.
std::optional<Tree> mtools_tree(const std::string& image, uint64_t offset, const std::string& scratch) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch);
    std::string img = shq(image + "@@" + std::to_string(offset));
    // mcopy of an empty root fails, so list first
    CmdResult ls = run("mdir -a -b -i " + img + " ::/");
    if (ls.status != 0 && ls.out.find("No files") == std::string::npos) return std::nullopt;
    if (ls.out.empty() || ls.status != 0) return Tree{};
    CmdResult cp = run("mcopy -s -n -m -i " + img + " ::/* " + shq(scratch + "/"));
    if (cp.status != 0) return std::nullopt;
    return host_tree(scratch);
}

namespace {

// One directory at a time by inode, so entries under deleted directories
// (whose clusters may since belong to live ones) are never visited.
bool tsk_walk(const std::string& image, const std::string& off, const std::string& inode, const std::string& prefix,
              Tree& t) {
    // An empty inode lists the root directory. The offset is in sectors, unlike the byte offset
    // used for mtools.
    CmdResult ls = run("fls -u -o " + off + " " + shq(image) + (inode.empty() ? "" : " " + inode));
    if (ls.status != 0) return false;
    std::istringstream in(ls.out);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r 123:\tname" or "d/d 45:\tname"; deleted ones carry a '*'
        size_t tab = line.find('\t');
        size_t colon = line.find(':');
        if (tab == std::string::npos || colon == std::string::npos || line.size() < 4) continue;
        // The number starts after the four characters of the type column: "d/d 45:" has its colon
        // at index 6, which leaves "45".
        std::string number = line.substr(4, colon - 4);
        if (number.find('*') != std::string::npos) continue;
        std::string name = line.substr(tab + 1);
        if (name.rfind("$", 0) == 0) continue; // metadata files (bitmap, up-case table, ...)
        std::string path = prefix + name;
        if (line[0] == 'd') {
            t[path] = std::nullopt;
            if (!tsk_walk(image, off, number, path + "/", t)) return false;
        } else {
            // Error output is dropped here because the captured text becomes the file contents,
            // and a warning mixed in would look like damaged data.
            CmdResult cat = run("icat -o " + off + " " + shq(image) + " " + number, false);
            if (cat.status != 0) return false;
            t[path] = cat.out;
        }
    }
    return true;
}

} // namespace

std::optional<Tree> tsk_tree(const std::string& image, uint32_t sector_offset) {
    Tree t;
    if (!tsk_walk(image, std::to_string(sector_offset), "", "", t)) return std::nullopt;
    return t;
}

// The copy is removed again before returning, so the same scratch name can serve the next
// partition.
std::string fsck_partition(const std::string& image, const Partition& p, bool exfat, const std::string& scratch) {
    if (!copy_sparse(image, (uint64_t)p.start * 512, (uint64_t)p.count * 512, scratch)) return "copy failed";
    CmdResult r = run(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + shq(scratch));
    unlink(scratch.c_str());
    return r.status == 0 ? "" : r.out;
}

std::string describe(const Tree& t) {
    std::string s;
    for (const auto& [k, v] : t) {
        s += k + (v ? " (" + std::to_string(v->size()) + " bytes)\n" : "/\n");
    }
    return s;
}

} // namespace fattest

namespace fattest {

MemoryDrive::MemoryDrive(uint32_t sectors, uint32_t block_size) : count_(sectors), block_(block_size) {}

MemoryDrive::~MemoryDrive() = default;

// Sectors missing from the map read as zeros, so a new drive is blank without storing anything.
bool MemoryDrive::read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t n) {
    auto* d = static_cast<MemoryDrive*>(ctx);
    for (uint32_t i = 0; i < n; i++) {
        auto it = d->data_.find(sector + i);
        if (it == d->data_.end()) {
            memset(buf + i * 512, 0, 512);
        } else {
            memcpy(buf + i * 512, it->second.data(), 512);
        }
    }
    return true;
}

bool MemoryDrive::write(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t n) {
    auto* d = static_cast<MemoryDrive*>(ctx);
    // The budget counts calls, not sectors: with writes_left at 2, two writes of any length
    // succeed and the third fails. A refused write stores nothing and is not counted in writes.
    if (d->writes_left == 0) return false;
    if (d->writes_left > 0) d->writes_left--;
    d->writes++;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* s = buf + i * 512;
        bool zero = true;
        for (int k = 0; k < 512 && zero; k++) zero = s[k] == 0;
        // Dropping zero sectors keeps the map free of them, so a sector written and later cleared
        // dumps the same as one never touched.
        if (zero) {
            d->data_.erase(sector + i);
        } else {
            d->data_[sector + i].assign(reinterpret_cast<const char*>(s), 512);
        }
    }
    return true;
}

uint32_t MemoryDrive::count(void* ctx) { return static_cast<MemoryDrive*>(ctx)->count_; }
uint32_t MemoryDrive::block(void* ctx) { return static_cast<MemoryDrive*>(ctx)->block_; }

// The table is static and so outlives any drive, but the context is this object, which has to stay
// alive while it is attached.
FatfsBlockDevice MemoryDrive::device() {
    static const FatfsBlockDeviceApi api = {read, write, nullptr, count, block, nullptr};
    return FatfsBlockDevice{&api, this};
}

void MemoryDrive::attach(BYTE pdrv) {
    FatfsBlockDevice dev = device();
    fatfs_disk_attach(pdrv, &dev);
}

std::string MemoryDrive::dump() const {
    std::string out;
    for (const auto& [s, d] : data_) {
        std::string b = d;
        // Recognises a FAT boot sector and blanks its 4-byte volume serial, at byte 67 on FAT32
        // and 39 otherwise, so that dumps of equal volumes can match. The change is made on a
        // copy, not on the stored sector.
        if ((unsigned char)b[0] == 0xEB && b.compare(3, 8, "MSDOS5.0") == 0) {
            size_t at = b.compare(82, 8, "FAT32   ") == 0 ? 67 : 39;
            b.replace(at, 4, std::string(4, '\0'));
        }
        static const char* hx = "0123456789abcdef";
        std::string h;
        for (unsigned char c : b) {
            h += hx[c >> 4];
            h += hx[c & 15];
        }
        out += "S " + std::to_string(s) + " " + h + "\n";
    }
    return out;
}

// Stops at the drive's size or at the last whole sector of the file. Zero sectors are skipped, not
// erased, so loading over a used drive leaves old data where the image has zeros.
void MemoryDrive::load(const std::string& image) {
    std::ifstream f(image, std::ios::binary);
    std::vector<char> buf(512);
    for (uint32_t s = 0; s < count_ && f.read(buf.data(), 512); s++) {
        bool zero = true;
        for (char c : buf) zero = zero && c == 0;
        if (!zero) data_[s].assign(buf.data(), 512);
    }
}

} // namespace fattest
