/**
 * @file tar_archive.h
 * Tar archives and compressed tars (".ths") read through microtar over a `Stream`,
 * and the rule for which entry names may be extracted.
 */
#pragma once

#include "toolbox/stream/stream.h"

#include <microtar.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

/** ReadHeatshrink when the extension is exactly ".ths" (letter case counts), else Read. */
TarOpenMode tar_archive_get_mode_for_path(const char* path);

/**
 * Binds `tar` to the archive that fills `stream` from its start. Read: a plain tar.
 * ReadHeatshrink: checks the 7-byte header and sets up the decoder; false when the header
 * is short, its magic differs or the decoder cannot take its window or look-ahead.
 * Write and other modes: false (writing is not offered).
 * The stream stays the caller's; mtar_close releases what the binding allocated.
 */
bool tar_archive_stream_bind(mtar_t* tar, Stream* stream, TarOpenMode mode);

typedef enum : uint8_t {
    TarArchiveEntryNameOk, /**< extract below the destination */
    TarArchiveEntryNameSkip, /**< the bare "/" directory: nothing to do */
    TarArchiveEntryNameRefused, /**< absolute, empty, or with a "." or ".." component */
} TarArchiveEntryName;

/**
 * Whether an entry may be extracted below a destination folder. Both '/' and '\\' separate
 * components, as the file system takes both. A trailing separator (directories) is allowed.
 */
TarArchiveEntryName tar_archive_check_entry_name(const char* name, bool is_directory);

#ifdef __cplusplus
}
#endif
