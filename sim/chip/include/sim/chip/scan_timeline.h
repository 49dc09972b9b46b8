// The front display's scan in simulated time: TIM5 steps (update, the
// compare of channel 1 and the latch pulse of channel 2), TIM8's grey-scale
// clock burst started by each update, the scan DMA's hardware trigger
// (GPDMA1 trigger 46, TIM5's update: one SPI2 request a step), and OCTOSPI1's
// data clock draining its FIFO. The models raise the TIM5, scan-DMA and
// driver-DMA interrupts in that order; the timeline lets each handler run
// before the step goes on, as the device's microsecond margins do.
//
// It runs on a thread of its own in host time (scaled by K47_SIM_TIME_SCALE).
// While no interrupt of the scan is armed and the shifter is idle, whole
// passes are identical, so it skips them and shows one pass in detail every
// few milliseconds; time is still counted.
#pragma once

#include <cstdint>

namespace sim::chip {

// The board side of the scan lines.
class ScanListener {
public:
    virtual ~ScanListener() = default;
    // The grey-scale clock burst at the start of a step (`pulses` clocks).
    virtual void scan_burst(unsigned pulses) = 0;
    // TIM5 channel 2's pulse on the 74HC595's latch line.
    virtual void scan_latch() = 0;
};

void scan_timeline_attach(ScanListener* listener);
void scan_timeline_detach(ScanListener* listener);

// The thread; stopping waits for it.
void scan_timeline_start();
void scan_timeline_stop();

// Holds simulated time still (true) or lets it run again: a test's way to keep a
// transfer armed but not yet started.
void scan_timeline_hold(bool hold);
// From a hold: lets exactly `steps` more steps run in detail and holds again, so a test
// stops the scan where it wants it (the timeline stops itself, however late the test
// looks). Returns once held, or false after `timeout_ms` of host time.
bool scan_timeline_hold_after(uint64_t steps, unsigned timeout_ms);

struct ScanTimelineStats {
    uint64_t time_ns;        // simulated time while TIM5 counts
    uint64_t steps;          // TIM5 steps, detailed or skipped
    uint64_t detailed_steps; // steps run one by one
    uint64_t tim5_interrupts;
};
ScanTimelineStats scan_timeline_stats();

// Waits (bounded by `timeout_ms` of host time) until `steps` more steps have run
// in detail; false on the time-out. For tests.
bool scan_timeline_wait_steps(uint64_t steps, unsigned timeout_ms);

}  // namespace sim::chip
