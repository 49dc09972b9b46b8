// The peripheral address map: which block answers where, the host images the
// chip layer's register objects live in, and bus-master accesses by address.
#include "sim/chip/bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k47_device.h"
#include "k47_address.h"
#include "k47_memory.h"
#include "k47_vectors.h"
#include "models_i.h"
#include "sim/chip/core.h"

// The firmware's vector table, where it has one: the simulated core takes its
// handlers from it as the device takes them from the table at boot.
extern "C" __attribute__((weak)) const K47VectorTable k47_vector_table;

namespace sim::chip {
namespace {

// A block's span in one of the two orders a lookup searches.
struct Span {
    uintptr_t start;
    uintptr_t size;
    Peripheral* block;
};

// The span holding `at` in a table sorted by start, or null. The blocks never
// overlap (checked when the map is made), so the one found is the only one.
Peripheral* span_of(const std::vector<Span>& spans, uintptr_t at, uintptr_t* start) {
    auto it = std::upper_bound(spans.begin(), spans.end(), at, [](uintptr_t a, const Span& s) { return a < s.start; });
    if(it == spans.begin()) return nullptr;
    --it;
    if(at - it->start >= it->size) return nullptr;
    *start = it->start;
    return it->block;
}

std::vector<Span> sorted_spans(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return spans;
}

struct AddressMap {
    std::vector<std::unique_ptr<Peripheral>> blocks;
    // Every register access looks its block up: by device address and by host
    // image, each a binary search (the models ask several times a scan step).
    std::vector<Span> by_address, by_host;
    AddressMap() {
        add_clock_models(blocks);
        add_flash_models(blocks);
        add_rng_models(blocks);
        add_pin_models(blocks);
        add_dma_models(blocks);
        add_usart_models(blocks);
        add_backup_models(blocks);
        add_rtc_models(blocks);
        add_i2c_models(blocks);
        add_spi_models(blocks);
        add_sai_models(blocks);
        add_octospi_models(blocks);
        add_timer_models(blocks);
        add_ucpd_models(blocks);
        // Configuration blocks with no behaviour of their own: plain storage.
        blocks.push_back(std::make_unique<Peripheral>(SYSCFG_BASE, 0x400));
        blocks.push_back(std::make_unique<Peripheral>(USB_OTG_HS_BASE, 0x1000));
        std::vector<Span> device, host;
        for(auto& b : blocks) {
            device.push_back({b->base(), b->size(), b.get()});
            host.push_back({reinterpret_cast<uintptr_t>(b->host()), b->size(), b.get()});
        }
        by_address = sorted_spans(std::move(device));
        by_host = sorted_spans(std::move(host));
        for(size_t i = 1; i < by_address.size(); i++) {
            if(by_address[i].start - by_address[i - 1].start >= by_address[i - 1].size) continue;
            std::fprintf(stderr, "sim: register blocks at 0x%08lx and 0x%08lx overlap\n",
                         static_cast<unsigned long>(by_address[i - 1].start), static_cast<unsigned long>(by_address[i].start));
            std::abort();
        }
    }
};

AddressMap& address_map() {
    static AddressMap* map = new AddressMap;  // immortal: model threads outlive main
    return *map;
}

struct VectorTableInstall {
    VectorTableInstall() {
        if(&k47_vector_table == nullptr) return;
        for(uint32_t e = 1; e < k47_vector_table.count && e < kExceptionCount; e++)
            if(k47_vector_table.handlers[e] != nullptr) vector_set(e, k47_vector_table.handlers[e]);
    }
} vector_table_install;

}  // namespace

Peripheral::Peripheral(uint32_t base, uint32_t size) : base_(base), image_(size, 0) {}

uint32_t Peripheral::load(uint32_t offset) const {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(&image_[offset]), __ATOMIC_RELAXED);
}

void Peripheral::store(uint32_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(&image_[offset]), value, __ATOMIC_RELAXED);
}

uint32_t Peripheral::read(uint32_t offset) { return load(offset); }

void Peripheral::write(uint32_t offset, uint32_t value) { store(offset, value); }

void Peripheral::write_each(uint32_t address, unsigned width, const uint32_t* values, size_t count) {
    for(size_t i = 0; i < count; i++) peripheral_register_write(*this, address, width, values[i]);
}

Peripheral* peripheral_at(uint32_t address) {
    uintptr_t start = 0;
    return span_of(address_map().by_address, address, &start);
}

Peripheral* peripheral_of(const volatile void* host, uint32_t* address) {
    const auto h = reinterpret_cast<uintptr_t>(host);
    uintptr_t start = 0;
    Peripheral* block = span_of(address_map().by_host, h, &start);
    if(block != nullptr) *address = block->base() + static_cast<uint32_t>(h - start);
    return block;
}

uint32_t peripheral_register_read(Peripheral& block, uint32_t address, unsigned width) {
    const uint32_t offset = address - block.base();
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t word = block.read(offset & ~3u) >> shift;
    return width >= 4 ? word : word & ((1u << (8u * width)) - 1u);
}

void peripheral_register_write(Peripheral& block, uint32_t address, unsigned width, uint32_t value) {
    const uint32_t offset = address - block.base();
    if(width >= 4 && (offset & 3u) == 0) return block.write(offset, value);
    // A narrow write reaches the register as a word with the other lanes as stored.
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t mask = ((width >= 4 ? 0xFFFFFFFFu : (1u << (8u * width)) - 1u)) << shift;
    uint32_t stored = 0;
    std::memcpy(&stored, block.host() + (offset & ~3u), 4);
    block.write(offset & ~3u, (stored & ~mask) | ((value << shift) & mask));
}

bool bus_read(uint32_t address, unsigned width, uint32_t* value) {
    if(address >= K47_SRAM_BASE && address - K47_SRAM_BASE + width <= K47_SRAM_SIZE) {
        uint32_t v = 0;
        std::memcpy(&v, sram_at(address), width);
        *value = v;
        return true;
    }
    Peripheral* block = peripheral_at(address);
    if(block == nullptr) return false;
    *value = peripheral_register_read(*block, address, width);
    return true;
}

bool bus_write(uint32_t address, unsigned width, uint32_t value) {
    if(address >= K47_SRAM_BASE && address - K47_SRAM_BASE + width <= K47_SRAM_SIZE) {
        std::memcpy(sram_at(address), &value, width);
        return true;
    }
    Peripheral* block = peripheral_at(address);
    if(block == nullptr) return false;
    peripheral_register_write(*block, address, width, value);
    return true;
}

bool bus_write_each(uint32_t address, unsigned width, const uint32_t* values, size_t count) {
    if(count == 0) return true;
    if(address >= K47_SRAM_BASE && address - K47_SRAM_BASE + width <= K47_SRAM_SIZE) {
        std::memcpy(sram_at(address), &values[count - 1], width);
        return true;
    }
    Peripheral* block = peripheral_at(address);
    if(block == nullptr) return false;
    block->write_each(address, width, values, count);
    return true;
}

}  // namespace sim::chip

using namespace sim::chip;

extern "C" uint32_t k47_address_of(const volatile void* object) {
    const auto h = reinterpret_cast<uintptr_t>(object);
    const auto sram = reinterpret_cast<uintptr_t>(sram_at(K47_SRAM_BASE));
    if(h >= sram && h - sram < K47_SRAM_SIZE) return K47_SRAM_BASE + static_cast<uint32_t>(h - sram);
    uint32_t address = 0;
    if(peripheral_of(object, &address) != nullptr) return address;
    std::fprintf(stderr, "sim: %p is neither in SRAM nor a peripheral register: no bus address\n",
                 const_cast<const void*>(object));
    std::abort();
}
