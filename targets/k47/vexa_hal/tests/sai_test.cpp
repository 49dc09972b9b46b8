// The audio interface against the SAI and DMA models with the amplifier and
// the speaker of the board: clock divider and log, block registers, half and
// complete interrupts at their sample counts, and a tone read back by sox.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <k47_memory.h>
#include <sim/board/audio.h>
#include <sim/chip/gpio.h>
#include <sim/chip/sai.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_power_reset.h"
#include "vexa_hal_sai.h"
#include "core/thread.h"
#include <sim/kernel/time.h>
#include "vexa_test_boot.h"

namespace {

constexpr uint32_t kDepth = 4096;
constexpr uint32_t kFifo = 8;  // frames the DMA runs ahead of the wire

void boot_audio() {
    vexa_test_log_capture();
    vexa_hal_cortex_init_early();
    vexa_hal_clock_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_clock_init();
    sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Manual);
    ASSERT_TRUE(vexa_hal_sai_init());
}

// A DMA-capable buffer below the heap.
int16_t* sram_buffer() {
    return static_cast<int16_t*>(k47_memory_at(0x20001000u));
}

struct Events {
    std::mutex m;
    std::vector<VexaHalSaiEvent> seen;
    std::vector<VexaHalSaiEvent> get() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};

void on_event(VexaHalSaiEvent event, void* context) {
    auto* e = static_cast<Events*>(context);
    std::lock_guard<std::mutex> lock(e->m);
    e->seen.push_back(event);
}

void clock(uint32_t frames) {
    sim::chip::sai_clock(frames);
    hal_test_settle_interrupts();
}

TEST(HalSai, InitLogsTheDividerAndRateAndProgramsTheBlock) {
    vexa_test_boot([] {
        boot_audio();
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("[VexaHalSAI] \x1b[0mmckdiv: 14, real_freq: 44642"), std::string::npos) << log;
        EXPECT_NE(log.find("error: 1.23%"), std::string::npos) << log;
        EXPECT_NE(log.find("vexa_hal_sai_init done"), std::string::npos) << log;
        EXPECT_EQ((RCC->CCIPR2 & RCC_CCIPR2_SAI1SEL_Msk) >> RCC_CCIPR2_SAI1SEL_Pos, RCC_CCIPR2_SAI1SEL_PLL1P);
        EXPECT_TRUE(RCC->APB2ENR & RCC_APB2ENR_SAI1EN);
        const uint32_t cr1 = SAI1_Block_A->CR1;
        EXPECT_EQ((cr1 & SAI_xCR1_MCKDIV_Msk) >> SAI_xCR1_MCKDIV_Pos, 14u);
        EXPECT_EQ(cr1 & SAI_xCR1_MODE_Msk, SAI_xCR1_MODE_MASTER_TX);
        EXPECT_EQ(cr1 & SAI_xCR1_DS_Msk, SAI_xCR1_DS_16BIT);
        EXPECT_TRUE(cr1 & SAI_xCR1_CKSTR);
        EXPECT_TRUE(cr1 & SAI_xCR1_MONO);
        EXPECT_TRUE(cr1 & SAI_xCR1_DMAEN);
        EXPECT_FALSE(cr1 & (SAI_xCR1_SAIEN | SAI_xCR1_NODIV));
        EXPECT_EQ(SAI1_Block_A->FRCR, 31u | (15u << 8) | SAI_xFRCR_FSDEF | SAI_xFRCR_FSOFF);
        EXPECT_EQ(SAI1_Block_A->SLOTR, SAI_xSLOTR_SLOTSZ_16BIT | (1u << 8) | SAI_xSLOTR_SLOTEN_Msk);
        EXPECT_EQ(SAI1->GCR, 0u);
        // SD, FS and SCK on alternate function 13.
        EXPECT_EQ((GPIOA->AFR[1] >> 0) & 0xFFFu, 0xDDDu);
        EXPECT_FALSE(sim::chip::pin_level(2, 7));  // amplifier off
    });
}

TEST(HalSai, HalfAndCompleteComeEvery2048SamplesOfA4096SampleBuffer) {
    static Events events;
    vexa_test_boot([] {
        boot_audio();
        sim::board::Amplifier amplifier(nullptr);
        std::vector<int16_t> heard;
        sim::chip::sai_set_sink([&](int16_t s, uint32_t rate) {
            EXPECT_EQ(rate, 44642u);
            heard.push_back(s);
        });
        int16_t* buffer = sram_buffer();
        for(uint32_t i = 0; i < kDepth; i++) buffer[i] = static_cast<int16_t>(i * 7 - 9000);
        vexa_hal_sai_set_buffer(buffer, kDepth);
        vexa_hal_sai_set_callback(on_event, &events);
        vexa_hal_sai_start();
        EXPECT_EQ(amplifier.rising_edges(), 4u);  // 65 Hz high-pass
        EXPECT_TRUE(amplifier.on());
        EXPECT_EQ(sim::chip::sai_sample_rate(), 44642u);
        uint32_t channel = 0;
        for(channel = 0; channel < 12; channel++)
            if(vexa_hal_gpdma_channel[channel].allocated) break;
        DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(channel);
        EXPECT_EQ(ch->CTR2 & DMA_CTR2_REQSEL_Msk, K47_GPDMA1_REQUEST_SAI1_A);
        EXPECT_TRUE(ch->CLLR & DMA_CLLR_USA);

        using E = std::vector<VexaHalSaiEvent>;
        const VexaHalSaiEvent H = VexaHalSaiEventHalfTransfer, C = VexaHalSaiEventTransferComplete;
        // The DMA has filled the FIFO; the half point is passed once 2048
        // samples have left memory, that is 2048 - 8 frames later.
        clock(2048 - kFifo - 1);
        EXPECT_EQ(events.get(), E{});
        clock(1);
        EXPECT_EQ(events.get(), E{H});
        clock(2047);
        EXPECT_EQ(events.get(), E{H});
        clock(1);
        EXPECT_EQ(events.get(), (E{H, C}));
        clock(2048);
        EXPECT_EQ(events.get(), (E{H, C, H}));
        clock(2048);
        EXPECT_EQ(events.get(), (E{H, C, H, C}));
        // The wire carried the buffer round and round, in order.
        ASSERT_EQ(heard.size(), 4u * 2048 - kFifo);
        for(size_t i = 0; i < heard.size(); i++)
            if(heard[i] != buffer[i % kDepth]) FAIL() << "sample " << i;
        EXPECT_EQ(sim::chip::sai_stats().underruns, 0u);

        vexa_hal_sai_stop();
        EXPECT_FALSE(amplifier.on());
        EXPECT_FALSE(SAI1_Block_A->CR1 & SAI_xCR1_SAIEN);
        EXPECT_FALSE(ch->CCR & DMA_CCR_EN);
        clock(4096);
        EXPECT_EQ(events.get().size(), 4u);  // stopped: nothing more
        // It starts again from the buffer's start.
        heard.clear();
        vexa_hal_sai_start();
        clock(10);
        ASSERT_EQ(heard.size(), 10u);
        EXPECT_EQ(heard[0], buffer[0]);
        vexa_hal_sai_stop();
        sim::chip::sai_set_sink(nullptr);
    });
}

// On the chip a handler runs between two frames: within one long clocking, each half and
// complete interrupt has been handled before the frame after its point leaves, so a task that
// looks after sai_clock returns sees every event the frames raised, whatever the host's load.
TEST(HalSai, EachInterruptIsHandledBeforeTheNextFrameLeaves) {
    static std::vector<uint64_t> at_frame;
    vexa_test_boot([] {
        boot_audio();
        int16_t* buffer = sram_buffer();
        for(uint32_t i = 0; i < kDepth; i++) buffer[i] = static_cast<int16_t>(i);
        vexa_hal_sai_set_buffer(buffer, kDepth);
        vexa_hal_sai_set_callback(
            [](VexaHalSaiEvent, void*) { at_frame.push_back(sim::chip::sai_stats().frames); }, nullptr);
        vexa_hal_sai_start();
        sim::chip::sai_clock(4 * 2048);  // no settling of its own after it
        const std::vector<uint64_t> expected = {2048 - kFifo, 2 * 2048 - kFifo, 3 * 2048 - kFifo,
                                                4 * 2048 - kFifo};
        EXPECT_EQ(at_frame, expected);
        vexa_hal_sai_stop();
    });
}

TEST(HalSai, AToneThroughTheSpeakerIsReadBackBySoxWithItsFrequencyAndLength) {
    HalTestStateFolder folder;
    const std::string wav = folder.file("tone.wav");
    vexa_test_boot([&] {
        boot_audio();
        sim::board::AudioSink speaker;
        ASSERT_TRUE(speaker.open(wav));
        sim::board::Amplifier amplifier(&speaker);
        amplifier.connect_sai();
        // 92 periods in the buffer: a continuous tone of 44642 x 92 / 4096 Hz.
        int16_t* buffer = sram_buffer();
        for(uint32_t i = 0; i < kDepth; i++)
            buffer[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 92.0 * i / kDepth)));
        vexa_hal_sai_set_buffer(buffer, kDepth);
        vexa_hal_sai_set_callback(nullptr, nullptr);
        vexa_hal_sai_start();
        clock(44642);  // one second
        vexa_hal_sai_stop();
        sim::chip::sai_set_sink(nullptr);
        EXPECT_EQ(speaker.samples(), 44642u);
        speaker.close();
    });
    const std::string command = "sox '" + wav + "' -n stat 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[256];
    while(std::fgets(line, sizeof(line), p) != nullptr) out += line;
    ASSERT_EQ(::pclose(p), 0) << out;
    auto value = [&](const char* key) {
        const size_t at = out.find(key);
        EXPECT_NE(at, std::string::npos) << out;
        return at == std::string::npos ? 0.0 : std::atof(out.c_str() + out.find(':', at) + 1);
    };
    EXPECT_NEAR(value("Length (seconds)"), 1.0, 0.0001) << out;
    EXPECT_NEAR(value("Rough   frequency"), 44642.0 * 92 / 4096, 15) << out;
    EXPECT_NEAR(value("Maximum amplitude"), 12000.0 / 32768, 0.01) << out;
}

TEST(HalSai, InRealTimeTheInterruptsComeInTurnWithoutUnderruns) {
    static Events events;
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        boot_audio();
        sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Real);
        int16_t* buffer = sram_buffer();
        for(uint32_t i = 0; i < kDepth; i++) buffer[i] = static_cast<int16_t>(i);
        vexa_hal_sai_set_buffer(buffer, kDepth);
        vexa_hal_sai_set_callback(on_event, &events);
        vexa_hal_sai_start();
        // Five halves take about 230 ms at 44.6 kHz; the bound only guards a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while(events.get().size() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        vexa_hal_sai_stop();
        const std::vector<VexaHalSaiEvent> seen = events.get();
        ASSERT_GE(seen.size(), 5u);
        for(size_t i = 0; i < seen.size(); i++)
            EXPECT_EQ(seen[i], i % 2 == 0 ? VexaHalSaiEventHalfTransfer : VexaHalSaiEventTransferComplete) << i;
        EXPECT_EQ(sim::chip::sai_stats().underruns, 0u);
        EXPECT_GE(sim::chip::sai_stats().frames, 5u * 2048 - kFifo);
        sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Manual);
    });
}

// Waits (bounded: it only guards a hang) until `events` holds `count`.
bool wait_events(Events& events, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(events.get().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return events.get().size() >= count;
}

TEST(HalSai, InRealTimeEveryStartPlaysNotOnlyTheFirst) {
    static Events events;
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        boot_audio();
        sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Real);
        int16_t* buffer = sram_buffer();
        for(uint32_t i = 0; i < kDepth; i++) buffer[i] = static_cast<int16_t>(i);
        vexa_hal_sai_set_buffer(buffer, kDepth);
        vexa_hal_sai_set_callback(on_event, &events);
        // Three sounds one after the other, as the timer's ticks come.
        for(size_t sound = 1; sound <= 3; sound++) {
            const uint64_t frames = sim::chip::sai_stats().frames;
            vexa_hal_sai_start();
            ASSERT_TRUE(wait_events(events, 2 * sound)) << "sound " << sound << " never played";
            vexa_hal_sai_stop();
            EXPECT_GE(sim::chip::sai_stats().frames - frames, 2048u) << sound;
            // Only whole pairs count: drop what a late half added after the stop.
            std::lock_guard<std::mutex> lock(events.m);
            events.seen.resize(2 * sound);
        }
        EXPECT_EQ(sim::chip::sai_stats().underruns, 0u);
        sim::chip::sai_set_clock_mode(sim::chip::SaiClockMode::Manual);
    });
}

TEST(HalSaiDeathTest, ABufferRunningOffMemoryStopsWithTheDataTransferError) {
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_boot([] {
            boot_audio();
            // Above the heap, 4 KiB before the end of SRAM: the block's second half is nowhere.
            vexa_hal_sai_set_buffer(static_cast<int16_t*>(k47_memory_at(0x2027F000u)), kDepth);
            vexa_hal_sai_start();
            sim::chip::sai_clock(kDepth);
            hal_test_settle_interrupts();
        });
    });
    hal_test_expect_crash(child, "SAI DMA data transfer error");
}

TEST(HalSaiDeathTest, StartWithoutABufferAndABadBufferAreContractViolations) {
    hal_test_expect_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_audio();
                                  vexa_hal_sai_start();
                              });
                          }),
                          "vexa_check failed");
    hal_test_expect_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_audio();
                                  vexa_hal_sai_set_buffer(sram_buffer(), 0);
                              });
                          }),
                          "vexa_check failed");
}

}  // namespace

// The amplifier's control line is the co-processor's boot-mode line: a co-processor reset
// drives it, and afterwards it is the amplifier's again, on while playing and low while not.
TEST(HalSai, ACoprocessorResetGivesTheSharedLineBackToTheAmplifier) {
    vexa_test_boot([] {
        boot_audio();
        sim::board::Amplifier amplifier(nullptr);
        vexa_hal_sai_set_buffer(sram_buffer(), kDepth);
        vexa_hal_sai_set_callback(nullptr, nullptr);
        struct Case {
            bool playing, to_dfu;
        };
        for(const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
            if(c.playing) vexa_hal_sai_start();
            const unsigned rises = amplifier.rising_edges();
            static std::atomic<bool> done;
            done = false;
            static bool to_dfu;
            to_dfu = c.to_dfu;
            VexaThread* thread = vexa_thread_alloc_ex("Reset917", 2048, [](void*) -> int32_t {
                vexa_hal_power_reset_917(to_dfu);
                done = true;
                return 0;
            }, nullptr);
            vexa_thread_start(thread);
            for(int ms = 0; ms < 1000 && !done; ms++) sim::kernel::time_advance(1);
            ASSERT_TRUE(done);
            // Driven, not floating: the board's pull-up is not what sets the level.
            EXPECT_EQ(GPIOC->MODER >> (7 * 2) & 3u, 1u) << c.playing << c.to_dfu;
            EXPECT_EQ(sim::chip::pin_level(2, 7), c.playing) << c.playing << c.to_dfu;
            EXPECT_EQ(amplifier.on(), c.playing);
            // Its power-on sequence again: four rises (edges: the model's host-timed pulse count
            // splits when a 5 us low is preempted).
            if(c.playing) EXPECT_EQ(amplifier.rising_edges() - rises, 4u);
            vexa_hal_sai_stop();
            EXPECT_FALSE(amplifier.on());
            sim::kernel::time_settle();
            vexa_thread_free(thread);
        }
    });
}
