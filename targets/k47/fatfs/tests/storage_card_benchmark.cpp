// Sequential throughput on the board's simulated card: the FAT library called
// directly over the disk glue and host driver, against the storage client API
// through the service, on the same card image, so the service's cost is known.
#include "card_test_support.h"

#include "sd_fatfs.h"
#include "vexa_hal_sdmmc.h"

#include "core/record.h"
#include "core/thread.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace card_test;

namespace {

constexpr size_t kFileBytes = 8u << 20;
constexpr int64_t kChunks[] = {512, 4096, 65536};

Storage* service = nullptr;

void fatfs_direct(benchmark::State& state, size_t chunk, bool write) {
    const std::string data = storage_test::pattern(chunk, 1);
    std::string back(chunk, '\0');
    for(auto _ : state) {
        FIL fil = {};
        if(f_open(&fil, "1:/direct.bin", write ? (FA_WRITE | FA_CREATE_ALWAYS) : FA_READ) != FR_OK)
            state.SkipWithError("open failed");
        for(size_t done = 0; done < kFileBytes; done += chunk) {
            UINT moved = 0;
            if(write) {
                f_write(&fil, data.data(), static_cast<UINT>(chunk), &moved);
            } else {
                f_read(&fil, back.data(), static_cast<UINT>(chunk), &moved);
            }
            if(moved != chunk) state.SkipWithError("short transfer");
        }
        f_close(&fil);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void storage_api(benchmark::State& state, size_t chunk, bool write) {
    const std::string data = storage_test::pattern(chunk, 1);
    std::string back(chunk, '\0');
    File* file = storage_file_alloc(service);
    for(auto _ : state) {
        if(!storage_file_open(file, "/ext/api.bin", write ? FSAM_WRITE : FSAM_READ,
                              write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING))
            state.SkipWithError("open failed");
        for(size_t done = 0; done < kFileBytes; done += chunk) {
            const size_t moved = write ? storage_file_write(file, data.data(), chunk)
                                       : storage_file_read(file, back.data(), chunk);
            if(moved != chunk) state.SkipWithError("short transfer");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void register_all(const char* name, void (*body)(benchmark::State&, size_t, bool)) {
    for(bool write : {true, false}) {
        for(int64_t chunk : kChunks) {
            const std::string label = std::string(name) + (write ? "/write/" : "/read/") + std::to_string(chunk);
            benchmark::RegisterBenchmark(label.c_str(), body, static_cast<size_t>(chunk), write)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->UseRealTime(); // the caller sleeps while the service works
        }
    }
}

} // namespace

// The kernel starts once per process: the library's own runs first, on the
// card brought up here, then the service brings the card up again and runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    storage_test::CardOptions options;
    options.sectors = 1228800;
    storage_test::CardImage card(options);
    if(!sim::board::sd_card_insert(card.path())) return 1;
    benchmark::ConsoleReporter reporter;
    with_hal([&] {
        if(!vexa_hal_sdmmc_init_card()) return;
        char path[4];
        fatfs_init(path, 1);
        FATFS fs = {};
        f_mount(&fs, "1:", 1);
        register_all("FatfsDirect", fatfs_direct);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
        f_mount(nullptr, "1:", 0);

        VexaThread* thread = vexa_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
        vexa_thread_set_appid(thread, "storage");
        vexa_thread_start(thread);
        service = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
        register_all("StorageApi", storage_api);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        storage_test::service_unmount(service);
    });
    benchmark::Shutdown();
    return 0;
}
