// The fuzz target: a seed volume patched by the input, then mounted, walked,
// read and written. Shared by the bounded-time test and the libFuzzer entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fattest {

// Input: byte 0 picks the seed volume; then records of five bytes
// (sector index among the seed's non-zero sectors, offset within it as two
// bytes, a value, a mode) patch it.
void fuzz_one(const uint8_t* data, size_t size);

// Number of seed volumes.
unsigned fuzz_seed_count();

} // namespace fattest
