// SAI1 block A as a master transmitter: an 8-word FIFO fed by DMA requests
// (GPDMA1 request 36), emptied one frame at a time at the sample rate its
// registers give (160 MHz kernel clock / (MCKDIV x 256)), in host time scaled
// by K47_SIM_TIME_SCALE or, for tests, frame by frame on demand.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::chip {

// Receives slot 0 of every frame (one sample a frame in mono mode), with the
// sample rate, on the model's thread (or the caller of sai_clock).
using SaiSink = std::function<void(int16_t sample, uint32_t sample_rate)>;
void sai_set_sink(SaiSink sink);

enum class SaiClockMode { Real, Manual };
void sai_set_clock_mode(SaiClockMode mode);

// Manual mode: `frames` frames leave the block; after each one the DMA is
// let settle and the interrupts it raised are handled, so the FIFO refills and
// the handlers run as they would between two frames on the chip. Not from a
// handler or with interrupts masked.
void sai_clock(uint32_t frames);

// The sample rate the registers give now (0 while the block is off).
uint32_t sai_sample_rate();

struct SaiStats {
    uint64_t frames;     // frames sent while enabled
    uint64_t underruns;  // frames that found the FIFO empty
};
SaiStats sai_stats();

}  // namespace sim::chip
