// The log (levels, line layout, handlers, raw writers, masked context) and the
// per-thread standard output and input, including the C library's entries as
// firmware code reaches them.
#include "test_firmware.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <sim/chip/core.h>
#include <sim/test_harness.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Keeps each handler call as its own entry, so tests can check how output was cut into pieces as
// well as its text. Use all() where only the joined text matters.
struct Recorder {
    std::vector<std::string> chunks;
    std::string all() const {
        std::string text;
        for(const auto& chunk : chunks) text += chunk;
        return text;
    }
};

// Builds the string from pointer and size, since the data need not end in a terminator, and keeps
// a copy of its own. The context must point to a Recorder that outlives the registration.
void record(const uint8_t* data, size_t size, void* context) {
    static_cast<Recorder*>(context)->chunks.emplace_back(reinterpret_cast<const char*>(data), size);
}

void record_stdout(const char* data, size_t size, void* context) {
    static_cast<Recorder*>(context)->chunks.emplace_back(data, size);
}

TEST(Log, LineHasTickColourLetterAndTag) {
    vexa_test_boot([] {
        Recorder recorder;
        ASSERT_TRUE(vexa_log_add_handler({record, &recorder}));
        // Moves the manual clock off zero so that the printed tick is a real figure. The clock
        // stands still afterwards, and the tick read below is the one the line was printed with.
        sim::kernel::time_advance(1234);
        vexa_log_print_format(VexaLogLevelWarn, "Storage", "card %s, %d files", "ready", 3);
        const std::string tick = std::to_string(vexa_get_tick());
        // A line reaches the handler in three calls: header with colours, formatted text and line
        // end. The other tests count lines by these three pieces.
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{tick + " \x1b[0;33m[W][Storage] \x1b[0m",
                                                             "card ready, 3 files", "\r\n"}));
        // Removal needs the same pair of callback and context that was added.
        vexa_log_remove_handler({record, &recorder});
    });
}

// A level and the colour sequence with bracketed letter its header must contain. Default and None
// have a blank in place of a letter.
struct LevelCase {
    VexaLogLevel line;
    const char* prefix;
};

class LogLevelLetters : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelLetters, EachLevelHasItsColourAndLetter) {
    // Static so that the lambda can read it without a capture.
    static LevelCase level;
    level = GetParam();
    vexa_test_boot([] {
        Recorder recorder;
        // Opens the log to the most detailed level; at the initial Info level the Debug and Trace
        // cases would print nothing.
        vexa_log_set_level(VexaLogLevelTrace);
        vexa_log_add_handler({record, &recorder});
        vexa_log_print_format(level.line, "T", "x");
        // Asserted before the first entry is read, as indexing an empty vector would be undefined.
        ASSERT_EQ(recorder.chunks.size(), 3u);
        // The leading 0 is the tick: this test does not advance the clock.
        EXPECT_EQ(recorder.chunks[0], std::string("0 ") + level.prefix + "[T] \x1b[0m");
    });
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelLetters,
                         ::testing::Values(LevelCase{VexaLogLevelDefault, "\x1b[0m[ ]"},
                                           LevelCase{VexaLogLevelNone, "\x1b[0m[ ]"},
                                           LevelCase{VexaLogLevelError, "\x1b[0;31m[E]"},
                                           LevelCase{VexaLogLevelWarn, "\x1b[0;33m[W]"},
                                           LevelCase{VexaLogLevelInfo, "\x1b[0;32m[I]"},
                                           LevelCase{VexaLogLevelDebug, "\x1b[0;34m[D]"},
                                           LevelCase{VexaLogLevelTrace, "\x1b[0;35m[T]"}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             const char* name = nullptr;
                             // The name becomes the suffix of the test. It stays null for an
                             // unknown level, so the list may hold only levels that have a name.
                             vexa_log_level_to_string(info.param.line, &name);
                             return std::string(name);
                         });

TEST(Log, LinesAboveTheLevelAreDropped) {
    vexa_test_boot([] {
        Recorder recorder;
        vexa_log_add_handler({record, &recorder});
        EXPECT_EQ(vexa_log_get_level(), VexaLogLevelInfo);
        vexa_log_print_format(VexaLogLevelDebug, "T", "hidden");
        EXPECT_TRUE(recorder.chunks.empty());
        vexa_log_set_level(VexaLogLevelWarn);
        vexa_log_print_format(VexaLogLevelInfo, "T", "hidden");
        EXPECT_TRUE(recorder.chunks.empty());
        // A line at exactly the current level still passes; only more detailed ones are dropped.
        vexa_log_print_format(VexaLogLevelWarn, "T", "shown");
        EXPECT_EQ(recorder.chunks.size(), 3u);
        vexa_log_set_level(VexaLogLevelNone);
        recorder.chunks.clear();
        vexa_log_print_format(VexaLogLevelError, "T", "hidden");
        vexa_log_print_format(VexaLogLevelNone, "T", "shown");
        vexa_log_print_format(VexaLogLevelDefault, "T", "shown");
        // Two lines of three pieces each. Error is dropped at level None, while lines marked None
        // or Default pass even then.
        EXPECT_EQ(recorder.chunks.size(), 6u);
        // Default is not kept as a level of its own but turns into Info.
        vexa_log_set_level(VexaLogLevelDefault);
        EXPECT_EQ(vexa_log_get_level(), VexaLogLevelInfo);
    });
}

// Each handler pushes its letter into the vector passed as context, so a single write reveals the
// order of the calls.
TEST(Log, HandlersAreUniqueAndNewestFirst) {
    vexa_test_boot([] {
        std::vector<char> order;
        auto a = [](const uint8_t*, size_t, void* context) { static_cast<std::vector<char>*>(context)->push_back('A'); };
        auto b = [](const uint8_t*, size_t, void* context) { static_cast<std::vector<char>*>(context)->push_back('B'); };
        EXPECT_TRUE(vexa_log_add_handler({a, &order}));
        EXPECT_FALSE(vexa_log_add_handler({a, &order}));
        EXPECT_TRUE(vexa_log_add_handler({a, nullptr})); // another context is another handler
        // Must go before the write below, because the callback would push into a null vector.
        EXPECT_TRUE(vexa_log_remove_handler({a, nullptr}));
        EXPECT_TRUE(vexa_log_add_handler({b, &order}));
        vexa_log_puts("x");
        EXPECT_EQ(order, (std::vector<char>{'B', 'A'}));
        EXPECT_TRUE(vexa_log_remove_handler({a, &order}));
        // A second removal finds nothing and says so with false.
        EXPECT_FALSE(vexa_log_remove_handler({a, &order}));
        EXPECT_TRUE(vexa_log_remove_handler({b, &order}));
    });
}

TEST(Log, LevelNames) {
    struct Row {
        const char* name;
        VexaLogLevel level;
    };
    const Row rows[] = {{"default", VexaLogLevelDefault}, {"none", VexaLogLevelNone}, {"error", VexaLogLevelError},
                        {"warn", VexaLogLevelWarn},       {"info", VexaLogLevelInfo}, {"debug", VexaLogLevelDebug},
                        {"trace", VexaLogLevelTrace}};
    for(const Row& row : rows) {
        // Starts from a known value; the name must then yield exactly the row's level, and the
        // level must give the same name back.
        VexaLogLevel level = VexaLogLevelNone;
        EXPECT_TRUE(vexa_log_level_from_string(row.name, &level));
        EXPECT_EQ(level, row.level);
        const char* name = nullptr;
        EXPECT_TRUE(vexa_log_level_to_string(row.level, &name));
        EXPECT_STREQ(name, row.name);
    }
    VexaLogLevel level = VexaLogLevelNone;
    // Names match exactly: upper case is refused, and so is a longer word that begins with a level
    // name.
    EXPECT_FALSE(vexa_log_level_from_string("WARN", &level));
    EXPECT_FALSE(vexa_log_level_from_string("warning", &level));
    const char* name = nullptr;
    EXPECT_FALSE(vexa_log_level_to_string(static_cast<VexaLogLevel>(7), &name));
}

TEST(Log, RawWritersIgnoreTheLevel) {
    vexa_test_boot([] {
        Recorder recorder;
        vexa_log_add_handler({record, &recorder});
        // The strictest level, so whatever arrives below got past the level check.
        vexa_log_set_level(VexaLogLevelNone);
        // The top bit is set, so a signed conversion would print a negative number instead of
        // 2147483648.
        vexa_log_putu32(0x80000000U);
        vexa_log_putu32(0);
        vexa_log_puthex32(0xDEADBEEFU);
        // Hexadecimal comes out in lower case without leading zeros, F0 as "f0", yet zero itself
        // still prints one digit.
        vexa_log_puthex32(0x00F0U);
        vexa_log_puthex32(0);
        vexa_log_tx(reinterpret_cast<const uint8_t*>("raw"), 3);
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"2147483648", "0", "deadbeef", "f0", "0", "raw"}));
    });
}

// From an interrupt the handlers are called directly, unless a thread holds the lock.
std::atomic<bool> isr_done;
// The first semaphore tells the test that the holder is inside the handler, and so holds the log's
// lock; the second lets the holder leave it.
VexaSemaphore* holder_inside;
VexaSemaphore* holder_release;

void raw_from_isr() {
    vexa_log_puts("from isr");
    // Set after the write, so the waiting thread looks at the output only once the handler calls
    // are over.
    isr_done = true;
}

// Blocks on the text "hold" and lets other writes through. It signals first and waits second; the
// other way round the test would wait forever for the signal.
void holding_handler(const uint8_t* data, size_t size, void* context) {
    (void)context;
    if(std::string(reinterpret_cast<const char*>(data), size) == "hold") {
        vexa_semaphore_release(holder_inside);
        vexa_semaphore_acquire(holder_release, VexaWaitForever);
    }
}

// Handlers run in the thread that writes, so a separate thread has to take the lock while the test
// thread stays free to raise the interrupt.
int32_t lock_holder(void* context) {
    (void)context;
    vexa_log_puts("hold");
    return 0;
}

// Raises external interrupt 63, exception 79, and yields until it has run. The flag is cleared
// first; otherwise the second call would return on the result of the first.
void pend_raw_isr() {
    constexpr uint32_t exception = 16 + 63;
    isr_done = false;
    sim::chip::vector_set(exception, raw_from_isr);
    sim::chip::exception_enable(exception, true);
    sim::chip::exception_pend(exception);
    while(!isr_done) vexa_delay_tick(0);
}

TEST(Log, MaskedContextWritesDirectlyOrDropsWhileTheLockIsHeld) {
    vexa_test_boot([] {
        Recorder recorder;
        vexa_log_add_handler({record, &recorder});
        pend_raw_isr();
        EXPECT_EQ(recorder.all(), "from isr");

        // Both start at zero, so the first acquire of each blocks until the other side releases
        // it.
        holder_inside = vexa_semaphore_alloc(1, 0);
        holder_release = vexa_semaphore_alloc(1, 0);
        // The newest handler is called first, so the holder blocks before the recorder gets
        // "hold". That text cannot appear in the check for silence below.
        vexa_log_add_handler({holding_handler, nullptr});
        VexaThread* holder = vexa_thread_alloc_ex("Holder", 4096, lock_holder, nullptr);
        vexa_thread_start(holder);
        // Once this returns the lock is held for certain; pending the interrupt earlier could find
        // it free and write directly.
        vexa_semaphore_acquire(holder_inside, VexaWaitForever);
        recorder.chunks.clear();
        pend_raw_isr();
        // An interrupt cannot wait for the lock, so its text is dropped and not queued.
        EXPECT_EQ(recorder.all(), "");
        // Has to come before the removals: they wait for the lock, which the holder keeps until it
        // is released here.
        vexa_semaphore_release(holder_release);
        vexa_log_remove_handler({record, &recorder}); // waits for the holder to finish its line
        vexa_log_remove_handler({holding_handler, nullptr});
    });
}

TEST(LogDeathTest, ContractViolations) {
    // The unary plus turns each lambda into a plain function pointer, giving the list one common
    // type.
    for(auto body : {+[] { vexa_log_set_level(static_cast<VexaLogLevel>(7)); },
                     +[] { vexa_log_add_handler({nullptr, nullptr}); }, +[] { vexa_log_puts(nullptr); }}) {
        static void (*pending)();
        // A static reaches the body through two nested lambdas that capture nothing.
        pending = body;
        const VexaTestChild child = vexa_test_child_run([] { vexa_test_boot([] { pending(); }); });
        EXPECT_EQ(child.exit_code, vexa_test_halt_code());
        EXPECT_NE(child.output.find("[CRASH][TestThread] vexa_check failed"), std::string::npos) << child.output;
    }
}

// The device's threads go on running while a test program ends. One of them logging into
// the capture while the static destructors ran wrote into freed memory.
int32_t chatter(void* context) {
    (void)context;
    for(;;) VEXA_LOG_I("Chatter", "still here");
}

TEST(LogCapture, AThreadStillLoggingWhileTheProgramEndsFindsTheCaptureAlive) {
    // Runs in a child because the end of a whole program is under test. The thread must be seen
    // logging before the exit, or the destructors might run before it had written anything.
    const VexaTestChild child = vexa_test_child_run([] {
        // The sanitizer's report goes to standard error: the parent reads it with the console.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        vexa_test_boot([] {
            vexa_test_log_capture();
            VexaThread* thread = vexa_thread_alloc_ex("Chatter", 4096, chatter, nullptr);
            vexa_thread_start(thread);
            while(vexa_test_log_text().find("still here") == std::string::npos) vexa_thread_yield();
        });
        std::exit(0);  // the static destructors run while Chatter goes on logging
    });
    // Zero comes from the child's own exit call, so a crash during the destructors would change
    // it. A sanitizer report is looked for separately in the output.
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.output.find("AddressSanitizer"), std::string::npos) << child.output.substr(0, 4000);
}

// ---- standard output ----

TEST(ThreadStdout, LinesAreDeliveredWholeOrFlushed) {
    vexa_test_boot([] {
        Recorder out;
        vexa_thread_set_stdout_callback(record_stdout, &out);
        // Without a line end the text is only buffered. The next write completes the line, and the
        // buffered part and the new part arrive as two pieces.
        EXPECT_EQ(vexa_thread_stdout_write("abc", 3), 3u);
        EXPECT_TRUE(out.chunks.empty());
        EXPECT_EQ(vexa_thread_stdout_write("def\n", 4), 4u);
        EXPECT_EQ(out.chunks, (std::vector<std::string>{"abc", "def\n"}));

        out.chunks.clear();
        // Everything up to the last line end goes out at once and "cd" stays behind; the later "e"
        // joins it in the buffer and the flush delivers "cde".
        vexa_thread_stdout_write("ab\ncd", 5);
        EXPECT_EQ(out.chunks, (std::vector<std::string>{"ab\n"}));
        vexa_thread_stdout_write("e", 1);
        vexa_thread_stdout_flush();
        EXPECT_EQ(out.chunks, (std::vector<std::string>{"ab\n", "cde"}));
        vexa_thread_stdout_flush();
        EXPECT_EQ(out.chunks.size(), 2u); // nothing buffered, nothing delivered

        out.chunks.clear();
        vexa_thread_stdout_write("x\ny\nz\n", 6); // inner line ends go out in one piece
        EXPECT_EQ(out.chunks, (std::vector<std::string>{"x\ny\nz\n"}));
        vexa_thread_stdout_write("tail", 4);
        // An empty write with a null pointer acts as a flush, which brings out "tail".
        EXPECT_EQ(vexa_thread_stdout_write(nullptr, 0), 0u);
        EXPECT_EQ(out.chunks.back(), "tail");
    });
}

TEST(ThreadStdout, DefaultGoesToTheLogWithoutHeader) {
    vexa_test_boot([] {
        Recorder log;
        vexa_log_add_handler({record, &log});
        // Standard output reaches the log as raw text, so even level None does not hold it back
        // and no header is added.
        vexa_log_set_level(VexaLogLevelNone);
        vexa_thread_stdout_write("plain\n", 6);
        EXPECT_EQ(log.all(), "plain\n");

        Recorder out;
        vexa_thread_stdout_write("pending", 7);
        vexa_thread_set_stdout_callback(record_stdout, &out); // flushes to the old destination first
        EXPECT_EQ(log.all(), "plain\npending");
        vexa_thread_stdout_write("new\n", 4);
        EXPECT_EQ(out.all(), "new\n");
        // A null callback restores the log as destination; "back" then follows "pending" directly,
        // as neither added a line end.
        vexa_thread_set_stdout_callback(nullptr, nullptr);
        vexa_thread_stdout_write("back\n", 5);
        EXPECT_EQ(log.all(), "plain\npendingback\n");
    });
}

TEST(ThreadStdout, FirmwarePrintfAndPutsReachTheThread) {
    vexa_test_boot([] {
        Recorder out;
        vexa_thread_set_stdout_callback(record_stdout, &out);
        // The count includes the line end: "answer=47" is 9 characters and the newline makes 10.
        // puts likewise returns 7 for "status".
        EXPECT_EQ(vexa_test_firmware_printf("answer", 47), 10);
        EXPECT_EQ(out.all(), "answer=47\n");
        out.chunks.clear();
        EXPECT_EQ(vexa_test_firmware_puts("status"), 7);
        EXPECT_EQ(vexa_test_firmware_putchar('!'), '!');
        // The "!" has no line end, so it stays in the buffer until flushed.
        vexa_thread_stdout_flush();
        EXPECT_EQ(out.all(), "status\n!");
    });
}

TEST(ThreadStdout, FirmwareFormattingIntoMemoryUsesTheFirmwareEngine) {
    char buffer[32];
    // Five characters for the number, five and four for the padded fields and three bars make 17.
    // 2.0005 has no exact binary form, so its third decimal tests the rounding against the C
    // library's result.
    EXPECT_EQ(vexa_test_firmware_snprintf(buffer, sizeof(buffer), 2.0005), 17);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.3f|%5s|%-4d|", 2.0005, "ab", 7);
    EXPECT_STREQ(buffer, expected);
    // Room for four characters and the terminator: the text is cut to "1.50", but the return value
    // is still the full length of 17.
    EXPECT_EQ(vexa_test_firmware_snprintf(buffer, 5, 1.5), 17);
    EXPECT_STREQ(buffer, "1.50");
    EXPECT_EQ(vexa_test_firmware_sprintf(buffer, 0xBEEF), 8);
    EXPECT_STREQ(buffer, "0000beef");
}

// Plays the part of a typing user: hands out at most the requested bytes and removes them from the
// string, so successive reads move on. An empty string gives 0, which getchar reports as -1.
size_t scripted_input(char* buffer, size_t size, uint32_t timeout, void* context) {
    // getchar must wait without a limit. The direct read with timeout 0 does not get here, because
    // it happens before the callback is set.
    EXPECT_EQ(timeout, VexaWaitForever);
    std::string* input = static_cast<std::string*>(context);
    const size_t taken = std::min(size, input->size());
    std::memcpy(buffer, input->data(), taken);
    input->erase(0, taken);
    return taken;
}

TEST(ThreadStdin, ReadsComeFromTheCallback) {
    vexa_test_boot([] {
        char byte = 0;
        EXPECT_EQ(vexa_thread_stdin_read(&byte, 1, 0), 0u); // no callback: nothing
        EXPECT_EQ(vexa_test_firmware_getchar(), -1);
        std::string input = "ok";
        vexa_thread_set_stdin_callback(scripted_input, &input);
        EXPECT_EQ(vexa_test_firmware_getchar(), 'o');
        EXPECT_EQ(vexa_test_firmware_getchar(), 'k');
        EXPECT_EQ(vexa_test_firmware_getchar(), -1);
    });
}

TEST(ThreadStdoutDeathTest, KernelTaskWithoutThreadObjectStops) {
    const VexaTestChild child = vexa_test_child_run([] {
        sim::test::Options options;
        // Core set-up still has to run before the scheduler, but the body is then started as a
        // bare kernel task instead of in a thread of the firmware. Its output has no per-thread
        // state to go to, so the check stops the system.
        options.before_start = vexa_test_core_init;
        sim::test::run(options, [] { vexa_thread_stdout_write("x", 1); });
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    EXPECT_NE(child.output.find("[CRASH][TestBody] vexa_check failed"), std::string::npos) << child.output;
}

} // namespace
