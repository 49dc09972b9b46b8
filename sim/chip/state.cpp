/*
 * Hands out a byte block backed by a file under K47_STATE_DIR, so its contents carry over to the
 * next run, or by plain heap memory when no directory is set.
 */
#include "sim/chip/state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::chip {

std::string state_path(const char* name) {
    const char* dir = std::getenv("K47_STATE_DIR");
    // Unset and empty both give an empty path, which state_map takes as "keep nothing".
    if(dir == nullptr || *dir == '\0') return {};
    return std::string(dir) + "/" + name;
}

uint8_t* state_map(const char* name, size_t size, uint8_t fill) {
    const std::string path = state_path(name);
    if(path.empty()) {
        auto* p = static_cast<uint8_t*>(std::malloc(size));
        std::memset(p, fill, size);
        return p;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if(fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "sim: cannot open the state file %s\n", path.c_str());
        std::exit(2);
    }
    // Contents survive only at exactly the requested size: a just created file has 0 bytes, so
    // asking for 4096 makes it fresh and filled below.
    const bool fresh = static_cast<size_t>(st.st_size) != size;
    if(fresh && ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::fprintf(stderr, "sim: cannot size the state file %s\n", path.c_str());
        std::exit(2);
    }
    // MAP_SHARED carries writes into the file, and the mapping outlives the descriptor closed
    // next.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if(p == MAP_FAILED) {
        std::fprintf(stderr, "sim: cannot map the state file %s\n", path.c_str());
        std::exit(2);
    }
    if(fresh) std::memset(p, fill, size);
    return static_cast<uint8_t*>(p);
}

}  // namespace sim::chip
