// The chip's memories: SRAM as one block the model owns (firmware reaches it by
// device address), and starting another image, which ends this run. An image
// placed in SRAM and started there (the update stage) is reported first: its
// size, CRC-32, initial stack pointer and entry address on standard output,
// its bytes as "sram_stage.bin" in the state folder, and the line a stage carries for the
// console, if any.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define K47_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define K47_LEAK_CHECKED 1
#endif
#endif
#ifdef K47_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k47_memory.h"
#include "sim/chip/core.h"
#include "sim/chip/state.h"

namespace {

// SRAM with its pages in place before the firmware runs: the heap's start clears nearly all of
// it, and a host that takes tens of microseconds a page fault spends tens of milliseconds of
// every start faulting 4 KiB pages one at a time; put in place in one call they cost about half.
// (Huge pages would cost less still, but a host short of them compacts memory first, for longer.)
uint8_t* sram_make() {
    void* block = ::mmap(nullptr, K47_SRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(block == MAP_FAILED) {
        std::perror("sim: SRAM");
        std::abort();
    }
#ifdef MADV_POPULATE_WRITE
    ::madvise(block, K47_SRAM_SIZE, MADV_POPULATE_WRITE);  // an older host faults them as they come
#endif
#ifdef K47_LEAK_CHECKED
    // The device's heap and stacks hold the only pointers to some host objects (a test's
    // subscriber context, say): the leak check must look through SRAM as it did when SRAM was
    // a static array.
    __lsan_register_root_region(block, K47_SRAM_SIZE);
#endif
    return static_cast<uint8_t*>(block);
}

// Made on first use: other files' static initialisers may reach SRAM first.
uint8_t* sram() {
    static uint8_t* const block = sram_make();
    return block;
}

struct PlacedImage {
    uint32_t address = 0;
    uint32_t size = 0;
};
PlacedImage placed;

uint32_t crc32_of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for(size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for(int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t word_at(const uint8_t* data, size_t size, size_t offset) {
    uint32_t word = 0;
    if(offset + 4 <= size) std::memcpy(&word, data + offset, 4);
    return word;
}

void report_placed_image(uint32_t vector_table) {
    if(placed.size == 0 || placed.address != vector_table) return;
    const uint8_t* image = &sram()[placed.address - K47_SRAM_BASE];
    // The image's bytes are in the state folder, whole, before the lines that tell of it.
    const std::string path = sim::chip::state_path("sram_stage.bin");
    if(!path.empty()) {
        const std::string temp = path + ".new";
        FILE* out = std::fopen(temp.c_str(), "wb");
        const bool written = out != nullptr && std::fwrite(image, 1, placed.size, out) == placed.size;
        if(out != nullptr && std::fclose(out) == 0 && written) std::rename(temp.c_str(), path.c_str());
    }
    std::printf("k47-sim: image started in SRAM at 0x%08x: %u bytes, CRC-32 %08X, stack 0x%08x, entry 0x%08x\n",
                placed.address, placed.size, crc32_of(image, placed.size), word_at(image, placed.size, 0),
                word_at(image, placed.size, 4));
    // The core does not run stage code: a stage that carries a line behind "K47-SAYS" (the
    // demonstration stage does) has it printed, as it would print it on the console.
    static constexpr char marker[] = "K47-SAYS";
    const uint8_t* end = image + placed.size;
    const uint8_t* at = std::search(image, end, marker, marker + sizeof(marker) - 1);
    if(at != end) {
        const char* text = reinterpret_cast<const char*>(at + sizeof(marker) - 1);
        const size_t room = static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(text));
        std::printf("k47-sim: the update stage says: %.*s\n", static_cast<int>(strnlen(text, std::min<size_t>(room, 200))), text);
    }
    std::fflush(stdout);
}

}  // namespace

namespace sim::chip {

void* sram_at(uint32_t address) {
    // One past the end is a valid end pointer.
    if(address < K47_SRAM_BASE || address - K47_SRAM_BASE > K47_SRAM_SIZE) {
        std::fprintf(stderr, "sim: 0x%08x is outside SRAM\n", address);
        std::abort();
    }
    return &sram()[address - K47_SRAM_BASE];
}

}  // namespace sim::chip

extern "C" void* k47_memory_at(uint32_t address) { return sim::chip::sram_at(address); }

extern "C" void k47_memory_place_image(uint32_t address, const void* image, uint32_t size) {
    if(address < K47_SRAM_BASE || address - K47_SRAM_BASE > K47_SRAM_SIZE ||
       size > K47_SRAM_SIZE - (address - K47_SRAM_BASE)) {
        std::fprintf(stderr, "sim: an image of %u bytes at 0x%08x does not fit SRAM\n", size, address);
        std::abort();
    }
    // The firmware's heap lies in the same block, with its free blocks poisoned for the
    // address sanitizer: the image takes their place, as on the device.
    void* target = sim::chip::sram_at(address);
    ASAN_UNPOISON_MEMORY_REGION(target, size);
    std::memmove(target, image, size);
    placed.address = address;
    placed.size = size;
}

extern "C" void k47_core_jump(uint32_t vector_table) {
    // The stage image itself is built apart from this firmware: the simulated core
    // does not run it; the device starts again, as after the stage's own reset.
    report_placed_image(vector_table);
    sim::chip::process_end(vector_table == K47_ROM_BOOTLOADER_BASE ? K47ExitCodeBootloader : K47ExitCodeReset);
}
