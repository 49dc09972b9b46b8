#include "storage_test_firmware.h"

FILE* storage_test_firmware_fopen(const char* path, const char* mode) {
    return fopen(path, mode);
}
