// Sequential throughput through the client API against the FAT library called directly
// on the same card image, so the service's round trips are known.
#include "vexa_test_boot.h"


#include "fatfs_disk.h"
#include "fatfs_image.h"

#include "storage_bench_support.h"

using namespace storage_test;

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
        storage_bench::run_both(reporter, [&] {
            fatfs_disk_attach(0, nullptr);
            fatfs_image_free(image);
            return service_start(card.path());
        });
    });
    benchmark::Shutdown();
    return 0;
}
