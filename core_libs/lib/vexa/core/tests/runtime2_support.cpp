/*
 * Runs test bodies on a core whose clock moves only when a test moves it, and checks expected
 * crashes through the exit code and output of a child process. Booting sets the clock before the
 * kernel starts and keeps the start tick, from which now() and the script entries count. LoopHost
 * gives an event loop its own thread; its start and stop settle before they return, so the caller
 * sees their effects.
 */
#include "runtime2_support.h"

#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

namespace runtime2 {

namespace {
uint32_t script_start_tick = 0;
} // namespace

void boot(const std::function<void()>& body, uint32_t start_tick) {
    script_start_tick = start_tick;
    VexaTestBoot options;
    options.before_start = [start_tick] {
        sim::kernel::time_configure(sim::kernel::ClockMode::Manual, start_tick);
    };
    vexa_test_boot(options, body);
}

void advance(uint32_t ticks) {
    sim::kernel::time_advance(ticks);
}

void settle() {
    sim::kernel::time_settle();
}

uint32_t now() {
    // Unsigned subtraction stays right when the tick counter wraps: started at 0xFFFFFFF0, a tick
    // of 0x10 gives 32.
    return vexa_get_tick() - script_start_tick;
}

void Script::note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(what + "@" + std::to_string(now()));
}

std::vector<std::string> Script::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(entries_);
    return taken;
}

LoopHost::LoopHost(Step setup, Step teardown, int runs)
    : setup_(std::move(setup)), teardown_(std::move(teardown)), runs_(runs),
      thread_(vexa_thread_alloc_ex("LoopHost", 8192, body, this)) {
}

LoopHost::~LoopHost() {
    if(vexa_thread_get_state(thread_) == VexaThreadStateStopped) vexa_thread_free(thread_);
}

int32_t LoopHost::body(void* context) {
    LoopHost* host = static_cast<LoopHost*>(context);
    VexaEventLoop* loop = vexa_event_loop_alloc();
    // Published before setup runs, so loop() gives the pointer once start() has settled.
    host->loop_.store(loop);
    if(host->setup_) host->setup_(loop);
    // A stop ends one run only. With `runs_` at 2 the first stop leads back into the loop and the
    // second on to teardown.
    for(int run = 0; run < host->runs_; run++) {
        vexa_event_loop_run(loop);
    }
    if(host->teardown_) host->teardown_(loop);
    vexa_event_loop_free(loop);
    return 0;
}

void LoopHost::start() {
    vexa_thread_start(thread_);
    settle();
}

void LoopHost::stop() {
    vexa_event_loop_stop(loop());
    settle();
}

bool LoopHost::finished() const {
    return vexa_thread_get_state(thread_) == VexaThreadStateStopped;
}

void expect_crash(const std::function<void()>& body, const char* message) {
    const VexaTestChild child = vexa_test_child_run([&body] { boot(body); });
    // The exit code tells a halt from an ordinary end; the message tells which halt it was.
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find(message), std::string::npos) << child.output;
}

} // namespace runtime2
