// The core's start-up calls and the version banner.
#include "runtime2_support.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvanta.h>
#include <vexa.h>
#include <version/version_i.h>

#include <k47_device.h>
#include <sim/test_harness.h>
#include <vexa_hal_console_early.h>
#include <vexa_hal_nvm.h>

#include <gtest/gtest.h>

namespace {

// Starts from the linked build record, so fields not named here keep its values. The five set here
// give the banner known text.
Version record(bool dirty) {
    Version version = version_build_record;
    version.version = "1.4.2";
    version.build_date = "2026-12-15";
    version.git_hash = "0badc0de";
    version.git_branch = "main";
    version.build_is_dirty = dirty;
    return version;
}

// What the log puts before an info message tagged "Orvanta", ending in the colour reset. Messages
// follow directly, so a banner of several lines begins with its own line break.
const char* const kBannerHeader = "[I][Orvanta] \x1b[0m";

TEST(OrvantaPrintVersion, CleanAndDirtyBanners) {
    struct Case {
        bool dirty;
        const char* commit_line;
    };
    for(const Case& c : {Case{false, "\tGit Commit:\t\t0badc0de (0)\r\n"},
                         Case{true, "\tGit Commit:\t\t0badc0de (0) (dirty)\r\n"}}) {
        // The banner goes to the console, so each case prints in a child process and the test
        // reads the captured output.
        const VexaTestChild child = vexa_test_child_run([&c] {
            runtime2::boot([&c] {
                const Version version = record(c.dirty);
                orvanta_print_version("Firmware", &version);
            });
        });
        EXPECT_EQ(child.exit_code, 0);
        // The banner is searched for as one string, which checks the order of its lines and that
        // nothing comes between them, not just that each is there.
        const std::string expected = std::string(kBannerHeader) + "\r\n\tFirmware version:\t1.4.2\r\n" +
                                     "\tBuild date:\t\t2026-12-15\r\n" + c.commit_line + "\tGit Branch:\t\tmain\r\n";
        EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
    }
}

// A null record is accepted and gives a single line naming the target in place of the table.
TEST(OrvantaPrintVersion, WithoutRecord) {
    const VexaTestChild child =
        vexa_test_child_run([] { runtime2::boot([] { orvanta_print_version("Firmware", nullptr); }); });
    EXPECT_NE(child.output.find(std::string(kBannerHeader) + "No build info for Firmware\r\n"), std::string::npos)
        << child.output;
}

// A nonzero value, so a return code left at zero would fail the check on the log line.
int32_t finish(void*) {
    return 47;
}

// vexa_init as main calls it: afterwards threads, the log and records work.
TEST(VexaInit, BringsUpThreadsLogAndRecords) {
    const VexaTestChild child = vexa_test_child_run([] {
        sim::test::Options options;
        options.before_start = [] {
            // Has to come before the log handler and the thread below, which use what it sets up.
            // The kernel is not running yet at this point.
            vexa_init();
            vexa_log_add_handler({vexa_hal_console_early_tx, nullptr});
            // The lambda promises an int32_t yet has no return statement, because vexa_background
            // does not come back.
            VexaThread* reaper = vexa_thread_alloc_ex(
                "Init", 4096, [](void*) -> int32_t { vexa_background(); }, nullptr);
            vexa_thread_start(reaper);
        };
        sim::test::run(options, [] {
            static int data;
            vexa_record_create("probe", &data);
            // Leaving early skips the log line, and the parent then fails when it looks for that
            // line in the output.
            if(vexa_record_open("probe") != &data) return;
            VexaThread* thread = vexa_thread_alloc_ex("Probe", 2048, finish, nullptr);
            vexa_thread_start(thread);
            // Lets the probe thread finish, so that the return code logged next is its final one.
            sim::kernel::time_settle();
            VEXA_LOG_I("Probe", "thread returned %ld", static_cast<long>(vexa_thread_get_return_code(thread)));
        });
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.output.find("[I][Probe] \x1b[0mthread returned 47\r\n"), std::string::npos) << child.output;
}

// The body passed to boot runs on a core thread, when the scheduler is already running. Both calls
// belong before that point and must stop the system here.
TEST(VexaInitDeathTest, RefusedOnceTheSchedulerRuns) {
    for(void (*call)() : {vexa_init, vexa_run}) {
        const VexaTestChild child = vexa_test_child_run([call] { runtime2::boot(call); });
        EXPECT_EQ(child.exit_code, vexa_test_halt_code());
        EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
    }
}

TEST(VexaInitDeathTest, RefusedWithInterruptsMaskedBeforeTheScheduler) {
    for(void (*call)() : {vexa_init, vexa_run}) {
        const VexaTestChild child = vexa_test_child_run([call] {
            sim::test::Options options;
            options.before_start = [call] {
                // Masked while the scheduler is not yet running, so it is the interrupt state that
                // gets the call refused and not the reason tested above. The empty body passed to
                // run is not reached.
                __disable_irq();
                call();
            };
            sim::test::run(options, [] {});
        });
        EXPECT_EQ(child.exit_code, vexa_test_halt_code());
        EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
    }
}

} // namespace

// The board layer's version and boot mode are the real ones (the image has
// the board); only the service table is answered here.
extern "C" void orvanta_init_services(void) {
    // Starts nothing. The line marks the place in the output where orvanta_init gets to the
    // services, which the order check below needs.
    VEXA_LOG_I("SvcStartup", "Starting %d services", 0);
}

namespace {

TEST(OrvantaInit, BannerBootModeServicesThenStartupComplete) {
    const VexaTestChild child = vexa_test_child_run([] {
        runtime2::boot([] {
            vexa_hal_nvm_init_early();
            // Stored before orvanta_init runs, which reads the mode back and logs it as 1.
            vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
            orvanta_init();
        });
    });
    EXPECT_EQ(child.exit_code, 0);
    // orvanta_init prints the linked version record, so the expected text is taken from that
    // record instead of being written out.
    const size_t banner = child.output.find(std::string(kBannerHeader) + "\r\n\tFirmware version:\t" + version_get_version(version_get()) + "\r\n");
    const size_t mode = child.output.find(std::string(kBannerHeader) + "Boot mode 1\r\n");
    const size_t services = child.output.find("[I][SvcStartup] \x1b[0mStarting 0 services\r\n");
    const size_t complete = child.output.find(std::string(kBannerHeader) + "Startup complete\r\n");
    // These must stop the test before the order is compared. npos is the largest size_t, so a
    // missing later line would pass the EXPECT_LT checks as if it came last.
    ASSERT_NE(banner, std::string::npos) << child.output;
    ASSERT_NE(mode, std::string::npos) << child.output;
    ASSERT_NE(services, std::string::npos) << child.output;
    ASSERT_NE(complete, std::string::npos) << child.output;
    EXPECT_LT(banner, mode);
    EXPECT_LT(mode, services);
    EXPECT_LT(services, complete);
}

} // namespace
