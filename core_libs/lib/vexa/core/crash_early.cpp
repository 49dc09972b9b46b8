// Placeholder crash entry until the crash handler lands: reports and halts.
#include "core/check.h"

#include <cstdio>
#include <cstdlib>

// Tests the value against the known message codes first and otherwise takes it as the address of a
// C string. The explicit flush matters because abort is not required to flush open streams.
extern "C" void __vexa_crash(uintptr_t message) {
    const char* text = message == VEXA_CRASH_MESSAGE_FATAL  ? "Fatal Error" :
                       message == VEXA_CRASH_MESSAGE_ASSERT ? "vexa_assert failed" :
                       message == VEXA_CRASH_MESSAGE_CHECK  ? "vexa_check failed" :
                                                              reinterpret_cast<const char*>(message);
    std::fprintf(stderr, "\r\n[CRASH]%s\r\n", text);
    std::fflush(stderr);
    std::abort();
}
