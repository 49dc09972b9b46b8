// The status-lights service end to end: commands queued by firmware threads arrive at the
// co-processor's emulator on channel 3 as four bytes, in order; a link that does not take
// frames blocks no sender, and the newest state gets through once it does.
#include <gtest/gtest.h>

#include "intercom_test_support.h"
#include "status_lights.h"

#include "core/record.h"
#include "core/thread.h"

#include <vector>

using namespace intercom_test;
using sim::coprocessor::LightsCommand;

namespace {

sim::coprocessor::StatusLightsService& lights_of(Rig& rig) {
    auto* service = dynamic_cast<sim::coprocessor::StatusLightsService*>(rig.coprocessor->service(3));
    if(service == nullptr) std::abort();
    return *service;
}

StatusLights* lights_start() {
    VexaThread* thread = vexa_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
    vexa_thread_set_appid(thread, "status_lights");
    vexa_thread_start(thread);
    return static_cast<StatusLights*>(vexa_record_open(RECORD_STATUS_LIGHTS));
}

StatusLightsCommand command(StatusLightsPreset preset, uint32_t rgb) {
    const Color color = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>(rgb >> 8 & 0xFF),
                         static_cast<uint8_t>(rgb >> 16 & 0xFF)};
    return StatusLightsCommand{preset, color};
}

std::vector<uint32_t> words(const std::vector<LightsCommand>& commands) {
    std::vector<uint32_t> out;
    for(const LightsCommand& c : commands)
        out.push_back(uint32_t{c.preset} << 24 | uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | c.r);
    return out;
}

uint32_t word(const StatusLightsCommand& c) {
    return uint32_t{c.preset} << 24 | uint32_t{c.color.b} << 16 | uint32_t{c.color.g} << 8 | c.color.r;
}

} // namespace

TEST(StatusLights, CommandsReachTheCoprocessorAsFourBytesInTheOrderQueued) {
    with_link([](Rig& rig) {
        StatusLights* lights = lights_start();
        const StatusLightsCommand sent[] = {
            command(StatusLightsPresetStaticColor, 0xFF0000),  // red: 01 00 00 FF on the wire
            command(StatusLightsPresetFade, 0x0080FF),
            command(StatusLightsPresetRainbowGradient, 0x123456),
            command(StatusLightsPresetOff, 0x000000),
        };
        for(const StatusLightsCommand& c : sent) status_lights_send_command(lights, &c);
        ASSERT_TRUE(advance_until(rig, [&] { return lights_of(rig).commands().size() == 4; }, 1000));
        const std::vector<LightsCommand> got = lights_of(rig).commands();
        EXPECT_EQ(got[0].preset, 0x01);
        EXPECT_EQ(got[0].b, 0x00);
        EXPECT_EQ(got[0].g, 0x00);
        EXPECT_EQ(got[0].r, 0xFF);
        std::vector<uint32_t> expected;
        for(const StatusLightsCommand& c : sent) expected.push_back(word(c));
        EXPECT_EQ(words(got), expected);
        EXPECT_EQ(lights_of(rig).malformed(), 0u);
        // The window's query: the lights as the last command left them.
        const LightsCommand now = sim::coprocessor::status_lights_now(*rig.coprocessor);
        EXPECT_EQ(now.preset, 0);
    });
}

// Until the link synchronises nothing can be sent: senders return at once all the same, the
// queue keeps the newest commands, and the last one queued is the last one the lights get.
TEST(StatusLights, ALinkThatDoesNotSyncBlocksNoSenderAndTheNewestStateWins) {
    RigOptions options;
    options.faults.silence = true;
    options.wait_sync = false;
    with_link(options, [](Rig& rig) {
        StatusLights* lights = lights_start();
        std::vector<uint32_t> queued;
        for(uint32_t i = 1; i <= 20; i++) {
            const StatusLightsCommand c = command(StatusLightsPresetStaticColor, i);
            status_lights_send_command(lights, &c);  // returns at once: the test would hang otherwise
            queued.push_back(word(c));
            if(i == 1) advance(rig, 1);  // the service has the first one in hand
        }
        advance(rig, 2000);
        EXPECT_TRUE(lights_of(rig).commands().empty());
        EXPECT_GE(log_count("Link busy: a command gave way to a newer one"), 1u);
        rig.coprocessor->set_faults(sim::coprocessor::Faults{});
        ASSERT_TRUE(advance_until(rig, [&] {
            const auto got = lights_of(rig).commands();
            return !got.empty() && words(got).back() == queued.back();
        }, 20000));
        advance(rig, 200);
        const std::vector<uint32_t> got = words(lights_of(rig).commands());
        // What arrived is in the order queued, the newest last, and no more than the queue holds
        // and the one the service held.
        EXPECT_LE(got.size(), 9u);
        size_t at = 0;
        for(uint32_t w : got) {
            while(at < queued.size() && queued[at] != w) at++;
            ASSERT_LT(at, queued.size()) << "out of order";
        }
        EXPECT_EQ(got.back(), queued.back());
        EXPECT_EQ(sim::coprocessor::status_lights_now(*rig.coprocessor).b, 20);
    });
}
