// The crash report's exact layout, read from a child process's console.
#include "test_firmware.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <sim/chip/core.h>
#include <sim/test_harness.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>

namespace {

// Runs crashing firmware code in a child process and matches the console text it leaves with a
// regular expression for the complete report. report_pattern builds that expression and
// expect_report applies it together with a check of the exit code. The tests differ in where the
// crash starts: a thread, a point before the scheduler runs, an interrupt, a held log lock or a
// library hook. Child bodies are lambdas without captures, so parameters reach them through static
// variables set before the child runs.
constexpr const char* kHex = "[0-9a-f]+";

// The whole report for an origin and message; the register values and the
// stack watermark vary, the rest is exact.
std::string report_pattern(const std::string& origin, const std::string& message, bool in_isr) {
    // Escapes regex metacharacters so that fixed text matches itself: "[CRASH]" becomes
    // "\[CRASH\]" instead of a set of letters.
    auto quote = [](const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
    std::string pattern = quote("\r\n\x1b[0;31m[CRASH]" + origin + message);
    for(int i = 0; i < 12; i++) pattern += quote("\r\n\tr" + std::to_string(i) + " : ") + kHex;
    pattern += quote("\r\n\tlr : ") + kHex;
    // A crash in an interrupt has no thread stack to report, so this line must be absent there.
    if(!in_isr) pattern += quote("\r\n\tstack watermark: ") + "[0-9]+";
    // The heap total is matched digit for digit, so a change of the heap's size has to be carried
    // over here.
    pattern += quote("\r\n\t     heap total: 2451368\r\n\t      heap free: ") + "[0-9]+" +
               quote("\r\n\t heap watermark: ") + "[0-9]+" + quote("\r\n\n");
    pattern += quote("No additional crash handler defined.\r\n");
    pattern += quote("\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n");
    return pattern;
}

void expect_report(const VexaTestChild& child, const std::string& origin, const std::string& message,
                   bool in_isr = false) {
    EXPECT_EQ(child.exit_code, vexa_test_halt_code());
    // A search and not a full match, because other console output may surround the report.
    EXPECT_TRUE(std::regex_search(child.output, std::regex(report_pattern(origin, message, in_isr))))
        << "console:\n" << child.output;
}

int32_t crash_with_check(void* context) {
    (void)context;
    vexa_check(false);
    return 0;
}

TEST(CrashReportDeathTest, CheckInInitNamesTheThreadAndGivesAllFigures) {
    const VexaTestChild child = vexa_test_child_run([] {
        VexaTestBoot boot;
        boot.reaper = false;
        boot.before_start = [] {
            VexaThread* init = vexa_thread_alloc_ex("Init", 4096, crash_with_check, nullptr);
            vexa_thread_start(init);
        };
        // The test body only waits, so the crash of Init is what ends the child.
        vexa_test_boot(boot, [] { vexa_delay_tick(VexaWaitForever); });
    });
    expect_report(child, "[Init] ", "vexa_check failed");
}

TEST(CrashReportDeathTest, CrashBeforeTheFirstTaskNamesMain) {
    const VexaTestChild child = vexa_test_child_run([] { vexa_crash("Kernel is Dead"); });
    expect_report(child, "[main] ", "Kernel is Dead");
}

// Init is started, but its body cannot run yet. The expected text is that of vexa_assert, which
// proves the crash came from the main flow and not from crash_with_check.
TEST(CrashReportDeathTest, CrashBeforeTheSchedulerNamesTheLastCreatedTask) {
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_core_init();
        VexaThread* init = vexa_thread_alloc_ex("Init", 4096, crash_with_check, nullptr);
        vexa_thread_start(init);
        vexa_assert(false);
    });
    expect_report(child, "[Init] ", "vexa_assert failed");
}

struct IsrCase {
    const char* name;
    uint32_t exception;
    const char* origin;
};

class CrashInIsrDeathTest : public ::testing::TestWithParam<IsrCase> {};

TEST_P(CrashInIsrDeathTest, NamesTheInterruptAndLeavesOutTheStack) {
    static uint32_t exception;
    exception = GetParam().exception;
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_boot([] {
            // A null message is reported as "Fatal Error". The handler is installed before the
            // exception is enabled and pended, because it may be taken at once.
            sim::chip::vector_set(exception, [] { vexa_crash(NULL); });
            sim::chip::exception_enable(exception, true);
            sim::chip::exception_pend(exception);
            vexa_delay_tick(VexaWaitForever);
        });
    });
    expect_report(child, GetParam().origin, "Fatal Error", true);
}

INSTANTIATE_TEST_SUITE_P(Lines, CrashInIsrDeathTest,
                         ::testing::Values(IsrCase{"Usart1", 16 + 61, "[ISR USART1] "},
                                           IsrCase{"Usart6", 16 + 126, "[ISR USART6] "},
                                           IsrCase{"Unnamed", 16 + 28, "[ISR 44] "},
                                           IsrCase{"BeyondTheChip", 16 + 200, "[ISR 216] "}),
                         [](const ::testing::TestParamInfo<IsrCase>& info) { return std::string(info.param.name); });

// The report reaches the console even while another thread holds the log lock
// in the middle of a line.
std::atomic<VexaThreadId> blocked_writer;
// Starts empty and is released from inside the handler, so the crashing thread goes on only once
// the logger is in the middle of its line.
VexaSemaphore* writer_inside;

void blocking_handler(const uint8_t* data, size_t size, void* context) {
    (void)data;
    (void)size;
    (void)context;
    // Only the logger is parked here; log output of other threads passes through.
    if(vexa_thread_get_current_id() == blocked_writer.load()) {
        vexa_semaphore_release(writer_inside);
        vexa_delay_tick(VexaWaitForever);
    }
}

int32_t blocked_logger(void* context) {
    (void)context;
    // Stored before the log call, because the handler compares against it during that call.
    blocked_writer = vexa_thread_get_current_id();
    vexa_log_print_format(VexaLogLevelError, "Test", "this line never ends");
    return 0;
}

TEST(CrashReportDeathTest, ReportIsWrittenWhileAnotherThreadHoldsTheLogLock) {
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_boot([] {
            writer_inside = vexa_semaphore_alloc(1, 0);
            vexa_log_add_handler({blocking_handler, nullptr});
            VexaThread* logger = vexa_thread_alloc_ex("Logger", 4096, blocked_logger, nullptr);
            vexa_thread_start(logger);
            vexa_semaphore_acquire(writer_inside, VexaWaitForever);
            vexa_crash("while the log is held");
        });
    });
    expect_report(child, "[TestThread] ", "while the log is held");
}

struct HookCase {
    const char* name;
    void (*body)();
    const char* message;
};

class CrashHookDeathTest : public ::testing::TestWithParam<HookCase> {};

TEST_P(CrashHookDeathTest, LibraryHooksEndInTheCrashHandler) {
    static void (*body)();
    body = GetParam().body;
    const VexaTestChild child = vexa_test_child_run([] { vexa_test_boot([] { body(); }); });
    expect_report(child, "[TestThread] ", GetParam().message);
}

// The assert case passes 46 to a condition that wants 47 and expects the condition's own text as
// the message.
INSTANTIATE_TEST_SUITE_P(
    Hooks, CrashHookDeathTest,
    ::testing::Values(HookCase{"Assert", [] { vexa_test_firmware_assert(46); }, "value == 47"},
                      HookCase{"Abort", [] { vexa_test_firmware_abort(); }, "AbortHandler"},
                      HookCase{"CheckWithMessage", [] { vexa_check(1 + 1 == 3, "arithmetic broke"); },
                               "arithmetic broke"}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

} // namespace
