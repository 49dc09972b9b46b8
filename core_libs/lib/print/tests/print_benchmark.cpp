// The engine against glibc's snprintf on the formats the firmware uses most.
#include "print.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

using Formatter = int (*)(char*, size_t, const char*, ...);

// Both formatters share the Formatter signature, so one loop body times either of them and the
// measured overhead around the call is the same.
template <typename... Args>
void run(benchmark::State& state, Formatter formatter, const char* format, Args... args) {
    char buffer[256];
    // Hidden from the compiler, which would otherwise turn glibc calls with a
    // known format into copies.
    benchmark::DoNotOptimize(format);
    for(auto _ : state) {
        int n = formatter(buffer, sizeof(buffer), format, args...);
        // The length and the text are both kept observable; without this the compiler could drop
        // work whose result nobody reads.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}

// The variable part starts with the format, so both functions of a pair get identical arguments.
// The last line has no semicolon because the use supplies it.
#define PRINT_BENCHMARK_PAIR(name, ...)                                                       \
    void BM_engine_##name(benchmark::State& state) { run(state, print_snprintf, __VA_ARGS__); } \
    void BM_glibc_##name(benchmark::State& state) { run(state, snprintf, __VA_ARGS__); }        \
    BENCHMARK(BM_engine_##name);                                                              \
    BENCHMARK(BM_glibc_##name)

PRINT_BENCHMARK_PAIR(text, "plain text of a typical log message");
PRINT_BENCHMARK_PAIR(decimal, "%d", 123456);
PRINT_BENCHMARK_PAIR(hex64, "%016llx", 0x0123456789abcdefull);
PRINT_BENCHMARK_PAIR(log_header, "%lu %s[%s][%s] \x1b[0m", 1234567ul, "\x1b[0;32m", "I", "Storage");
PRINT_BENCHMARK_PAIR(string_width, "%-30s|%.*s", "name", 4, "abcdefgh");
PRINT_BENCHMARK_PAIR(fixed_2, "%.2f", 3.14159);
PRINT_BENCHMARK_PAIR(fixed_large, "%.3f", 123456789.125);
PRINT_BENCHMARK_PAIR(exponent, "%e", 6.02214076e23);
PRINT_BENCHMARK_PAIR(general, "%g", 0.000123456);
PRINT_BENCHMARK_PAIR(tiny_exponent, "%.3e", 4.9e-324);
// This text has 309 digits, more than the 256-byte buffer, so the pair also covers truncation: 255
// characters are stored, but 309 is returned.
PRINT_BENCHMARK_PAIR(huge_fixed, "%.0f", 1.7976931348623157e308);

} // namespace

BENCHMARK_MAIN();
