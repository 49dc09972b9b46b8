// The random source: the hardware generator's words, all of them, and the
// DRBG seeded from it alone (the same words give the same stream).
#include <gtest/gtest.h>
#include <sim/chip/rng.h>

#include <cstring>
#include <vector>

#include "mbedtls_port.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

namespace {

void boot_random() {
    vexa_hal_bus_init_early();
    vexa_hal_random_init();
}

std::vector<uint32_t> words(uint32_t seed, size_t n) {
    std::vector<uint32_t> w(n);
    for(size_t i = 0; i < n; i++) w[i] = seed * 2654435761u + (uint32_t)i * 40503u;
    return w;
}

TEST(MbedtlsPort, ExternalRandomFillsTheWholeOutputFromTheGenerator) {
    vexa_test_boot([] {
        boot_random();
        sim::chip::rng_script({0x04030201, 0x08070605, 0x0C0B0A09});
        uint8_t out[10] = {};
        size_t len = 0;
        mbedtls_psa_external_random_context_t ctx{};
        EXPECT_EQ(mbedtls_psa_external_get_random(&ctx, out, sizeof(out), &len), 0);
        EXPECT_EQ(len, sizeof(out));
        const uint8_t expected[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);
    });
}

// The stream of a DRBG seeded while the generator delivers `seed`'s words;
// the words it did not take are drawn off, so the next stream starts clean.
std::vector<uint8_t> drbg_stream(uint32_t seed) {
    constexpr uint32_t scripted = 512;
    sim::chip::rng_script(words(seed, scripted));
    const uint32_t before = sim::chip::rng_words_delivered();
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ctr_drbg_init(&drbg);
    EXPECT_EQ(vexa_mbedtls_drbg_seed(&drbg, reinterpret_cast<const unsigned char*>("k47"), 3), 0);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(mbedtls_ctr_drbg_random(&drbg, out.data(), out.size()), 0);
    mbedtls_ctr_drbg_free(&drbg);
    const uint32_t taken = sim::chip::rng_words_delivered() - before;
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, scripted);
    std::vector<uint8_t> rest(4 * (scripted - taken));
    vexa_hal_random_fill_buf(rest.data(), (uint32_t)rest.size());
    return out;
}

TEST(MbedtlsPort, DrbgIsSeededFromTheGeneratorAlone) {
    vexa_test_boot([] {
        boot_random();
        const std::vector<uint8_t> a = drbg_stream(1);
        const std::vector<uint8_t> b = drbg_stream(1);
        const std::vector<uint8_t> c = drbg_stream(2);
        EXPECT_EQ(a, b);  // nothing else went into the seed
        EXPECT_NE(a, c);
    });
}

}  // namespace
