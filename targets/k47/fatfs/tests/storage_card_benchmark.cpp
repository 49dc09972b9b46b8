// Sequential throughput on the board's simulated card: the FAT library called
// directly over the disk glue and host driver, against the storage client API
// through the service, on the same card image, so the service's cost is known.
#include "card_test_support.h"

#include "sd_fatfs.h"
#include "vexa_hal_sdmmc.h"

#include "core/record.h"
#include "core/thread.h"

#include "storage_bench_support.h"

// The kernel starts once per process: the library's own runs first, on the
// card brought up here, then the service brings the card up again and runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    storage_test::CardOptions options;
    options.sectors = 1228800;
    storage_test::CardImage card(options);
    if(!sim::board::sd_card_insert(card.path())) return 1;
    benchmark::ConsoleReporter reporter;
    card_test::with_hal([&] {
        if(!vexa_hal_sdmmc_init_card()) return;
        char path[4];
        fatfs_init(path, 1);
        FATFS fs = {};
        f_mount(&fs, "1:", 1);
        storage_bench::run_both(reporter, [] {
            VexaThread* thread = vexa_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
            vexa_thread_set_appid(thread, "storage");
            vexa_thread_start(thread);
            return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
        });
    });
    benchmark::Shutdown();
    return 0;
}
