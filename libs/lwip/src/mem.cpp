// The stack's heap: blocks of the firmware heap within a budget of MEM_SIZE
// bytes, so that running short is the stack's ERR_MEM and not a crash.
#include "lwip/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip_i.h"

namespace {

constexpr size_t header_size = 16;
std::atomic<size_t> mem_used{0};

}  // namespace

size_t lwip_mem_headroom(void) {
    const size_t used = mem_used.load();
    return used >= MEM_SIZE ? 0 : MEM_SIZE - used;
}

size_t lwip_mem_block_size(size_t size) {
    return size + header_size;
}

extern "C" {

void* mem_malloc(mem_size_t size) {
    if(size == 0) return nullptr;
    const size_t total = size + header_size;
    // Any thread allocates (messages to the stack's thread come from their senders), so
    // the budget and its statistics change together under the stack's protection.
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    const size_t used = mem_used.load();
    if(used + total > MEM_SIZE) {
        lwip_stats.mem.err++;
        SYS_ARCH_UNPROTECT(lev);
        return nullptr;
    }
    mem_used.store(used + total);
    lwip_stats.mem.used = (u32_t)(used + total);
    if(lwip_stats.mem.max < lwip_stats.mem.used) lwip_stats.mem.max = lwip_stats.mem.used;
    SYS_ARCH_UNPROTECT(lev);
    uint8_t* block = static_cast<uint8_t*>(malloc(total));
    std::memcpy(block, &total, sizeof(total));
    return block + header_size;
}

void* mem_calloc(mem_size_t count, mem_size_t size) {
    void* p = mem_malloc(count * size);
    if(p != nullptr) std::memset(p, 0, count * size);
    return p;
}

void mem_free(void* mem) {
    if(mem == nullptr) return;
    uint8_t* block = static_cast<uint8_t*>(mem) - header_size;
    size_t total;
    std::memcpy(&total, block, sizeof(total));
    free(block);
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    lwip_stats.mem.used = (u32_t)(mem_used.fetch_sub(total) - total);
    SYS_ARCH_UNPROTECT(lev);
}

}  // extern "C"
