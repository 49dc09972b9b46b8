// Firmware code written as any module would write it, linked into the test
// image: its C library calls must reach the firmware's own entries.
#undef NDEBUG
#include "test_firmware.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

// NDEBUG is undefined before cassert is included, so the check survives release builds: 47 returns
// normally, any other value takes the assertion failure path.
extern "C" void vexa_test_firmware_assert(int value) {
    assert(value == 47);
}

extern "C" void vexa_test_firmware_abort(void) {
    abort();
}

extern "C" int vexa_test_firmware_printf(const char* text, int value) {
    return printf("%s=%d\n", text, value);
}

extern "C" int vexa_test_firmware_puts(const char* text) {
    return puts(text);
}

extern "C" int vexa_test_firmware_putchar(int character) {
    return putchar(character);
}

// With value 1.5 the full text is "1.500|   ab|7   |", so the result is 17 even when size is too
// small to hold it.
extern "C" int vexa_test_firmware_snprintf(char* buffer, size_t size, double value) {
    return snprintf(buffer, size, "%.3f|%5s|%-4d|", value, "ab", 7);
}

// There is no size argument, so the caller must provide room for eight digits and the terminator;
// 255 gives "000000ff".
extern "C" int vexa_test_firmware_sprintf(char* buffer, unsigned value) {
    return sprintf(buffer, "%08x", value);
}

extern "C" void* vexa_test_firmware_malloc(size_t size) {
    return malloc(size);
}

extern "C" void vexa_test_firmware_free(void* pointer) {
    free(pointer);
}

// The elements are left uninitialized, and the array must go back through
// vexa_test_firmware_delete_array, not the free wrapper.
extern "C" int* vexa_test_firmware_new_array(size_t count) {
    return new int[count];
}

extern "C" void vexa_test_firmware_delete_array(int* array) {
    delete[] array;
}

extern "C" int vexa_test_firmware_getchar(void) {
    return getchar();
}
