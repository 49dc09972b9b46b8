// The random number generator model: one word per data-register read while
// the generator is on and its bus clock runs, from the host's random source
// or from words a test scripted; clock and seed errors on request.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::chip {

// The next words the generator delivers, in order, before it goes back to
// the host's random source.
void rng_script(const std::vector<uint32_t>& words);

// A seed error: SECS and SEIS set and no data ready. It stays current until
// SEIS has been cleared and the data register read 12 times after that.
void rng_fail_seed();

// A clock error: CECS and CEIS set and no data ready for the next
// `status_reads` reads of the status register (the clock then recovers;
// CEIS stays until cleared).
void rng_fail_clock(uint32_t status_reads);

// Words delivered as data (reads with DRDY set) and all data-register reads.
uint32_t rng_words_delivered();
uint32_t rng_data_reads();

}  // namespace sim::chip
