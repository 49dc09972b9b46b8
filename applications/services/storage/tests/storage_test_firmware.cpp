#include "storage_test_firmware.h"

#include <stdlib.h>

FILE* storage_test_firmware_fopen(const char* path, const char* mode) {
    return fopen(path, mode);
}

void storage_test_firmware_free(void* block) {
    free(block);
}
