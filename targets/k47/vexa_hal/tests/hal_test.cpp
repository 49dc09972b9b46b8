// The HAL entry points the core runtime calls.
#include <k47_device.h>
#include <k47_memory.h>
#include <vexa_hal_cortex.h>
#include <vexa_hal_debug.h>
#include <vexa_hal_interrupt.h>
#include <vexa_hal_memory.h>

#include <gtest/gtest.h>

namespace {

// An exception number as the core counts it, with the name expected for it.
struct NameCase {
    uint8_t exception;
    const char* name; // null: the report prints the number
};

TEST(HalInterruptNames, CoreExceptionsAndChipLines) {
    const NameCase cases[] = {
        {0, nullptr},     {1, nullptr},           {2, "NMI"},         {3, "HardFault"},  {4, "MemMgmt"},
        {5, "BusFault"},  {6, "UsageFault"},      {7, nullptr},       {10, nullptr},     {11, "SVC"},
        {12, "DebugMon"}, {13, nullptr},          {14, "PendSV"},     {15, "SysTick"},   {16, "WWDG"},
        {25, "RCC"},      {27, "EXTI0"},          {42, "EXTI15"},     {44, nullptr},     {45, "GPDMA1_Channel0"},
        {77, "USART1"},   {78, "USART2"},         {80, "UART4"},      {82, "LPUART1"},   {89, "OTG_HS"},
        {94, "SDMMC1"},   {103, "GPDMA1_Channel15"}, {114, "LPTIM3"}, {122, "UCPD1"},    {126, "LPTIM4"},
        {130, "LPDMA1_Channel0"}, {134, "DMA2D"}, {142, "USART6"},    {147, "HSPI1"},    {148, nullptr},
        {255, nullptr},
    };
    for(const NameCase& row : cases) {
        const char* name = vexa_hal_interrupt_get_name(row.exception);
        if(row.name) {
            EXPECT_STREQ(name, row.name) << unsigned(row.exception);
        } else {
            EXPECT_EQ(name, nullptr) << unsigned(row.exception);
        }
    }
    EXPECT_EQ(vexa_hal_interrupt_get_time_in_isr_total(), 0u);
}

TEST(HalMemory, HeapRegionSitsInSramAtItsDeviceAddress) {
    const VexaHalMemoryRegion* region = vexa_hal_memory_get_region(0);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->start, k47_memory_at(0x20018858U));
    EXPECT_EQ(static_cast<uint8_t*>(region->start) - static_cast<uint8_t*>(k47_memory_at(K47_SRAM_BASE)), 0x18858);
    // The region runs from 0x20018858 for 2451368 bytes, so it ends at 0x2026F000.
    EXPECT_EQ(region->size_bytes, 2451368u);
    EXPECT_EQ(vexa_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(vexa_hal_memory_get_free(), 0u);
    EXPECT_EQ(vexa_hal_memory_max_pool_block(), 0u);
    EXPECT_EQ(vexa_hal_memory_get_heap_track_mode(), VexaHalMemoryHeapTrackModeNone);
}

TEST(HalMemoryDeathTest, OnlyRegionZeroExists) {
    // The death test matches its pattern against stderr, while the crash report goes to stdout, so
    // stdout is pointed at stderr before the failing call.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            vexa_hal_memory_get_region(1);
        },
        ::testing::ExitedWithCode(93), "vexa_check failed");
}

TEST(HalCortex, DelayCountsCyclesAtTheCoreClock) {
    vexa_hal_cortex_init_early();
    EXPECT_EQ(vexa_hal_cortex_instructions_per_microsecond(), 160u);
    const uint32_t start = DWT->CYCCNT;
    vexa_hal_cortex_delay_us(500);
    // At least 500 * 160 = 80000 cycles. The unsigned difference stays right if the counter wraps
    // in between, and there is no upper bound because a busy host may stretch the delay.
    EXPECT_GE(static_cast<uint32_t>(DWT->CYCCNT - start), 500u * 160u);
}

TEST(HalDebug, EnableKeepsDebugInStopAndStandby) {
    vexa_hal_debug_enable();
    const uint32_t control = *static_cast<volatile uint32_t*>(k47_chip_register_host(0xE0044004U));
    // Compares the whole mask, so both bits have to be set; testing for non-zero would accept one
    // of them.
    EXPECT_EQ(control & 0x6u, 0x6u);
}

} // namespace
