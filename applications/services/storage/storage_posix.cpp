/*
 * Keeps a table from small integers to open storage handles and puts the C library's low-level
 * file calls on top of it. A stream opened here carries its descriptor as the cookie, so stream
 * traffic passes through the cookie functions to the descriptor calls and from there to the
 * storage API. storage_posix_api_init has to run first, since the table and the Storage pointer it
 * sets up are needed by the lookups. Using a descriptor that is not in the table stops the system
 * instead of returning an error.
 */
#include "storage_posix.h"

#include "core/check.h"
#include "core/log.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>

#define TAG_STORAGE_POSIX "StoragePosix"

namespace {

constexpr size_t STORAGE_POSIX_FILES_MAX = 65534;

struct StoragePosix {
    Storage* storage;
    // Ordered by descriptor, which the search for a free number depends on.
    std::map<uint16_t, File*> files;
};

StoragePosix* storage_posix = nullptr;

StoragePosix* storage_posix_get(void) {
    vexa_check(storage_posix, "Storage posix layer not initialised");
    return storage_posix;
}

uint16_t file_get_free_fd(void) {
    StoragePosix* posix = storage_posix_get();
    vexa_check(posix->files.size() <= STORAGE_POSIX_FILES_MAX, "Too many open files");
    uint16_t fd = 0;
    // Keys come in ascending order, so the first mismatch is the lowest gap: with 0, 1 and 3
    // taken, fd reaches 2, meets 3 and stops. An empty table gives 0.
    for(const auto& entry : posix->files) {
        if(entry.first != fd) break;
        fd++;
    }
    return fd;
}

int file_add(File* file) {
    const uint16_t fd = file_get_free_fd();
    storage_posix_get()->files.emplace(fd, file);
    return fd;
}

File* file_get(int fd) {
    StoragePosix* posix = storage_posix_get();
    // The range check comes before the cast, which would otherwise turn 65536 into descriptor 0.
    vexa_check(fd >= 0 && fd <= UINT16_MAX, "Bad file descriptor");
    const auto found = posix->files.find(static_cast<uint16_t>(fd));
    vexa_check(found != posix->files.end(), "Bad file descriptor");
    return found->second;
}

void file_remove(int fd) {
    StoragePosix* posix = storage_posix_get();
    vexa_check(fd >= 0 && fd <= UINT16_MAX, "Bad file descriptor");
    vexa_check(posix->files.erase(static_cast<uint16_t>(fd)) == 1, "Bad file descriptor");
}

FS_AccessMode storage_posix_access(int oflag) {
    // O_RDONLY has no bit of its own to test, so reading is what remains when neither write flag
    // is set.
    if(oflag & O_WRONLY) return FSAM_WRITE;
    if(oflag & O_RDWR) return FSAM_READ_WRITE;
    return FSAM_READ;
}

FS_OpenMode storage_posix_open_mode(int oflag) {
    if(!(oflag & O_CREAT)) return (oflag & O_APPEND) ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING;
    if(oflag & O_TRUNC) return FSOM_CREATE_ALWAYS;
    if(oflag & O_APPEND) return FSOM_OPEN_APPEND;
    return FSOM_OPEN_ALWAYS;
}

// The open flags fopen gives each mode.
bool storage_posix_mode_flags(const char* mode, int* oflag) {
    int flags = 0;
    switch(mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return false;
    }
    // The '+' may stand anywhere after the first letter, as in "r+b" or "rb+". O_WRONLY has to be
    // cleared because storage_posix_access tests it first: "w+" would otherwise open for writing
    // alone.
    if(std::strchr(mode + 1, '+')) flags = (flags & ~O_WRONLY) | O_RDWR;
    *oflag = flags;
    return true;
}

// The cookie is the descriptor itself, not an address, so descriptor 0 travels as a null pointer
// and must not be taken for a missing cookie.
int storage_posix_fd_of(void* cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t storage_posix_cookie_read(void* cookie, char* buf, size_t size) {
    // A larger request is cut to what an int can hold, and the caller sees a short count.
    const int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    return _read(storage_posix_fd_of(cookie), buf, count);
}

ssize_t storage_posix_cookie_write(void* cookie, const char* buf, size_t size) {
    const int count = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    return _write(storage_posix_fd_of(cookie), buf, count);
}

// The C library's own offset type of a cookie's seek (64 bits in glibc, off_t in newlib).
template <typename Seek>
struct StoragePosixSeekOffset;
// Picks the offset type out of the library's own seek pointer type, so storage_posix_cookie_seek
// matches it exactly. Any other signature finds no definition and fails to compile.
template <typename Offset>
struct StoragePosixSeekOffset<int (*)(void*, Offset*, int)> {
    using Type = Offset;
};
using StoragePosixOffset = StoragePosixSeekOffset<decltype(cookie_io_functions_t::seek)>::Type;

int storage_posix_cookie_seek(void* cookie, StoragePosixOffset* position, int whence) {
    // Refused before the cast to int, which would change the value. On success the resulting
    // absolute position is written back, as the library expects: moving by -10 from 100 stores 90.
    if(*position < INT32_MIN || *position > INT32_MAX) return -1;
    const int result = _lseek(storage_posix_fd_of(cookie), static_cast<int>(*position), whence);
    if(result < 0) return -1;
    *position = result;
    return 0;
}

int storage_posix_cookie_close(void* cookie) {
    return _close(storage_posix_fd_of(cookie));
}

const cookie_io_functions_t storage_posix_cookie_functions = {
    .read = storage_posix_cookie_read,
    .write = storage_posix_cookie_write,
    .seek = storage_posix_cookie_seek,
    .close = storage_posix_cookie_close,
};

} // namespace

void storage_posix_api_init(Storage* storage) {
    vexa_check(storage);
    vexa_check(!storage_posix, "Storage posix layer already initialised");
    storage_posix = new StoragePosix{storage, {}};
}

int _open(const char* filename, int oflag, ...) {
    vexa_check(filename);
    StoragePosix* posix = storage_posix_get();
    // The handle is allocated before the open is tried, so the failure path has to free it, and
    // only after its error has been read for the log.
    File* file = storage_file_alloc(posix->storage);
    const FS_AccessMode access_mode = storage_posix_access(oflag);
    const FS_OpenMode open_mode = storage_posix_open_mode(oflag);
    if(storage_file_open(file, filename, access_mode, open_mode)) {
        const int fd = file_add(file);
        VEXA_LOG_T(TAG_STORAGE_POSIX, "Opened file %s, file %p", filename, static_cast<void*>(file));
        return fd;
    }
    VEXA_LOG_T(TAG_STORAGE_POSIX, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
               filename, oflag, static_cast<int>(access_mode), static_cast<int>(open_mode),
               static_cast<int>(storage_file_get_error(file)));
    storage_file_free(file);
    return -1;
}

int _close(int fd) {
    File* file = file_get(fd);
    VEXA_LOG_T(TAG_STORAGE_POSIX, "close %p", static_cast<void*>(file));
    // The handle is freed first and its number released after, so the number is not in the free
    // range while the handle still exists.
    storage_file_free(file);
    file_remove(fd);
    return 0;
}

int _read(int fd, char* buf, int count) {
    File* file = file_get(fd);
    VEXA_LOG_T(TAG_STORAGE_POSIX, "read %p, count %d", static_cast<void*>(file), count);
    if(count <= 0) return 0;
    return static_cast<int>(storage_file_read(file, buf, static_cast<size_t>(count)));
}

int _write(int fd, const char* buf, int count) {
    File* file = file_get(fd);
    VEXA_LOG_T(TAG_STORAGE_POSIX, "write %p, count %d", static_cast<void*>(file), count);
    if(count <= 0) return 0;
    return static_cast<int>(storage_file_write(file, buf, static_cast<size_t>(count)));
}

int _lseek(int fd, int pos, int whence) {
    File* file = file_get(fd);
    VEXA_LOG_T(TAG_STORAGE_POSIX, "lseek %p, pos %d, whence %d", static_cast<void*>(file), pos, whence);
    // Sums are made in 64 bits so they cannot wrap: 2,000,000,000 plus 500,000,000 exceeds
    // INT32_MAX and is refused.
    const int64_t current = static_cast<int64_t>(storage_file_tell(file));
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target = 0;
    switch(whence) {
    case SEEK_SET: target = pos; break;
    case SEEK_CUR: target = current + pos; break;
    case SEEK_END: target = size + pos; break;
    default: target = 0; break;
    }
    // Positions the descriptors cannot carry are refused rather than cut.
    if(target < 0 || target > INT32_MAX) return -1;
    if(!storage_file_seek(file, static_cast<uint32_t>(target), true)) return -1;
    return static_cast<int>(target);
}

int _fstat(int fd, struct stat* buf) {
    vexa_check(buf);
    File* file = file_get(fd);
    VEXA_LOG_T(TAG_STORAGE_POSIX, "fstat %p", static_cast<void*>(file));
    // Fields other than the mode and the size read as zero.
    std::memset(buf, 0, sizeof(*buf));
    buf->st_mode = S_IFREG;
    buf->st_size = static_cast<off_t>(storage_file_size(file));
    return 0;
}

int _isatty(int fd) {
    (void)fd;
    return 0;
}

FILE* storage_posix_fopen(const char* filename, const char* mode) {
    vexa_check(filename);
    vexa_check(mode);
    int oflag = 0;
    if(!storage_posix_mode_flags(mode, &oflag)) return nullptr;
    const int fd = _open(filename, oflag);
    if(fd < 0) return nullptr;
    // Until this succeeds the descriptor belongs to this function, hence the _close on failure;
    // afterwards fclose releases it through the cookie's close.
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode,
                               storage_posix_cookie_functions);
    if(!stream) _close(fd);
    return stream;
}

// The linker's wrap option looks for exactly this name, so it needs C linkage and must keep its
// spelling.
extern "C" FILE* __wrap_fopen(const char* filename, const char* mode) {
    return storage_posix_fopen(filename, mode);
}

extern "C" FILE* __wrap_fopen64(const char* filename, const char* mode) {
    return storage_posix_fopen(filename, mode);
}
