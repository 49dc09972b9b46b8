// StorageBenchmark: checks that the card's "/ext" is alive, counts its files and folders, and
// times ten sequential writes and reads for eight buffer sizes. No screen and no keys: it runs
// once, logs every result and ends; "/ext/benchmark.bin" keeps the last (largest) write.
#include "diag_app.h"

#include "core/record.h"
#include "core/string.h"
#include "storage.h"
#include "toolbox/dir_walk.h"
#include "vexa_hal_cortex.h"

#include <k47_device.h>

#include <stdlib.h>
#include <string.h>

// One pass runs in a fixed order: card status, tree count, then for each size a write followed by
// a read. Both directions share one transfer routine and are linked only through the file on the
// card: the read opens what the write of the same size has just left, so the two can't be swapped.
// Failures are logged and not returned, so the entry returns 0 even for a dead card.
#define TAG "StorageBenchmark"
#define BENCHMARK_PATH "/ext/benchmark.bin"
#define BENCHMARK_BLOCK 512
#define BENCHMARK_ROUNDS 10

namespace {

// Counts of 512-byte blocks: 1 gives 512 bytes, 256 gives 131072, which is also the largest heap
// buffer a transfer asks for.
const size_t benchmark_blocks[] = {1, 2, 5, 10, 50, 64, 128, 256};

uint32_t benchmark_cycles() {
    return DWT->CYCCNT;
}

// Seconds per transfer, from the cycle counter's unsigned difference over all rounds.
float benchmark_seconds(uint32_t start, uint32_t end) {
    // The unsigned difference stays right across one wrap of the 32-bit counter: start 0xFFFFFFF0
    // and end 0x10 give 32 cycles. A transfer must therefore take fewer than 2^32 cycles, about
    // 42.9 s at 100 cycles per microsecond.
    const float us = static_cast<float>(end - start) / static_cast<float>(vexa_hal_cortex_instructions_per_microsecond());
    return us / 1000000.0f / BENCHMARK_ROUNDS;
}

void storage_benchmark_tree(Storage* storage) {
    VEXA_LOG_I(TAG, "Listing /ext directory");
    unsigned long files = 0;
    unsigned long dirs = 0;
    DirWalk* walk = dir_walk_alloc(storage);
    if(dir_walk_open(walk, "/ext")) {
        FileInfo info;
        // Only the kind of entry matters, so no path is asked for. Any result other than DirWalkOK
        // ends the count, and the totals are what was found up to then; after a failed open both
        // are logged as 0.
        while(dir_walk_read(walk, nullptr, &info) == DirWalkOK) {
            if(file_info_is_dir(&info)) {
                dirs++;
            } else {
                files++;
            }
        }
    } else {
        VEXA_LOG_E(TAG, "Storage error: %s\r\n", storage_error_get_desc(dir_walk_get_error(walk)));
    }
    dir_walk_free(walk);
    VEXA_LOG_I(TAG, "Total files: %lu", files);
    VEXA_LOG_I(TAG, "Total directories: %lu", dirs);
}

void storage_benchmark_log_speed(const char* what, size_t size, uint32_t start, uint32_t end) {
    const float t = benchmark_seconds(start, end);
    // Size and time both belong to one round: 512 bytes in 0.5 ms give 1000 KiB/s, logged as 0.98
    // MiB/s.
    const float kib = static_cast<float>(size) / t * (1.0f / 1024.0f);
    const float mib = kib * (1.0f / 1024.0f);
    VEXA_LOG_I(TAG, "%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)", what, size,
               static_cast<double>(t * 1000.0f), static_cast<double>(kib), static_cast<double>(mib));
}

// BENCHMARK_ROUNDS writes (or reads) of `blocks` blocks in a row on the benchmark file, timed;
// a read pass then checks the data the write pass left.
void storage_benchmark_transfer(Storage* storage, size_t blocks, bool write) {
    File* file = storage_file_alloc(storage);
    // Creating anew empties the file of the size before, so a whole write leaves exactly ten
    // rounds of this size for the read to find.
    const bool opened = write ? storage_file_open(file, BENCHMARK_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)
                              : storage_file_open(file, BENCHMARK_PATH, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!opened) {
        VEXA_LOG_E(TAG, "Failed to open file");
        storage_file_free(file);
        return;
    }
    const size_t size = blocks * BENCHMARK_BLOCK;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
    vexa_check(buffer);
    if(write) {
        // Each byte holds its own offset modulo 256, which the read can work out again without
        // keeping a copy: offset 300 holds 44.
        for(size_t i = 0; i < size; i++) buffer[i] = static_cast<uint8_t>(i % 256);
    }
    bool whole = true;
    const uint32_t start = benchmark_cycles();
    // Nothing seeks between rounds, so round 3 starts at offset 3 * size. The first short round
    // ends the loop, and no speed is logged for that transfer.
    for(int round = 0; round < BENCHMARK_ROUNDS && whole; round++) {
        const size_t done = write ? storage_file_write(file, buffer, size) : storage_file_read(file, buffer, size);
        if(done != size) {
            VEXA_LOG_E(TAG, "Tried to %s %zu bytes, %s %zu", write ? "write" : "read", size, write ? "wrote" : "read",
                       done);
            VEXA_LOG_E(TAG, "Failed to %s %zu blocks", write ? "write" : "read", blocks);
            whole = false;
        }
    }
    const uint32_t end = benchmark_cycles();
    if(whole) {
        storage_benchmark_log_speed(write ? "Write" : "Read", size, start, end);
        // The buffer holds only the last round read, so that is the part compared, and it is done
        // after the clock has stopped. The first wrong byte ends the check, to log one line and
        // not thousands.
        for(size_t p = 0; !write && p < size; p++) {
            if(buffer[p] != static_cast<uint8_t>(p % 256)) {
                VEXA_LOG_E(TAG, "Data mismatch at address %zu: %u != %u", p, buffer[p],
                           static_cast<unsigned>(p % 256));
                break;
            }
        }
    }
    storage_file_free(file);
    free(buffer);
}

void storage_benchmark_file_write(Storage* storage, size_t blocks) { storage_benchmark_transfer(storage, blocks, true); }

void storage_benchmark_file_read(Storage* storage, size_t blocks) { storage_benchmark_transfer(storage, blocks, false); }

// The read test runs whatever the write test's outcome.
void storage_benchmark_file(Storage* storage, size_t blocks) {
    storage_benchmark_file_write(storage, blocks);
    storage_benchmark_file_read(storage, blocks);
}

void do_storage_benchmark(Storage* storage) {
    if(storage_sd_status(storage, "/ext") != FSE_OK) {
        VEXA_LOG_E(TAG, "SD card is dead");
        return;
    }
    VEXA_LOG_I(TAG, "SD card is alive");
    storage_benchmark_tree(storage);
    for(size_t blocks : benchmark_blocks) storage_benchmark_file(storage, blocks);
}

} // namespace

DIAG_APP_ENTRY(storage_benchmark) {
    (void)arg;
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    do_storage_benchmark(storage);
    vexa_record_close(RECORD_STORAGE);
    return 0;
}
