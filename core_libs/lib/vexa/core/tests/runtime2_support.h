// Helpers of the event loop, record and pipe suites: the core booted in manual
// time with the record registry, an event loop on a thread of its own, a
// script of what happened at which tick, and crash checks in a child process.
#pragma once

#include <core/event_loop.h>
#include <core/thread.h>
#include <sim/kernel/time.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace runtime2 {

/** Boots the core (records included) in manual time from `start_tick` and runs `body` on a core thread. */
void boot(const std::function<void()>& body, uint32_t start_tick = 0);

/** Moves manual time on and waits until every thread is blocked again. */
void advance(uint32_t ticks);
void settle();

/** Ticks since the start of the script (the start tick subtracted). */
uint32_t now();

/** What happened, as "name@tick" entries in order; safe from any thread. */
class Script {
public:
    void note(const std::string& what);
    /** The entries noted since the last take. */
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

/** An event loop on a core thread of its own. `setup` runs on that thread
 *  before the loop runs, `teardown` after it stopped the last time; the loop
 *  runs `runs` times. */
class LoopHost {
public:
    using Step = std::function<void(VexaEventLoop*)>;

    explicit LoopHost(Step setup, Step teardown = nullptr, int runs = 1);
    ~LoopHost();

    /** Starts the thread and waits until its loop waits. */
    void start();
    /** Stops the loop from this thread and waits until the thread has ended. */
    void stop();
    bool finished() const;

    VexaEventLoop* loop() const {
        return loop_.load();
    }
    VexaThread* thread() const {
        return thread_;
    }

private:
    static int32_t body(void* context);

    Step setup_;
    Step teardown_;
    int runs_;
    std::atomic<VexaEventLoop*> loop_{nullptr};
    VexaThread* thread_;
};

/** Runs `body` on a freshly booted core in a child process and expects the
 *  system to stop with `message` in the crash report. */
void expect_crash(const std::function<void()>& body, const char* message);

} // namespace runtime2
