// The firmware heap against glibc's allocator: small fixed sizes and a mixed
// workload with a live set, as firmware code allocates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
void* __wrap_malloc(size_t size);
void __wrap_free(void* pointer);
}

namespace {

struct Firmware {
    static void* alloc(size_t size) { return __wrap_malloc(size); }
    static void release(void* pointer) { __wrap_free(pointer); }
};

struct Glibc {
    static void* alloc(size_t size) { return std::malloc(size); }
    static void release(void* pointer) { std::free(pointer); }
};

template <class Heap>
void small_pairs(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for(auto _ : state) {
        void* pointer = Heap::alloc(size);
        benchmark::DoNotOptimize(pointer);
        Heap::release(pointer);
    }
}

// A live set of 256 blocks of 8 to 2048 bytes; each step frees one at random
// and allocates a new one in its place.
template <class Heap>
void mixed(benchmark::State& state) {
    std::mt19937 random(47);
    std::vector<void*> live(256);
    for(void*& pointer : live) pointer = Heap::alloc(8 + random() % 2041);
    for(auto _ : state) {
        void*& slot = live[random() % live.size()];
        Heap::release(slot);
        slot = Heap::alloc(8 + random() % 2041);
        benchmark::DoNotOptimize(slot);
    }
    for(void* pointer : live) Heap::release(pointer);
}

BENCHMARK(small_pairs<Firmware>)->Arg(16)->Arg(64);
BENCHMARK(small_pairs<Glibc>)->Arg(16)->Arg(64);
BENCHMARK(mixed<Firmware>);
BENCHMARK(mixed<Glibc>);

} // namespace

BENCHMARK_MAIN();
