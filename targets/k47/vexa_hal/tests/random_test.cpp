// Random numbers from the RNG model: words per request, byte order, the C
// library's seed, and the recovery from clock and seed errors.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <sim/chip/rng.h>

#include <cstdlib>
#include <cstring>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_random.h"
#include "vexa_test_boot.h"

namespace {

// The tests feed the RNG model a script of words, call the HAL, and compare the returned values
// with the script and with the model's counters of delivered words and data register reads.
// Booting already draws one word for the C library's seed, so a script meant for a later call is
// set after the boot, and counts are taken as differences or include that word.
void boot_random() {
    vexa_hal_bus_init_early();
    vexa_hal_random_init();
}

TEST(HalRandom, InitTurnsTheGeneratorClockOnAndSeedsTheCLibraryWithOneWord) {
    // The script has to be in place before the boot, because the init itself consumes this word as
    // the seed.
    sim::chip::rng_script({0x2A5EED});
    vexa_test_boot([] {
        // All clock selection bits are set first, so the zero found later proves that the init
        // wrote the field.
        RCC->CCIPR2 = RCC->CCIPR2 | RCC_CCIPR2_RNGSEL_Msk;
        boot_random();
        EXPECT_TRUE(RCC->AHB2ENR1 & RCC_AHB2ENR1_RNGEN);
        EXPECT_EQ(RCC->CCIPR2 & RCC_CCIPR2_RNGSEL_Msk, 0u);
        EXPECT_EQ(sim::chip::rng_words_delivered(), 1u);
        // The first number is drawn from whatever seed the init left. Reseeding with the scripted
        // word must then reproduce it, so the draw has to come before srand.
        const int drawn = rand();
        srand(0x2A5EED);
        EXPECT_EQ(drawn, rand());
    });
}

TEST(HalRandom, GetReadsOneWordWithTheGeneratorOnOnlyMeanwhile) {
    vexa_test_boot([] {
        boot_random();
        sim::chip::rng_script({0xDEADBEEF, 0x01234567});
        EXPECT_EQ(vexa_hal_random_get(), 0xDEADBEEFu);
        EXPECT_FALSE(RNG->CR & RNG_CR_RNGEN);
        EXPECT_EQ(vexa_hal_random_get(), 0x01234567u);
        EXPECT_EQ(sim::chip::rng_words_delivered(), 3u);  // with the seed word
    });
}

// The word count is the length divided by four and rounded up: 5 bytes need 2 words, 8 also need
// 2, and 9 need 3.
struct FillCase {
    uint32_t len;
    uint32_t words;
};

TEST(HalRandom, FillTakesFourBytesPerWordAndCutsTheLastToFit) {
    const FillCase cases[] = {{1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {12, 3}};
    vexa_test_boot([&] {
        boot_random();
        // Stored low byte first, 0x04030201 becomes 1, 2, 3, 4, so over all words byte i of the
        // buffer must equal i + 1.
        const uint32_t words[] = {0x04030201, 0x08070605, 0x0C0B0A09};
        for(const FillCase& c : cases) {
            sim::chip::rng_script(std::vector<uint32_t>(words, words + c.words));
            const uint32_t before = sim::chip::rng_words_delivered();
            uint8_t buf[16];
            // The 0xEE pattern exposes a write past the requested length. For 5 bytes, buf[0] to
            // buf[4] hold 1 to 5 and the other eleven must still be 0xEE.
            std::memset(buf, 0xEE, sizeof(buf));
            vexa_hal_random_fill_buf(buf, c.len);
            EXPECT_EQ(sim::chip::rng_words_delivered() - before, c.words) << c.len;
            for(uint32_t i = 0; i < sizeof(buf); i++) EXPECT_EQ(buf[i], i < c.len ? i + 1 : 0xEE) << c.len << " byte " << i;
            EXPECT_FALSE(RNG->CR & RNG_CR_RNGEN);
        }
    });
}

TEST(HalRandom, SeedErrorIsClearedAndTheDataFlushedByTwelveReads) {
    vexa_test_boot([] {
        boot_random();
        sim::chip::rng_fail_seed();
        sim::chip::rng_script({0x5EED0001});
        const uint32_t reads = sim::chip::rng_data_reads();
        EXPECT_EQ(vexa_hal_random_get(), 0x5EED0001u);
        // Twelve reads empty the generator of suspect data and the thirteenth fetches the word
        // that is returned.
        EXPECT_EQ(sim::chip::rng_data_reads() - reads, 12u + 1u);
        EXPECT_FALSE(RNG->SR & (RNG_SR_SECS | RNG_SR_SEIS));
    });
}

TEST(HalRandom, ClockErrorFlagIsClearedAndTheWordWaitsForTheClock) {
    vexa_test_boot([] {
        boot_random();
        sim::chip::rng_fail_clock(3);
        sim::chip::rng_script({0xC10C});
        const uint32_t reads = sim::chip::rng_data_reads();
        EXPECT_EQ(vexa_hal_random_get(), 0xC10Cu);
        EXPECT_EQ(sim::chip::rng_data_reads() - reads, 1u);  // no data taken while the clock failed
        EXPECT_FALSE(RNG->SR & (RNG_SR_CECS | RNG_SR_CEIS));
    });
}

TEST(HalRandomDeathTest, FillWithoutABufferOrLengthIsAContractViolation) {
    // A real buffer is passed in the second case, so only the zero length can trigger the check.
    uint8_t byte = 0;
    hal_test_expect_crash(vexa_test_child_run([] { vexa_test_boot([] { boot_random(); vexa_hal_random_fill_buf(nullptr, 4); }); }),
                          "vexa_check failed");
    hal_test_expect_crash(vexa_test_child_run([&] { vexa_test_boot([&] { boot_random(); vexa_hal_random_fill_buf(&byte, 0); }); }),
                          "vexa_check failed");
}

}  // namespace
