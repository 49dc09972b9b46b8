// The record registry and publish-subscribe hubs on the running kernel.
#include "runtime2_support.h"

#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

using testing::ElementsAre;

namespace {

// Carries a client's result back to the test. `data` is written before `returned`, so a test that
// sees `returned` true also sees the final pointer. Both are atomic because two threads use them
// without a lock. The struct lives on the test's stack, so the client must be done with it before
// the body returns.
struct Opener {
    const char* name;
    std::atomic<void*> data{nullptr};
    std::atomic<bool> returned{false};
};

// Neither field changes until the open call comes back, which is how a test tells a blocked client
// from one that got its pointer.
int32_t open_record(void* context) {
    Opener* opener = static_cast<Opener*>(context);
    opener->data = vexa_record_open(opener->name);
    opener->returned = true;
    return 0;
}

// Takes one record through its life: opened before it exists, created, opened again, closed and
// destroyed. The client's open and the test's own open make two holds, so destroy succeeds only
// after two closes.
TEST(Record, OpenBlocksUntilCreateAndLaterOpensReturnAtOnce) {
    runtime2::boot([] {
        int service = 0;
        Opener opener{"power"};
        VexaThread* thread = vexa_thread_alloc_ex("Client", 4096, open_record, &opener);
        vexa_thread_start(thread);
        // Gives the client 100 ticks to run into the open. An open that did not block would have
        // set `returned` by then.
        runtime2::advance(100);
        EXPECT_FALSE(opener.returned);
        EXPECT_TRUE(vexa_record_exists("power")); // the waiting opener made the entry
        EXPECT_FALSE(vexa_record_destroy("power")); // and holds it

        vexa_record_create("power", &service);
        // The client needs a turn after the create; settling lets it run to its end, so the checks
        // below do not race it.
        runtime2::settle();
        EXPECT_TRUE(opener.returned);
        EXPECT_EQ(opener.data, &service);
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
        vexa_thread_free(thread);

        EXPECT_EQ(vexa_record_open("power"), &service);
        // Two closes for two holds. The first client's thread ended and was freed without closing,
        // and its hold stayed; closing goes by name, so this thread can give it back.
        vexa_record_close("power");
        vexa_record_close("power");
        EXPECT_TRUE(vexa_record_destroy("power"));
        EXPECT_FALSE(vexa_record_exists("power"));
    });
}

// One client of a record that is held for a while. The clients share `release`, and one permit
// lets one of them go on to close.
struct Holder {
    const char* name;
    VexaSemaphore* release;
    std::atomic<void*> data{nullptr};
};

// Publishes the pointer, then keeps its hold until the test hands out a permit. The test thus
// decides when the number of holds drops, one close for each permit.
int32_t open_hold_close(void* context) {
    Holder* holder = static_cast<Holder*>(context);
    holder->data = vexa_record_open(holder->name);
    vexa_semaphore_acquire(holder->release, VexaWaitForever);
    vexa_record_close(holder->name);
    return 0;
}

// Several clients wait at once; every one of them holds the record until it closes.
TEST(Record, ManyWaitingOpenersAreReleasedTogether) {
    runtime2::boot([] {
        constexpr int kClients = 4;
        int service = 0;
        // Starts at zero so that no client gets past its wait early. The maximum equals the number
        // of clients, so a permit for each fits even if none has been taken yet.
        VexaSemaphore* release = vexa_semaphore_alloc(kClients, 0);
        // Written out entry by entry: the atomic member makes a Holder impossible to copy, so the
        // array cannot be filled from a single one.
        Holder holders[kClients] = {{"loader", release}, {"loader", release}, {"loader", release}, {"loader", release}};
        VexaThread* threads[kClients];
        for(int i = 0; i < kClients; i++) {
            threads[i] = vexa_thread_alloc_ex("Client", 4096, open_hold_close, &holders[i]);
            vexa_thread_start(threads[i]);
        }
        // The clients have to be blocked in their opens before the create below. One arriving
        // later would find the record present and return at once, and the release of several
        // waiters would not be tested.
        runtime2::settle();
        vexa_record_create("loader", &service);
        runtime2::settle();
        for(const Holder& holder : holders) EXPECT_EQ(holder.data, &service);
        EXPECT_FALSE(vexa_record_destroy("loader"));
        // Three permits for four clients bring the holds from 4 down to 1, so destroy is still
        // refused. The fourth permit brings them to 0.
        for(int i = 0; i < kClients - 1; i++) vexa_semaphore_release(release);
        runtime2::settle();
        EXPECT_FALSE(vexa_record_destroy("loader")); // one still holds it
        vexa_semaphore_release(release);
        runtime2::settle();
        EXPECT_TRUE(vexa_record_destroy("loader"));
        for(VexaThread* thread : threads) vexa_thread_free(thread);
        vexa_semaphore_free(release);
    });
}

// `opened_as` keeps its own copy of the text, at another address than `created_as`. A lookup by
// address would miss the entry, and the open would wait for a create that does not come.
TEST(Record, NamesCompareAsTextNotAsPointers) {
    runtime2::boot([] {
        int service = 0;
        static const char created_as[] = "storage";
        const std::string opened_as = "storage";
        vexa_record_create(created_as, &service);
        EXPECT_EQ(vexa_record_open(opened_as.c_str()), &service);
        vexa_record_close(opened_as.c_str());
    });
}

// The holds go 1, 2, 1, 0 as the test opens and closes, with a destroy tried at 1, again at 1 and
// at 0. A refused destroy must leave the record as it was, which the second open checks.
TEST(Record, DestroyIsRefusedWhileHeldAndAFreshEntryFollows) {
    runtime2::boot([] {
        int first = 1;
        int second = 2;
        vexa_record_create("canvas", &first);
        EXPECT_EQ(vexa_record_open("canvas"), &first);
        EXPECT_FALSE(vexa_record_destroy("canvas"));
        EXPECT_EQ(vexa_record_open("canvas"), &first); // still usable
        vexa_record_close("canvas");
        EXPECT_FALSE(vexa_record_destroy("canvas"));
        vexa_record_close("canvas");
        EXPECT_TRUE(vexa_record_destroy("canvas"));

        // Once destroyed, the name starts afresh: an open must wait for the next create and get
        // `second`, not the old payload.
        Opener opener{"canvas"};
        VexaThread* thread = vexa_thread_alloc_ex("Client", 4096, open_record, &opener);
        vexa_thread_start(thread);
        runtime2::settle();
        EXPECT_FALSE(opener.returned); // the new entry is not created yet
        vexa_record_create("canvas", &second);
        runtime2::settle();
        EXPECT_EQ(opener.data, &second);
        vexa_thread_free(thread);
    });
}

// An open with a limit in ticks. `data` starts null and an open that ran out of time also yields
// null, so only `returned` tells a client still waiting from one that gave up.
struct TimedOpener {
    const char* name;
    uint32_t timeout;
    std::atomic<void*> data{nullptr};
    std::atomic<bool> returned{false};
};

int32_t open_record_timed(void* context) {
    TimedOpener* opener = static_cast<TimedOpener*>(context);
    opener->data = vexa_record_open_timeout(opener->name, opener->timeout);
    opener->returned = true;
    return 0;
}

// A bounded open gives up in device time and leaves no entry behind; one created in time is
// held like any open.
TEST(Record, BoundedOpenGivesUpInDeviceTimeOrHoldsWhatWasCreated) {
    runtime2::boot([] {
        int service = 0;
        TimedOpener late{"canvas", 2000};
        VexaThread* thread = vexa_thread_alloc_ex("Client", 4096, open_record_timed, &late);
        vexa_thread_start(thread);
        // Stops one tick short of the limit to show that it is exact: after 1999 of 2000 ticks the
        // client still waits, and its entry exists. The next tick ends the wait.
        runtime2::advance(1999);
        EXPECT_FALSE(late.returned);
        EXPECT_TRUE(vexa_record_exists("canvas"));
        runtime2::advance(1);
        runtime2::settle();
        EXPECT_TRUE(late.returned);
        EXPECT_EQ(late.data, nullptr);
        EXPECT_FALSE(vexa_record_exists("canvas"));  // nothing held, nothing left
        vexa_thread_free(thread);

        // The second round creates the record at tick 500 of 2000, so the open ends early with the
        // payload and a hold that has to be closed.
        TimedOpener in_time{"canvas", 2000};
        thread = vexa_thread_alloc_ex("Client", 4096, open_record_timed, &in_time);
        vexa_thread_start(thread);
        runtime2::advance(500);
        EXPECT_FALSE(in_time.returned);
        vexa_record_create("canvas", &service);
        runtime2::settle();
        EXPECT_TRUE(in_time.returned);
        EXPECT_EQ(in_time.data, &service);
        EXPECT_FALSE(vexa_record_destroy("canvas"));  // held until closed
        vexa_record_close("canvas");
        EXPECT_TRUE(vexa_record_destroy("canvas"));
        vexa_thread_free(thread);

        // A record already there is returned at once.
        vexa_record_create("canvas", &service);
        // A timeout of zero still takes a hold when the record is there, hence the close before
        // the destroy.
        EXPECT_EQ(vexa_record_open_timeout("canvas", 0), &service);
        vexa_record_close("canvas");
        EXPECT_TRUE(vexa_record_destroy("canvas"));
        // The caller is the test thread itself, which is also the one that moves manual time. If
        // this call waited, nobody would be left to end the wait.
        EXPECT_EQ(vexa_record_open_timeout("canvas", 0), nullptr);
        EXPECT_FALSE(vexa_record_exists("canvas"));
    });
}

// The open between the two creates shows that a null payload counts as created. If it did not, the
// open would block and the second create, which has to stop the system, would not be reached.
TEST(RecordPayloadDeathTest, RecordWithoutPayloadCanBeCreatedOnce) {
    runtime2::expect_crash(
        [] {
            vexa_record_create("network", nullptr);
            EXPECT_EQ(vexa_record_open("network"), nullptr);
            vexa_record_create("network", nullptr);
        },
        "vexa_check failed");
}

// A broken rule and the code that breaks it. `body` is a plain function pointer, so only lambdas
// without captures fit. `name` becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct RecordCrash {
    const char* name;
    void (*body)();
};

class RecordDeathTest : public testing::TestWithParam<RecordCrash> {};

// Each row boots its own core in a child process, so rows can reuse a record name such as "gui"
// without meeting each other's entries.
TEST_P(RecordDeathTest, StopsTheSystem) {
    runtime2::expect_crash(GetParam().body, "vexa_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Contracts, RecordDeathTest,
    testing::Values(RecordCrash{"CreateTwice",
                                [] {
                                    static int data;
                                    vexa_record_create("gui", &data);
                                    vexa_record_create("gui", &data);
                                }},
                    RecordCrash{"CloseUnheld",
                                [] {
                                    // Creating a record does not hold it. The count is still zero
                                    // here, so the very first close is one too many.
                                    static int data;
                                    vexa_record_create("gui", &data);
                                    vexa_record_close("gui");
                                }},
                    RecordCrash{"CloseOneTooMany",
                                [] {
                                    // One open and two closes: the first close takes the holds
                                    // from 1 to 0, the second has nothing to give back.
                                    static int data;
                                    vexa_record_create("gui", &data);
                                    vexa_record_open("gui");
                                    vexa_record_close("gui");
                                    vexa_record_close("gui");
                                }},
                    RecordCrash{"CloseUnknown", [] { vexa_record_close("nothing"); }},
                    RecordCrash{"DestroyUnknown", [] { vexa_record_destroy("nothing"); }},
                    RecordCrash{"NullName", [] { vexa_record_exists(nullptr); }}),
    [](const testing::TestParamInfo<RecordCrash>& info) { return std::string(info.param.name); });

// ---- publish-subscribe ----

struct Subscriber {
    // Shared by the subscribers of a test, so the order of its entries is the order of the calls
    // across them.
    std::vector<std::string>* calls;
    const char* name;
    // The thread that ran the latest callback, null before the first one.
    VexaThreadId thread = nullptr;
};

// Notes the call as "name:message", for instance "C:1". The message is copied into the entry at
// once, so the published buffer need not outlive the publish. The list has no lock, which works
// because the callbacks run on the thread that publishes.
void subscriber_callback(const void* message, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    subscriber->calls->push_back(std::string(subscriber->name) + ":" + static_cast<const char*>(message));
    subscriber->thread = vexa_thread_get_current_id();
}

TEST(PubSub, NewestSubscriberFirstOnThePublishersThread) {
    runtime2::boot([] {
        std::vector<std::string> calls;
        Subscriber a{&calls, "A"};
        Subscriber b{&calls, "B"};
        Subscriber c{&calls, "C"};
        VexaPubSub* hub = vexa_pubsub_alloc();
        VexaPubSubSubscription* sa = vexa_pubsub_subscribe(hub, subscriber_callback, &a);
        VexaPubSubSubscription* sb = vexa_pubsub_subscribe(hub, subscriber_callback, &b);
        VexaPubSubSubscription* sc = vexa_pubsub_subscribe(hub, subscriber_callback, &c);
        char first[] = "1";
        // The entries are read right after this call without settling, which works only because
        // publish runs the callbacks before it returns.
        vexa_pubsub_publish(hub, first);
        EXPECT_THAT(calls, ElementsAre("C:1", "B:1", "A:1"));
        EXPECT_EQ(a.thread, vexa_thread_get_current_id());

        // Taking out B must leave both neighbours reachable and in their order, so C still comes
        // before A.
        vexa_pubsub_unsubscribe(hub, sb); // from the middle
        calls.clear();
        char second[] = "2";
        vexa_pubsub_publish(hub, second);
        EXPECT_THAT(calls, ElementsAre("C:2", "A:2"));
        vexa_pubsub_unsubscribe(hub, sa);
        vexa_pubsub_unsubscribe(hub, sc);
        calls.clear();
        // Publishing to a hub without subscribers is allowed and calls nothing.
        vexa_pubsub_publish(hub, second);
        EXPECT_TRUE(calls.empty());
    });
}

TEST(PubSubDeathTest, UnsubscribingTwiceStopsTheSystem) {
    runtime2::expect_crash(
        [] {
            VexaPubSub* hub = vexa_pubsub_alloc();
            VexaPubSubSubscription* subscription = vexa_pubsub_subscribe(hub, subscriber_callback, nullptr);
            // Keeps the hub from being empty, so the second unsubscribe has to be refused while
            // another subscription is still registered. The null contexts are not touched, since
            // nothing is published.
            VexaPubSubSubscription* other = vexa_pubsub_subscribe(hub, subscriber_callback, nullptr);
            vexa_pubsub_unsubscribe(hub, subscription);
            vexa_pubsub_unsubscribe(hub, subscription);
            (void)other;
        },
        "vexa_check failed");
}

} // namespace
