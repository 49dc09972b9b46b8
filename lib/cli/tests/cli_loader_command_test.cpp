// The command "loader" in a shell: usage, open through the desktop, kill's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_shell.h"
#include "cli_test_support.h"
#include "core/record.h"
#include "desktop.h"
#include "loader.h"
#include "vexa_test_boot.h"

// Types loader lines into a shell and checks the printed answers together with the loader_test
// variables, which hold the name, arguments and count of the replace calls and set the results the
// command gets back. The cases share one shell and these variables, so order matters: the
// zero-call check has to precede the first successful open, and the replace result stays false
// once it has been set.
extern "C" void loader_cli_command(PipeSide* pipe, VexaString* args, void* context);
extern "C" LoaderStatus loader_test_stop_status;
extern "C" bool loader_test_replace_result;
extern "C" char loader_test_replaced[64];
extern "C" char loader_test_replaced_args[64];
extern "C" int loader_test_replace_calls;

namespace {

const std::string kUsage =
    "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n\topen <Application Name:string>\t - Open application by name\r\n"
    "\tkill\t - Kill the current application\r\n";

TEST(CliLoader, UsageOpenAndKill) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        static int loader_record = 0;
        static int desktop_record = 0;
        vexa_record_create(RECORD_LOADER, &loader_record);
        vexa_record_create(RECORD_DESKTOP, &desktop_record);
        CliTestShell shell("loader", loader_cli_command);
        auto run = [&](const std::string& line) { return shell.run(line); };
        CliTestTerminal& terminal = shell.terminal();
        (void)terminal;
        EXPECT_EQ(run("loader"), kUsage);
        EXPECT_EQ(run("loader start Zolt"), kUsage);
        EXPECT_EQ(run("loader open"), "No application provided\r\n");
        EXPECT_EQ(loader_test_replace_calls, 0);
        // Quotes keep a name with spaces together as one argument. With nothing after it, the
        // recorded arguments read "(none)".
        EXPECT_EQ(run("loader open \"Software Power Off\""), "");
        EXPECT_STREQ(loader_test_replaced, "Software Power Off");
        EXPECT_STREQ(loader_test_replaced_args, "(none)");
        // Without quotes the name ends at the first space. The rest loses its outer spaces but
        // keeps the inner ones, so "  fast  run " arrives as "fast  run".
        EXPECT_EQ(run("loader open zolt  fast  run "), "");
        EXPECT_STREQ(loader_test_replaced, "zolt");
        EXPECT_STREQ(loader_test_replaced_args, "fast  run");
        loader_test_replace_result = false;
        EXPECT_EQ(run("loader open Canvas"), "Failed to launch Canvas");
        // A name that starts nothing is refused at once; nothing is queued.
        const int calls = loader_test_replace_calls;
        EXPECT_EQ(run("loader open NoSuchApp"), "Application \"NoSuchApp\" not found");
        // The replace result is still false here, so the different text and the unchanged count
        // are what tell a refused name from a failed launch.
        EXPECT_EQ(loader_test_replace_calls, calls);
        const std::vector<std::pair<LoaderStatus, std::string>> kills = {
            {LoaderStatusOk, "App stopped successfully\r\n"},
            {LoaderStatusErrorAppNotRunning, "No app running\r\n"},
            {LoaderStatusErrorInternal, "Failed to stop: update app to support signals\r\n"},
            {LoaderStatusErrorUnknownApp, "Failed to stop: unexpected loader status"},
        };
        // The status has to be set before the line is typed. The last entry covers a status
        // without an answer of its own, and its text has no line ending.
        for(const auto& [status, answer] : kills) {
            loader_test_stop_status = status;
            EXPECT_EQ(run("loader kill"), answer);
        }
    });
}

} // namespace
