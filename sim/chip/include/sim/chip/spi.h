// The SPI engines' far side: the bytes a master sends go at once to every
// attached device whose chip-select pin is low, tagged with the level of its
// data/command pin (if it has one).
#pragma once

#include <cstdint>
#include <vector>

namespace sim::chip {

enum class SpiPort { Spi1, Spi2 };

// A device on a bus. Called on the sending thread without the SPI model's
// lock; a device must not call the pin functions while holding its own lock
// inside these calls.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One frame (8 bits unless the data size says otherwise); `data` is the
    // data/command pin's level (true when the device has none).
    virtual void spi_receive(uint32_t frame, bool data) = 0;
};

struct SpiPin {
    unsigned port;  // 0 = A
    unsigned pin;
};

constexpr SpiPin kSpiNoPin{~0u, ~0u};

// Attaches a device with its chip select (active low; kSpiNoPin: always selected) and
// data/command pin.
void spi_attach(SpiPort port, SpiDevice* device, SpiPin chip_select, SpiPin data_command = kSpiNoPin);
void spi_detach(SpiPort port, SpiDevice* device);

// Frames the port has sent since start (whether a device took them or not).
uint64_t spi_frames_sent(SpiPort port);

// The number of frames of each transfer since the last clear (the latest 4096): a transfer
// ends where the sender clears the overrun flag after waiting for the end
// of transmission.
std::vector<uint32_t> spi_transfers(SpiPort port);
void spi_transfers_clear(SpiPort port);

}  // namespace sim::chip
