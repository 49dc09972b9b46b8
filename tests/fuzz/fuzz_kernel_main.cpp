// main of the fuzz targets whose parser runs on the core runtime (it takes
// mutexes, which block only inside a thread): the core boots on the simulated
// kernel as under the tests, and libFuzzer runs the target from a core
// thread. Host stacks of threads are large, so libFuzzer's own frames fit.
#include <cstdint>
#include <cstdlib>

#include "vexa_test_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

int main(int argc, char** argv) {
    int rc = 0;
    VexaTestBoot boot;
    boot.thread_name = "Fuzz";
    vexa_test_boot(boot, [&] { rc = LLVMFuzzerRunDriver(&argc, &argv, LLVMFuzzerTestOneInput); });
    // The kernel's threads park for good: leave without waiting for them.
    std::_Exit(rc);
}
