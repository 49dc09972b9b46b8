// The library against mtools on the same kind of card image: a 64 MiB file
// written and read sequentially, and 2,000 small files created in one
// directory. Each pair runs side by side, and the end prints the library's
// speed over mtools' for each.
//
// Like with like: mtools never syncs, and the library syncs at every f_close.
// So on both sides the writes go to the host's page cache (the library's
// block device counts its syncs without forcing them) and each timed run ends
// with one fdatasync of the image file; reads sync on neither side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "ff.h"

namespace fs = std::filesystem;

namespace {

// Times the FAT library and the mtools commands on freshly formatted card images and prints a
// speed ratio for each pair. A benchmark body formats its image through fresh_card, then works
// through a Mounted volume or hands the image path and the byte offset of partition 2 to mcopy.
// The write benchmarks prepare the card with the timer paused and end the timed part with
// sync_image. main runs them with a RatioReporter and then looks its times up by benchmark name.
// The scratch directory and the host source files are function-local statics, made at first use
// and shared by later benchmarks.
constexpr uint32_t kCardSectors = 4194304; // 2 GiB card
// Sectors of partition 1: 524288 * 512 bytes = 256 MiB. fresh_card partitions with it and also
// derives the start of partition 2 from it, so the two stay in step.
constexpr uint32_t kFirst = 524288;
constexpr size_t kBigFile = 64u << 20;
constexpr int kSmallFiles = 2000;

struct Scratch {
    Scratch() {
        // The process id in the name keeps two runs at the same time out of each other's
        // directory, which the destructor deletes with its contents.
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

// The image's data to the host's disk: what ends every timed write on both sides.
void sync_image(const std::string& path) {
    // A read-only descriptor is enough: dirty pages belong to the file, so fdatasync here also
    // flushes what the library or mcopy wrote through descriptors of their own. A failure is
    // printed and the run goes on.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0) std::perror(path.c_str());
    if (fd >= 0) close(fd);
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
    // The first entry is a size in sectors, the 100 is a percentage that takes what is left of the
    // drive, and the 0 ends the list.
    const LBA_t plist[] = {kFirst, 100, 0};
    f_fdisk(0, plist, work);
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    f_mkfs("0:", &opt, work, sizeof work);
    f_mkfs("1:", &opt, work, sizeof work);
    // Detach before freeing: the attached record still holds the image pointer as its context.
    fatfs_disk_attach(0, nullptr);
    fatfs_image_free(img);
    // Partition 1 starts at sector 63 and partition 2 follows it directly: (63 + 524288) * 512 =
    // 268467712. mcopy takes this number after the @@ of its image argument.
    return (uint64_t)(63 + kFirst) * 512;
}

// The image's device with its sync counted, not forced (see the top).
struct DeferredSync {
    static bool sync(void*) {
        syncs()++;
        return true;
    }
    // One counter for the whole process, so the figure printed at the end sums the syncs of all
    // Mounted volumes, whichever benchmark made them.
    static unsigned long& syncs() {
        static unsigned long n = 0;
        return n;
    }
};

struct Mounted {
    explicit Mounted(const std::string& path) {
        img = fatfs_image_open(path.c_str(), false);
        FatfsBlockDevice dev = fatfs_image_device(img);
        // The image's callback table is constant and shared, so a copy is changed and the record
        // pointed at it. fatfs_disk_attach copies the record but not the table, so the copy has to
        // be a member that lives as long as the mount.
        api = *dev.api;
        api.sync = DeferredSync::sync;
        dev.api = &api;
        fatfs_disk_attach(0, &dev);
        // Option 1 mounts at once, which puts the reading of the boot sector into the timed part.
        f_mount(&fs, "1:", 1);
    }
    ~Mounted() {
        // Teardown runs against the order of setup: the library lets go of the volume, then the
        // drive of the device, and the file closes last.
        f_mount(nullptr, "1:", 0);
        fatfs_disk_attach(0, nullptr);
        fatfs_image_free(img);
    }
    FatfsImage* img;
    FatfsBlockDeviceApi api{};
    FATFS fs{};
};

const std::string& big_host_file() {
    static std::string path = [] {
        std::string p = scratch().dir + "/big.bin";
        std::ofstream f(p, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        // The shift adds 1 every 2048 bytes, so neighbouring 2 KiB blocks differ: byte 0 is 0,
        // while byte 2048 is 2048 * 13 + 1, which is 1 modulo 256.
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
    // Sectors with nonzero bytes matter here, because image_write skips runs of zeros over holes
    // and would then have nothing to write.
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = (char)i;
    for (auto _ : state) {
        state.PauseTiming();
        fresh_card(img);
        sync_image(img);
        state.ResumeTiming();
        {
            // The inner block ends the mount before sync_image, so closing the file and unmounting
            // are timed and their writes are covered by the fdatasync.
            Mounted m(img);
            FIL f;
            f_open(&f, "1:/big.bin", FA_WRITE | FA_CREATE_ALWAYS);
            UINT bw;
            for (size_t n = 0; n < kBigFile; n += chunk.size()) f_write(&f, chunk.data(), (UINT)chunk.size(), &bw);
            f_close(&f);
        }
        sync_image(img);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBigFile);
}

void LibraryRead64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/lib.img";
    uint64_t off = fresh_card(img);
    // mcopy fills the card for both read benchmarks, so the two sides read a layout made by the
    // same writer.
    sh("mcopy -i '" + img + "@@" + std::to_string(off) + "' '" + big_host_file() + "' ::/big.bin");
    std::vector<char> chunk(64 * 1024);
    for (auto _ : state) {
        Mounted m(img);
        FIL f;
        f_open(&f, "1:/big.bin", FA_READ);
        UINT br;
        // f_read sets br to 0 before it does anything else, so the loop ends at the end of the
        // file and on an error alike.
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
        sync_image(img);
        state.ResumeTiming();
        {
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
        sync_image(img);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSmallFiles);
}

void MtoolsWrite64MiB(benchmark::State& state) {
    std::string img = scratch().dir + "/mt.img";
    const std::string& src = big_host_file();
    for (auto _ : state) {
        state.PauseTiming();
        uint64_t off = fresh_card(img);
        sync_image(img);
        state.ResumeTiming();
        // The measured time includes starting a shell and the mcopy process, as sh goes through
        // system().
        sh("mcopy -i '" + img + "@@" + std::to_string(off) + "' '" + src + "' ::/big.bin");
        sync_image(img);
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
        sync_image(img);
        state.ResumeTiming();
        sh("mcopy -s -i '" + img + "@@" + std::to_string(off) + "' '" + src + "' ::/many");
        sync_image(img);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSmallFiles);
}

} // namespace

// Real time is used because mtools works in child processes, whose CPU time is not this process's.
// The fixed count and the real-time option both become part of the reported name,
// "/iterations:3/real_time", which main searches for, so a change here needs the same change
// there.
BENCHMARK(LibraryWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MtoolsWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(LibraryRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MtoolsRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Library2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Mtools2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

namespace {

// The console's report, keeping each benchmark's real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

const char* const kPairs[][4] = {
    {"write 64 MiB", "LibraryWrite64MiB", "MtoolsWrite64MiB", "each side ends with one fdatasync of the image"},
    {"read 64 MiB", "LibraryRead64MiB", "MtoolsRead64MiB", "neither side syncs"},
    {"2,000 small files", "Library2000Files", "Mtools2000Files", "each side ends with one fdatasync of the image"},
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& pair : kPairs) {
        const auto lib = reporter.times.find(std::string(pair[1]) + "/iterations:3/real_time");
        const auto mt = reporter.times.find(std::string(pair[2]) + "/iterations:3/real_time");
        // A pair with a missing side is skipped, for instance when a filter on the command line
        // left it out. The ratio divides mtools' time by the library's: 500 ms against 200 ms
        // prints 2.50.
        if (lib == reporter.times.end() || mt == reporter.times.end() || lib->second <= 0) continue;
        std::printf("fatfs vs mtools, %s (%s): library %.1f ms, mtools %.1f ms, ratio %.2f (the library's speed "
                    "over mtools')\n",
                    pair[0], pair[3], lib->second, mt->second, mt->second / lib->second);
    }
    std::printf("the library's block device was asked to sync %lu times (counted, not forced)\n",
                DeferredSync::syncs());
    benchmark::Shutdown();
    return 0;
}
