// The command "input" in a shell: usage, injection and the event dump.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli_shell.h"
#include "cli_test_support.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "input.h"
#include "vexa_test_boot.h"

// Runs the input command inside a shell on a booted kernel and checks it in both directions: what
// "send" publishes and what "dump" prints. A hub is registered as the input events record before
// the shell starts, and a subscriber collects what is published on it, so a typed line can be
// compared with the event it caused.
extern "C" void input_cli_command(PipeSide* pipe, VexaString* args, void* context);

namespace {

std::vector<InputEvent> g_published;

// Copies the event by value because the pointer belongs to the publisher, which below passes the
// address of a local variable.
void record_event(const void* message, void*) {
    g_published.push_back(*static_cast<const InputEvent*>(message));
}

const std::string kUsage =
    "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n\tsend <key> <type> - Inject input\r\n";

TEST(CliInput, UsageSendAndDump) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        VexaPubSub* hub = vexa_pubsub_alloc();
        vexa_record_create(RECORD_INPUT_EVENTS, hub);
        VexaPubSubSubscription* watch = vexa_pubsub_subscribe(hub, record_event, nullptr);

        CliTestShell shell("input", input_cli_command);
        auto run = [&](const std::string& line) { return shell.run(line); };
        CliTestTerminal& terminal = shell.terminal();
        (void)terminal;

        const std::vector<std::pair<std::string, std::string>> usage_cases = {
            {"input", kUsage},
            {"input what", kUsage},
            {"input send", kUsage},
            {"input send InputKeyOk", kUsage},
            {"input send InputKeyOk long", kUsage},
            {"input send inputkeyok InputTypeLong", kUsage},
            {"input send InputKeyOk InputTypeLong", ""},
        };
        // Names must match in full and in case: "long" and "inputkeyok" both get the usage text.
        // Only the last line may publish, hence the single event expected afterwards.
        for(const auto& [line, answer] : usage_cases) {
            SCOPED_TRACE(line);
            EXPECT_EQ(run(line), answer);
        }
        ASSERT_EQ(g_published.size(), 1U);
        EXPECT_EQ(g_published[0].key, InputKeyOk);
        EXPECT_EQ(g_published[0].type, InputTypeLong);
        EXPECT_EQ(g_published[0].sequence_source, 0);
        EXPECT_EQ(g_published[0].sequence_number, 0U);

        terminal.type("input dump\r");
        // An event published before the dump listens could not appear, so its banner is awaited
        // first.
        ASSERT_TRUE(terminal.wait_for("Press CTRL+C to stop\r\n"));
        InputEvent event = {InputKeySettings, InputTypeRepeat, 0, 7};
        vexa_pubsub_publish(hub, &event);
        ASSERT_TRUE(terminal.wait_for("key: InputKeySettings type: InputTypeRepeat\r\n"));
        // Far more than the dump's queue holds at once: the publisher is never held up.
        for(int i = 0; i < 100; i++) vexa_pubsub_publish(hub, &event);
        // Byte 3 is Ctrl+C; the returning prompt shows that the dump ended despite the burst.
        terminal.type("\x03");
        ASSERT_TRUE(terminal.wait_for("\r\n>: "));

        vexa_pubsub_unsubscribe(hub, watch);
    });
}

} // namespace
