// The storage service thread: brings the card up, mounts the volumes in order and then
// serves one request at a time from its queue.
#include "storage_ext.h"
#include "storage_i.h"
#include "storage_posix.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>

namespace {

constexpr size_t STORAGE_SCRATCH_PATH_RESERVE = 256;

// Moves on with every change to a volume; read by other threads without a request.
std::atomic<uint32_t> storage_changes{0};

// The timestamp call also moves storage_changes, so the count is already above zero before the
// first request; only a difference between two readings means something.
void storage_data_init(StorageData* storage) {
    storage->fs_api = nullptr;
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage_data_timestamp(storage);
    storage->read_only = false;
}

// Mounts "/bkp", checks that its partition is the current layout's, makes it read-only
// and only then mounts "/ext".
void storage_mount_volumes(Storage* app) {
    StorageData* bkp = &app->storage[STORAGE_BKP_INDEX];
    StorageData* ext = &app->storage[STORAGE_EXT_INDEX];

    // "/ext" depends on this mount: each early return in this function leaves it unmounted as
    // well.
    if(storage_ext_mount(bkp) != FSE_OK) {
        VEXA_LOG_E(TAG_STORAGE, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }

    uint64_t total = 0;
    bool read_only = false;
    // Runs the request's handler directly. This is still the service's own thread, before its
    // loop, so a queued request would wait for ever.
    if(storage_process_common_fs_info(app, STORAGE_BKP_PATH_PREFIX, &total, nullptr, &read_only) != FSE_OK) {
        VEXA_LOG_E(TAG_STORAGE, "Backup check failed: %s", storage_data_status_text(bkp));
        storage_ext_unmount(bkp);
        return;
    }
    if(total > STORAGE_BKP_SIZE_MAX) {
        VEXA_LOG_E(TAG_STORAGE, "Backup partition is too big, probably old partition table, size: %" PRIu64 "MiB",
                   total >> 20);
        storage_ext_unmount(bkp);
        return;
    }

    // Stays in force even if "/ext" then fails to mount.
    storage_set_read_only(bkp, true);
    if(storage_ext_mount(ext) != FSE_OK) {
        VEXA_LOG_E(TAG_STORAGE, "External mount failed: %s", storage_data_status_text(ext));
    }
}

} // namespace

// Builds the service's state and tries the mounts. A card that does not come up is only logged:
// the caller still gets a usable Storage, with the volumes' status telling what happened.
Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(std::calloc(1, sizeof(Storage)));
    vexa_check(app);
    app->message_queue = vexa_message_queue_alloc(STORAGE_QUEUE_LENGTH, sizeof(StorageMessage));
    app->pubsub = vexa_pubsub_alloc();
    app->path_aliased = vexa_string_alloc();
    app->path_storage = vexa_string_alloc();
    vexa_string_reserve(app->path_aliased, STORAGE_SCRATCH_PATH_RESERVE);
    vexa_string_reserve(app->path_storage, STORAGE_SCRATCH_PATH_RESERVE);
    app->next_file_id = 1;
    // Clears fs_api and data, so it has to come before the calls that set the volumes up.
    for(StorageData& storage : app->storage) storage_data_init(&storage);

    storage_ext_init(&app->storage[STORAGE_BKP_INDEX], 0);
    storage_ext_init(&app->storage[STORAGE_EXT_INDEX], 1);

    if(storage_ext_init_bsp() != 0) {
        VEXA_LOG_E(TAG_STORAGE, "Storage bsp init failed: %d", 1);
    } else {
        storage_mount_volumes(app);
    }

    storage_posix_api_init(app);
    return app;
}

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    // Published only now, so no client can queue a request before the mount attempts are over.
    vexa_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    while(true) {
        vexa_check(vexa_message_queue_get(app->message_queue, &message, VexaWaitForever) == VexaStatusOk);
        storage_process_message(app, &message);
    }
}

StorageStatus storage_data_status(StorageData* storage) {
    vexa_check(storage);
    return static_cast<StorageStatus>(storage->status);
}

// The switch has no default, so a compiler that checks enums can point out a status added later; a
// value outside the enum still gives "unknown".
const char* storage_data_status_text(StorageData* storage) {
    switch(storage_data_status(storage)) {
    case StorageStatusOK: return "ok";
    case StorageStatusNotReady: return "not ready";
    case StorageStatusNotMounted: return "not mounted";
    case StorageStatusNoFS: return "no filesystem";
    case StorageStatusNotAccessible: return "not accessible";
    case StorageStatusErrorInternal: return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    vexa_check(storage);
    storage->timestamp = storage_board_timestamp();
    // Comes after the timestamp is stored: a thread that reads the new count with acquire order
    // also sees that store.
    storage_changes.fetch_add(1, std::memory_order_acq_rel);
}

// Catches mounts that happened without a request by comparing each volume's mount id with the
// remembered one. With 3 and 4 remembered and 3 and 5 found, the count moves once and 5 is kept,
// so a second call adds nothing.
void storage_note_mounts(Storage* app) {
    vexa_check(app);
    for(size_t i = 0; i < STORAGE_COUNT; i++) {
        const uint32_t id = storage_ext_mount_id(&app->storage[i]);
        if(id != app->mount_ids[i]) {
            app->mount_ids[i] = id;
            storage_changes.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

// One count covers all volumes; the argument is only checked. It may wrap, so compare readings for
// equality, not for size.
uint32_t storage_change_count(Storage* storage) {
    vexa_check(storage);
    return storage_changes.load(std::memory_order_acquire);
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    vexa_check(storage);
    return storage->timestamp;
}

// Sets the flag alone: neither the timestamp nor the change count moves.
void storage_set_read_only(StorageData* storage, bool read_only) {
    vexa_check(storage);
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    vexa_check(storage);
    return storage->read_only;
}
