// The peripheral spaces of the address map: every register block the firmware
// reaches outside the core's private bus is a Peripheral here, with a host
// image its registers live in. Blocks without behaviour are plain storage;
// models override read and write for the registers that do something.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim::chip {

class Peripheral {
public:
    Peripheral(uint32_t base, uint32_t size);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    uint32_t base() const { return base_; }
    uint32_t size() const { return static_cast<uint32_t>(image_.size()); }
    uint8_t* host() { return image_.data(); }

    // Word accesses at aligned offsets; narrower accesses are folded into these.
    virtual uint32_t read(uint32_t offset);
    virtual void write(uint32_t offset, uint32_t value);
    // `count` writes of `width` bytes in a row at one address, as a bus master
    // makes them (a DMA run into a data register); a FIFO may take them at once.
    virtual void write_each(uint32_t address, unsigned width, const uint32_t* values, size_t count);

protected:
    // The stored word (what a plain register holds).
    uint32_t load(uint32_t offset) const;
    void store(uint32_t offset, uint32_t value);

private:
    uint32_t base_;
    std::vector<uint8_t> image_;
};

// The block holding device address `address`, or null.
Peripheral* peripheral_at(uint32_t address);
// The block whose host image holds `host`, with the device address, or null.
Peripheral* peripheral_of(const volatile void* host, uint32_t* address);

// Bus accesses by device address, as a bus master makes them: SRAM or a
// peripheral register. False when nothing answers at the address.
bool bus_read(uint32_t address, unsigned width, uint32_t* value);
bool bus_write(uint32_t address, unsigned width, uint32_t value);
// `count` writes at one address in order (the last one stays in SRAM).
bool bus_write_each(uint32_t address, unsigned width, const uint32_t* values, size_t count);

// Register accesses from the chip layer (host address inside a block's image).
uint32_t peripheral_register_read(Peripheral& block, uint32_t address, unsigned width);
void peripheral_register_write(Peripheral& block, uint32_t address, unsigned width, uint32_t value);

}  // namespace sim::chip
