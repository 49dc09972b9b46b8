// The stack's OS layer: semaphores and mailboxes with their time-outs and
// statistics, threads, per-thread netconn semaphores, the protection lock,
// the core-locking check, diagnostics and assertions.
#include <gtest/gtest.h>
#include <sim/chip/core.h>
#include <sim/kernel/time.h>

#include <atomic>
#include <functional>
#include <string>

#include <task.h>

#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/udp.h"
#include "lwip_glue.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

namespace {

// One wait, shared between the test and its waiter thread. It lives on the test's stack, so the
// thread must be joined before the test body returns. The waiter sets done last: once the test
// sees it, result and tick are final.
struct SemWait {
    sys_sem_t* sem;
    u32_t timeout;
    std::atomic<u32_t> result{0};
    std::atomic<u32_t> tick{0};
    std::atomic<bool> done{false};
};

int32_t sem_waiter(void* context) {
    SemWait* w = static_cast<SemWait*>(context);
    w->result = sys_arch_sem_wait(w->sem, w->timeout);
    w->tick = vexa_get_tick();
    w->done = true;
    return 0;
}

// Starts a core thread with a 2048-byte stack. The caller owns it and has to join it before
// freeing it.
VexaThread* start(const char* name, VexaThreadCallback fn, void* context) {
    VexaThread* t = vexa_thread_alloc_ex(name, 2048, fn, context);
    vexa_thread_start(t);
    return t;
}

// Runs the body in a child process, because a crash halts the system and would take the test run
// with it. The exit code tells a halt from a normal return, and the message tells the expected
// crash from any other.
void expect_crash(const std::function<void()>& body, const std::string& message) {
    const VexaTestChild child = vexa_test_child_run([&] { vexa_test_boot(body); });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find("[CRASH]"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(message), std::string::npos) << child.output;
}

TEST(LwipPort, SemaphoreWaitTimesOutAfterItsTimeWithTheTimeoutValue) {
    vexa_test_boot([] {
        sys_init();
        sys_sem_t sem;
        ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
        SemWait w{&sem, 10};
        const u32_t start_tick = vexa_get_tick();
        VexaThread* t = start("Waiter", sem_waiter, &w);
        // Lets the waiter run until it blocks. If time moved first, its 10 ms would start late and
        // the exact tick counts below would not hold.
        sim::kernel::time_settle();
        // One tick is 1 ms, so a wait of 10 is still pending after 9 ticks and ends on the tenth.
        sim::kernel::time_advance(9);
        EXPECT_FALSE(w.done);
        sim::kernel::time_advance(1);
        EXPECT_TRUE(w.done);
        EXPECT_EQ(w.result.load(), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(w.tick - start_tick, 10u);
        vexa_thread_join(t);
        vexa_thread_free(t);
        sys_sem_free(&sem);
        EXPECT_EQ(sem, nullptr);
    });
}

TEST(LwipPort, SemaphoreWaitWithoutTimeoutBlocksUntilSignalledAndReturnsOne) {
    vexa_test_boot([] {
        sys_init();
        sys_sem_t sem;
        sys_sem_new(&sem, 0);
        // A timeout of 0 means wait forever, not poll, so even a million ticks must not end the
        // wait.
        SemWait w{&sem, 0};
        VexaThread* t = start("Waiter", sem_waiter, &w);
        sim::kernel::time_settle();
        sim::kernel::time_advance(1000000);
        EXPECT_FALSE(w.done);
        sys_sem_signal(&sem);
        sim::kernel::time_settle();
        EXPECT_TRUE(w.done);
        EXPECT_EQ(w.result.load(), 1u);
        vexa_thread_join(t);
        vexa_thread_free(t);
        sys_sem_free(&sem);
    });
}

TEST(LwipPort, SemaphoresAreCountedInUseWithTheirMaximum) {
    vexa_test_boot([] {
        sys_init();
        // Counted from a baseline, since other semaphores may already be in use.
        const STAT_COUNTER used = lwip_stats.sys.sem.used;
        sys_sem_t a, b;
        sys_sem_new(&a, 1);
        sys_sem_new(&b, 0);
        EXPECT_EQ(lwip_stats.sys.sem.used, used + 2);
        // The maximum is a high-water mark that frees do not lower. An earlier peak may be higher,
        // hence the test for at least used + 2.
        EXPECT_GE(lwip_stats.sys.sem.max, used + 2);
        EXPECT_EQ(sys_arch_sem_wait(&a, 5), 1u);  // initial count 1
        sys_sem_free(&a);
        sys_sem_free(&b);
        EXPECT_EQ(lwip_stats.sys.sem.used, used);
    });
}

TEST(LwipPort, FullMailboxRefusesATryPostWithMemoryErrorAndCountsIt) {
    vexa_test_boot([] {
        sys_init();
        sys_mbox_t mbox;
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int a = 1, b = 2, c = 3;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_OK);
        // The blocking post fits because one of the two places is still free. On a full mailbox it
        // would wait forever, so the third message has to go through trypost.
        sys_mbox_post(&mbox, &b);
        const STAT_COUNTER errors = lwip_stats.sys.mbox.err;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &c), ERR_MEM);
        EXPECT_EQ(lwip_stats.sys.mbox.err, errors + 1);
        void* msg = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, &a);
        // The two fetches report success differently: sys_arch_mbox_fetch returns 1, the try
        // variant 0. Messages come out in the order they went in.
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), 0u);
        EXPECT_EQ(msg, &b);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &msg), SYS_MBOX_EMPTY);
        EXPECT_EQ(msg, nullptr);
        sys_mbox_free(&mbox);
        EXPECT_EQ(mbox, nullptr);
    });
}

struct MboxFetch {
    sys_mbox_t* mbox;
    u32_t timeout;
    bool discard;
    std::atomic<u32_t> result{0};
    // Starts as a non-null marker, so a null after the time-out proves that the fetch cleared it.
    void* msg = reinterpret_cast<void*>(1);
    std::atomic<bool> done{false};
};

int32_t mbox_fetcher(void* context) {
    MboxFetch* f = static_cast<MboxFetch*>(context);
    // With discard set the fetch gets no place to store the message, but must still take it off
    // the queue.
    f->result = sys_arch_mbox_fetch(f->mbox, f->discard ? nullptr : &f->msg, f->timeout);
    f->done = true;
    return 0;
}

TEST(LwipPort, MailboxFetchTimesOutWithNullAndDiscardsIntoANullPointer) {
    vexa_test_boot([] {
        sys_init();
        sys_mbox_t mbox;
        sys_mbox_new(&mbox, 4);
        MboxFetch timed{&mbox, 20, false};
        VexaThread* t = start("Fetcher", mbox_fetcher, &timed);
        sim::kernel::time_settle();
        sim::kernel::time_advance(19);
        EXPECT_FALSE(timed.done);
        sim::kernel::time_advance(1);
        EXPECT_TRUE(timed.done);
        EXPECT_EQ(timed.result.load(), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(timed.msg, nullptr);
        vexa_thread_join(t);
        vexa_thread_free(t);

        int value = 7;
        sys_mbox_post(&mbox, &value);
        // Timeout 0 waits forever, but the message is already queued, so the fetch returns at
        // once. The count of 0 below shows that it was removed although nobody received it.
        MboxFetch discard{&mbox, 0, true};
        t = start("Fetcher", mbox_fetcher, &discard);
        sim::kernel::time_settle();
        EXPECT_TRUE(discard.done);
        EXPECT_EQ(discard.result.load(), 1u);
        EXPECT_EQ(vexa_message_queue_get_count(mbox), 0u);
        vexa_thread_join(t);
        vexa_thread_free(t);
        sys_mbox_free(&mbox);
    });
}

std::atomic<int> thread_ran{0};

void stack_thread(void* arg) {
    thread_ran = *static_cast<int*>(arg);
    // Sleeping instead of returning keeps the thread alive while the test inspects it, and leaves
    // the processor free so time_settle can finish.
    for(;;) vexa_delay_ms(1000);
}

TEST(LwipPort, ThreadsRunTheirFunctionOnACoreThreadAtNormalPriority) {
    vexa_test_boot([] {
        sys_init();
        static int arg = 42;
        // Asks for priority 3, but sys_thread_new ignores the argument, so the check below expects
        // the core's normal 16.
        sys_thread_t t = sys_thread_new("LwipWorker", stack_thread, &arg, 4096, 3);
        sim::kernel::time_settle();
        EXPECT_EQ(thread_ran.load(), 42);
        EXPECT_STREQ(vexa_thread_get_name(vexa_thread_get_id(t->thread)), "LwipWorker");
        EXPECT_EQ(t->function, stack_thread);
        EXPECT_EQ(t->arg, &arg);
        EXPECT_EQ(uxTaskPriorityGet(static_cast<TaskHandle_t>(vexa_thread_get_id(t->thread))), 16u);
    });
}

TEST(LwipPort, NetconnSemaphoreIsPerThreadAndKeptOnASecondAllocation) {
    vexa_test_boot([] {
        sys_init();
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        sys_arch_netconn_sem_alloc();
        sys_sem_t* first = sys_arch_netconn_sem_get();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(sys_sem_valid(first));
        // The slot is already filled, so this must change nothing. A new semaphore would replace
        // the pointer and leak the first one.
        sys_arch_netconn_sem_alloc();
        EXPECT_EQ(sys_arch_netconn_sem_get(), first);
        sys_arch_netconn_sem_free();
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
    });
}

TEST(LwipPort, NowIsTheKernelTickAndProtectionIsANestedCriticalSection) {
    VexaTestBoot boot;
    boot.before_start = [] {};
    vexa_test_boot(boot, [] {
        sys_init();
        sim::kernel::time_advance(1234);
        EXPECT_EQ(sys_now(), vexa_get_tick());
        // Interrupts are masked from the outer protection's start to its end.
        EXPECT_FALSE(sim::chip::mask_lock().held());
        SYS_ARCH_DECL_PROTECT(outer);
        SYS_ARCH_DECL_PROTECT(inner);
        SYS_ARCH_PROTECT(outer);
        // Each level keeps its own saved state. The inner one records that interrupts were already
        // masked, so undoing it leaves them masked; only the outer one holds the unmasked state.
        // They must be undone in reverse order.
        SYS_ARCH_PROTECT(inner);
        EXPECT_TRUE(sim::chip::mask_lock().held());
        SYS_ARCH_UNPROTECT(inner);
        EXPECT_TRUE(sim::chip::mask_lock().held());
        SYS_ARCH_UNPROTECT(outer);
        EXPECT_FALSE(sim::chip::mask_lock().held());
    });
}

struct LogCase {
    const char* text;
    const char* logged;  // null: nothing
};

TEST(LwipPort, DiagnosticsAreTrimmedAndLoggedAtDebugUnlessEmpty) {
    // Line ends are trimmed at both ends only: those inside "a\r\nb" stay. The \r\n that closes
    // each expected text is added by the log.
    const LogCase cases[] = {
        {"\r\n", nullptr},
        {"", nullptr},
        {"\nlink up\r\n", "[D][LwipGlue] \x1b[0mlink up\r\n"},
        {"a\r\nb", "[D][LwipGlue] \x1b[0ma\r\nb\r\n"},
    };
    vexa_test_boot([&] {
        // At a higher threshold debug lines would be dropped, and the cases that expect no output
        // would prove nothing.
        vexa_log_set_level(VexaLogLevelDebug);
        vexa_test_log_capture();
        for(const LogCase& c : cases) {
            // The captured log keeps growing, so each case looks only at what was added after this
            // point.
            const size_t start = vexa_test_log_text().size();
            lwip_glue_log("%s", c.text);
            const std::string text = vexa_test_log_text().substr(start);
            if(c.logged == nullptr) {
                EXPECT_EQ(text, "");
            } else {
                EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            }
        }
    });
}

TEST(LwipPortDeathTest, SecondInitStops) {
    expect_crash([] {
        sys_init();
        sys_init();
    }, "vexa_check failed");
}

TEST(LwipPortDeathTest, SemaphoreWithAnInitialCountAboveOneStops) {
    expect_crash([] {
        sys_init();
        sys_sem_t sem;
        // Stack semaphores are binary, with a maximum of 1, so an initial count of 2 fails the
        // check before anything is allocated.
        sys_sem_new(&sem, 2);
    }, "vexa_check failed");
}

TEST(LwipPortDeathTest, MailboxOfNoEntriesStops) {
    expect_crash([] {
        sys_init();
        sys_mbox_t mbox;
        sys_mbox_new(&mbox, 0);
    }, "vexa_check failed");
}

// Becomes the TCP/IP thread and then sleeps forever, so the recorded thread stays alive and is
// never the one making the call under test.
void mark_and_park(void* arg) {
    (void)arg;
    sys_mark_tcpip_thread();
    for(;;) vexa_delay_ms(1000);
}

TEST(LwipPortDeathTest, RawCallOffTheTcpipThreadStops) {
    expect_crash([] {
        sys_init();
        sys_thread_new("LwipWorker", mark_and_park, nullptr, 4096, 16);
        // The mark must be set before the call below. While no thread is recorded, the
        // core-locking check accepts every thread and udp_new would not stop.
        sim::kernel::time_settle();
        udp_new();
    }, "Function called from wrong thread");
}

TEST(LwipPortDeathTest, RawCallWithInterruptsMaskedStops) {
    expect_crash([] {
        sys_init();
        VEXA_CRITICAL_ENTER();
        // The check looks at the interrupt mask before the thread, so it stops here although no
        // TCP/IP thread was marked. The exit below is reached only if the check fails to stop.
        sys_check_core_locking();
        VEXA_CRITICAL_EXIT();
    }, "Function called from an ISR");
}

TEST(LwipPortDeathTest, StackAssertionStopsWithItsOwnText) {
    // The condition 0 always fails. The text passes through lwip_glue_assert to the crash
    // unchanged, which needs no sys_init.
    expect_crash([] { LWIP_ASSERT("pbuf_free: p->ref > 0", 0); }, "pbuf_free: p->ref > 0");
}

}  // namespace
