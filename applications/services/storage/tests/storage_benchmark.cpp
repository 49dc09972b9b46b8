// Sequential throughput through the client API against the FAT library called directly
// on the same card image, so the service's round trips are known.
#include "storage_test_support.h"

#include "vexa_test_boot.h"


#include "fatfs_disk.h"
#include "fatfs_image.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace storage_test;

namespace {

constexpr size_t FILE_BYTES = 8u << 20;
constexpr int64_t CHUNKS[] = {512, 4096, 65536};

Storage* service = nullptr;

// The FAT library on the image, without the service. Writes run first, so the reads
// find the file.
void fatfs_direct(benchmark::State& state, size_t chunk, bool write) {
    const std::string data = pattern(chunk, 1);
    std::string back(chunk, '\0');
    for(auto _ : state) {
        FIL fil = {};
        f_open(&fil, "1:/direct.bin", write ? (FA_WRITE | FA_CREATE_ALWAYS) : FA_READ);
        for(size_t done = 0; done < FILE_BYTES; done += chunk) {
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

// The same transfers as requests to the running service.
void storage_api(benchmark::State& state, size_t chunk, bool write) {
    const std::string data = pattern(chunk, 1);
    std::string back(chunk, '\0');
    File* file = storage_file_alloc(service);
    for(auto _ : state) {
        storage_file_open(file, "/ext/api.bin", write ? FSAM_WRITE : FSAM_READ,
                          write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING);
        for(size_t done = 0; done < FILE_BYTES; done += chunk) {
            const size_t moved = write ? storage_file_write(file, data.data(), chunk)
                                       : storage_file_read(file, back.data(), chunk);
            if(moved != chunk) state.SkipWithError("short transfer");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

void register_all(const char* name, void (*body)(benchmark::State&, size_t, bool)) {
    for(bool write : {true, false}) {
        for(int64_t chunk : CHUNKS) {
            const std::string label = std::string(name) + (write ? "/write/" : "/read/") + std::to_string(chunk);
            benchmark::RegisterBenchmark(label.c_str(), body, static_cast<size_t>(chunk), write)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->UseRealTime(); // the caller sleeps while the service works
        }
    }
}

} // namespace

// The kernel starts once per process and the service runs on it: every benchmark runs on
// one core thread, the library's own first, then the service's.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CardImage card;
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    // One reporter for both runs: the library's default one does not outlive a run.
    benchmark::ConsoleReporter reporter;
    vexa_test_boot(boot, [&] {
        FatfsImage* image = fatfs_image_open(card.path().c_str(), false);
        const FatfsBlockDevice device = fatfs_image_device(image);
        fatfs_disk_attach(0, &device);
        FATFS fs = {};
        f_mount(&fs, "1:", 1);
        register_all("FatfsDirect", fatfs_direct);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
        f_mount(nullptr, "1:", 0);
        fatfs_disk_attach(0, nullptr);
        fatfs_image_free(image);

        service = service_start(card.path());
        register_all("StorageApi", storage_api);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        service_unmount(service);
    });
    benchmark::Shutdown();
    return 0;
}
