// The chip's memories: SRAM as one block the model owns (firmware reaches it by
// device address), and starting another image, which ends this run.
#include <cstdio>
#include <cstdlib>

#include "k47_memory.h"
#include "sim/chip/core.h"

namespace {
alignas(64) uint8_t sram_block[K47_SRAM_SIZE];
}

namespace sim::chip {

void* sram_at(uint32_t address) {
    // One past the end is a valid end pointer.
    if(address < K47_SRAM_BASE || address - K47_SRAM_BASE > K47_SRAM_SIZE) {
        std::fprintf(stderr, "sim: 0x%08x is outside SRAM\n", address);
        std::abort();
    }
    return &sram_block[address - K47_SRAM_BASE];
}

}  // namespace sim::chip

extern "C" void* k47_memory_at(uint32_t address) { return sim::chip::sram_at(address); }

extern "C" void k47_core_jump(uint32_t vector_table) {
    sim::chip::process_end(vector_table == K47_ROM_BOOTLOADER_BASE ? K47ExitCodeBootloader : K47ExitCodeReset);
}
