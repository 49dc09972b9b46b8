// The I2C1 transaction engine's far side: device models at 7-bit addresses,
// and a log of every bus event for tests. The wire is instantaneous: a byte
// reaches its device in the register access that moves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::chip {

// A device on the bus. Its calls come from the engine with the engine's lock
// held: a device must not reach back into the I2C model.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Addressed after a START or repeated START; false does not acknowledge.
    virtual bool i2c_start(bool read) = 0;
    // A byte written to it; false does not acknowledge.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte it sends.
    virtual uint8_t i2c_read() = 0;
    // STOP after a transfer it took part in.
    virtual void i2c_stop() = 0;
};

// Attaches (or with null, detaches) the device at a 7-bit address of I2C1.
void i2c_attach(uint8_t address7, I2cDevice* device);

constexpr uint32_t kChunkReload = 1u << 8;
constexpr uint32_t kChunkAutoEnd = 1u << 9;

struct I2cEvent {
    enum class Kind { Start, Restart, Address, Chunk, Nack, Write, Read, Stop };
    Kind kind;
    // Address: the 8-bit form (7-bit address << 1 | read); Write/Read: the byte;
    // Chunk: NBYTES | kChunkReload | kChunkAutoEnd as programmed for it.
    uint32_t value;
    bool operator==(const I2cEvent&) const = default;
};

// The events on I2C1 since the last clear, in order: the latest 16384 of them.
std::vector<I2cEvent> i2c_log();
void i2c_log_clear();
// The log as text, one event a line ("START", "ADDR D6", "CHUNK 255 RELOAD", "W 12", "STOP", ...).
std::string i2c_log_text();

}  // namespace sim::chip
