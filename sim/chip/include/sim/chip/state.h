// The device's state folder: files that outlive one run of the firmware
// (backup domain, flash and OTP). The launcher names the folder in
// K47_STATE_DIR; without it (unit tests) the models keep their state in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::chip {

// Path of `name` in the state folder, or empty when there is none.
std::string state_path(const char* name);

// A file of `size` bytes mapped into memory, created filled with `fill` when
// missing. Writes reach the file at once, so they survive any end of the
// process. Without a state folder the block is plain memory.
uint8_t* state_map(const char* name, size_t size, uint8_t fill);

}  // namespace sim::chip
