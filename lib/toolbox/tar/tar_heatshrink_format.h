/**
 * @file tar_heatshrink_format.h
 * The ".ths" file: this header, then a heatshrink-compressed tar stream.
 * Shared by the firmware's reader and the host's update packager.
 */
#pragma once

#include <stdint.h>

/** "HSDS" read as a little-endian word. */
#define TAR_HEATSHRINK_MAGIC 0x53445348u
#define TAR_HEATSHRINK_HEADER_SIZE 7u
/** Window and look-ahead the packager writes. */
#define TAR_HEATSHRINK_DEFAULT_WINDOW_SZ2 13u
#define TAR_HEATSHRINK_DEFAULT_LOOKAHEAD_SZ2 6u
#define TAR_HEATSHRINK_VERSION 1u

typedef struct __attribute__((packed)) {
    uint32_t magic; /**< little-endian */
    uint8_t version; /**< any value is accepted */
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} TarHeatshrinkHeader;

static_assert(sizeof(TarHeatshrinkHeader) == TAR_HEATSHRINK_HEADER_SIZE, "file format");
