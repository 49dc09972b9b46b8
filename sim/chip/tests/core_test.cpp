// The core model: NVIC registers and dispatcher, masking, SysTick, DWT, debug, reset and halt, SRAM.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "k47_device.h"
#include "k47_exit_code.h"
#include "k47_memory.h"
#include "sim/chip/bus.h"
#include "sim/chip/core.h"

namespace {

using Clock = std::chrono::steady_clock;

// What handlers saw, and a way to wait for them without sleeping.
struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> entries;
    void add(uint32_t v) {
        {
            std::lock_guard<std::mutex> lk(m);
            entries.push_back(v);
        }
        cv.notify_all();
    }
    std::vector<uint32_t> wait_for(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return entries.size() >= n; }));
        return entries;
    }
};
Journal& journal = *new Journal;  // the dispatcher may still touch it while the process exits
std::atomic<int> inside{0};
std::atomic<bool> overlapped{false};

template <uint32_t Line>
void recording_handler() {
    if(inside.fetch_add(1) != 0) overlapped = true;
    EXPECT_EQ(__get_IPSR(), K47_EXCEPTION_IRQ0 + Line);
    EXPECT_EQ(SCB->ICSR & SCB_ICSR_VECTACTIVE_Msk, K47_EXCEPTION_IRQ0 + Line);
    EXPECT_EQ(NVIC_GetActive(static_cast<IRQn_Type>(Line)), 1u);
    inside.fetch_sub(1);
    journal.add(Line);
}

void install(uint32_t line, sim::chip::Handler handler, uint32_t priority) {
    sim::chip::vector_set(K47_EXCEPTION_IRQ0 + line, handler);
    NVIC_SetPriority(static_cast<IRQn_Type>(line), priority);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
}

}  // namespace

TEST(CoreNvic, EnablePendingAndPriorityRegisters) {
    for(uint32_t line : {0u, 31u, 32u, 95u, 125u, 479u}) {
        SCOPED_TRACE(line);
        const auto irq = static_cast<IRQn_Type>(line);
        EXPECT_EQ(NVIC_GetEnableIRQ(irq), 0u);
        NVIC_EnableIRQ(irq);
        EXPECT_EQ(NVIC_GetEnableIRQ(irq), 1u);
        EXPECT_EQ(NVIC->ISER[line / 32], 1u << (line % 32));
        EXPECT_EQ(NVIC->ICER[line / 32], 1u << (line % 32));
        NVIC_DisableIRQ(irq);
        EXPECT_EQ(NVIC_GetEnableIRQ(irq), 0u);
        NVIC_SetPendingIRQ(irq);  // disabled: stays pending, nothing runs
        EXPECT_EQ(NVIC_GetPendingIRQ(irq), 1u);
        NVIC_ClearPendingIRQ(irq);
        EXPECT_EQ(NVIC_GetPendingIRQ(irq), 0u);
        for(uint32_t p : {0u, 4u, 10u, 15u}) {
            NVIC_SetPriority(irq, p);
            EXPECT_EQ(NVIC_GetPriority(irq), p);
            EXPECT_EQ(NVIC->IPR[line], p << 4);
        }
    }
    NVIC->IPR[7] = 0x5F;  // four priority bits: the low nibble reads zero
    EXPECT_EQ(NVIC->IPR[7], 0x50u);
    NVIC_SetPriority(SysTick_IRQn, 7);
    NVIC_SetPriority(PendSV_IRQn, 15);
    EXPECT_EQ(SCB->SHPR[11], 0x70u);
    EXPECT_EQ(SCB->SHPR[10], 0xF0u);
    EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 7u);
}

TEST(CoreNvic, DispatcherRunsPendingEnabledHandlersOneAtATimeInPriorityOrder) {
    install(1, recording_handler<1>, 10);
    install(2, recording_handler<2>, 4);
    install(3, recording_handler<3>, 10);
    install(4, recording_handler<4>, 12);
    install(5, recording_handler<5>, 0);
    NVIC_DisableIRQ(static_cast<IRQn_Type>(5));
    __disable_irq();  // hold them all back, then let them go at once
    for(uint32_t line : {4u, 3u, 1u, 2u, 5u}) NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line));
    EXPECT_TRUE(sim::chip::interrupt_work_pending());
    __enable_irq();
    // Equal priorities go by line number; the disabled line waits.
    EXPECT_EQ(journal.wait_for(4), (std::vector<uint32_t>{2, 1, 3, 4}));
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(NVIC_GetPendingIRQ(static_cast<IRQn_Type>(5)), 1u);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(5));
    EXPECT_EQ(journal.wait_for(5).back(), 5u);
    EXPECT_EQ(NVIC_GetActive(static_cast<IRQn_Type>(2)), 0u);
    EXPECT_EQ(__get_IPSR(), 0u);
}

TEST(CoreNvic, AHandlerRaisingAMoreUrgentLineIsNotPreempted) {
    static std::atomic<bool> urgent_ran_first{false};
    static std::atomic<bool> urgent_ran{false};
    sim::chip::vector_set(K47_EXCEPTION_IRQ0 + 9, [] { urgent_ran = true; journal.add(9); });
    NVIC_SetPriority(static_cast<IRQn_Type>(9), 1);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(9));
    install(8, [] {
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(9));
        for(int i = 0; i < 1000; i++) std::this_thread::yield();
        urgent_ran_first = urgent_ran.load();
        journal.add(8);
    }, 12);
    NVIC->STIR = 8;  // software trigger
    EXPECT_EQ(journal.wait_for(2), (std::vector<uint32_t>{8, 9}));
    EXPECT_FALSE(urgent_ran_first.load());
}

std::vector<uint32_t> journal_now() {
    std::lock_guard<std::mutex> lk(journal.m);
    return journal.entries;
}

// Which thread ran each handler of the scope test.
std::mutex runners_m;
std::vector<std::thread::id> runners;
template <uint32_t Line>
void runner_handler() {
    {
        std::lock_guard<std::mutex> lk(runners_m);
        runners.push_back(std::this_thread::get_id());
    }
    recording_handler<Line>();
}

TEST(CoreNvic, AModelThreadRunsTheHandlersItRaisesInAScopeItselfInPriorityOrder) {
    install(11, runner_handler<11>, 8);
    install(12, runner_handler<12>, 2);
    install(13, runner_handler<13>, 4);
    std::thread::id model_id;
    std::thread model([&] {
        model_id = std::this_thread::get_id();
        {
            sim::chip::HandlersHere here;
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(11));
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(12));
            // Raised, and nobody was woken for them: they wait for this thread.
            EXPECT_TRUE(sim::chip::interrupt_work_pending());
            EXPECT_TRUE(journal_now().empty());
            // A settle inside the scope runs them here.
            sim::chip::interrupts_settle();
            EXPECT_EQ(journal_now(), (std::vector<uint32_t>{12, 11}));
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(13));
        }
        // So does the scope's end.
        EXPECT_EQ(journal_now(), (std::vector<uint32_t>{12, 11, 13}));
        EXPECT_FALSE(sim::chip::interrupt_work_pending());
    });
    model.join();
    {
        std::lock_guard<std::mutex> lk(runners_m);
        EXPECT_EQ(runners, (std::vector<std::thread::id>(3, model_id)));
    }

    // Masked, the scope is inert: the dispatcher runs the line.
    std::thread masked([&] {
        __disable_irq();
        {
            sim::chip::HandlersHere here;
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(11));
        }
        __enable_irq();
        sim::chip::interrupts_settle();
        std::lock_guard<std::mutex> lk(runners_m);
        ASSERT_EQ(runners.size(), 4u);
        EXPECT_NE(runners.back(), std::this_thread::get_id());
    });
    masked.join();
    EXPECT_EQ(journal.wait_for(4).back(), 11u);
    EXPECT_FALSE(overlapped.load());
}

// A model's host work left for the unmasking runs then, on the same thread, once however
// often it was asked; without the mask, or with four works waiting, the caller does its own.
TEST(CoreMasking, WorkLeftForTheUnmaskingRunsOnceWhenTheLastLevelGoes) {
    static int runs[5];
    for(int& r : runs) r = 0;
    auto count = [](void* arg) { runs[reinterpret_cast<uintptr_t>(arg)]++; };
    EXPECT_FALSE(sim::chip::mask_lock_after_release(count, reinterpret_cast<void*>(0)));
    sim::chip::mask_lock().lock();
    sim::chip::mask_lock().lock();
    for(uintptr_t i = 0; i < 4; i++) EXPECT_TRUE(sim::chip::mask_lock_after_release(count, reinterpret_cast<void*>(i)));
    EXPECT_TRUE(sim::chip::mask_lock_after_release(count, reinterpret_cast<void*>(0)));   // asked again
    EXPECT_FALSE(sim::chip::mask_lock_after_release(count, reinterpret_cast<void*>(4)));  // no room
    sim::chip::mask_lock().unlock();
    EXPECT_EQ(runs[0] + runs[1] + runs[2] + runs[3], 0);  // still masked
    sim::chip::mask_lock().unlock();
    for(int i = 0; i < 4; i++) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_EQ(runs[4], 0);
}

TEST(CoreMasking, PrimaskAndBasepriBelongToTheirContextAndHoldHandlersBack) {
    static std::atomic<int> runs{0};
    install(6, [] { runs++; journal.add(6); }, 10);
    __set_BASEPRI(0x50);
    uint32_t other_basepri = 99, other_primask = 99;
    std::thread([&] {
        other_basepri = __get_BASEPRI();
        other_primask = __get_PRIMASK();
    }).join();
    EXPECT_EQ(other_basepri, 0u);
    EXPECT_EQ(other_primask, 0u);
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(6));
    for(int i = 0; i < 2000; i++) std::this_thread::yield();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(__get_BASEPRI(), 0x50u);
    __set_BASEPRI(0);
    journal.wait_for(1);
    EXPECT_EQ(runs.load(), 1);
}

TEST(CoreSysTick, ManualWrapsSetCountflagAndRaiseTheExceptionWhenTickintIsSet) {
    sim::chip::systick_set_mode(sim::chip::SysTickMode::Manual);
    sim::chip::vector_set(sim::chip::kExceptionSysTick, [] { journal.add(15); });
    EXPECT_FALSE(sim::chip::systick_wrap());  // disabled: nothing
    SysTick->LOAD = 159999;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
    EXPECT_FALSE(sim::chip::systick_wrap());
    EXPECT_NE(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk, 0u);
    EXPECT_EQ(SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk, 0u);  // the read cleared it
    SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_TICKINT_Msk;
    EXPECT_TRUE(sim::chip::systick_wrap());
    EXPECT_EQ(journal.wait_for(1), (std::vector<uint32_t>{15}));
    SCB->ICSR = SCB_ICSR_PENDSTSET_Msk;  // software pend of SysTick reaches the same vector
    EXPECT_EQ(journal.wait_for(2).size(), 2u);
}

TEST(CoreSysTick, RealModeWrapsAtTheLoadedRate) {
    static std::atomic<int> ticks{0};
    sim::chip::vector_set(sim::chip::kExceptionSysTick, [] {
        if(++ticks == 50) journal.add(15);
    });
    const auto t0 = Clock::now();
    ASSERT_EQ(SysTick_Config(static_cast<uint32_t>(sim::chip::kCoreClockHz / 1000)), 0u);
    journal.wait_for(1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 45);  // 50 wraps of 1 ms
    SysTick->CTRL = 0;
    EXPECT_EQ(SysTick_Config(0x01000001u), 1u);  // does not fit the 24-bit reload
}

// A host that holds a model up holds device time with it: no wrap while some
// model has work due, however long that lasts in host time; the ticks come
// again once it is done.
TEST(CoreSysTick, RealModeHoldsItsWrapsWhileAModelHasWorkDue) {
    static std::atomic<bool> due{true};
    static std::atomic<int> ticks{0};
    sim::chip::model_work_register([] { return due.load(); });
    sim::chip::systick_set_mode(sim::chip::SysTickMode::Real);
    sim::chip::vector_set(sim::chip::kExceptionSysTick, [] {
        if(++ticks == 5) journal.add(15);
    });
    ASSERT_EQ(SysTick_Config(static_cast<uint32_t>(sim::chip::kCoreClockHz / 1000)), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // 60 periods of host time
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_TRUE(sim::chip::device_work_pending());
    due = false;
    sim::chip::model_work_changed();
    EXPECT_EQ(journal.wait_for(1), (std::vector<uint32_t>{15}));
    SysTick->CTRL = 0;
}

// Each model is asked in turn whether it has work. Work that moves on to a model already
// asked while the look goes on (a DMA beat leaves a byte for the PD model, then the DMA goes
// idle) must not let the device look quiet: the hand-off makes the look start again. Here the
// second model hands its work to the first just as it is asked, after the first said no.
TEST(CoreModelWork, WorkHandedOnToAModelAlreadyAskedKeepsTheDeviceBusy) {
    static std::atomic<bool> first_busy{false};
    static std::atomic<bool> second_busy{true};
    static std::atomic<int> first_asked{0};
    sim::chip::model_work_register([] {
        first_asked++;
        return first_busy.load();
    });
    sim::chip::model_work_register([] {
        if(!second_busy.load() || first_asked.load() == 0) return second_busy.load();
        first_busy = true;  // the beat's byte, now the first model's work
        second_busy = false;
        sim::chip::model_work_handoff();
        return false;
    });
    EXPECT_TRUE(sim::chip::device_work_pending()) << "the look missed the work handed on";
    EXPECT_GE(first_asked.load(), 2) << "the first model was not asked again";
    first_busy = false;
    EXPECT_FALSE(sim::chip::device_work_pending());
}

TEST(CoreDwt, CycleCounterRunsAt160MHzWhenEnabledAndWraps) {
    sim::chip::sim_time_set_mode(sim::chip::SimTimeMode::Manual);
    EXPECT_EQ(DWT->CYCCNT, 0u);  // stopped until trace and the counter are enabled
    sim::chip::sim_time_advance_ns(1000);
    EXPECT_EQ(DWT->CYCCNT, 0u);
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    sim::chip::sim_time_advance_ns(1000);
    EXPECT_EQ(DWT->CYCCNT, 0u);  // the counter alone is not enough: trace must be on too
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    const struct {
        uint64_t ns;
        uint32_t cycles;
    } steps[] = {{0, 0}, {1, 0}, {25, 4}, {1000, 160}, {20'000'000, 3'200'000}, {1'000'000'000, 160'000'000}};
    for(const auto& step : steps) {
        DWT->CYCCNT = 0;
        sim::chip::sim_time_advance_ns(step.ns);
        EXPECT_EQ(DWT->CYCCNT, step.cycles) << step.ns << " ns";
    }
    DWT->CYCCNT = 0xFFFFFF00u;  // a write sets where it counts on from
    EXPECT_EQ(DWT->CYCCNT, 0xFFFFFF00u);
    sim::chip::sim_time_advance_ns(1600);  // 256 cycles: exactly the wrap
    EXPECT_EQ(DWT->CYCCNT, 0u);
    sim::chip::sim_time_advance_ns(100);
    EXPECT_EQ(DWT->CYCCNT, 16u);
    DWT->CTRL = 0;
    sim::chip::sim_time_advance_ns(1'000'000);
    EXPECT_EQ(DWT->CYCCNT, 16u);  // frozen while disabled
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    sim::chip::sim_time_advance_ns(50);
    EXPECT_EQ(DWT->CYCCNT, 24u);  // and counts on from where it stopped
    DWT->CTRL = 0;
    sim::chip::sim_time_set_mode(sim::chip::SimTimeMode::Real);
}

// On the host clock: two readings of the counter, each between two readings of the host
// clock, bound the counted cycles from both sides whatever the scheduler does in between.
void expect_counter_follows_host_clock(double cycles_per_us) {
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    const auto a = Clock::now();
    const uint32_t c0 = DWT->CYCCNT;
    const auto b = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto c = Clock::now();
    const uint32_t c1 = DWT->CYCCNT;
    const auto d = Clock::now();
    const auto us = [](auto from, auto to) { return std::chrono::duration<double, std::micro>(to - from).count(); };
    const double cycles = static_cast<uint32_t>(c1 - c0);
    EXPECT_GE(cycles, cycles_per_us * us(b, c) * 0.999 - 2);
    EXPECT_LE(cycles, cycles_per_us * us(a, d) * 1.001 + 2);
    DWT->CTRL = 0;
}

TEST(CoreDwt, CycleCounterOnTheHostClockCounts160PerMicrosecond) {
    ASSERT_EQ(sim::chip::time_scale(), 1.0);
    expect_counter_follows_host_clock(160.0);
}

// SysTick's real-mode period divides by the same scale; its delivery depends on how busy the
// host is, the cycle counter's value does not. The scale is read once, so this case runs in a
// process of its own.
TEST(CoreDwt, CycleCounterFollowsTheTimeScale) {
    setenv("K47_SIM_TIME_SCALE", "10", 1);
    EXPECT_EQ(sim::chip::time_scale(), 10.0);
    expect_counter_follows_host_clock(1600.0);
}

// A thread reading the cycle counter while a raised interrupt waits for a dispatcher the
// host holds up has been preempted by it first, as on the chip, so a polled time-out never
// passes over a completion already raised. A masked reader and a handler are not.
TEST(CoreDwt, AThreadReadingTheCycleCounterIsPreemptedByWhatIsPendingFirst) {
    constexpr uint32_t kLine = 20;
    constexpr uint32_t kException = K47_EXCEPTION_IRQ0 + kLine;
    static std::atomic<int> handled{0};
    install(kLine, [] {
        // A handler reads on (a wait here would hold the dispatcher up to the bound):
        // nothing of its own priority preempts it.
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine + 1));
        const uint32_t read = DWT->CYCCNT;
        (void)read;
        handled++;
    }, 0x80);
    install(kLine + 1, [] {}, 0x80);
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;

    // Masked: the read goes on at once and the handler waits for the unmasking.
    __disable_irq();
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
    uint32_t read = DWT->CYCCNT;
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(sim::chip::interrupt_work_pending());
    __enable_irq();
    sim::chip::interrupts_settle();
    EXPECT_EQ(handled.load(), 1);

    // Unmasked, with the dispatcher stalled far longer than a host needs to read a register.
    const unsigned stalls = sim::chip::dispatcher_stalls_taken();
    sim::chip::dispatcher_stall_next(kException, std::chrono::milliseconds(200));
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
    read = DWT->CYCCNT;
    EXPECT_EQ(handled.load(), 2);
    EXPECT_EQ(sim::chip::dispatcher_stalls_taken(), stalls + 1);
    EXPECT_FALSE(sim::chip::interrupt_work_pending());
    (void)read;
    DWT->CTRL = 0;
}

// Lines raised in quick succession keep the dispatcher awake between them; a thread that
// reads the cycle counter meanwhile has still been preempted by every line raised before its
// read, with that line's handler finished, not merely taken.
TEST(CoreDwt, AReaderAmidAStreamOfLinesFindsEachHandlerDoneBeforeItsRead) {
    constexpr uint32_t kLine = 22;
    static std::atomic<int> started{0};
    static std::atomic<int> finished{0};
    started = 0;
    finished = 0;
    install(kLine, [] {
        started++;
        // Long enough for a reader to look while the handler runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while(std::chrono::steady_clock::now() < until) {
        }
        finished++;
    }, 0x80);
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    int wrong = 0;
    int first_wrong = 0;
    for(int i = 1; i <= 2000; i++) {
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
        const uint32_t read = DWT->CYCCNT;
        (void)read;
        if(finished.load() != i || started.load() != i) {
            if(wrong++ == 0) first_wrong = i;
        }
    }
    EXPECT_EQ(wrong, 0) << "the first at read " << first_wrong;
    EXPECT_EQ(finished.load(), 2000);
    DWT->CTRL = 0;
}

TEST(CoreDebugBlock, HaltingStatusReadsNoDebugger) {
    EXPECT_EQ(DCB->DHCSR & DCB_DHCSR_C_DEBUGEN_Msk, 0u);
    CoreDebug->DHCSR = (0xA05Fu << DCB_DHCSR_DBGKEY_Pos) | DCB_DHCSR_C_DEBUGEN_Msk;  // only a probe sets it
    EXPECT_EQ(CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk, 0u);
    EXPECT_EQ(&DCB->DHCSR, &CoreDebug->DHCSR);
    EXPECT_EQ(SCB->CPUID, 0x410FD214u);
}

TEST(CoreSram, DeviceAddressesMapIntoTheModelsBlock) {
    auto* base = static_cast<uint8_t*>(k47_memory_at(K47_SRAM_BASE));
    EXPECT_EQ(static_cast<uint8_t*>(k47_memory_at(K47_SRAM_BASE + 0x18858)), base + 0x18858);
    auto* last = static_cast<uint8_t*>(k47_memory_at(K47_SRAM_BASE + K47_SRAM_SIZE - 1));
    *last = 0x5A;
    EXPECT_EQ(base[K47_SRAM_SIZE - 1], 0x5A);
    EXPECT_EQ(K47_SRAM_SIZE, 2621440u);
}

// Register blocks are looked up by device address (bus masters) and by host image (the
// chip layer's registers): each finds its block at its first and last byte, none outside it.
TEST(CoreBus, EveryBlockIsFoundFromItsFirstToItsLastByteByAddressAndByHostImage) {
    const uint32_t bases[] = {RCC_BASE, GPIOA_BASE, GPDMA1_BASE, SPI2_BASE, TIM5_BASE, SYSCFG_BASE, USB_OTG_HS_BASE};
    for(uint32_t base : bases) {
        SCOPED_TRACE(base);
        sim::chip::Peripheral* block = sim::chip::peripheral_at(base);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->base(), base);
        EXPECT_EQ(sim::chip::peripheral_at(base + block->size() - 1), block);
        EXPECT_NE(sim::chip::peripheral_at(base - 1), block);
        EXPECT_NE(sim::chip::peripheral_at(base + block->size()), block);
        for(uint32_t offset : {0u, 4u, block->size() - 1}) {
            uint32_t address = 0;
            EXPECT_EQ(sim::chip::peripheral_of(block->host() + offset, &address), block);
            EXPECT_EQ(address, base + offset);
        }
    }
    uint32_t address = 0;
    EXPECT_EQ(sim::chip::peripheral_at(0x00000000u), nullptr);
    EXPECT_EQ(sim::chip::peripheral_at(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(sim::chip::peripheral_at(K47_SRAM_BASE), nullptr);
    EXPECT_EQ(sim::chip::peripheral_of(&address, &address), nullptr);
}

TEST(CoreSramDeathTest, AddressOutsideSramStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(k47_memory_at(K47_SRAM_BASE + K47_SRAM_SIZE + 1), "outside SRAM");
    EXPECT_DEATH(k47_memory_at(0x1FFFFFFFu), "outside SRAM");
}

TEST(CoreResetDeathTest, AircrWithoutTheKeyIsIgnoredWithItResets) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SCB->AIRCR = SCB_AIRCR_SYSRESETREQ_Msk;  // no key: ignored
    EXPECT_EQ(SCB->AIRCR >> 16, 0xFA05u);
    EXPECT_EXIT(
        {
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
            std::fputs("last words before reset", stderr);  // still buffered
            NVIC_SystemReset();
        },
        testing::ExitedWithCode(K47ExitCodeReset), "last words before reset");
}

TEST(CoreHaltDeathTest, WaitForInterruptWithInterruptsDisabledHaltsAfterFlushing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
            std::fputs("System halted", stderr);
            __disable_irq();
            for(;;) __WFI();
        },
        testing::ExitedWithCode(K47ExitCodeHalt), "System halted");
    EXPECT_EXIT(__BKPT(0), testing::ExitedWithCode(K47ExitCodeHalt), "breakpoint without a debugger");
}

TEST(CoreJumpDeathTest, JumpingToTheRomBootLoaderOrAnotherImageEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(k47_core_jump(K47_ROM_BOOTLOADER_BASE), testing::ExitedWithCode(K47ExitCodeBootloader), "");
    EXPECT_EXIT(k47_core_jump(K47_FLASH_BASE), testing::ExitedWithCode(K47ExitCodeReset), "");
    EXPECT_EXIT(k47_core_jump(K47_SRAM_BASE), testing::ExitedWithCode(K47ExitCodeReset), "");
}

TEST(CoreExitCodes, AreDistinct) {
    const int codes[] = {K47ExitCodeReset, K47ExitCodeBootloader, K47ExitCodePowerOff, K47ExitCodeHalt,
                         K47ExitCodePowerCut};
    constexpr size_t kCodes = sizeof(codes) / sizeof(codes[0]);
    for(size_t i = 0; i < kCodes; i++) {
        EXPECT_GT(codes[i], 2);  // apart from success, failure and usage errors
        EXPECT_LT(codes[i], 126);  // apart from the shell's codes and signals
        for(size_t j = i + 1; j < kCodes; j++) EXPECT_NE(codes[i], codes[j]);
    }
}
