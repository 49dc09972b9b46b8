// GPDMA1 channel allocation, and the DMA model driven through the HAL's
// dispatch: software and hardware requests, flags, interrupts, linked lists.
#include <gtest/gtest.h>
#include <k47_address.h>
#include <k47_device.h>
#include <k47_memory.h>
#include <sim/chip/core.h>
#include <sim/chip/dma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <semaphore>
#include <vector>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_interrupt.h"

namespace {

void boot_dma() {
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
}

void no_isr(void*) {}

TEST(HalDma, EarlyInitTurnsOnBothControllers) {
    boot_dma();
    EXPECT_TRUE(RCC->AHB1ENR & RCC_AHB1ENR_GPDMA1EN);
    EXPECT_TRUE(RCC->AHB3ENR & RCC_AHB3ENR_LPDMA1EN);
    vexa_hal_dma_deinit_early();
    EXPECT_FALSE(RCC->AHB1ENR & RCC_AHB1ENR_GPDMA1EN);
    EXPECT_FALSE(RCC->AHB3ENR & RCC_AHB3ENR_LPDMA1EN);
}

TEST(HalDma, ChannelsComeFromElevenDownUntilTheTwelfthAndReturnWhenFreed) {
    boot_dma();
    for(uint32_t expected = 11; expected + 1 > 0; expected--) {
        uint32_t channel = 99;
        ASSERT_TRUE(vexa_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, expected);
        EXPECT_TRUE(vexa_hal_gpdma_channel[channel].allocated);
        EXPECT_EQ(vexa_hal_dma_get_gpdma_interrupt_id(channel), VexaHalInterruptIdGPDMA1Channel0 + channel);
        if(expected == 0) break;
    }
    uint32_t channel = 99;
    EXPECT_FALSE(vexa_hal_dma_allocate_gpdma_channel(&channel));  // the thirteenth
    EXPECT_EQ(channel, 99u);
    for(uint32_t two_d = 12; two_d < 16; two_d++) EXPECT_FALSE(vexa_hal_gpdma_channel[two_d].allocated);

    vexa_hal_dma_free_gpdma_channel(5);
    EXPECT_FALSE(vexa_hal_gpdma_channel[5].allocated);
    ASSERT_TRUE(vexa_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 5u);
}

TEST(HalDma, AllocationAndReleaseResetTheChannelAndItsHandler) {
    boot_dma();
    // A handler and settings left over from an earlier user of channel 11.
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdGPDMA1Channel11, VexaHalInterruptPriorityNormal, no_isr, nullptr);
    GPDMA1_CHANNEL(11)->CTR2 = DMA_CTR2_SWREQ;
    GPDMA1_CHANNEL(11)->CBR1 = 64;
    uint32_t channel = 0;
    ASSERT_TRUE(vexa_hal_dma_allocate_gpdma_channel(&channel));
    ASSERT_EQ(channel, 11u);
    EXPECT_EQ(vexa_hal_interrupt_isr[VexaHalInterruptIdGPDMA1Channel11].isr, nullptr);
    EXPECT_EQ(GPDMA1_CHANNEL(11)->CTR2, 0u);
    EXPECT_EQ(GPDMA1_CHANNEL(11)->CBR1, 0u);

    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdGPDMA1Channel11, VexaHalInterruptPriorityNormal, no_isr, nullptr);
    GPDMA1_CHANNEL(11)->CSAR = 0x20000000u;
    vexa_hal_dma_free_gpdma_channel(11);
    EXPECT_EQ(vexa_hal_interrupt_isr[VexaHalInterruptIdGPDMA1Channel11].isr, nullptr);
    EXPECT_FALSE(NVIC_GetEnableIRQ(GPDMA1_Channel11_IRQn));
    EXPECT_EQ(GPDMA1_CHANNEL(11)->CSAR, 0u);
}

TEST(HalDmaDeathTest, InterruptIdOfABadOrFreeChannelStops) {
    hal_test_expect_crash(hal_test_child([] { vexa_hal_dma_get_gpdma_interrupt_id(16); }), "Invalid GPDMA channel");
    hal_test_expect_crash(hal_test_child([] { vexa_hal_dma_get_gpdma_interrupt_id(3); }),
                          "GPDMA channel is not allocated");
}

// A DMA-capable area of SRAM below the heap.
uint8_t* sram(uint32_t address) {
    return static_cast<uint8_t*>(k47_memory_at(address));
}

struct Interrupts {
    std::atomic<uint32_t> flags{0};  // every flag seen, cleared by the handler
    std::atomic<int> entries{0};
    std::counting_semaphore<64> entered{0};
    DMA_Channel_TypeDef* channel = nullptr;
};

void on_channel(void* context) {
    auto* seen = static_cast<Interrupts*>(context);
    const uint32_t csr = seen->channel->CSR;
    seen->flags |= csr & (DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF | DMA_CSR_USEF);
    // Only what was read: a flag raised since then stays for the next entry.
    seen->channel->CFCR = csr & DMA_CFCR_ALL;
    seen->entries++;
    seen->entered.release();
}

uint32_t take_channel(Interrupts& seen) {
    uint32_t channel = 0;
    EXPECT_TRUE(vexa_hal_dma_allocate_gpdma_channel(&channel));
    seen.channel = GPDMA1_CHANNEL(channel);
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(channel), VexaHalInterruptPriorityNormal,
                                  on_channel, &seen);
    return channel;
}

void wait_idle(DMA_Channel_TypeDef* ch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(ch->CCR & DMA_CCR_EN) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    hal_test_settle_interrupts();
}

TEST(HalDma, SoftwareRequestCopiesTheBlockWithHalfAndCompleteInterrupts) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    uint8_t* src = sram(0x20001000u);
    uint8_t* dst = sram(0x20002000u);
    for(int i = 0; i < 256; i++) src[i] = static_cast<uint8_t>(i * 7);
    std::memset(dst, 0, 256);

    ch->CTR1 = (2u << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (2u << DMA_CTR1_DDW_LOG2_Pos) | DMA_CTR1_DINC;
    ch->CTR2 = DMA_CTR2_SWREQ;
    ch->CBR1 = 256;
    ch->CSAR = k47_address_of(src);
    ch->CDAR = k47_address_of(dst);
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_DTEIE | DMA_CCR_EN;
    wait_idle(ch);
    // The complete interrupt may still be on its way from the dispatcher thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(!(seen.flags & DMA_CSR_TCF) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(std::memcmp(src, dst, 256), 0);
    EXPECT_EQ(seen.flags, DMA_CSR_TCF | DMA_CSR_HTF);
    EXPECT_GE(seen.entries, 1);
    EXPECT_TRUE(ch->CSR & DMA_CSR_IDLEF);
    EXPECT_EQ(ch->CBR1 & DMA_CBR1_BNDT_Msk, 0u);
}

TEST(HalDma, HardwareRequestsMoveOneItemEachIntoAPeripheralRegister) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    uint8_t* src = sram(0x20003000u);
    const uint8_t text[] = "abcd";
    std::memcpy(src, text, 4);
    // Destination: a register that keeps what it is given.
    const uint32_t reg = k47_address_of(&SYSCFG->CCCR);
    ch->CTR1 = DMA_CTR1_SINC;  // bytes in, bytes out, fixed destination
    ch->CTR2 = 7u << DMA_CTR2_REQSEL_Pos;
    ch->CBR1 = 4;
    ch->CSAR = k47_address_of(src);
    ch->CDAR = reg;
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_EN;
    sim::chip::dma_request(sim::chip::DmaController::Gpdma1, 8);  // another line: ignored
    sim::chip::dma_settle(sim::chip::DmaController::Gpdma1);
    EXPECT_EQ(ch->CBR1 & DMA_CBR1_BNDT_Msk, 4u);
    for(int i = 0; i < 4; i++) {
        sim::chip::dma_request(sim::chip::DmaController::Gpdma1, 7);
        sim::chip::dma_settle(sim::chip::DmaController::Gpdma1);
        EXPECT_EQ(ch->CBR1 & DMA_CBR1_BNDT_Msk, 3u - static_cast<uint32_t>(i));
    }
    wait_idle(ch);
    EXPECT_EQ(seen.flags, DMA_CSR_TCF | DMA_CSR_HTF);  // the half flag comes without its interrupt too
    EXPECT_EQ(SYSCFG->CCCR, static_cast<uint32_t>('d'));
}

TEST(HalDma, LinkedListReloadsTheChannelForTheNextBlock) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    uint8_t* a = sram(0x20004000u);
    uint8_t* b = sram(0x20004100u);
    uint8_t* out = sram(0x20005000u);
    std::memset(a, 0xA1, 32);
    std::memset(b, 0xB2, 16);
    std::memset(out, 0, 64);
    // Second item: 16 bytes from b to out + 32, then the end of the list.
    uint32_t* item = reinterpret_cast<uint32_t*>(sram(0x20006000u));
    item[0] = 16;                          // CBR1
    item[1] = k47_address_of(b);           // CSAR
    item[2] = k47_address_of(out) + 32u;   // CDAR
    item[3] = 0;                           // CLLR: last item
    ch->CLBAR = 0x20000000u;
    ch->CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC;
    ch->CTR2 = DMA_CTR2_SWREQ;
    ch->CBR1 = 32;
    ch->CSAR = k47_address_of(a);
    ch->CDAR = k47_address_of(out);
    ch->CLLR = DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA | DMA_CLLR_ULL | (0x6000u & DMA_CLLR_LA_Msk);
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_ULEIE | DMA_CCR_USEIE | DMA_CCR_EN;
    wait_idle(ch);
    for(int i = 0; i < 32; i++) ASSERT_EQ(out[i], 0xA1) << i;
    for(int i = 32; i < 48; i++) ASSERT_EQ(out[i], 0xB2) << i;
    EXPECT_EQ(out[48], 0);
    EXPECT_EQ(seen.flags, DMA_CSR_TCF | DMA_CSR_HTF);
    EXPECT_EQ(ch->CLLR, 0u);
}

TEST(HalDma, BadAddressEndsTheChannelWithATransferError) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    ch->CTR1 = DMA_CTR1_SINC;
    ch->CTR2 = DMA_CTR2_SWREQ;
    ch->CBR1 = 8;
    ch->CSAR = 0x10000000u;  // nothing answers there
    ch->CDAR = k47_address_of(sram(0x20007000u));
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_DTEIE | DMA_CCR_EN;
    wait_idle(ch);
    EXPECT_EQ(seen.flags, DMA_CSR_DTEF);
}

TEST(HalDma, LowPowerControllerRaisesItsOwnLines) {
    boot_dma();
    Interrupts seen;
    seen.channel = LPDMA1_CHANNEL(2);
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdLPDMA1Channel2, VexaHalInterruptPriorityNormal, on_channel, &seen);
    uint8_t* src = sram(0x20008000u);
    uint8_t* dst = sram(0x20008100u);
    std::memset(src, 0x5A, 8);
    LPDMA1_CHANNEL(2)->CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC;
    LPDMA1_CHANNEL(2)->CTR2 = DMA_CTR2_SWREQ;
    LPDMA1_CHANNEL(2)->CBR1 = 8;
    LPDMA1_CHANNEL(2)->CSAR = k47_address_of(src);
    LPDMA1_CHANNEL(2)->CDAR = k47_address_of(dst);
    LPDMA1_CHANNEL(2)->CCR = DMA_CCR_TCIE | DMA_CCR_EN;
    ASSERT_TRUE(seen.entered.try_acquire_for(std::chrono::seconds(60)));
    EXPECT_EQ(std::memcmp(src, dst, 8), 0);
    EXPECT_EQ(seen.flags & DMA_CSR_TCF, DMA_CSR_TCF);
}

// A line whose peripheral names its room (a FIFO) is served in runs: one look
// at the line moves up to that many items, the same items in the same order,
// and a run ends where a flag falls, so the half-transfer flag comes after the
// same item as beat by beat.
TEST(HalDma, ALineThatNamesItsRoomMovesRunsThatEndAtTheHalfPoint) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    constexpr uint32_t kLine = 121;  // no model requests on it
    uint8_t* src = sram(0x2000A000u);
    for(int i = 0; i < 64; i++) src[i] = static_cast<uint8_t>(i + 1);
    SYSCFG->CCCR = 0;
    // The room never falls here, so the only bounds of a run are the flags and the block:
    // each look records the last item the register took before it.
    std::vector<uint32_t> looks;
    sim::chip::dma_set_request_room(sim::chip::DmaController::Gpdma1, kLine, [&] {
        looks.push_back(SYSCFG->CCCR);
        return 20u;
    });
    ch->CTR1 = DMA_CTR1_SINC;
    ch->CTR2 = kLine << DMA_CTR2_REQSEL_Pos;
    ch->CBR1 = 64;
    ch->CSAR = k47_address_of(src);
    ch->CDAR = k47_address_of(&SYSCFG->CCCR);
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_EN;
    sim::chip::dma_request_settled(sim::chip::DmaController::Gpdma1, kLine);
    wait_idle(ch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(!(seen.flags & DMA_CSR_TCF) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    sim::chip::dma_set_request_room(sim::chip::DmaController::Gpdma1, kLine, nullptr);
    EXPECT_EQ(seen.flags, DMA_CSR_TCF | DMA_CSR_HTF);
    EXPECT_EQ(ch->CBR1 & DMA_CBR1_BNDT_Msk, 0u);
    EXPECT_EQ(ch->CSAR, k47_address_of(src) + 64u);
    EXPECT_EQ(SYSCFG->CCCR, 64u);
    // Runs of 20 and 12 (to the half point), then 20 and 12 (to the end); a few looks
    // between them rather than some for every item.
    std::vector<uint32_t> points(looks);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    EXPECT_EQ(points, (std::vector<uint32_t>{0, 20, 32, 52}));
    EXPECT_LE(looks.size(), 12u);
}

// Device time waits for a beat to move (model_work_due). The controller tells
// the end of its work only to whoever saw it due, so a waiter that looked
// while a line held its level is woken when the items have moved, every
// time, not at its bound.
TEST(HalDma, EndOfWorkWakesWhoeverSawItDue) {
    boot_dma();
    Interrupts seen;
    take_channel(seen);
    DMA_Channel_TypeDef* ch = seen.channel;
    constexpr uint32_t kLine = 120;  // no model requests on it
    std::atomic<bool> level{false};
    sim::chip::dma_set_request_probe(sim::chip::DmaController::Gpdma1, kLine, [&] { return level.load(); });
    uint8_t* src = sram(0x20009000u);
    std::memset(src, 0x3C, 8);
    const uint32_t reg = k47_address_of(&SYSCFG->CCCR);
    for(int round = 0; round < 3; round++) {
        ch->CTR1 = DMA_CTR1_SINC;
        ch->CTR2 = kLine << DMA_CTR2_REQSEL_Pos;
        ch->CBR1 = 8;
        ch->CSAR = k47_address_of(src);
        ch->CDAR = reg;
        ch->CCR = DMA_CCR_EN;
        // A transfer nobody looked at: its end is not signalled, and a look after it sees no work.
        if(round == 1) {
            level = true;
            sim::chip::dma_request_settled(sim::chip::DmaController::Gpdma1, kLine);
            level = false;
            EXPECT_FALSE(sim::chip::model_work_due());
            continue;
        }
        // The level is up and the waiter looks before the caller's request moves the
        // items (the controller's thread, woken by the enable, may take them first:
        // then the waiter sees no work and needs no signal).
        level = true;
        std::atomic<bool> looked{false};
        std::atomic<bool> done{false};
        std::binary_semaphore woken{0};
        std::thread waiter([&] {
            sim::chip::device_wait_for(
                [&] {
                    const bool due = sim::chip::model_work_due();
                    if(due) looked = true;
                    return !due;
                },
                std::chrono::seconds(120));
            done = true;
            woken.release();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(!looked && !done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        sim::chip::dma_request_settled(sim::chip::DmaController::Gpdma1, kLine);
        EXPECT_EQ(ch->CBR1 & DMA_CBR1_BNDT_Msk, 0u) << round;
        level = false;
        EXPECT_TRUE(woken.try_acquire_for(std::chrono::seconds(60))) << round;
        waiter.join();
    }
    EXPECT_EQ(SYSCFG->CCCR, 0x3Cu);
    sim::chip::dma_set_request_probe(sim::chip::DmaController::Gpdma1, kLine, nullptr);
}

}  // namespace
