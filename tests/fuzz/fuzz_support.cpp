// Linked into every fuzz target.
#include <cstdlib>

// The firmware's heap hands out zeroed memory and firmware code counts on it;
// the targets allocate from the sanitizer's heap (so every overrun is caught at
// its byte), which is told to hand out zeroed memory too. A run may add options
// of its own in ASAN_OPTIONS.
extern "C" const char* __asan_default_options(void) {
    return "malloc_fill_byte=0:max_malloc_fill_size=1073741824";
}

// The firmware's crash report (a failed check, an assertion) ends in abort, so
// libFuzzer keeps the input and the sanitizer prints where it happened,
// instead of the device's halt.
extern "C" void vexa_crash_handler(void) {
    abort();
}
