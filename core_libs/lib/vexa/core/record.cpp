#include "record.h"

#include "check.h"
#include "containers.h"
#include "event_flag.h"
#include "kernel.h"
#include "mutex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#define VEXA_RECORD_FLAG_READY (0x1U)

namespace {

struct RecordData {
    VexaEventFlag* flags; /* bit 0x1: created */
    void* data;
    size_t holders_count; /* opens not yet closed, waiting openers included */
};

// The key is the caller's pointer, compared and hashed as text.
struct RecordNameHash {
    size_t operator()(const char* name) const {
        uint32_t hash = 2166136261U; // FNV-1a
        for(const char* c = name; *c; c++) {
            hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619U;
        }
        return hash;
    }
};

struct RecordNameEqual {
    bool operator()(const char* a, const char* b) const {
        return std::strcmp(a, b) == 0;
    }
};

struct VexaRecord {
    VexaMutex* mutex;
    VexaDict<const char*, RecordData, RecordNameHash, RecordNameEqual> records;
};

VexaRecord* vexa_record = nullptr;

void record_lock() {
    vexa_check(vexa_mutex_acquire(vexa_record->mutex, VexaWaitForever) == VexaStatusOk);
}

void record_unlock() {
    vexa_check(vexa_mutex_release(vexa_record->mutex) == VexaStatusOk);
}

void record_check(const char* name) {
    vexa_check(vexa_record);
    vexa_check(name);
    vexa_check(!vexa_kernel_is_irq_or_masked());
}

// Under the lock: the entry of `name`, made when it is absent.
RecordData* record_find_or_make(const char* name) {
    auto found = vexa_record->records.find(name);
    if(found == vexa_record->records.end()) {
        found = vexa_record->records.emplace(name, RecordData{vexa_event_flag_alloc(), nullptr, 0}).first;
    }
    return &found->second;
}

RecordData* record_find(const char* name) {
    auto found = vexa_record->records.find(name);
    return found == vexa_record->records.end() ? nullptr : &found->second;
}

// One more holder of `name` (its entry made when absent): its flags, to wait on outside the
// lock; the entry cannot go while the caller holds it.
VexaEventFlag* record_hold(const char* name) {
    record_check(name);
    record_lock();
    RecordData* record = record_find_or_make(name);
    record->holders_count++;
    VexaEventFlag* flags = record->flags;
    record_unlock();
    return flags;
}

} // namespace

extern "C" void vexa_record_init(void) {
    vexa_check(!vexa_record);
    void* memory = malloc(sizeof(VexaRecord));
    vexa_record = new(memory) VexaRecord();
    vexa_record->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
}

extern "C" void vexa_record_create(const char* name, void* data) {
    record_check(name);
    record_lock();
    RecordData* record = record_find_or_make(name);
    // The ready bit, not the data, tells a created record: data may be null.
    vexa_check((vexa_event_flag_get(record->flags) & VEXA_RECORD_FLAG_READY) == 0U);
    record->data = data;
    vexa_event_flag_set(record->flags, VEXA_RECORD_FLAG_READY);
    record_unlock();
}

extern "C" void* vexa_record_open(const char* name) {
    VexaEventFlag* flags = record_hold(name);

    // Outside the lock; the entry cannot go while this opener holds it.
    vexa_check(vexa_event_flag_wait(flags, VEXA_RECORD_FLAG_READY, VexaFlagWaitAny | VexaFlagNoClear,
                                    VexaWaitForever) == VEXA_RECORD_FLAG_READY);

    record_lock();
    void* data = record_find(name)->data;
    record_unlock();
    return data;
}

extern "C" void* vexa_record_open_timeout(const char* name, uint32_t timeout) {
    VexaEventFlag* flags = record_hold(name);

    // A wait of 0 answers Resource, a longer one Timeout; the ready bit decides below.
    (void)vexa_event_flag_wait(flags, VEXA_RECORD_FLAG_READY, VexaFlagWaitAny | VexaFlagNoClear, timeout);
    record_lock();
    RecordData* record = record_find(name);
    // Created meanwhile (the ready bit under the lock decides, not the wait's answer).
    if((vexa_event_flag_get(record->flags) & VEXA_RECORD_FLAG_READY) != 0U) {
        void* data = record->data;
        record_unlock();
        return data;
    }
    record->holders_count--;
    // An entry that only waiting openers made goes with the last of them.
    if(record->holders_count == 0U) {
        vexa_event_flag_free(record->flags);
        vexa_record->records.erase(name);
    }
    record_unlock();
    return nullptr;
}

extern "C" void vexa_record_close(const char* name) {
    record_check(name);
    record_lock();
    RecordData* record = record_find(name);
    vexa_check(record);
    vexa_check(record->holders_count > 0U);
    record->holders_count--;
    record_unlock();
}

extern "C" bool vexa_record_destroy(const char* name) {
    record_check(name);
    record_lock();
    RecordData* record = record_find(name);
    vexa_check(record);
    const bool free_to_go = record->holders_count == 0U;
    if(free_to_go) {
        vexa_event_flag_free(record->flags);
        vexa_record->records.erase(name);
    }
    record_unlock();
    return free_to_go;
}

extern "C" bool vexa_record_exists(const char* name) {
    record_check(name);
    record_lock();
    const bool exists = record_find(name) != nullptr;
    record_unlock();
    return exists;
}
