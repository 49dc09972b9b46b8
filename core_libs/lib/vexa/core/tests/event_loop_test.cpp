// The event loop in manual time: timers, the tick, fairness between ready
// objects, custom events, stop and the exit signal, and its contracts.
#include "runtime2_support.h"

#include <core/critical.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include "vexa_test_boot.h"

#include <k47_device.h>
#include <sim/chip/core.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

using runtime2::advance;
using runtime2::LoopHost;
using runtime2::Script;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Drives the event loop in manual time and compares what its callbacks recorded, often as
// name@tick, with an exact expected sequence. LoopHost runs the loop in its own thread: its first
// callable registers objects before the run, its second unregisters them after it. The test thread
// meanwhile moves time with advance or lets ready threads work with settle. Callback contexts
// usually live on the test's stack, so the host has to finish before the test returns. The
// contract tests at the end run bodies that must stop the system instead.
struct Named {
    Script* script;
    const char* name;
};

// Serves timers and the loop tick alike, since both pass a single context pointer. The script adds
// the current tick to the name, so "p" noted at tick 10 reads "p@10".
void note_timer(void* context) {
    Named* named = static_cast<Named*>(context);
    named->script->note(named->name);
}

// ---- timers and the tick ----

TEST(EventLoopTimer, PeriodicAndOneShotFireAtTheirTicks) {
    runtime2::boot([] {
        Script script;
        Named periodic{&script, "p"};
        Named once{&script, "o"};
        // Declared outside the host because the setup callable fills the array and the teardown
        // callable frees what it holds.
        VexaEventLoopTimer* timers[2];
        LoopHost host(
            [&](VexaEventLoop* loop) {
                timers[0] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypePeriodic, &periodic);
                timers[1] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &once);
                vexa_event_loop_timer_start(timers[0], 10);
                vexa_event_loop_timer_start(timers[1], 25);
            },
            [&](VexaEventLoop*) {
                // Timers are freed before the host frees the loop, because freeing a loop that
                // still has a timer stops the system.
                vexa_event_loop_timer_free(timers[0]);
                vexa_event_loop_timer_free(timers[1]);
            });
        host.start();
        advance(30);
        EXPECT_THAT(script.take(), ElementsAre("p@10", "p@20", "o@25", "p@30"));
        // Moves from tick 30 to 55: the periodic timer is due at 40 and 50, and the one-shot timer
        // stays silent after its single firing.
        advance(25);
        EXPECT_THAT(script.take(), ElementsAre("p@40", "p@50"));
        // Read before the stop, since the teardown callable frees the timer.
        EXPECT_EQ(vexa_event_loop_timer_get_interval(timers[0]), 10U);
        host.stop();
        EXPECT_TRUE(host.finished());
    });
}

// The start tick passed to boot lies 16 ticks before the 32-bit counter wraps. The first firing is
// due at 0xFFFFFFFA and the second at 0x00000004, so a plain comparison of tick values would
// misjudge the second. The script counts from the start and still sees 10, 20 and 30.
TEST(EventLoopTimer, WorksAcrossTheTickWrap) {
    runtime2::boot(
        [] {
            Script script;
            Named periodic{&script, "p"};
            VexaEventLoopTimer* timer = nullptr;
            LoopHost host(
                [&](VexaEventLoop* loop) {
                    timer = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypePeriodic, &periodic);
                    vexa_event_loop_timer_start(timer, 10);
                },
                [&](VexaEventLoop*) { vexa_event_loop_timer_free(timer); });
            host.start();
            advance(30);
            EXPECT_THAT(script.take(), ElementsAre("p@10", "p@20", "p@30"));
            host.stop();
        },
        0xFFFFFFF0U);
}

// Context of a one-shot timer that starts itself again; it carries the timer's own handle because
// the callback receives nothing else.
struct Rearm {
    Script* script;
    VexaEventLoopTimer* timer;
    // Restarts still to be made, so the timer fires once more than the initial value.
    int left;
};

void rearm_timer(void* context) {
    Rearm* rearm = static_cast<Rearm*>(context);
    rearm->script->note("t");
    // The old value is tested before the decrement: 2 and 1 restart the timer, 0 does not. With 7
    // ticks a restart, the firings fall at 10, 17 and 24.
    if(rearm->left-- > 0) vexa_event_loop_timer_start(rearm->timer, 7);
}

TEST(EventLoopTimer, OneShotRearmedFromItsOwnCallback) {
    runtime2::boot([] {
        Script script;
        Rearm rearm{&script, nullptr, 2};
        LoopHost host(
            [&](VexaEventLoop* loop) {
                rearm.timer = vexa_event_loop_timer_alloc(loop, rearm_timer, VexaEventLoopTimerTypeOnce, &rearm);
                vexa_event_loop_timer_start(rearm.timer, 10);
            },
            [&](VexaEventLoop*) { vexa_event_loop_timer_free(rearm.timer); });
        host.start();
        // Runs far beyond tick 24 to show that no fourth firing follows.
        advance(60);
        EXPECT_THAT(script.take(), ElementsAre("t@10", "t@17", "t@24"));
        host.stop();
    });
}

// Orders timers by due tick first and by start order second.
TEST(EventLoopTimer, EqualIntervalsFireInStartOrder) {
    runtime2::boot([] {
        Script script;
        Named names[4] = {{&script, "a"}, {&script, "b"}, {&script, "c"}, {&script, "short"}};
        VexaEventLoopTimer* timers[4];
        LoopHost host(
            [&](VexaEventLoop* loop) {
                for(int i = 0; i < 4; i++) {
                    timers[i] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &names[i]);
                    // The last timer gets the shorter interval, so it must overtake three that
                    // were started before it, while those three keep their order at tick 10.
                    vexa_event_loop_timer_start(timers[i], i == 3 ? 5 : 10);
                }
            },
            [&](VexaEventLoop*) {
                for(VexaEventLoopTimer* timer : timers) vexa_event_loop_timer_free(timer);
            });
        host.start();
        advance(10);
        EXPECT_THAT(script.take(), ElementsAre("short@5", "a@10", "b@10", "c@10"));
        host.stop();
    });
}

// Start, stop and restart requests made before the loop runs must take effect in the order they
// were made, not just as a final state for each kind of request.
TEST(EventLoopTimer, RequestsBeforeTheRunApplyInOrder) {
    runtime2::boot([] {
        Script script;
        Named stopped{&script, "stopped"};
        Named restarted{&script, "restarted"};
        VexaEventLoopTimer* timers[2];
        LoopHost host(
            [&](VexaEventLoop* loop) {
                timers[0] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &stopped);
                vexa_event_loop_timer_start(timers[0], 10);
                vexa_event_loop_timer_stop(timers[0]);
                timers[1] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &restarted);
                vexa_event_loop_timer_start(timers[1], 10);
                vexa_event_loop_timer_stop(timers[1]);
                // Restart takes no interval, so the 10 ticks given to the earlier start have to
                // survive the stop in between.
                vexa_event_loop_timer_restart(timers[1]);
            },
            [&](VexaEventLoop*) {
                vexa_event_loop_timer_free(timers[0]);
                vexa_event_loop_timer_free(timers[1]);
            });
        host.start();
        advance(50);
        EXPECT_THAT(script.take(), ElementsAre("restarted@10"));
        host.stop();
    });
}

// A timer stopped or freed by a callback of the same pass, after it fell due but before the
// loop looked at the timers, never fires: its owner may have freed what it would touch.
struct Cancel {
    Script* script;
    // Needed by pend_cancel, which hands the cancellation to the loop.
    VexaEventLoop* loop;
    VexaEventLoopTimer* doomed[2]; // freed, stopped
};

void cancel_pending(void* context) {
    Cancel* cancel = static_cast<Cancel*>(context);
    cancel->script->note("cancel");
    vexa_event_loop_timer_free(cancel->doomed[0]);
    // Drops the handle of the freed timer; teardown therefore frees only the second one, which was
    // stopped but still exists.
    cancel->doomed[0] = nullptr;
    vexa_event_loop_timer_stop(cancel->doomed[1]);
}

// Pends the cancellation instead of doing it directly, so that it runs as a separate step after
// this callback, yet before the loop looks at the timers again.
void pend_cancel(void* context) {
    Cancel* cancel = static_cast<Cancel*>(context);
    cancel->script->note("first");
    vexa_event_loop_pend_callback(cancel->loop, cancel_pending, cancel);
}

TEST(EventLoopTimer, StoppedOrFreedInTheSamePassNeverFires) {
    runtime2::boot([] {
        Script script;
        Cancel cancel{&script, nullptr, {nullptr, nullptr}};
        Named freed{&script, "freed"};
        Named stopped{&script, "stopped"};
        VexaEventLoopTimer* first = nullptr;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                cancel.loop = loop;
                // All three fall due at tick 10; the first pends the call that cancels the
                // other two, which runs before the loop looks at the timers again.
                first = vexa_event_loop_timer_alloc(loop, pend_cancel, VexaEventLoopTimerTypeOnce, &cancel);
                cancel.doomed[0] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &freed);
                cancel.doomed[1] = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypeOnce, &stopped);
                // Started before the doomed timers because equal due ticks fire in start order;
                // started later, it would come after the timers it is meant to cancel.
                vexa_event_loop_timer_start(first, 10);
                vexa_event_loop_timer_start(cancel.doomed[0], 10);
                vexa_event_loop_timer_start(cancel.doomed[1], 10);
            },
            [&](VexaEventLoop*) {
                vexa_event_loop_timer_free(first);
                vexa_event_loop_timer_free(cancel.doomed[1]);
            });
        host.start();
        // Goes on to tick 30 so that a firing that was merely delayed would show up as well.
        advance(30);
        EXPECT_THAT(script.take(), ElementsAre("first@10", "cancel@10"));
        host.stop();
    });
}

// Sleeps in the loop's own thread, which keeps the loop from serving anything else. The context
// points to the number of ticks, which must stay valid until the call has run.
void block_loop(void* context) {
    vexa_delay_tick(*static_cast<uint32_t*>(context));
}

// A loop held up for 35 ticks: the periodic timer drops the missed periods and
// keeps its phase, the tick delivers every missed tick back to back.
TEST(EventLoopTimer, BlockedLoopCatchesUp) {
    runtime2::boot([] {
        Script script;
        Named periodic{&script, "timer"};
        Named tick{&script, "tick"};
        // Long enough to miss the due ticks 10, 20 and 30 and to end between two periods, which
        // makes a lost phase visible.
        uint32_t block = 35;
        VexaEventLoopTimer* timer = nullptr;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                timer = vexa_event_loop_timer_alloc(loop, note_timer, VexaEventLoopTimerTypePeriodic, &periodic);
                vexa_event_loop_timer_start(timer, 10);
                vexa_event_loop_tick_set(loop, 10, note_timer, &tick);
                // Pended calls run when the loop starts, so the hold-up covers ticks 0 to 35.
                vexa_event_loop_pend_callback(loop, block_loop, &block);
            },
            [&](VexaEventLoop*) { vexa_event_loop_timer_free(timer); });
        host.start();
        advance(35);
        // Three periods were missed. The timer reports them with one firing, the tick with three
        // calls, all stamped 35 because no time passes between them.
        EXPECT_THAT(script.take(), ElementsAre("timer@35", "tick@35", "tick@35", "tick@35"));
        advance(5);
        // Both are due at 40, the next multiple of 10. A timer that counted anew from its late
        // firing would wait until 45.
        EXPECT_THAT(script.take(), ElementsAre("timer@40", "tick@40"));
        host.stop();
    });
}

struct TickOff {
    Script* script;
    VexaEventLoop* loop;
};

// A tick callback that removes itself, which shows that the loop accepts a change of the tick
// while it is delivering one.
void tick_turning_off(void* context) {
    TickOff* tick = static_cast<TickOff*>(context);
    tick->script->note("tick");
    // An interval of 0 with a null callback turns the tick off; 0 with a real callback stops the
    // system. At tick 4 the condition is false, at 8 it is true, so 12, 16 and 20 bring no further
    // calls.
    if(runtime2::now() >= 8) vexa_event_loop_tick_set(tick->loop, 0, nullptr, nullptr);
}

TEST(EventLoopTimer, TickRunsUntilTurnedOff) {
    runtime2::boot([] {
        Script script;
        TickOff tick{&script, nullptr};
        LoopHost host([&](VexaEventLoop* loop) {
            tick.loop = loop;
            vexa_event_loop_tick_set(loop, 4, tick_turning_off, &tick);
        });
        host.start();
        advance(20);
        EXPECT_THAT(script.take(), ElementsAre("tick@4", "tick@8"));
        host.stop();
    });
}

// ---- subscriptions and fairness ----

struct QueueReader {
    Script* script;
    const char* name;
    // When false, queue_callback leaves the message in the queue and notes the value 0.
    bool take = true;
    // Atomic because the loop's thread counts while the test thread may be polling the value.
    std::atomic<int> calls{0};
};

// Takes at most one message a call, so the number of callbacks shows how often the loop found the
// queue ready.
void queue_callback(void* object, void* context) {
    QueueReader* reader = static_cast<QueueReader*>(context);
    reader->calls++;
    uint32_t value = 0;
    if(reader->take) {
        // A zero timeout is enough because the callback is made only while a message is there; any
        // failure means the loop called without cause.
        ASSERT_EQ(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &value, 0), VexaStatusOk);
    }
    reader->script->note(std::string(reader->name) + std::to_string(value));
}

// The zero timeout makes a full queue fail the test at once. It also means the call does not wait,
// which matters to callers that use it inside a critical section.
void put(VexaMessageQueue* queue, uint32_t value) {
    ASSERT_EQ(vexa_message_queue_put(queue, &value, 0), VexaStatusOk);
}

TEST(EventLoopQueue, ThreeMessagesGiveThreeCallbacksInThreePasses) {
    runtime2::boot([] {
        Script script;
        QueueReader reader{&script, "q"};
        VexaMessageQueue* queue = vexa_message_queue_alloc(4, sizeof(uint32_t));
        put(queue, 1); // already there when the subscription is made
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_message_queue(loop, queue, VexaEventLoopEventIn, queue_callback, &reader);
            },
            [&](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, queue); });
        host.start();
        EXPECT_THAT(script.take(), ElementsAre("q1@0"));
        put(queue, 2);
        // No settle between the two puts, so both messages can be waiting when the loop gets its
        // turn. They must still come as two callbacks, as each one takes a single message.
        put(queue, 3);
        runtime2::settle();
        EXPECT_THAT(script.take(), ElementsAre("q2@0", "q3@0"));
        EXPECT_EQ(reader.calls, 3);
        host.stop();
        // Freed only after the stop, whose teardown has removed the subscription; freeing a
        // subscribed object stops the system.
        vexa_message_queue_free(queue);
    });
}

// Leaves the object untouched, so a level subscription stays ready after the call.
void count_only(void* object, void* context) {
    (void)object;
    static_cast<QueueReader*>(context)->calls++;
}

// A level-triggered callback that leaves the message is called on every pass.
TEST(EventLoopQueue, CallbackThatTakesNothingIsCalledAgain) {
    runtime2::boot([] {
        Script script;
        QueueReader reader{&script, "q", false};
        VexaMessageQueue* queue = vexa_message_queue_alloc(4, sizeof(uint32_t));
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_message_queue(loop, queue, VexaEventLoopEventIn, count_only, &reader);
            },
            [&](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, queue); });
        host.start();
        put(queue, 1);
        // The loop never waits while the level holds: stop it from here.
        while(reader.calls < 5) vexa_thread_yield();
        host.stop();
        EXPECT_TRUE(host.finished());
        // A lower bound only: the loop goes on calling until the stop request reaches it.
        EXPECT_GE(reader.calls, 5);
        // The single message is still there, which proves that the repeated calls came from the
        // level and not from new messages.
        EXPECT_EQ(vexa_message_queue_get_count(queue), 1U);
        vexa_message_queue_free(queue);
    });
}

// A queue that is still ready after its callback goes behind the other ready objects, so one busy
// queue cannot starve another.
TEST(EventLoopQueue, TwoBusyQueuesAreServedAlternately) {
    runtime2::boot([] {
        Script script;
        QueueReader a{&script, "a"};
        QueueReader b{&script, "b"};
        VexaMessageQueue* qa = vexa_message_queue_alloc(4, sizeof(uint32_t));
        VexaMessageQueue* qb = vexa_message_queue_alloc(4, sizeof(uint32_t));
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_message_queue(loop, qa, VexaEventLoopEventIn, queue_callback, &a);
                vexa_event_loop_subscribe_message_queue(loop, qb, VexaEventLoopEventIn, queue_callback, &b);
            },
            [&](VexaEventLoop* loop) {
                vexa_event_loop_unsubscribe(loop, qa);
                vexa_event_loop_unsubscribe(loop, qb);
            });
        host.start();
        // Both queues fill before the loop wakes.
        VEXA_CRITICAL_ENTER();
        // The first queue gets all three messages before the second gets any. Service in order of
        // arrival would give a1, a2, a3 first; the expected order alternates from the start.
        for(uint32_t i = 1; i <= 3; i++) put(qa, i);
        for(uint32_t i = 1; i <= 3; i++) put(qb, i);
        // The loop cannot run before this point, so it finds both queues full when it wakes.
        VEXA_CRITICAL_EXIT();
        runtime2::settle();
        EXPECT_THAT(script.take(), ElementsAre("a1@0", "b1@0", "a2@0", "b2@0", "a3@0", "b3@0"));
        host.stop();
        vexa_message_queue_free(qa);
        vexa_message_queue_free(qb);
    });
}

struct Counter {
    int calls = 0;
    // Holds the flag bits last read in flag_callback, but a running sum of received bytes in
    // stream_callback.
    uint32_t seen = 0;
};

void flag_callback(void* object, void* context) {
    Counter* counter = static_cast<Counter*>(context);
    counter->calls++;
    // Reads the bits without clearing them, so the flag stays set after the call. An edge
    // subscription must not take that as a reason for another call.
    counter->seen = vexa_event_flag_get(static_cast<VexaEventFlag*>(object));
}

// An edge subscription reports that something was set, not how many times: notifications that
// gather before the loop looks merge into one call.
TEST(EventLoopEventFlag, EdgeNotifiedTwiceBeforeTheWakeIsDeliveredOnce) {
    runtime2::boot([] {
        Counter counter;
        VexaEventFlag* flag = vexa_event_flag_alloc();
        uint32_t block = 5;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                // Holds the loop up for 5 ticks, which gives the test thread time to set the flag
                // twice before any delivery.
                vexa_event_loop_pend_callback(loop, block_loop, &block);
                // The cast is needed because combining two enum values with | yields an integer,
                // which C++ does not convert back by itself.
                vexa_event_loop_subscribe_event_flag(
                    loop, flag, static_cast<VexaEventLoopEvent>(VexaEventLoopEventIn | VexaEventLoopEventFlagEdge),
                    flag_callback, &counter);
            },
            [&](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, flag); });
        host.start(); // held up in block_loop
        vexa_event_flag_set(flag, 0x1);
        vexa_event_flag_set(flag, 0x2);
        advance(5);
        EXPECT_EQ(counter.calls, 1);
        // The single call sees the state at delivery, 0x1 | 0x2 = 0x3, so merging loses a call but
        // no bits.
        EXPECT_EQ(counter.seen, 0x3U);
        // Bits still set: an edge subscription does not fire again on its own.
        vexa_event_flag_set(flag, 0x4);
        runtime2::settle();
        // Only the new set of 0x4 adds a call, although 0x3 was never cleared.
        EXPECT_EQ(counter.calls, 2);
        host.stop();
        vexa_event_flag_free(flag);
    });
}

// Takes one count a call. With a zero timeout the acquire succeeds only if the loop called while a
// count was there.
void semaphore_callback(void* object, void* context) {
    Counter* counter = static_cast<Counter*>(context);
    counter->calls++;
    ASSERT_EQ(vexa_semaphore_acquire(static_cast<VexaSemaphore*>(object), 0), VexaStatusOk);
}

void stream_callback(void* object, void* context) {
    Counter* counter = static_cast<Counter*>(context);
    counter->calls++;
    uint8_t bytes[16];
    // Asks for up to 16 bytes without waiting, so whatever has gathered is drained in one call.
    counter->seen += static_cast<uint32_t>(vexa_stream_buffer_receive(static_cast<VexaStreamBuffer*>(object), bytes,
                                                                      sizeof(bytes), 0));
}

TEST(EventLoopObjects, SemaphoreCountsAndStreamBufferTriggerLevel) {
    runtime2::boot([] {
        Counter sem_counter;
        Counter stream_counter;
        VexaSemaphore* semaphore = vexa_semaphore_alloc(3, 0);
        // Room for 32 bytes with a trigger level of 4: the stream counts as ready to read from the
        // fourth byte on.
        VexaStreamBuffer* stream = vexa_stream_buffer_alloc(32, 4);
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, semaphore_callback,
                                                    &sem_counter);
                vexa_event_loop_subscribe_stream_buffer(loop, stream, VexaEventLoopEventIn, stream_callback,
                                                        &stream_counter);
            },
            [&](VexaEventLoop* loop) {
                vexa_event_loop_unsubscribe(loop, semaphore);
                vexa_event_loop_unsubscribe(loop, stream);
            });
        host.start();
        vexa_semaphore_release(semaphore);
        vexa_semaphore_release(semaphore);
        runtime2::settle();
        // Two releases give two calls, since the semaphore stays ready after the first acquire has
        // taken one of the two counts.
        EXPECT_EQ(sem_counter.calls, 2);
        EXPECT_EQ(vexa_semaphore_get_count(semaphore), 0U);

        const uint8_t bytes[4] = {1, 2, 3, 4};
        vexa_stream_buffer_send(stream, bytes, 3, 0); // below the trigger level: no wake
        runtime2::settle();
        EXPECT_EQ(stream_counter.calls, 0);
        // The fourth byte reaches the trigger level, 3 + 1 = 4, and one call collects all four
        // bytes, including the three that caused no wake before.
        vexa_stream_buffer_send(stream, bytes + 3, 1, 0);
        runtime2::settle();
        EXPECT_EQ(stream_counter.calls, 1);
        EXPECT_EQ(stream_counter.seen, 4U);
        host.stop();
        vexa_semaphore_free(semaphore);
        vexa_stream_buffer_free(stream);
    });
}

struct Producer {
    VexaMessageQueue* queue;
    // Counted in the loop's thread and read by the test thread, hence atomic.
    std::atomic<int> calls{0};
};

void produce_one(void* object, void* context) {
    Producer* producer = static_cast<Producer*>(context);
    producer->calls++;
    const uint32_t value = 1;
    // A zero timeout must succeed, because an Out callback promises room for a message.
    ASSERT_EQ(vexa_message_queue_put(static_cast<VexaMessageQueue*>(object), &value, 0), VexaStatusOk);
}

// Out is room to put: the producer fills the queue one message a pass, then
// waits until a message is taken.
TEST(EventLoopQueue, OutFiresWhileThereIsRoom) {
    runtime2::boot([] {
        Producer producer;
        producer.queue = vexa_message_queue_alloc(3, sizeof(uint32_t));
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_message_queue(loop, producer.queue, VexaEventLoopEventOut, produce_one,
                                                        &producer);
            },
            [&](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, producer.queue); });
        host.start();
        // The empty queue has 3 places and each call fills one, so the calls end by themselves
        // after the third.
        EXPECT_EQ(producer.calls, 3);
        EXPECT_EQ(vexa_message_queue_get_count(producer.queue), 3U);
        uint32_t value = 0;
        // Frees one place, which allows exactly one more call: the count of calls goes from 3 to 4
        // and the queue is full again.
        ASSERT_EQ(vexa_message_queue_get(producer.queue, &value, 0), VexaStatusOk);
        runtime2::settle();
        EXPECT_EQ(producer.calls, 4);
        EXPECT_EQ(vexa_message_queue_get_count(producer.queue), 3U);
        host.stop();
        vexa_message_queue_free(producer.queue);
    });
}

// Carries the loop because the callback has to unsubscribe from it and is given only the object
// and this context.
struct SelfRemoving {
    VexaEventLoop* loop;
    int calls = 0;
};

void unsubscribe_self(void* object, void* context) {
    SelfRemoving* self = static_cast<SelfRemoving*>(context);
    self->calls++;
    // Comes before the free, because an object that is freed while subscribed stops the system.
    vexa_event_loop_unsubscribe(self->loop, object);
    // The item is still ours until we return: the loop must not touch the
    // object again, which is freed right here.
    vexa_semaphore_free(static_cast<VexaSemaphore*>(object));
}

// Leaves the semaphore's count alone, so without the Once flag the loop would call again on the
// next pass.
void once_callback(void* object, void* context) {
    (void)object;
    static_cast<SelfRemoving*>(context)->calls++;
}

TEST(EventLoopSubscription, UnsubscribeInsideOwnCallbackAndOnce) {
    runtime2::boot([] {
        SelfRemoving self;
        SelfRemoving once;
        // The second argument is the initial count, so both semaphores are ready as soon as they
        // are subscribed and their callbacks run during the start.
        VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 1);
        VexaSemaphore* once_semaphore = vexa_semaphore_alloc(2, 2);
        LoopHost host(
            [&](VexaEventLoop* loop) {
                self.loop = loop;
                vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, unsubscribe_self, &self);
                vexa_event_loop_subscribe_semaphore(
                    loop, once_semaphore,
                    static_cast<VexaEventLoopEvent>(VexaEventLoopEventIn | VexaEventLoopEventFlagOnce), once_callback,
                    &once);
            },
            [&](VexaEventLoop* loop) {
                // Both subscriptions ended during the run, one by its own callback and one by the
                // Once flag. Teardown must not unsubscribe them again, because an unknown object
                // stops the system.
                EXPECT_FALSE(vexa_event_loop_is_subscribed(loop, semaphore));
                EXPECT_FALSE(vexa_event_loop_is_subscribed(loop, once_semaphore));
            });
        host.start();
        EXPECT_EQ(self.calls, 1);
        EXPECT_EQ(once.calls, 1); // the count stays 2, yet Once delivers once
        vexa_semaphore_release(once_semaphore);
        runtime2::settle();
        EXPECT_EQ(once.calls, 1);
        host.stop();
        vexa_semaphore_free(once_semaphore);
    });
}

// The first flag only serves to fill the command queue; the second receives a set and the third a
// clear while the queue is full.
VexaEventFlag* flood_flags[3];
// Results in the order of flood_flags, written by the interrupt handler and read later by the test
// thread.
std::atomic<uint32_t> flood_results[3];

// From an interrupt a set or clear is a command for the timer-service task,
// which cannot run before the handler ends: enough of them fill its queue.
void flood_timer_commands_from_interrupt() {
    uint32_t result = 0;
    // Stops at the first refusal, which is the sign that the queue is full; the limit of 256 keeps
    // the handler from looping forever if no refusal comes.
    for(int i = 0; i < 256 && result != VexaFlagErrorResource; i++) result = vexa_event_flag_set(flood_flags[0], 0x1);
    flood_results[0] = result;
    // Nothing has drained the queue since the refusal, so this set and the clear after it must be
    // refused too.
    flood_results[1] = vexa_event_flag_set(flood_flags[1], 0x1);
    flood_results[2] = vexa_event_flag_clear(flood_flags[2], 0x1);
}

// A set or clear the kernel refused changed nothing: no waiter is told.
TEST(EventLoopEventFlag, RefusedInterruptSetOrClearSignalsNobody) {
    runtime2::boot([] {
        Counter set_counter;
        Counter clear_counter;
        for(VexaEventFlag*& flag : flood_flags) flag = vexa_event_flag_alloc();
        // The bit is set before the subscription exists, so that the later clear would be a real
        // change if it went through.
        vexa_event_flag_set(flood_flags[2], 0x1);
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_event_flag(
                    loop, flood_flags[1],
                    static_cast<VexaEventLoopEvent>(VexaEventLoopEventIn | VexaEventLoopEventFlagEdge), flag_callback,
                    &set_counter);
                // For an event flag, Out stands for the clearing of bits, so this subscription
                // watches the refused clear as the other watches the refused set.
                vexa_event_loop_subscribe_event_flag(
                    loop, flood_flags[2],
                    static_cast<VexaEventLoopEvent>(VexaEventLoopEventOut | VexaEventLoopEventFlagEdge), flag_callback,
                    &clear_counter);
            },
            [&](VexaEventLoop* loop) {
                vexa_event_loop_unsubscribe(loop, flood_flags[1]);
                vexa_event_loop_unsubscribe(loop, flood_flags[2]);
            });
        host.start();
        // The handler is in place before the line is enabled and pended, because the interrupt may
        // be taken as soon as both are done.
        sim::chip::vector_set(K47_EXCEPTION_IRQ0 + 4, flood_timer_commands_from_interrupt);
        NVIC_SetPriority(static_cast<IRQn_Type>(4), 10);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(4));
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(4));
        runtime2::settle();
        // Confirms that the queue really filled up; without a refusal the checks of the other two
        // flags would prove nothing.
        EXPECT_EQ(flood_results[0], VexaFlagErrorResource);
        EXPECT_EQ(flood_results[1], VexaFlagErrorResource);
        EXPECT_EQ(flood_results[2], VexaFlagErrorResource);
        EXPECT_EQ(set_counter.calls, 0);
        EXPECT_EQ(clear_counter.calls, 0);
        // The flags still hold 0 and 0x1 after the timer-service task has had its turn, so neither
        // refused command was carried out late.
        EXPECT_EQ(vexa_event_flag_get(flood_flags[1]), 0U);
        EXPECT_EQ(vexa_event_flag_get(flood_flags[2]), 0x1U);
        host.stop();
    });
}

// ---- custom events, pending callbacks, stop and signals ----

struct Custom {
    Script* script;
    // One entry for each call, so the comparison shows both which bits arrived and whether they
    // were merged.
    std::vector<uint32_t> events;
};

void custom_callback(uint32_t events, void* context) {
    Custom* custom = static_cast<Custom*>(context);
    custom->events.push_back(events);
}

// An interrupt handler takes no argument, so the loop reaches it through this variable, which must
// be set before the interrupt is pended.
VexaEventLoop* irq_loop = nullptr;

void set_custom_from_interrupt() {
    // Two requests with different bits. The loop's thread cannot run until the handler returns, so
    // it finds 0x1 | 0x4 = 0x5 and gets them in one call.
    vexa_event_loop_set_custom_event(irq_loop, 0x1);
    vexa_event_loop_set_custom_event(irq_loop, 0x4);
}

TEST(EventLoopCustom, BitsSetInAnInterruptArriveInOneCall) {
    runtime2::boot([] {
        Custom custom{nullptr, {}};
        LoopHost host([&](VexaEventLoop* loop) { vexa_event_loop_set_custom_event_callback(loop, custom_callback, &custom); });
        host.start();
        irq_loop = host.loop();
        sim::chip::vector_set(K47_EXCEPTION_IRQ0 + 3, set_custom_from_interrupt);
        NVIC_SetPriority(static_cast<IRQn_Type>(3), 10);
        NVIC_EnableIRQ(static_cast<IRQn_Type>(3));
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(3));
        runtime2::settle();
        EXPECT_THAT(custom.events, ElementsAre(0x5U));
        host.stop();
    });
}

TEST(EventLoopCustom, BitsSetWhileStoppedArriveOnTheNextRun) {
    runtime2::boot([] {
        Custom custom{nullptr, {}};
        LoopHost host([&](VexaEventLoop* loop) {
            vexa_event_loop_set_custom_event(loop, 0x8); // before the callback exists
            vexa_event_loop_set_custom_event_callback(loop, custom_callback, &custom);
        });
        host.start();
        // The event was raised with neither a callback nor a running loop; the bits are kept until
        // there are both.
        EXPECT_THAT(custom.events, ElementsAre(0x8U));
        host.stop();
    });
}

struct Pending {
    Script* script;
    VexaEventLoop* loop;
    // Calls still to come, this one included, and at the same time the number in the note.
    int depth;
};

void pending_callback(void* context) {
    Pending* pending = static_cast<Pending*>(context);
    pending->script->note("pending" + std::to_string(pending->depth));
    // The depth is tested before it is decremented: 3 and 2 pend another call, 1 ends the chain.
    // The context is reused, so the next call sees the lowered value.
    if(pending->depth-- > 1) vexa_event_loop_pend_callback(pending->loop, pending_callback, pending);
}

TEST(EventLoopPending, RunInOrderIncludingThosePendedMeanwhile) {
    runtime2::boot([] {
        Script script;
        Pending pending{&script, nullptr, 3};
        LoopHost host([&](VexaEventLoop* loop) {
            pending.loop = loop;
            vexa_event_loop_pend_callback(loop, pending_callback, &pending);
        });
        host.start();
        // All three are stamped 0: calls pended by a pended call run without time having to pass.
        EXPECT_THAT(script.take(), ElementsAre("pending3@0", "pending2@0", "pending1@0"));
        host.stop();
    });
}

TEST(EventLoopStop, FromAnotherThreadEndsTheRun) {
    runtime2::boot([] {
        LoopHost host(nullptr);
        host.start();
        // A loop with nothing registered waits; it does not end for lack of work.
        EXPECT_FALSE(host.finished());
        host.stop();
        EXPECT_TRUE(host.finished());
    });
}

TEST(EventLoopStop, ExitSignalStopsTheLoopAndTheHandlerGoesAway) {
    runtime2::boot([] {
        LoopHost host(nullptr, [](VexaEventLoop*) {
            // Left again on the way out of the run.
            EXPECT_EQ(vexa_thread_get_signal_callback(vexa_thread_get_current()), nullptr);
        });
        host.start();
        // Running the loop has installed a signal callback in its thread, which is how an exit
        // signal from outside can end the run.
        EXPECT_NE(vexa_thread_get_signal_callback(host.thread()), nullptr);
        // The loop accepts only the exit signal. The custom one is reported as not handled and
        // must leave the loop running, or the next line would have no loop to stop.
        EXPECT_FALSE(vexa_thread_signal(host.thread(), VexaSignalCustom, nullptr));
        EXPECT_TRUE(vexa_thread_signal(host.thread(), VexaSignalExit, nullptr));
        runtime2::settle();
        EXPECT_TRUE(host.finished());
    });
}

// Allocates, runs and frees the loop in one thread, because a loop may be run and freed only by
// the thread that allocated it. Nothing but an exit signal ends this run.
int32_t run_one_loop_and_free_it(void*) {
    VexaEventLoop* loop = vexa_event_loop_alloc();
    vexa_event_loop_run(loop);
    vexa_event_loop_free(loop);
    return 0;
}

// The loader's stop: exit signals sent while the loop starts, stops and is freed reach the
// live loop or are refused; none reaches the freed one (ThreadSanitizer and AddressSanitizer
// see it if one does).
TEST(EventLoopStop, ExitSignalsRacingTheLoopsEndReachTheLiveLoopOrAreRefused) {
    runtime2::boot([] {
        // Repeated so that signals can hit different moments of the start, the run and the release
        // of the loop.
        for(int round = 0; round < 50; round++) {
            VexaThread* app = vexa_thread_alloc_ex("App", 4096, run_one_loop_and_free_it, nullptr);
            vexa_thread_start(app);
            int taken = 0;
            // Keeps sending until the thread has stopped, not just until one signal is taken, so
            // that some may arrive while the loop is going away.
            while(vexa_thread_get_state(app) != VexaThreadStateStopped) {
                if(vexa_thread_signal(app, VexaSignalExit, nullptr)) taken++;
                vexa_delay_tick(0);
            }
            // The run ends only through a signal, so at least one was taken; a second may still be
            // accepted before the loop lets go of the thread.
            EXPECT_GE(taken, 1);
            EXPECT_EQ(vexa_thread_get_signal_callback(app), nullptr);
            // With the callback gone there is no receiver, so the signal is refused rather than
            // delivered to the freed loop.
            EXPECT_FALSE(vexa_thread_signal(app, VexaSignalExit, nullptr));
            vexa_thread_free(app);
        }
    });
}

bool own_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    (void)context;
    // Handles the custom signal alone; an exit signal is reported as not handled.
    return signal == VexaSignalCustom;
}

TEST(EventLoopStop, SignalCallbackOfTheThreadIsLeftAlone) {
    runtime2::boot([] {
        LoopHost host(nullptr);
        // Set before the start, so that the run finds the thread's callback already taken and has
        // to keep its own out.
        vexa_thread_set_signal_callback(host.thread(), own_signal_callback, nullptr);
        host.start();
        EXPECT_EQ(vexa_thread_get_signal_callback(host.thread()), own_signal_callback);
        // The signal reaches the thread's callback, which refuses it, so the loop goes on and has
        // to be stopped through its own interface.
        EXPECT_FALSE(vexa_thread_signal(host.thread(), VexaSignalExit, nullptr));
        runtime2::settle();
        EXPECT_FALSE(host.finished());
        host.stop();
        EXPECT_TRUE(host.finished());
    });
}

// An item that became ready in the same wake-up as the stop is handled by the
// next run without a new notification.
TEST(EventLoopStop, RunAgainSeesWhatWasQueuedBeforeIt) {
    runtime2::boot([] {
        Script script;
        QueueReader reader{&script, "q"};
        Custom custom{nullptr, {}};
        VexaMessageQueue* queue = vexa_message_queue_alloc(4, sizeof(uint32_t));
        // The last argument makes the host run the loop twice: the stop inside the critical
        // section ends the first run, and host.stop ends the second.
        LoopHost host(
            [&](VexaEventLoop* loop) {
                vexa_event_loop_subscribe_message_queue(loop, queue, VexaEventLoopEventIn, queue_callback, &reader);
                vexa_event_loop_set_custom_event_callback(loop, custom_callback, &custom);
            },
            [&](VexaEventLoop* loop) { vexa_event_loop_unsubscribe(loop, queue); }, 2);
        host.start();
        // Message, custom event and stop are all raised before the loop can wake, so it meets them
        // together.
        VEXA_CRITICAL_ENTER();
        put(queue, 7);
        vexa_event_loop_set_custom_event(host.loop(), 0x2);
        vexa_event_loop_stop(host.loop());
        VEXA_CRITICAL_EXIT();
        runtime2::settle();
        // Neither the message nor the event is lost or delivered twice, whichever of the two runs
        // handles them.
        EXPECT_THAT(script.take(), ElementsAre("q7@0"));
        EXPECT_THAT(custom.events, ElementsAre(0x2U));
        // The second run is now waiting; had the stop request outlived the first run, this one
        // would have ended too.
        EXPECT_FALSE(host.finished());
        host.stop();
        EXPECT_TRUE(host.finished());
        vexa_message_queue_free(queue);
    });
}

TEST(EventLoopStop, StopBeforeTheRunEndsItAtTheFirstWake) {
    runtime2::boot([] {
        // Requested from the setup callable, before the run begins. The request must be kept,
        // otherwise the loop would wait forever.
        LoopHost host([](VexaEventLoop* loop) { vexa_event_loop_stop(loop); });
        host.start();
        EXPECT_TRUE(host.finished());
    });
}

TEST(EventLoopFree, ReportsWakeUpsNobodyHandled) {
    runtime2::boot([] {
        vexa_test_log_capture();
        // The expected line is a debug message and would be filtered out at a higher threshold.
        vexa_log_set_level(VexaLogLevelDebug);
        VexaEventLoop* loop = vexa_event_loop_alloc();
        // The loop is never run, so this event is still waiting when the loop is freed. That is
        // reported in the log and, unlike a leftover timer or subscription, does not stop the
        // system.
        vexa_event_loop_set_custom_event(loop, 0x1);
        vexa_event_loop_free(loop);
        EXPECT_NE(vexa_test_log_text().find("[D][VexaEventLoop] \x1b[0mSome events were not processed: 0x10"),
                  std::string::npos)
            << vexa_test_log_text();
    });
}

// ---- contracts ----

struct CrashCase {
    const char* name;
    // A plain function pointer, so bodies cannot capture and have to create their own objects.
    void (*body)();
    const char* message;
};

class EventLoopDeathTest : public testing::TestWithParam<CrashCase> {};

TEST_P(EventLoopDeathTest, StopsTheSystem) {
    runtime2::expect_crash(GetParam().body, GetParam().message);
}

// Two empty callbacks are needed because subscriptions pass an object and a context, while timers,
// the tick and pended calls pass only a context.
void noop_event(void*, void*) {
}
void noop(void*) {
}

// Runs `call` on a second thread for a loop owned by the test thread.
void from_other_thread(void (*call)(VexaEventLoop*)) {
    // Static because the thread's body is a lambda without captures and has no other way to reach
    // the loop and the call.
    static VexaEventLoop* loop;
    static void (*target)(VexaEventLoop*);
    // Allocated here so that the calling thread becomes the owner and every call made by the other
    // thread breaks the ownership rule.
    loop = vexa_event_loop_alloc();
    target = call;
    VexaThread* other = vexa_thread_alloc_ex(
        "Other", 4096,
        [](void*) -> int32_t {
            target(loop);
            return 0;
        },
        nullptr);
    vexa_thread_start(other);
    // Lets the second thread run; the crash is expected during this call.
    runtime2::settle();
}

// Each case breaks one rule and names the text it must stop with. The bodies free nothing they do
// not need to, since the system is expected to stop before they return.
INSTANTIATE_TEST_SUITE_P(
    Contracts, EventLoopDeathTest,
    testing::Values(
        CrashCase{"SubscribeFromAnotherThread",
                  [] {
                      from_other_thread([](VexaEventLoop* loop) {
                          vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventIn,
                                                              noop_event, nullptr);
                      });
                  },
                  "vexa_check failed"},
        CrashCase{"RunFromAnotherThread", [] { from_other_thread(vexa_event_loop_run); }, "vexa_check failed"},
        CrashCase{"FreeFromAnotherThread", [] { from_other_thread(vexa_event_loop_free); }, "vexa_check failed"},
        CrashCase{"PendFromAnotherThread",
                  [] { from_other_thread([](VexaEventLoop* loop) { vexa_event_loop_pend_callback(loop, noop, nullptr); }); },
                  "vexa_check failed"},
        CrashCase{"TimerFromAnotherThread",
                  [] {
                      from_other_thread([](VexaEventLoop* loop) {
                          vexa_event_loop_timer_alloc(loop, noop, VexaEventLoopTimerTypeOnce, nullptr);
                      });
                  },
                  "vexa_check failed"},
        CrashCase{"TickFromAnotherThread",
                  [] { from_other_thread([](VexaEventLoop* loop) { vexa_event_loop_tick_set(loop, 1, noop, nullptr); }); },
                  "vexa_check failed"},
        CrashCase{"SubscribeTwice",
                  [] {
                      VexaEventLoop* loop = vexa_event_loop_alloc();
                      VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
                      vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, noop_event, nullptr);
                      // Asks for the opposite direction, so the refusal concerns a second
                      // subscription of the object in the same loop and not a direction that is
                      // already taken.
                      vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventOut, noop_event, nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"SameDirectionFromTwoLoops",
                  [] {
                      VexaEventLoop* first = vexa_event_loop_alloc();
                      VexaEventLoop* second = vexa_event_loop_alloc();
                      VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
                      vexa_event_loop_subscribe_semaphore(first, semaphore, VexaEventLoopEventIn, noop_event, nullptr);
                      // The loops differ here, so the clash is the In side of the semaphore, which
                      // the first loop already holds.
                      vexa_event_loop_subscribe_semaphore(second, semaphore, VexaEventLoopEventIn, noop_event, nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"BothDirections",
                  [] {
                      vexa_event_loop_subscribe_semaphore(vexa_event_loop_alloc(), vexa_semaphore_alloc(1, 0),
                                                          VexaEventLoopEventMask, noop_event, nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"NoDirection",
                  [] {
                      // Edge only modifies how a direction is delivered; alone it does not say
                      // what to wait for.
                      vexa_event_loop_subscribe_semaphore(vexa_event_loop_alloc(), vexa_semaphore_alloc(1, 0),
                                                          VexaEventLoopEventFlagEdge, noop_event, nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"NullCallback",
                  [] {
                      vexa_event_loop_subscribe_semaphore(vexa_event_loop_alloc(), vexa_semaphore_alloc(1, 0),
                                                          VexaEventLoopEventIn, nullptr, nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"UnsubscribeUnknown",
                  [] { vexa_event_loop_unsubscribe(vexa_event_loop_alloc(), vexa_semaphore_alloc(1, 0)); },
                  "vexa_check failed"},
        CrashCase{"FreeSubscribedObject",
                  [] {
                      VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 0);
                      vexa_event_loop_subscribe_semaphore(vexa_event_loop_alloc(), semaphore, VexaEventLoopEventIn,
                                                          noop_event, nullptr);
                      vexa_semaphore_free(semaphore);
                  },
                  "vexa_check failed"},
        CrashCase{"FreeLoopWithSubscription",
                  [] {
                      VexaEventLoop* loop = vexa_event_loop_alloc();
                      vexa_event_loop_subscribe_semaphore(loop, vexa_semaphore_alloc(1, 0), VexaEventLoopEventIn,
                                                          noop_event, nullptr);
                      vexa_event_loop_free(loop);
                  },
                  "vexa_check failed"},
        CrashCase{"FreeLoopWithTimer",
                  [] {
                      VexaEventLoop* loop = vexa_event_loop_alloc();
                      // The timer is never started, yet its existence alone is enough to forbid
                      // freeing the loop.
                      vexa_event_loop_timer_alloc(loop, noop, VexaEventLoopTimerTypeOnce, nullptr);
                      vexa_event_loop_free(loop);
                  },
                  "vexa_check failed"},
        CrashCase{"FreeLoopWithWaitingItem",
                  [] {
                      VexaEventLoop* loop = vexa_event_loop_alloc();
                      VexaSemaphore* semaphore = vexa_semaphore_alloc(1, 1); // ready: queued at once
                      // Unlike the earlier case with an unready semaphore, the item is already in
                      // the loop's queue of ready objects when the loop is freed.
                      vexa_event_loop_subscribe_semaphore(loop, semaphore, VexaEventLoopEventIn, noop_event, nullptr);
                      vexa_event_loop_free(loop);
                  },
                  "vexa_check failed"},
        CrashCase{"RequestAfterTimerFree",
                  [] {
                      VexaEventLoopTimer* timer =
                          vexa_event_loop_timer_alloc(vexa_event_loop_alloc(), noop, VexaEventLoopTimerTypeOnce, nullptr);
                      vexa_event_loop_timer_free(timer);
                      // The interval is valid, so the refusal comes from the timer having been
                      // freed.
                      vexa_event_loop_timer_start(timer, 1);
                  },
                  "vexa_check failed"},
        CrashCase{"PeriodicTimerOfZeroTicks",
                  [] {
                      // A period of 0 would be due again at the very moment it fired, so the start
                      // refuses it.
                      vexa_event_loop_timer_start(vexa_event_loop_timer_alloc(vexa_event_loop_alloc(), noop,
                                                                              VexaEventLoopTimerTypePeriodic, nullptr),
                                                  0);
                  },
                  "vexa_check failed"},
        CrashCase{"RestartOfAPeriodicTimerNeverStarted",
                  [] {
                      // Restart reuses the interval of an earlier start, and this timer has none
                      // to reuse.
                      vexa_event_loop_timer_restart(vexa_event_loop_timer_alloc(vexa_event_loop_alloc(), noop,
                                                                                VexaEventLoopTimerTypePeriodic, nullptr));
                  },
                  "vexa_check failed"},
        CrashCase{"TimerTypeOutOfRange",
                  [] {
                      // The cast gets a value past the compiler that is no timer type, so the
                      // check at run time is what is tested.
                      vexa_event_loop_timer_alloc(vexa_event_loop_alloc(), noop, static_cast<VexaEventLoopTimerType>(2),
                                                  nullptr);
                  },
                  "vexa_check failed"},
        CrashCase{"TickOfZeroTicks",
                  [] { vexa_event_loop_tick_set(vexa_event_loop_alloc(), 0, noop, nullptr); },
                  "vexa_check failed"},
        CrashCase{"NullCustomCallback",
                  [] { vexa_event_loop_set_custom_event_callback(vexa_event_loop_alloc(), nullptr, nullptr); },
                  "vexa_check failed"},
        CrashCase{"LinkNotifyOfNoDirection",
                  [] {
                      VexaEventLoopLink link{};
                      // The event carries no direction, so there is no side of the link to notify.
                      // The message is the one of a crash without a text, not that of a failed
                      // check.
                      vexa_event_loop_link_notify(&link, VexaEventLoopEventFlagEdge);
                  },
                  "Fatal Error"}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

} // namespace
