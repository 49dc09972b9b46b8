/*
 * Completes the Version type that version.h only declares, so code including this header can read
 * the fields directly instead of through the reader functions.
 */
#pragma once

#include "version/version.h"

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

struct Version {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
};

/** Defined in the source generated at build time. */
extern const Version version_build_record;
