/*
 * Boots the kernel on a detached host thread and blocks the caller until the test body has
 * returned. The caller's options and body go into a heap record; the new thread starts the cycle
 * counter, configures time, runs the setup hook and creates the body task before it starts the
 * scheduler. The body task then sets a flag under the record's mutex, which wakes the caller.
 */
#include "sim/test_harness.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "k47_device.h"
#include "task.h"

namespace sim::test {
namespace {

struct Run {
    Options options;
    std::function<void()> body;
    StaticTask_t tcb{};
    std::vector<StackType_t> stack;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void body_task(void* arg) {
    auto* r = static_cast<Run*>(arg);
    r->body();
    {
        std::lock_guard<std::mutex> lk(r->m);
        r->done = true;
    }
    r->cv.notify_all();
    // A task function must not return, so the task suspends itself here.
    vTaskSuspend(nullptr);
}

void device_main(Run* r) {
    // The cycle counter runs as the HAL's early start-up leaves it.
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk;
    DWT->CYCCNT = 0;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    sim::kernel::time_configure(r->options.clock, r->options.start_tick);
    if(r->options.before_start) r->options.before_start();
    xTaskCreateStatic(body_task, r->options.name, r->options.stack_words, r, r->options.priority, r->stack.data(),
                      &r->tcb);
    vTaskStartScheduler();
}

}  // namespace

void run(const Options& options, const std::function<void()>& body) {
    static std::atomic<bool> used{false};
    if(used.exchange(true)) {
        std::fprintf(stderr, "sim::test::run: the kernel starts once per process\n");
        std::abort();
    }
    auto* r = new Run;  // lives on: the parked body task keeps pointing at it
    r->options = options;
    r->body = body;
    r->stack.resize(options.stack_words);
    std::thread(device_main, r).detach();
    std::unique_lock<std::mutex> lk(r->m);
    // The flag covers a body that finished before this wait began, and spurious wakeups.
    r->cv.wait(lk, [&] { return r->done; });
}

void run(sim::kernel::ClockMode clock, const std::function<void()>& body) {
    Options options;
    options.clock = clock;
    run(options, body);
}

}  // namespace sim::test
