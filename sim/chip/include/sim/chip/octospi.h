// OCTOSPI1 as the front display's shifter: bytes written to its data register
// (by the CPU or the DMA) wait in a 32-byte transmit FIFO, which raises
// GPDMA1 request 40 while it has room and DMA is enabled; the scan timeline
// shifts them out onto the lines at the data clock's rate. On two lines in
// data-only mode a byte is four clock cycles, most significant pair first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::chip {

// The far side of the lines (the LED driver chain).
class OctospiLines {
public:
    virtual ~OctospiLines() = default;
    // One byte of four cycles: bits 7/6 are IO1/IO0 of the first cycle.
    virtual void octospi_byte(uint8_t byte) = 0;
    // Bytes shifted back to back, in order (one call per stretch of the data clock).
    virtual void octospi_bytes(const uint8_t* bytes, size_t count) {
        for(size_t i = 0; i < count; i++) octospi_byte(bytes[i]);
    }
    // The FIFO ran dry after shifting: the clock stops and the lines fall low.
    virtual void octospi_idle() = 0;
};

void octospi_attach(OctospiLines* lines);
void octospi_detach(OctospiLines* lines);

// Shifts up to `max_bytes` from the FIFO onto the lines; returns how many.
size_t octospi_shift(size_t max_bytes);
// Nothing more comes (the DMA had its chance): if the FIFO is empty after
// shifting, the clock stops and the lines report idle.
void octospi_drained();
// The next shift takes up to `bytes` out: the DMA may fill that much beyond the
// FIFO's 32 bytes at once (one refill instead of one per 32 bytes shifted, the
// same bytes in the same order); SR still reads at most a full FIFO. 0 ends it.
void octospi_take_ahead(size_t bytes);
size_t octospi_fifo_level();
// The data clock in Hz (the kernel clock of 160 MHz over the prescaler), 0 while disabled.
uint32_t octospi_clock_hz();
uint64_t octospi_bytes_shifted();

}  // namespace sim::chip
