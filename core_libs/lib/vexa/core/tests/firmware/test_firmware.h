/*
 * Declares thin wrappers that each make one C runtime or array new/delete call from firmware-style
 * code. C linkage keeps their names unmangled, so C and C++ callers link to the same definitions.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void vexa_test_firmware_assert(int value);
void vexa_test_firmware_abort(void);
int vexa_test_firmware_printf(const char* text, int value);
int vexa_test_firmware_puts(const char* text);
int vexa_test_firmware_putchar(int character);
int vexa_test_firmware_snprintf(char* buffer, size_t size, double value);
int vexa_test_firmware_sprintf(char* buffer, unsigned value);
void* vexa_test_firmware_malloc(size_t size);
void vexa_test_firmware_free(void* pointer);
int* vexa_test_firmware_new_array(size_t count);
void vexa_test_firmware_delete_array(int* array);
int vexa_test_firmware_getchar(void);

#ifdef __cplusplus
}
#endif
