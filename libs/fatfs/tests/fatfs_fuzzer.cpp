// libFuzzer entry point over the fuzz target (built with clang only).
#include <cstddef>
#include <cstdint>

#include "fatfs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fattest::fuzz_one(data, size);
    return 0;
}
