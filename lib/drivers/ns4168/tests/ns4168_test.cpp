// The amplifier's power-on pulse trains against the amplifier model watching
// its control line.
#include <gtest/gtest.h>
#include <sim/board/audio.h>

#include "ns4168.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"

namespace {

TEST(Ns4168, PowerOnSendsAsManyPulsesAsTheHighPassNamesAndPowerOffTurnsItOff) {
    const Ns4168Hpf table[] = {Ns4168Hpf28Hz, Ns4168Hpf40Hz, Ns4168Hpf65Hz, Ns4168Hpf910Hz, Ns4168Hpf20Hz};
    vexa_test_boot([&] {
        vexa_hal_cortex_init_early();
        vexa_hal_bus_init_early();
        vexa_hal_resources_init_early();
        sim::board::Amplifier amplifier(nullptr);
        NS4168* amp = ns4168_alloc(&gpio_audio_en);
        ns4168_init(amp);
        EXPECT_FALSE(amplifier.on());
        for(Ns4168Hpf hpf : table) {
            const unsigned before = amplifier.rising_edges();
            const uint32_t start = DWT->CYCCNT;
            ns4168_power_on(amp, hpf);
            EXPECT_EQ(amplifier.rising_edges() - before, static_cast<unsigned>(hpf)) << "hpf " << static_cast<int>(hpf);
            EXPECT_TRUE(amplifier.on());
            // The 10 ms before audio may start (and the 120 us lead) have passed.
            EXPECT_GE(DWT->CYCCNT - start, 160000u * 10 + 160u * 120);
            ns4168_power_off(amp);
            EXPECT_FALSE(amplifier.on());
            vexa_hal_cortex_delay_us(200);  // off for longer than the chip's off time
        }
        // The 28 Hz setting is the lead pulse alone.
        EXPECT_EQ(static_cast<int>(Ns4168Hpf28Hz), 1);
        ns4168_free(amp);
    });
}

TEST(Ns4168, SamplesPassOnlyWhileTheAmplifierIsOn) {
    vexa_test_boot([] {
        vexa_hal_cortex_init_early();
        vexa_hal_bus_init_early();
        vexa_hal_resources_init_early();
        sim::board::Amplifier amplifier(nullptr);
        NS4168* amp = ns4168_alloc(&gpio_audio_en);
        ns4168_init(amp);
        amplifier.sample(100, 44642);
        ns4168_power_on(amp, Ns4168Hpf65Hz);
        amplifier.sample(200, 44642);
        amplifier.sample(300, 44642);
        ns4168_power_off(amp);
        amplifier.sample(400, 44642);
        EXPECT_EQ(amplifier.passed(), 2u);
        EXPECT_EQ(amplifier.gated(), 2u);
        ns4168_free(amp);
    });
}

}  // namespace
