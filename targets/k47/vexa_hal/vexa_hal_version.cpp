#include "vexa_hal_version.h"

extern "C" const Version* vexa_hal_version_get_firmware_version(void) { return version_get(); }

extern "C" uint8_t vexa_hal_version_get_hw_target(void) { return version_get_target(version_get()); }
