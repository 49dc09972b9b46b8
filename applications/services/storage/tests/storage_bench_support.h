// Sequential-throughput benchmarks shared by the storage service's and the board card's
// benchmark programs: the same 8 MiB file moved in 512-byte to 64 KiB requests, once
// through the FAT library directly and once through the storage client API, so the two
// programs' figures compare.
#pragma once

#include "storage_test_support.h"

#include <benchmark/benchmark.h>

#include <string>

namespace storage_bench {

inline constexpr size_t kFileBytes = 8u << 20;
inline constexpr int64_t kChunks[] = {512, 4096, 65536};

// The service the API benchmarks talk to; set before they run.
inline Storage* service = nullptr;

// The FAT library on volume "1:", without the service. Writes run first, so the reads
// find the file.
inline void fatfs_direct(benchmark::State& state, size_t chunk, bool write) {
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

// The same transfers as requests to the running service.
inline void storage_api(benchmark::State& state, size_t chunk, bool write) {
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

// Registers one body at every chunk size, writes first.
inline void register_all(const char* name, void (*body)(benchmark::State&, size_t, bool)) {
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

// Runs the library's benchmarks on the volume mounted at "1:", unmounts it, then the
// service's through `start` (which returns the running service) and unmounts the card.
template <typename StartService>
void run_both(benchmark::BenchmarkReporter& reporter, StartService start) {
    register_all("FatfsDirect", fatfs_direct);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    f_mount(nullptr, "1:", 0);
    service = start();
    register_all("StorageApi", storage_api);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    storage_test::service_unmount(service);
}

} // namespace storage_bench
