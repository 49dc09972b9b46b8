/*
 * Each function forwards its arguments unchanged to one C library call; the four stream wrappers
 * also hand back what that call returned.
 */
#include "storage_test_firmware.h"

#include <stdlib.h>

FILE* storage_test_firmware_fopen(const char* path, const char* mode) {
    return fopen(path, mode);
}

void storage_test_firmware_free(void* block) {
    free(block);
}

int storage_test_firmware_putc(int character, FILE* stream) {
    return putc(character, stream);
}

int storage_test_firmware_fflush(FILE* stream) {
    return fflush(stream);
}

int storage_test_firmware_fgetc(FILE* stream) {
    return fgetc(stream);
}
