// The library against mtools on the same kind of card image: a 64 MiB file
// written and read sequentially, and 2,000 small files created in one
// directory. Each pair runs side by side; compare the times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "ff.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCardSectors = 4194304; // 2 GiB card
constexpr uint32_t kFirst = 524288;
constexpr size_t kBigFile = 64u << 20;
constexpr int kSmallFiles = 2000;

struct Scratch {
    Scratch() {
        dir = (fs::temp_directory_path() / ("fatfs-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string dir;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

int sh(const std::string& cmd) { return system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1").c_str()); }

// A fresh card like the device's: MBR, partition 1 of 256 MiB, partition 2
// (FAT32) the rest. Returns the byte offset of partition 2.
uint64_t fresh_card(const std::string& path) {
    FatfsImage* img = fatfs_image_create(path.c_str(), kCardSectors);
    fatfs_image_set_block_size(img, 512);
    FatfsBlockDevice dev = fatfs_image_device(img);
    fatfs_disk_attach(0, &dev);
    BYTE work[4096];
    const LBA_t plist[] = {kFirst, 100, 0};
    f_fdisk(0, plist, work);
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    f_mkfs("0:", &opt, work, sizeof work);
    f_mkfs("1:", &opt, work, sizeof work);
    fatfs_disk_attach(0, nullptr);
    fatfs_image_free(img);
    return (uint64_t)(63 + kFirst) * 512;
}

struct Mounted {
    explicit Mounted(const std::string& path) {
        img = fatfs_image_open(path.c_str(), false);
        FatfsBlockDevice dev = fatfs_image_device(img);
        fatfs_disk_attach(0, &dev);
        f_mount(&fs, "1:", 1);
    }
    ~Mounted() {
        f_mount(nullptr, "1:", 0);
        fatfs_disk_attach(0, nullptr);
        fatfs_image_free(img);
    }
    FatfsImage* img;
    FATFS fs{};
};

const std::string& big_host_file() {
    static std::string path = [] {
        std::string p = scratch().dir + "/big.bin";
        std::ofstream f(p, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); i++) chunk[i] = (char)(i * 13 + (i >> 11));
        for (size_t n = 0; n < kBigFile; n += chunk.size()) f.write(chunk.data(), (std::streamsize)chunk.size());
        return p;
    }();
    return path;
}

const std::string& small_host_dir() {
    static std::string path = [] {
        std::string p = scratch().dir + "/small";
        fs::create_directories(p);
        for (int i = 0; i < kSmallFiles; i++) std::ofstream(p + "/file " + std::to_string(i) + ".txt") << "small " << i;
        return p;
    }();
    return path;
}

void LibraryWrite64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/lib.img";
    std::vector<char> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = (char)i;
    for (auto _ : state) {
        state.PauseTiming();
        fresh_card(img);
        state.ResumeTiming();
        Mounted m(img);
        FIL f;
        f_open(&f, "1:/big.bin", FA_WRITE | FA_CREATE_ALWAYS);
        UINT bw;
        for (size_t n = 0; n < kBigFile; n += chunk.size()) f_write(&f, chunk.data(), (UINT)chunk.size(), &bw);
        f_close(&f);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBigFile);
}

void LibraryRead64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/lib.img";
    uint64_t off = fresh_card(img);
    sh("mcopy -i '" + img + "@@" + std::to_string(off) + "' '" + big_host_file() + "' ::/big.bin");
    std::vector<char> chunk(64 * 1024);
    for (auto _ : state) {
        Mounted m(img);
        FIL f;
        f_open(&f, "1:/big.bin", FA_READ);
        UINT br;
        do {
            f_read(&f, chunk.data(), (UINT)chunk.size(), &br);
        } while (br > 0);
        f_close(&f);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBigFile);
}

void Library2000Files(benchmark::State& state) {
    std::string img = scratch().dir + "/lib.img";
    for (auto _ : state) {
        state.PauseTiming();
        fresh_card(img);
        state.ResumeTiming();
        Mounted m(img);
        f_mkdir("1:/many");
        for (int i = 0; i < kSmallFiles; i++) {
            FIL f;
            std::string name = "1:/many/file " + std::to_string(i) + ".txt";
            std::string body = "small " + std::to_string(i);
            f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_NEW);
            UINT bw;
            f_write(&f, body.data(), (UINT)body.size(), &bw);
            f_close(&f);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSmallFiles);
}

void MtoolsWrite64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/mt.img";
    const std::string& src = big_host_file();
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t off = fresh_card(img);
        state.ResumeTiming();
        sh("mcopy -i '" + img + "@@" + std::to_string(off) + "' '" + src + "' ::/big.bin");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBigFile);
}

void MtoolsRead64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/mt.img";
    uint64_t off = fresh_card(img);
    sh("mcopy -i '" + img + "@@" + std::to_string(off) + "' '" + big_host_file() + "' ::/big.bin");
    for (auto _ : state) {
        sh("mcopy -n -i '" + img + "@@" + std::to_string(off) + "' ::/big.bin /dev/null");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBigFile);
}

void Mtools2000Files(benchmark::State& state) {
    std::string img = scratch().dir + "/mt.img";
    const std::string& src = small_host_dir();
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t off = fresh_card(img);
        state.ResumeTiming();
        sh("mcopy -s -i '" + img + "@@" + std::to_string(off) + "' '" + src + "' ::/many");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSmallFiles);
}

} // namespace

BENCHMARK(LibraryWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MtoolsWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(LibraryRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MtoolsRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Library2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Mtools2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
