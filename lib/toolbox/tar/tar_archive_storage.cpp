// Tar archives on the card: opening through a file stream and extraction into a folder.

#include "tar_archive.h"

#include "toolbox/path_string.h"
#include "toolbox/stream/file_stream.h"

#include "storage.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#define TAG "TarArch"

namespace {

// With the pause after each failed attempt, a file that stays held costs 10 × 25 = 250 ms of
// waiting before it is given up.
constexpr int tar_archive_open_attempts = 10;
constexpr uint32_t tar_archive_open_retry_ms = 25;
constexpr unsigned tar_archive_copy_chunk = 16384;

} // namespace

// Owns one file stream for its whole life; the tar object is bound to that stream by a successful
// open. tar_open records whether there is a binding to close, and result keeps the outcome of the
// latest unpack.
struct TarArchive {
    Storage* storage;
    Stream* stream;
    mtar_t tar;
    bool tar_open;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    uint32_t entry_limit;
    TarArchiveResult result;
};

TarArchive* tar_archive_alloc(Storage* storage) {
    vexa_check(storage);
    // Zeroing gives the documented defaults: not open, no filter, limit 0, and a result of
    // TarArchiveResultOk, whose value is 0.
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    vexa_check(archive);
    archive->storage = storage;
    archive->stream = file_stream_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    vexa_check(archive);
    // The tar is closed before the stream is freed, because a compressed archive's decoder holds a
    // pointer to that stream.
    if(archive->tar_open) mtar_close(&archive->tar);
    stream_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vexa_check(archive);
    vexa_check(path);
    // An archive takes one successful open in its life, since nothing clears tar_open again. After
    // a failed open it may be tried again.
    vexa_check(!archive->tar_open, "TarArchive opened twice");
    // Rejected before the file is touched, so an unsupported mode leaves the stream closed.
    if(mode != TarOpenModeRead && mode != TarOpenModeReadHeatshrink) return false;
    if(!file_stream_open(archive->stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        file_stream_close(archive->stream);
        return false;
    }
    if(!tar_archive_stream_bind(&archive->tar, archive->stream, mode)) {
        // The file did open but is not a usable archive; closing the handle lets the same object
        // try another path.
        file_stream_close(archive->stream);
        return false;
    }
    archive->tar_open = true;
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    vexa_check(archive);
    // Passing null removes the filter, and every entry is then considered for extraction.
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

void tar_archive_set_entry_limit(TarArchive* archive, uint32_t limit) {
    vexa_check(archive);
    archive->entry_limit = limit;
}

TarArchiveResult tar_archive_get_result(const TarArchive* archive) {
    vexa_check(archive);
    return archive->result;
}

namespace {

// State of one unpack, handed to the entry callback through microtar's void pointer. The two
// strings are allocated once and reused from entry to entry; tar_archive_unpack_to frees them
// after the walk.
struct TarUnpack {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    VexaString* name;
    VexaString* path;
    uint32_t entries;
};

// The reason an entry failed, kept for tar_archive_get_result; the walk stops.
int tar_archive_fail(TarArchive* archive, TarArchiveResult result) {
    archive->result = result;
    return MTAR_EFAILURE;
}

// Anything but Ok counts as refused here, including Skip, so the bare "/" directory has to be
// dealt with before this is called.
bool tar_archive_name_allowed(const char* name, bool is_directory) {
    if(tar_archive_check_entry_name(name, is_directory) == TarArchiveEntryNameOk) return true;
    VEXA_LOG_E(TAG, "Refusing entry \"%s\": it would be written outside the destination", name);
    return false;
}

// Copies the entry's data into a new file at `path`, trying the open a few times since
// another thread may still hold the path.
bool tar_archive_extract_file(TarUnpack* unpack, mtar_t* tar, const mtar_header_t* header) {
    // Set in advance so that the failures below report a write problem without each having to say
    // so; cut data replaces it, and success resets it at the end.
    unpack->archive->result = TarArchiveResultWriteFailed;
    Storage* storage = unpack->archive->storage;
    const char* path = vexa_string_get_cstr(unpack->path);
    File* file = storage_file_alloc(storage);
    bool opened = false;
    for(int attempts_left = tar_archive_open_attempts - 1; attempts_left >= 0; attempts_left--) {
        opened = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if(opened) break;
        VEXA_LOG_W(TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        // The handle is closed even after a failed open, so the next attempt starts with a closed
        // one.
        storage_file_close(file);
        vexa_delay_ms(tar_archive_open_retry_ms);
    }
    bool ok = opened;
    if(ok) {
        const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
            static_cast<uint8_t*>(std::malloc(tar_archive_copy_chunk)), &std::free);
        vexa_check(buffer);
        // A size of 40000 is copied as 16384, 16384 and 7232 bytes. With size 0 the loop is
        // skipped and the open alone has created the empty file.
        unsigned remaining = header->size;
        while(ok && remaining) {
            const unsigned chunk = std::min(remaining, tar_archive_copy_chunk);
            if(mtar_read_data(tar, buffer.get(), chunk) != MTAR_ESUCCESS) {
                VEXA_LOG_E(TAG, "Entry \"%s\" is cut short", header->name);
                // Missing input is the archive's fault and not the card's, so it replaces the
                // write failure assumed above.
                unpack->archive->result = TarArchiveResultBroken;
                ok = false;
            } else {
                // A short write, as on a full card, clears ok and ends the loop.
                ok = storage_file_write(file, buffer.get(), chunk) == chunk;
            }
            remaining -= chunk;
        }
    }
    // The close stands first in the condition so that it runs even after an error. A failing close
    // also fails the entry.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if(ok) unpack->archive->result = TarArchiveResultOk;
    return ok;
}

// Called by mtar_foreach for each entry; any value other than MTAR_ESUCCESS ends the walk. The
// order is count, filter, type, name check, then extraction, so a filtered entry is passed over
// without its name being judged.
int tar_archive_unpack_entry(mtar_t* tar, const mtar_header_t* header, void* param) {
    auto* unpack = static_cast<TarUnpack*>(param);
    TarArchive* archive = unpack->archive;
    // Counted before the filter and the type test, so skipped entries use up the limit as well.
    // With a limit of 3, the fourth entry fails the unpack before anything of it is written.
    unpack->entries++;
    if(archive->entry_limit && unpack->entries > archive->entry_limit) {
        VEXA_LOG_E(TAG, "More than %lu entries: refused", static_cast<unsigned long>(archive->entry_limit));
        return tar_archive_fail(archive, TarArchiveResultTooManyEntries);
    }
    const bool is_directory = header->type == MTAR_TDIR;
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        VEXA_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    if(is_directory) {
        // The bare "/" stands for the destination itself, so there is no folder to make, and it
        // must not reach the stricter check below.
        if(tar_archive_check_entry_name(header->name, true) == TarArchiveEntryNameSkip) return MTAR_ESUCCESS;
        if(!tar_archive_name_allowed(header->name, true)) return tar_archive_fail(archive, TarArchiveResultRefusedName);
        // Folders keep their archive name: the converter is applied to files only.
        path_concat(unpack->destination, header->name, unpack->path);
        return storage_simply_mkdir(archive->storage, vexa_string_get_cstr(unpack->path)) ?
                   MTAR_ESUCCESS :
                   tar_archive_fail(archive, TarArchiveResultWriteFailed);
    }
    // Entries that are neither folders nor regular files, such as links, are passed over with a
    // warning and do not fail the unpack.
    if(header->type != MTAR_TREG) {
        VEXA_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    VEXA_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
    // The archive's own name has to pass even when a converter would rewrite it into an acceptable
    // one.
    if(!tar_archive_name_allowed(header->name, false)) return tar_archive_fail(archive, TarArchiveResultRefusedName);
    // The converter works on a copy, leaving the header's name as it is for the log messages.
    vexa_string_set_str(unpack->name, header->name);
    if(unpack->converter) {
        unpack->converter(unpack->name);
        // The converted name forms the path, so it obeys the same rule.
        if(!tar_archive_name_allowed(vexa_string_get_cstr(unpack->name), false))
            return tar_archive_fail(archive, TarArchiveResultRefusedName);
    }
    path_concat(unpack->destination, vexa_string_get_cstr(unpack->name), unpack->path);
    // Plain failure is enough here, because tar_archive_extract_file has already recorded the
    // reason.
    return tar_archive_extract_file(unpack, tar, header) ? MTAR_ESUCCESS : MTAR_EFAILURE;
}

} // namespace

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vexa_check(archive);
    vexa_check(destination);
    vexa_check(archive->tar_open, "TarArchive not open");
    VEXA_LOG_I(TAG, "Restoring '%s'", destination);
    // The entry count starts at 0 for each unpack, so the limit applies per call and not over the
    // archive's life.
    TarUnpack unpack = {archive, destination, converter, vexa_string_alloc(), vexa_string_alloc(), 0};
    archive->result = TarArchiveResultBroken;  // until an entry says otherwise
    const int result = mtar_foreach(&archive->tar, tar_archive_unpack_entry, &unpack);
    vexa_string_free(unpack.name);
    vexa_string_free(unpack.path);
    // The walk's return value decides success. On failure, a more precise reason left by an entry
    // (limit, name or write) is kept; Ok, left by the last extracted file, or Broken means that
    // the archive data is to blame.
    if(result == MTAR_ESUCCESS) {
        archive->result = TarArchiveResultOk;
    } else if(archive->result == TarArchiveResultOk || archive->result == TarArchiveResultBroken) {
        // The walk itself failed (a header, a skip over missing data): the entries so far stay.
        archive->result = TarArchiveResultBroken;
        VEXA_LOG_E(TAG, "Broken archive after %lu entries: %s", static_cast<unsigned long>(unpack.entries),
                   mtar_strerror(result));
    }
    return result == MTAR_ESUCCESS;
}
