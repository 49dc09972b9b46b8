#include "vexa_test_boot.h"

#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <sim/test_harness.h>
#include <vexa_hal_console_early.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The device's threads run until the process ends, so they may still log while the static
// destructors run at exit: the capture is made once and never destroyed.
struct Capture {
    std::mutex mutex;
    std::string text;
};
Capture& capture() {
    static Capture* const c = new Capture;
    return *c;
}

void capture_handler(const uint8_t* data, size_t size, void* context) {
    (void)context;
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.text.append(reinterpret_cast<const char*>(data), size);
}

int32_t reaper_body(void* context) {
    (void)context;
    vexa_background();
}

struct BodyRun {
    const std::function<void()>* body;
    VexaSemaphore* done;
};

int32_t test_body(void* context) {
    BodyRun* run = static_cast<BodyRun*>(context);
    (*run->body)();
    vexa_semaphore_release(run->done);
    return 0;
}

// The reaper stops the body's thread after its release and joins its host thread. The
// boot returns only once it has (bounded in host time, the clock may be the manual one):
// a host thread that ended unjoined when the process exits is a leak to ThreadSanitizer,
// and a loaded host may hold the reaper up past any fixed wait at exit.
void thread_wait_reaped(VexaThread* thread) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(vexa_thread_get_state(thread) != VexaThreadStateStopped) {
        if(std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "vexa_test_boot: the reaper never stopped the test's thread\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void vexa_test_core_init() {
    vexa_log_init();
    vexa_thread_init();
    // Services open and create records from their first step, as under main.
    vexa_record_init();
    vexa_log_add_handler({vexa_hal_console_early_tx, nullptr});
}

void vexa_test_boot(const VexaTestBoot& boot, const std::function<void()>& body) {
    sim::test::Options options;
    options.clock = boot.clock;
    options.start_tick = boot.start_tick;
    options.before_start = [&boot] {
        vexa_test_core_init();
        if(boot.reaper) {
            VexaThread* init = vexa_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
            vexa_thread_set_priority(init, VexaThreadPriorityInit);
            vexa_thread_start(init);
        }
        if(boot.before_start) boot.before_start();
    };
    sim::test::run(options, [&] {
        BodyRun run{&body, vexa_semaphore_alloc(1, 0)};
        VexaThread* thread = vexa_thread_alloc_ex(boot.thread_name, 16384, test_body, &run);
        vexa_thread_start(thread);
        vexa_semaphore_acquire(run.done, VexaWaitForever);
        if(boot.reaper) thread_wait_reaped(thread);
    });
}

void vexa_test_boot(const std::function<void()>& body) {
    vexa_test_boot(VexaTestBoot{}, body);
}

void vexa_test_log_capture() {
    vexa_log_add_handler({capture_handler, nullptr});
}

std::string vexa_test_log_text() {
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.text;
}
