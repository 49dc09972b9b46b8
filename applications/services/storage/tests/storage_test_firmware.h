#pragma once

// Firmware-side calls of the tests: compiled into the firmware image, so the C library
// entries they use are the firmware's redirections.

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE* storage_test_firmware_fopen(const char* path, const char* mode);
/** Gives a block of the firmware heap back. */
void storage_test_firmware_free(void* block);

#ifdef __cplusplus
}
#endif
