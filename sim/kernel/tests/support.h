// Helpers for the kernel suites: tasks from lambdas, interrupt lines with
// lambda handlers, and the kernel-assertion death check.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "FreeRTOS.h"
#include "k47_device.h"
#include "k47_exit_code.h"
#include "sim/chip/core.h"
#include "sim/test_harness.h"
#include "task.h"

namespace ktest {

using sim::kernel::ClockMode;

// Test objects live for the whole process (tasks may still point at them); keeping
// them reachable tells the leak checker so.
inline std::vector<void*>* kept = new std::vector<void*>;
template <typename T>
T* keep(T* object) {
    kept->push_back(object);
    return object;
}

struct TestTask {
    StaticTask_t tcb{};
    std::vector<StackType_t> stack;
    std::function<void()> body;
};

inline void test_task_main(void* arg) {
    static_cast<TestTask*>(arg)->body();
    vTaskSuspend(nullptr);  // tasks never return
}

// A task running `body`, then parking for good.
inline TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                          configSTACK_DEPTH_TYPE words = 1024) {
    auto* t = keep(new TestTask);
    t->stack.resize(words);
    t->body = std::move(body);
    return xTaskCreateStatic(test_task_main, name, words, t, priority, t->stack.data(), &t->tcb);
}

// Interrupt lines 0..7 with lambda handlers.
inline std::function<void()> g_handlers[8];
template <int N>
void handler_trampoline() {
    g_handlers[N]();
}
inline constexpr sim::chip::Handler kTrampolines[8] = {
    handler_trampoline<0>, handler_trampoline<1>, handler_trampoline<2>, handler_trampoline<3>,
    handler_trampoline<4>, handler_trampoline<5>, handler_trampoline<6>, handler_trampoline<7>};

inline void irq_install(uint32_t line, std::function<void()> handler, uint32_t priority = 10) {
    g_handlers[line] = std::move(handler);
    sim::chip::vector_set(K47_EXCEPTION_IRQ0 + line, kTrampolines[line]);
    NVIC_SetPriority(static_cast<IRQn_Type>(line), priority);
    NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
}

inline void irq_raise(uint32_t line) { NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line)); }

// Runs `body` on a fresh kernel and expects it to stop in a kernel assertion.
inline void expect_kernel_assert(const std::function<void()>& body, ClockMode mode = ClockMode::Manual) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sim::test::run(mode, body), testing::ExitedWithCode(K47ExitCodeHalt), "FreeRTOS Assert");
}

}  // namespace ktest
