// The battery service against a stand-in for the power service, so a test can publish a change
// at a chosen moment: the one that comes right after the battery service read its first values.
#include <gtest/gtest.h>

#include <vector>

#include "ble_i.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "intercom_test_support.h"
#include "power.h"
#include "sim/coprocessor/ble.h"

using namespace intercom_test;
using Bytes = std::vector<uint8_t>;

namespace {

struct PowerStandIn {
    VexaPubSub* hub = nullptr;
    PowerInfo info = {};
    unsigned reads = 0;
    /** Run once inside the next read, after its answer was copied out, then cleared. */
    void (*on_next_read)(void) = nullptr;
};

PowerStandIn stand_in;

} // namespace

extern "C" void power_get_info(Power*, PowerInfo* info) {
    stand_in.reads++;
    *info = stand_in.info;
    if(stand_in.on_next_read != nullptr) {
        void (*hook)(void) = stand_in.on_next_read;
        stand_in.on_next_read = nullptr;
        hook();
    }
}

extern "C" VexaPubSub* power_get_pubsub(Power*) { return stand_in.hub; }

namespace {

Bytes value(sim::coprocessor::BleService* gatt, uint8_t service, uint8_t characteristic) {
    const auto s = gatt->service_at(service);
    if(!s) return {};
    const auto* c = s->find(characteristic);
    return c ? c->value : Bytes{};
}

// The charge moves from 40 to 77 just after the battery service read 40: the central learns 77.
TEST(BleBattery, AChangeRightAfterTheFirstReadIsNotified) {
    RigOptions options;
    options.keys = false;
    with_link(options, [](Rig& link) {
        stand_in.hub = vexa_pubsub_alloc();
        stand_in.info.charge = 40;
        stand_in.info.is_charging = true;
        vexa_record_create(RECORD_POWER, &stand_in);
        stand_in.on_next_read = [] {
            stand_in.info.charge = 77;
            PowerEvent event = {PowerEventChargeAmountUpdate};
            vexa_pubsub_publish(stand_in.hub, &event);
        };
        auto gatt = sim::coprocessor::ble_service_make();
        link.coprocessor->add_service(gatt);
        VexaThread* thread = vexa_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
        vexa_thread_set_appid(thread, "ble");
        vexa_thread_start(thread);
        ASSERT_TRUE(advance_until(link, [] { return vexa_record_exists(RECORD_BLE); }, 200));
        Ble* ble = static_cast<Ble*>(vexa_record_open(RECORD_BLE));
        Worker worker;
        bool started = false;
        worker.body = [&] { started = ble_start(ble); };
        worker_start(worker, "Caller");
        ASSERT_TRUE(advance_until(link, [&] { return worker.done.load(); }, 5000));
        worker_join(worker);
        EXPECT_TRUE(started);
        EXPECT_EQ(stand_in.on_next_read, nullptr);
        ASSERT_TRUE(advance_until(link, [&] { return value(gatt.get(), 1, 0) == Bytes{77}; }, 1000))
            << "level " << testing::PrintToString(value(gatt.get(), 1, 0));
        EXPECT_EQ(stand_in.reads, 2u);  // the first values, then the change
    });
}

} // namespace
