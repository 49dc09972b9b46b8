// The two-sided pipe on the running kernel: both directions at once, a
// broken peer, event-loop callbacks, standard I/O and copy_until.
#include "runtime2_support.h"

#include <pipe.h>

#include <core/event_flag.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using runtime2::LoopHost;

namespace {

// ---- both directions ----

struct Party {
    PipeSide* side;
    uint32_t seed;       // pattern this party sends
    uint32_t peer_seed;  // pattern it expects
    size_t length;
    // Both counters also serve as the index into the pattern, so a lost or doubled byte shifts
    // everything after it and shows up as a mismatch.
    size_t sent = 0;
    size_t received = 0;
    // A mismatch only clears this flag and the exchange runs on, so the peer is not left waiting
    // by a data error.
    bool intact = true;
};

uint8_t pattern(uint32_t seed, size_t index) {
    // The product alone repeats every 256 bytes; adding index >> 8 makes each block differ from
    // the one before. For seed 1, index 0 gives 7 and index 256 gives 8, so a slip of a whole
    // block is noticed too.
    return static_cast<uint8_t>((index * 131U + seed * 7U + (index >> 8)) & 0xFFU);
}

// Sends and receives in turns, chunks of varying size, until both are done.
int32_t party_body(void* context) {
    Party* party = static_cast<Party*>(context);
    uint8_t chunk[37];
    size_t step = 0;
    while(party->sent < party->length || party->received < party->length) {
        step++;
        // The steps give 8, 15, 22, 29, 36, 6 and so on; as 7 and 37 have no common factor, every
        // length from 1 to 37 turns up within 37 turns.
        const size_t size = 1 + (step * 7) % sizeof(chunk);
        if(party->sent < party->length) {
            const size_t n = std::min(size, party->length - party->sent);
            for(size_t i = 0; i < n; i++) chunk[i] = pattern(party->seed, party->sent + i);
            // Never more than the peer can take without reading, so turns cannot deadlock.
            const size_t room = pipe_spaces_available(party->side);
            // Bytes of the chunk that find no room are not lost: the next turn builds them again
            // from the unchanged sent count.
            const size_t now = std::min(n, room);
            if(now) party->sent += pipe_send(party->side, chunk, now);
        }
        const size_t waiting = pipe_bytes_available(party->side);
        if(party->received < party->length && waiting) {
            // This party is the only reader of its buffer, so the bytes counted as waiting are
            // still there and the receive returns without blocking.
            const size_t n = std::min({size, waiting, party->length - party->received});
            if(pipe_receive(party->side, chunk, n) != n) return 1;
            for(size_t i = 0; i < n; i++) {
                if(chunk[i] != pattern(party->peer_seed, party->received + i)) party->intact = false;
            }
            party->received += n;
        }
        // Progress depends on the other party emptying one buffer and filling the other, so the
        // processor is handed over after each turn.
        vexa_thread_yield();
    }
    return 0;
}

TEST(Pipe, BothDirectionsAtOnceSoak) {
    runtime2::boot([] {
        constexpr size_t kLength = 48 * 1024;
        // Each direction pushes 49152 bytes through 16, which is 3072 buffer-fulls, so the buffers
        // wrap at many different offsets.
        PipeSideBundle bundle = pipe_alloc(16, 1);
        // The seeds are crossed between the parties: a side that got its own bytes back would fail
        // the comparison.
        Party alice{bundle.alices_side, 1, 2, kLength};
        Party bob{bundle.bobs_side, 2, 1, kLength};
        VexaThread* a = vexa_thread_alloc_ex("Alice", 4096, party_body, &alice);
        VexaThread* b = vexa_thread_alloc_ex("Bob", 4096, party_body, &bob);
        vexa_thread_start(a);
        vexa_thread_start(b);
        runtime2::settle();
        // Asserted before anything is freed, since a party still running would go on using its
        // side and the structs on this stack.
        ASSERT_EQ(vexa_thread_get_state(a), VexaThreadStateStopped);
        ASSERT_EQ(vexa_thread_get_state(b), VexaThreadStateStopped);
        EXPECT_EQ(vexa_thread_get_return_code(a), 0);
        EXPECT_EQ(vexa_thread_get_return_code(b), 0);
        EXPECT_EQ(alice.received, kLength);
        EXPECT_EQ(bob.received, kLength);
        EXPECT_TRUE(alice.intact);
        EXPECT_TRUE(bob.intact);
        vexa_thread_free(a);
        vexa_thread_free(b);
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

struct Transfer {
    PipeSide* side;
    std::vector<uint8_t> data;
    // Written by the worker and read by the test while the worker may still be running, hence
    // atomic.
    std::atomic<size_t> done{0};
    std::atomic<bool> returned{false};
};

int32_t send_all(void* context) {
    Transfer* transfer = static_cast<Transfer*>(context);
    transfer->done = pipe_send(transfer->side, transfer->data.data(), transfer->data.size());
    // Set after the count, so a test that sees returned as true also sees the final value of done,
    // and the received bytes.
    transfer->returned = true;
    return 0;
}

int32_t receive_all(void* context) {
    Transfer* transfer = static_cast<Transfer*>(context);
    // The size of the vector is the length asked for, so the test has to size it before the thread
    // starts.
    transfer->done = pipe_receive(transfer->side, transfer->data.data(), transfer->data.size());
    transfer->returned = true;
    return 0;
}

// An attempt waits for room for the whole rest, at most one state-check
// period, then writes what fits: the send advances as the peer reads.
TEST(Pipe, SendLargerThanTheBufferCompletesAsThePeerReads) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(8, 1);
        Transfer sent{bundle.alices_side, std::vector<uint8_t>(20)};
        for(size_t i = 0; i < sent.data.size(); i++) sent.data[i] = static_cast<uint8_t>(i);
        VexaThread* sender = vexa_thread_alloc_ex("Sender", 4096, send_all, &sent);
        vexa_thread_start(sender);
        runtime2::advance(500); // no reader: the send waits, whatever the time
        // Five check periods pass without a byte moved, yet the pipe is open, so pipe_send keeps
        // trying.
        EXPECT_FALSE(sent.returned);
        // The first 8 of the 20 bytes fill Bob's buffer and the other 12 stay with the sender.
        EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 8U);

        Transfer received{bundle.bobs_side, std::vector<uint8_t>(20)};
        VexaThread* receiver = vexa_thread_alloc_ex("Receiver", 4096, receive_all, &received);
        vexa_thread_start(receiver);
        // Three check periods, so the sender may spend a full period waiting and still finish in
        // time.
        runtime2::advance(300);
        EXPECT_TRUE(sent.returned);
        EXPECT_TRUE(received.returned);
        EXPECT_EQ(sent.done, 20U);
        EXPECT_EQ(received.done, 20U);
        EXPECT_EQ(received.data, sent.data);
        vexa_thread_free(sender);
        vexa_thread_free(receiver);
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

// A send longer than the buffer goes on as soon as the peer has emptied it, not after
// a state-check period per buffer-full.
TEST(Pipe, SendFourTimesTheBufferTakesNoCheckPeriodWithAReadingPeer) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(1024, 1);
        Transfer received{bundle.bobs_side, std::vector<uint8_t>(4096)};
        VexaThread* receiver = vexa_thread_alloc_ex("Receiver", 4096, receive_all, &received);
        // Started before the sender, so that a reader is already waiting when the first bytes
        // arrive.
        vexa_thread_start(receiver);
        Transfer sent{bundle.alices_side, std::vector<uint8_t>(4096)};
        for(size_t i = 0; i < sent.data.size(); i++) sent.data[i] = static_cast<uint8_t>(i * 7);
        VexaThread* sender = vexa_thread_alloc_ex("Sender", 4096, send_all, &sent);
        const uint32_t start = runtime2::now();
        vexa_thread_start(sender);
        runtime2::settle();
        EXPECT_TRUE(sent.returned);
        EXPECT_TRUE(received.returned);
        // A single attempt that ran into its timeout would have moved the clock by 100, so an
        // unchanged time shows that none did.
        EXPECT_EQ(runtime2::now(), start);
        EXPECT_EQ(sent.done, 4096U);
        EXPECT_EQ(received.data, sent.data);
        vexa_thread_free(sender);
        vexa_thread_free(receiver);
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

// ---- a broken peer ----

void count_call(PipeSide* pipe, void* context) {
    (void)pipe;
    (*static_cast<std::atomic<int>*>(context))++;
}

TEST(Pipe, FreeingOneSideBreaksThePipeForTheOther) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(32, 1);
        std::atomic<int> broken{0};
        PipeSide* bob = bundle.bobs_side;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                // Attaching comes first because pipe_set_broken_callback stops the system on a
                // detached side.
                pipe_attach_to_event_loop(bob, loop);
                // count_call casts the context to an atomic counter without a check, so the two
                // have to be set as a pair.
                pipe_set_callback_context(bob, &broken);
                // The semaphore stays at zero after the break, so a plain level subscription would
                // keep calling; the once flag is what makes a count of exactly 1 meaningful.
                pipe_set_broken_callback(bob, count_call, VexaEventLoopEventFlagOnce);
            },
            [&](VexaEventLoop*) { pipe_detach_from_event_loop(bob); });
        host.start();
        EXPECT_EQ(pipe_state(bob), PipeStateOpen);
        EXPECT_EQ(broken, 0);

        // These four bytes are left unread on purpose, for the receive after the break.
        EXPECT_EQ(pipe_send(bundle.alices_side, "abcd", 4), 4U);
        pipe_free(bundle.alices_side);
        runtime2::settle();
        EXPECT_EQ(pipe_state(bob), PipeStateBroken);
        EXPECT_EQ(broken, 1);
        // Bob has to be detached by the time pipe_free(bob) runs below, as it checks for that; the
        // second function given to the host does it.
        host.stop();

        // 4 of 10 bytes: the receive gives up one state-check period later.
        Transfer transfer{bob, std::vector<uint8_t>(10)};
        VexaThread* receiver = vexa_thread_alloc_ex("Receiver", 4096, receive_all, &transfer);
        vexa_thread_start(receiver);
        // The first attempt takes the four bytes at once and the second starts its wait at time
        // zero, so 99 is just short of the period and one more ends it.
        runtime2::advance(99);
        EXPECT_FALSE(transfer.returned);
        runtime2::advance(1);
        EXPECT_TRUE(transfer.returned);
        EXPECT_EQ(transfer.done, 4U);
        EXPECT_EQ(std::string(transfer.data.begin(), transfer.data.begin() + 4), "abcd");
        // A send to nobody ends too, with nothing sent.
        EXPECT_EQ(pipe_spaces_available(bob), 32U);
        vexa_thread_free(receiver);
        pipe_free(bob);
    });
}

struct FreeAtOnce {
    VexaEventFlag* go;
    PipeSide* side;
};

int32_t free_side_on_go(void* context) {
    FreeAtOnce* job = static_cast<FreeAtOnce*>(context);
    // The flag is not cleared on waking, so one set releases both threads, even if one of them
    // only reaches the wait afterwards.
    vexa_event_flag_wait(job->go, 1U, VexaFlagWaitAny | VexaFlagNoClear, VexaWaitForever);
    pipe_free(job->side);
    return 0;
}

// The two frees meet on the pipe's mutex; whichever comes second frees the shared state
// while the first may still be releasing that mutex.
TEST(Pipe, BothSidesFreedAtOnceFromTwoThreads) {
    runtime2::boot([] {
        // Which thread gets the mutex first is up to the scheduler, so the race is repeated with a
        // new pipe each time.
        for(int round = 0; round < 300; round++) {
            PipeSideBundle bundle = pipe_alloc(16, 1);
            VexaEventFlag* go = vexa_event_flag_alloc();
            // The jobs live in this round's scope, and so both threads must have stopped before it
            // ends.
            FreeAtOnce jobs[2] = {{go, bundle.alices_side}, {go, bundle.bobs_side}};
            VexaThread* alice = vexa_thread_alloc_ex("FreeAlice", 4096, free_side_on_go, &jobs[0]);
            VexaThread* bob = vexa_thread_alloc_ex("FreeBob", 4096, free_side_on_go, &jobs[1]);
            vexa_thread_start(alice);
            vexa_thread_start(bob);
            // Lets both threads reach the flag, so that they start their frees as close together
            // as possible.
            runtime2::settle();
            vexa_event_flag_set(go, 1U);
            // A thread may be freed only once it has stopped, so time is moved on in single steps
            // until both have.
            while(vexa_thread_get_state(alice) != VexaThreadStateStopped ||
                  vexa_thread_get_state(bob) != VexaThreadStateStopped) {
                runtime2::advance(1);
            }
            vexa_thread_free(alice);
            vexa_thread_free(bob);
            vexa_event_flag_free(go);
        }
    });
}

TEST(Pipe, SendIntoABrokenFullPipeEndsAfterTheCheckPeriod) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(4, 1);
        Transfer transfer{bundle.alices_side, std::vector<uint8_t>(10, 'x')};
        VexaThread* sender = vexa_thread_alloc_ex("Sender", 4096, send_all, &transfer);
        vexa_thread_start(sender);
        runtime2::settle();
        // This is the first free, so it only breaks the pipe: the buffer the sender is blocked on
        // stays until Alice's side goes.
        pipe_free(bundle.bobs_side);
        // The first attempt filled the empty buffer at once; the next one waits a check
        // period for room, then finds the pipe broken.
        runtime2::advance(99);
        EXPECT_FALSE(transfer.returned);
        runtime2::advance(1);
        EXPECT_TRUE(transfer.returned);
        // Bytes that reached the buffer count as sent, even though nobody will read them.
        EXPECT_EQ(transfer.done, 4U);
        vexa_thread_free(sender);
        pipe_free(bundle.alices_side);
    });
}

// ---- event-loop callbacks ----

struct Reader {
    std::atomic<int> calls{0};
    std::string got;
};

// Takes a single byte per call and leaves the rest, so further calls can come only from the loop
// seeing data still there.
void read_one(PipeSide* pipe, void* context) {
    Reader* reader = static_cast<Reader*>(context);
    reader->calls++;
    char byte;
    // The trigger level is 1 and the callback ran, so a byte is waiting and the receive does not
    // block the loop's thread.
    ASSERT_EQ(pipe_receive(pipe, &byte, 1), 1U);
    reader->got.push_back(byte);
}

TEST(Pipe, DataArrivedIsLevelTriggeredUntilEverythingIsRead) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(32, 1);
        Reader reader;
        PipeSide* bob = bundle.bobs_side;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                pipe_attach_to_event_loop(bob, loop);
                pipe_set_callback_context(bob, &reader);
                // With no flags the subscription is level-triggered: one send of three bytes must
                // lead to three calls. An edge subscription could stop after the first.
                pipe_set_data_arrived_callback(bob, read_one, static_cast<VexaEventLoopEvent>(0));
            },
            [&](VexaEventLoop*) { pipe_detach_from_event_loop(bob); });
        host.start();
        pipe_send(bundle.alices_side, "xyz", 3);
        runtime2::settle();
        EXPECT_EQ(reader.calls, 3);
        EXPECT_EQ(reader.got, "xyz");
        host.stop();
        pipe_free(bundle.alices_side);
        pipe_free(bob);
    });
}

TEST(Pipe, DataArrivedWaitsForTheTriggerLevel) {
    runtime2::boot([] {
        // The second settings are Bob's, so the trigger level of 4 applies to what Alice sends.
        PipeSideBundle bundle = pipe_alloc_ex({.capacity = 32, .trigger_level = 1}, {.capacity = 32, .trigger_level = 4});
        std::atomic<int> calls{0};
        PipeSide* bob = bundle.bobs_side;
        LoopHost host(
            [&](VexaEventLoop* loop) {
                pipe_attach_to_event_loop(bob, loop);
                pipe_set_callback_context(bob, &calls);
                // count_call reads nothing, so the four bytes stay in the buffer and a level
                // subscription would call again and again; the edge flag keeps it to one call.
                pipe_set_data_arrived_callback(bob, count_call, VexaEventLoopEventFlagEdge);
            },
            [&](VexaEventLoop*) {
                // Removes the subscription by hand, which also makes the detach that follows run
                // with nothing left to unsubscribe.
                pipe_set_data_arrived_callback(bob, nullptr, static_cast<VexaEventLoopEvent>(0));
                pipe_detach_from_event_loop(bob);
            });
        host.start();
        pipe_send(bundle.alices_side, "abc", 3);
        runtime2::settle();
        EXPECT_EQ(calls, 0);
        pipe_send(bundle.alices_side, "d", 1);
        runtime2::settle();
        EXPECT_EQ(calls, 1);
        host.stop();
        pipe_free(bundle.alices_side);
        pipe_free(bob);
    });
}

// ---- standard I/O ----

struct StdioUser {
    PipeSide* side;
    char line[6];
    size_t read;
};

int32_t stdio_body(void* context) {
    StdioUser* user = static_cast<StdioUser*>(context);
    // Called inside the thread because the callbacks are installed for the calling thread, not for
    // the one that made the pipe.
    pipe_install_as_stdio(user->side);
    vexa_thread_stdout_write("hello ", 6);
    vexa_thread_stdout_write("world\n", 6);
    user->read = vexa_thread_stdin_read(user->line, 5, 0);
    return 0;
}

TEST(Pipe, InstalledAsStandardIo) {
    runtime2::boot([] {
        PipeSideBundle bundle = pipe_alloc(64, 1);
        StdioUser user{bundle.bobs_side, {}, 0};
        VexaThread* thread = vexa_thread_alloc_ex("Command", 4096, stdio_body, &user);
        vexa_thread_start(thread);
        runtime2::settle();
        char out[12];
        // Checked first, because a receive for 12 bytes would block the test if fewer had come
        // through.
        ASSERT_EQ(pipe_bytes_available(bundle.alices_side), sizeof(out));
        ASSERT_EQ(pipe_receive(bundle.alices_side, out, sizeof(out)), sizeof(out));
        EXPECT_EQ(std::string(out, sizeof(out)), "hello world\n");
        // The read waits for all five bytes, whatever its timeout.
        pipe_send(bundle.alices_side, "inp", 3);
        runtime2::advance(1000);
        // Three of the five bytes are there and ten check periods have passed; with the pipe still
        // open the read goes on waiting.
        EXPECT_NE(vexa_thread_get_state(thread), VexaThreadStateStopped);
        pipe_send(bundle.alices_side, "ut", 2);
        runtime2::settle();
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
        EXPECT_EQ(user.read, 5U);
        EXPECT_EQ(std::string(user.line, 5), "input");
        vexa_thread_free(thread);
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

// ---- copy_until ----

struct CopyCase {
    const char* name;
    const char* terminator;
    const char* input;
    bool forward; // to a destination, or dropped
    // What must come out at the far end of the destination; empty when the bytes are dropped, as
    // nothing is written then.
    const char* forwarded;
    bool result;
};

class PipeCopyUntil : public testing::TestWithParam<CopyCase> {};

struct Copy {
    PipeSide* source;
    PipeSide* destination;
    const char* terminator;
    // Set after the plain result field, so the result may be read once this is true.
    std::atomic<bool> returned{false};
    bool result = false;
};

int32_t copy_body(void* context) {
    Copy* copy = static_cast<Copy*>(context);
    copy->result = pipe_copy_until(copy->source, copy->destination, copy->terminator);
    copy->returned = true;
    return 0;
}

TEST_P(PipeCopyUntil, ForwardsAllButTheTerminator) {
    const CopyCase c = GetParam();
    runtime2::boot([&c] {
        PipeSideBundle in = pipe_alloc(64, 1);
        // Nobody reads this pipe until the copy has returned, so its capacity has to hold all that
        // a case forwards, or the copy would block.
        PipeSideBundle out = pipe_alloc(64, 1);
        const size_t length = strlen(c.input);
        ASSERT_EQ(pipe_send(in.alices_side, c.input, length), length);
        // Cases without a full terminator rely on this break: on an open pipe the copy would wait
        // for the next byte for good.
        pipe_free(in.alices_side); // what is buffered stays readable
        Copy copy{in.bobs_side, c.forward ? out.alices_side : nullptr, c.terminator};
        VexaThread* thread = vexa_thread_alloc_ex("Copy", 4096, copy_body, &copy);
        vexa_thread_start(thread);
        // Running out of input costs one check period of 100, so 200 is enough for each case to
        // return.
        runtime2::advance(200);
        ASSERT_TRUE(copy.returned);
        EXPECT_EQ(copy.result, c.result);
        char forwarded[64];
        // May be 0, and pipe_receive then returns 0 at once without waiting.
        const size_t got = pipe_bytes_available(out.bobs_side);
        ASSERT_EQ(pipe_receive(out.bobs_side, forwarded, got), got);
        EXPECT_EQ(std::string(forwarded, got), c.forwarded);
        vexa_thread_free(thread);
        pipe_free(in.bobs_side);
        pipe_free(out.alices_side);
        pipe_free(out.bobs_side);
    });
}

// In the first case the lone '\r' is withheld, then released ahead of 'x' when that does not
// match, and "rest" is never read. With "ab" in "aab" the second 'a' releases the first and starts
// a new match. In "abc\r" the source ends while '\r' is still withheld, so that byte is not
// forwarded and the result is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeCopyUntil,
    testing::Values(CopyCase{"LineEndAfterALoneCarriageReturn", "\r\n", "ab\rx\r\nrest", true, "ab\rx", true},
                    CopyCase{"TerminatorOnly", "\r\n", "\r\n", true, "", true},
                    CopyCase{"OverlapIsNotRecognised", "aab", "aaab", true, "aaab", false},
                    CopyCase{"RestartAtFirstCharacter", "ab", "aab", true, "a", true},
                    CopyCase{"SourceEndsFirst", "\r\n", "abc\r", true, "abc", false},
                    CopyCase{"WithoutDestination", "\n", "dropped\n", false, "", true}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// ---- contracts ----

struct PipeCrash {
    const char* name;
    // A plain function pointer, so each lambda captures nothing and has to build the pipe it
    // misuses.
    void (*body)();
};

class PipeDeathTest : public testing::TestWithParam<PipeCrash> {};

TEST_P(PipeDeathTest, StopsTheSystem) {
    // The text is that of a failed vexa_check, so a crash with some other message does not pass
    // for a kept contract.
    runtime2::expect_crash(GetParam().body, "vexa_check failed");
}

void no_callback(PipeSide*, void*) {
}

INSTANTIATE_TEST_SUITE_P(
    Contracts, PipeDeathTest,
    testing::Values(
        PipeCrash{"DirectionInCallbackFlags",
                  [] {
                      PipeSide* side = pipe_alloc(8, 1).alices_side;
                      // Needed to get as far as the flags: the setter checks that the side is
                      // attached before it looks at them.
                      pipe_attach_to_event_loop(side, vexa_event_loop_alloc());
                      // The setter adds this direction itself, but refuses it from the caller.
                      pipe_set_data_arrived_callback(side, no_callback, VexaEventLoopEventIn);
                  }},
        PipeCrash{"BrokenCallbackOnADetachedSide",
                  [] { pipe_set_broken_callback(pipe_alloc(8, 1).alices_side, no_callback, VexaEventLoopEventFlagEdge); }},
        PipeCrash{"FreeWhileAttached",
                  [] {
                      PipeSide* side = pipe_alloc(8, 1).alices_side;
                      pipe_attach_to_event_loop(side, vexa_event_loop_alloc());
                      // The check on the loop comes before the mutex and the counts, so the pipe
                      // is still open when the system stops.
                      pipe_free(side);
                  }},
        PipeCrash{"AttachTwice",
                  [] {
                      PipeSide* side = pipe_alloc(8, 1).alices_side;
                      VexaEventLoop* loop = vexa_event_loop_alloc();
                      pipe_attach_to_event_loop(side, loop);
                      // Refused even for the same loop: the check asks only whether the side has
                      // one.
                      pipe_attach_to_event_loop(side, loop);
                  }},
        PipeCrash{"DetachDetached", [] { pipe_detach_from_event_loop(pipe_alloc(8, 1).alices_side); }},
        PipeCrash{"NullTerminator",
                  [] {
                      PipeSideBundle bundle = pipe_alloc(8, 1);
                      // Both sides are valid here, so it is the check on the terminator that stops
                      // the system, before strlen could read through the null pointer.
                      pipe_copy_until(bundle.bobs_side, bundle.alices_side, nullptr);
                  }},
        PipeCrash{"NullSide", [] { pipe_state(nullptr); }}),
    [](const testing::TestParamInfo<PipeCrash>& info) { return std::string(info.param.name); });

} // namespace
