/**
 * @file tar_archive.h
 * Tar archives and compressed tars (".ths") read through microtar over a `Stream`,
 * and the rule for which entry names may be extracted.
 */
#pragma once

#include "toolbox/stream/stream.h"

#include "core/string.h"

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

typedef struct Storage Storage;
typedef struct TarArchive TarArchive;

/** How the last unpack ended. */
typedef enum : uint8_t {
    TarArchiveResultOk, /**< the end of the archive reached, every entry extracted or skipped */
    TarArchiveResultBroken, /**< a header, or an entry's data, damaged or missing */
    TarArchiveResultTooManyEntries, /**< more entries than the limit (tar_archive_set_entry_limit) */
    TarArchiveResultRefusedName, /**< an entry whose name would leave the destination */
    TarArchiveResultWriteFailed, /**< a file or folder could not be made or written */
} TarArchiveResult;

/** Entry filter: true to extract the entry. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

/** May rewrite an entry's name before its destination path is formed. */
typedef void (*TarArchiveNameConverter)(VexaString* name);

/** An archive with its own closed file and no filter. */
TarArchive* tar_archive_alloc(Storage* storage);

/** Closes the archive if open and frees it. */
void tar_archive_free(TarArchive* archive);

/**
 * Opens the archive file for reading: Read a plain tar, ReadHeatshrink a ".ths" (false when
 * its header is short, has another magic or sizes the decoder cannot take). Write and
 * other modes: false (writing is not offered).
 */
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/** The most entries an unpack walks (files, folders and skipped ones alike; meta entries are
 *  part of the entry they describe); one more fails it with TarArchiveResultTooManyEntries.
 *  0, the default: no limit. */
void tar_archive_set_entry_limit(TarArchive* archive, uint32_t limit);

/** How the last tar_archive_unpack_to ended (TarArchiveResultOk before any). */
TarArchiveResult tar_archive_get_result(const TarArchive* archive);

/**
 * Extracts every entry below `destination`, from the start of the archive. True when the
 * end of the archive was reached with no entry failing. An entry whose name would leave
 * the destination is refused with an error naming it, and nothing after it is extracted.
 * An entry whose data is missing (even one that is skipped, its data passed over) is a
 * broken archive, never its end. tar_archive_get_result tells why it failed.
 */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

#ifdef __cplusplus
}
#endif
