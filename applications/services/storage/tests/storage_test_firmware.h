#pragma once

// Firmware-side calls of the tests: compiled into the firmware image, so the C library
// entries they use are the firmware's redirections.

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE* storage_test_firmware_fopen(const char* path, const char* mode);
/** The firmware's putc, fflush and fgetc (a file stream goes to the C library's). */
int storage_test_firmware_putc(int character, FILE* stream);
int storage_test_firmware_fflush(FILE* stream);
int storage_test_firmware_fgetc(FILE* stream);
/** Gives a block of the firmware heap back. */
void storage_test_firmware_free(void* block);

#ifdef __cplusplus
}
#endif
