// The BLE service over the intercom service and the emulator's GATT server on
// channel 5, with the power service on the charger model, on the kernel's
// manual clock: the frames it builds, what a start describes and when it
// enables, the battery notifications, a lost packet, a frame and a request at
// once, and the co-processor's faults.
#include <gtest/gtest.h>

#include <sim/board/charger.h>
#include <sim/chip/i2c.h>

#include <string>
#include <vector>

#include "ble_i.h"
#include <cstdlib>
#include "core/record.h"
#include "intercom_test_support.h"
#include "power.h"
#include "sim/coprocessor/ble.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_info.h"

using namespace intercom_test;
using Cmd = sim::coprocessor::BleCommand;
using Bytes = std::vector<uint8_t>;

namespace {

struct BleRig {
    Rig* link = nullptr;
    sim::coprocessor::BleService* gatt = nullptr;
    sim::board::Charger* charger = nullptr;
    Power* power = nullptr;
    Ble* ble = nullptr;
};

sim::board::PowerScenario scenario(bool charging) {
    sim::board::PowerScenario s;
    s.input_mv = charging ? 5000 : 0;
    s.battery_mv = 3900;
    s.battery_ma = charging ? 500 : -300;
    return s;
}

void with_ble(bool charging, const std::function<void(BleRig&)>& body) {
    RigOptions options;
    options.keys = false;
    with_link(options, [&](Rig& link) {
        BleRig rig;
        rig.link = &link;
        vexa_hal_cortex_init_early();
        vexa_hal_i2c_init_early();
        rig.charger = new sim::board::Charger;  // the power service runs into it after the body
        rig.charger->set_scenario(scenario(charging));
        rig.charger->set_power_action([](sim::board::PowerAction) {});
        sim::chip::i2c_attach(sim::board::kChargerAddress, rig.charger);
        VexaThread* power = vexa_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        vexa_thread_start(power);
        auto gatt = sim::coprocessor::ble_service_make();
        rig.gatt = gatt.get();
        link.coprocessor->add_service(gatt);
        ASSERT_TRUE(advance_until(link, [] { return vexa_record_exists(RECORD_POWER); }, 200));
        rig.power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
        VexaThread* thread = vexa_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
        vexa_thread_set_appid(thread, "ble");
        vexa_thread_start(thread);
        ASSERT_TRUE(advance_until(link, [] { return vexa_record_exists(RECORD_BLE); }, 200));
        rig.ble = static_cast<Ble*>(vexa_record_open(RECORD_BLE));
        // The charge estimate settles over a few polls.
        advance(link, 5000);
        body(rig);
    });
}

// Runs `body` on a firmware thread, moving the clock until it is done.
bool run(Rig& rig, const std::function<void()>& body, uint32_t limit_ms = 5000) {
    Worker worker;
    worker.body = body;
    worker_start(worker, "Caller");
    const bool done = advance_until(rig, [&] { return worker.done.load(); }, limit_ms);
    if(done) worker_join(worker);
    return done;
}

bool start(BleRig& rig) {
    bool ok = false;
    EXPECT_TRUE(run(*rig.link, [&] { ok = ble_start(rig.ble); }));
    return ok;
}

std::vector<Cmd> requests(BleRig& rig) { return rig.gatt->requests(); }

Bytes value(BleRig& rig, uint8_t service, uint8_t characteristic) {
    const auto s = rig.gatt->service_at(service);
    if(!s) return {};
    const auto* c = s->find(characteristic);
    return c ? c->value : Bytes{};
}

std::string device_property(const char* wanted) {
    struct Find {
        const char* key;
        std::string value;
    } find = {wanted, {}};
    vexa_hal_info_get(
        [](const char* key, const char* value, bool, void* context) {
            auto* f = static_cast<Find*>(context);
            if(std::string(key) == f->key) f->value = value;
        },
        '_', &find);
    return find.value;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A stand-alone service object of the table, its values set by hand.
Ble loose[BleServiceIndexCount];
BleServiceObject* loose_service(unsigned index) {
    ble_service_objects_alloc(&loose[index]);
    return &loose[index].services[index];
}

Bytes output(const BleServiceObject* s) { return Bytes(s->output, s->output + s->output_length); }

} // namespace

// The frames against their bytes: the battery's ServiceInit, its two notifications, and the
// Device Information ServiceInit from fixed device properties (the commit cut to fit one frame).
TEST(BleService, FramesAreBuiltByteForByte) {
    with_link([](Rig&) {
        BleServiceObject* battery = loose_service(BleServiceIndexBattery);
        const uint8_t level = 57;
        uint8_t status[3];
        ble_battery_status_value(true, status);
        EXPECT_EQ(Bytes(status, status + 3), (Bytes{0x00, 0xA3, 0x04}));
        ble_battery_status_value(false, status);
        EXPECT_EQ(Bytes(status, status + 3), (Bytes{0x00, 0xC1, 0x04}));
        ble_characteristic_set_data(&battery->chars[0], &level, 1);
        ble_characteristic_set_data(&battery->chars[1], status, 3);
        ASSERT_TRUE(ble_service_build_init(battery));
        EXPECT_EQ(output(battery), (Bytes{0x00, 0x03, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 57, 0x01,
                                          0x03, 0x00, 0xC1, 0x04}));
        EXPECT_FALSE(battery->chars[0].modified);
        uint8_t frame[BLE_SERVICE_FRAME_SIZE];
        size_t n = ble_service_build_notify(battery, 0, frame);
        EXPECT_EQ(Bytes(frame, frame + n), (Bytes{0x02, 0x06, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 57}));
        n = ble_service_build_notify(battery, 1, frame);
        EXPECT_EQ(Bytes(frame, frame + n),
                  (Bytes{0x02, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0xC1, 0x04}));

        BleServiceObject* info = loose_service(BleServiceIndexDeviceInfo);
        const char* uid = "000000030000000200000001";
        ble_device_info_property("u5_firmware_commit", "0123456789abcdef0123456789abcdef01234567", false, info);
        ble_device_info_property("u5_firmware_branch", "main", false, info);
        ble_device_info_property("u5_firmware_target", "7", false, info);
        ble_device_info_property("u5_hardware_uid", uid, false, info);
        ASSERT_TRUE(ble_service_build_init(info));
        Bytes expected = {0x00, 0x03, 0x00, 0x00, 48, 0x00, 0x00, 0x00, 0x03, 0x00, 24};
        for(const char* c = uid; *c; c++) expected.push_back(static_cast<uint8_t>(*c));
        expected.insert(expected.end(), {0x01, 0x01, '7', 0x02, 16});
        for(const char* c = "0123456789abcdef"; *c; c++) expected.push_back(static_cast<uint8_t>(*c));
        EXPECT_EQ(output(info), expected);
        EXPECT_LE(output(info).size(), BLE_SERVICE_FRAME_SIZE);
    });
}

TEST(BleService, FramesFromTheCoprocessorAreReadWithinTheirSize) {
    with_link([](Rig&) {
        BleIntercomHeader h;
        const Bytes short_frame = {0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00};
        EXPECT_FALSE(ble_frame_header(short_frame.data(), short_frame.size(), &h));
        const Bytes claims_more = {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
        EXPECT_FALSE(ble_frame_header(claims_more.data(), claims_more.size(), &h));
        BleServiceState state;
        const Bytes status = {0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03};
        ASSERT_TRUE(ble_frame_status(status.data(), status.size(), &state));
        EXPECT_EQ(state, BleServiceStateAdvertising);
        const Bytes no_state = {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_FALSE(ble_frame_status(no_state.data(), no_state.size(), &state));
        const Bytes bad_state = {0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06};
        EXPECT_FALSE(ble_frame_status(bad_state.data(), bad_state.size(), &state));
        const Bytes init = {0x02, 0x00, 0x01, 0x39, 0x01, 0x03, 0x00, 0xC1, 0x04};
        EXPECT_EQ(ble_frame_service_init_count(init.data(), init.size()), 2);
        EXPECT_EQ(ble_frame_service_init_count(init.data(), init.size() - 1), -1);
    });
}

// A fresh start asks the state, describes the four services, then enables no sooner than
// 100 ms after the status; a second start describes nothing; after a co-processor reset the
// services are described again.
TEST(BleService, StartDescribesOnceAndAgainAfterACoprocessorReset) {
    with_ble(true, [](BleRig& rig) {
        EXPECT_EQ(ble_get_state(rig.ble), BleServiceStateReset);
        ASSERT_TRUE(start(rig));
        EXPECT_EQ(requests(rig), (std::vector<Cmd>{Cmd::GetStatus, Cmd::ServiceInit,
                                                          Cmd::ServiceInit, Cmd::ServiceInit,
                                                          Cmd::ServiceInit, Cmd::Enable}));
        const auto times = rig.gatt->request_times();
        EXPECT_GE(times[5] - times[0], 100u);
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Advertising);
        EXPECT_EQ(ble_get_state(rig.ble), BleServiceStateInitialization);
        EXPECT_TRUE(ble_is_enabled(rig.ble));
        ASSERT_EQ(rig.gatt->services().size(), 4u);
        for(unsigned i = 0; i < 4; i++) EXPECT_EQ(rig.ble->services[i].state, BleServiceStateReady);
        EXPECT_EQ(value(rig, 0, 0), bytes_of(device_property("u5_hardware_uid")));
        EXPECT_EQ(value(rig, 0, 1), bytes_of(device_property("u5_firmware_target")));
        EXPECT_EQ(value(rig, 0, 2), bytes_of(device_property("u5_firmware_commit").substr(0, 16)));
        PowerInfo info = {};
        power_get_info(rig.power, &info);
        EXPECT_EQ(value(rig, 1, 0), Bytes{info.charge});
        EXPECT_EQ(value(rig, 1, 1), (Bytes{0x00, 0xA3, 0x04}));
        EXPECT_EQ(value(rig, 2, 0), Bytes(5, 0));
        EXPECT_EQ(value(rig, 3, 1), Bytes(5, 0));

        ASSERT_TRUE(start(rig));
        EXPECT_EQ(requests(rig).size(), 8u);
        EXPECT_EQ(requests(rig)[6], Cmd::GetStatus);
        EXPECT_EQ(requests(rig)[7], Cmd::Enable);
        EXPECT_EQ(rig.gatt->service_at(1)->inits, 1u);

        bool stopped = false;
        ASSERT_TRUE(run(*rig.link, [&] { stopped = ble_stop(rig.ble); }));
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(ble_is_enabled(rig.ble));
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Ready);

        rig.link->coprocessor->reset();
        ASSERT_TRUE(advance_until(*rig.link, [&] {
            return rig.link->coprocessor->state() == sim::coprocessor::LinkState::Synced && rig.gatt->services().empty();
        }, 3000));
        advance(*rig.link, 300);
        ASSERT_TRUE(start(rig));
        EXPECT_EQ(rig.ble->describes, 2u);
        EXPECT_EQ(rig.gatt->services().size(), 4u);
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Advertising);
        EXPECT_EQ(value(rig, 0, 0), bytes_of(device_property("u5_hardware_uid")));
    });
}

// Enabled when the co-processor restarts: after its handshake the service finds it in Reset,
// reports itself not enabled, describes the four services again and enables them, with no call
// of anyone's. A handshake without a restart asks the state and changes nothing.
TEST(BleService, EnabledComesBackAfterACoprocessorRestart) {
    with_ble(true, [](BleRig& rig) {
        ASSERT_TRUE(start(rig));
        const size_t asked = requests(rig).size();
        rig.link->coprocessor->request_sync();
        advance(*rig.link, 1000);
        EXPECT_EQ(requests(rig).size(), asked + 1);
        EXPECT_EQ(requests(rig).back(), Cmd::GetStatus);
        EXPECT_EQ(rig.ble->describes, 1u);
        EXPECT_TRUE(ble_is_enabled(rig.ble));
        for(uint32_t restart = 1; restart <= 2; restart++) {
            SCOPED_TRACE(restart);
            rig.link->coprocessor->reset();
            ASSERT_TRUE(advance_until(*rig.link, [&] { return rig.ble->describes == restart + 1; }, 3000))
                << log_text();
            // Described again, not yet enabled: the state says so.
            EXPECT_FALSE(ble_is_enabled(rig.ble));
            ASSERT_TRUE(advance_until(*rig.link, [&] {
                return ble_is_enabled(rig.ble) && rig.gatt->state() == sim::coprocessor::BleState::Advertising;
            }, 1000)) << log_text();
            EXPECT_EQ(rig.gatt->services().size(), 4u);
            EXPECT_EQ(value(rig, 0, 0), bytes_of(device_property("u5_hardware_uid")));
            const auto times = rig.gatt->request_times();
            const auto cmds = requests(rig);
            ASSERT_GE(cmds.size(), 6u);
            EXPECT_EQ(cmds.back(), Cmd::Enable);
            EXPECT_EQ(cmds[cmds.size() - 6], Cmd::GetStatus);
            EXPECT_GE(times.back() - times[times.size() - 6], 100u);
        }
        EXPECT_EQ(log_count("Enabled again after the co-processor's restart"), 2u);
        // Stopped, a restart describes the services but leaves it off.
        bool stopped = false;
        ASSERT_TRUE(run(*rig.link, [&] { stopped = ble_stop(rig.ble); }));
        ASSERT_TRUE(stopped);
        rig.link->coprocessor->reset();
        ASSERT_TRUE(advance_until(*rig.link, [&] { return rig.ble->describes == 4u; }, 3000));
        advance(*rig.link, 500);
        EXPECT_FALSE(ble_is_enabled(rig.ble));
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Ready);
    });
}

// Every power event notifies the level and the status, in that order; a charge update
// rereads them from the power service; BatteryNotPresent keeps the present bit.
void battery_table(bool charging) {
    struct Row {
        bool charging;
        uint8_t event;
        Bytes status;
    };
    const Row rows[] = {
        {true, PowerEventChargeAmountUpdate, {0x00, 0xA3, 0x04}},
        {true, PowerEventBatteryNotPresent, {0x00, 0xA3, 0x04}},
        {true, PowerEventBatteryPresent, {0x00, 0xA3, 0x04}},
        {true, PowerEventUsbConnectionStateUpdate, {0x00, 0xA3, 0x04}},
        {false, PowerEventChargeAmountUpdate, {0x00, 0xC1, 0x04}},
        {false, PowerEventBatteryNotPresent, {0x00, 0xC1, 0x04}},
        {false, PowerEventBatteryLowStart, {0x00, 0xC1, 0x04}},
    };
    {
        with_ble(!charging, [&](BleRig& rig) {
            ASSERT_TRUE(start(rig));
            ASSERT_EQ(rig.gatt->connect(), "");
            // The state the battery service described first is the other one.
            rig.charger->set_scenario(scenario(charging));
            advance(*rig.link, 5000);
            for(const Row& row : rows) {
                if(row.charging != charging) continue;
                const size_t before = rig.gatt->notifications().size();
                PowerEvent event = {row.event};
                vexa_pubsub_publish(power_get_pubsub(rig.power), &event);
                ASSERT_TRUE(advance_until(*rig.link, [&] { return rig.gatt->notifications().size() >= before + 2; },
                                          500));
                const auto n = rig.gatt->notifications();
                PowerInfo info = {};
                power_get_info(rig.power, &info);
                SCOPED_TRACE(testing::Message() << "charging " << charging << " event " << unsigned(row.event));
                EXPECT_EQ(n[n.size() - 2].service, 1u);
                EXPECT_EQ(n[n.size() - 2].characteristic, 0u);
                EXPECT_EQ(n[n.size() - 2].value, Bytes{info.charge});
                EXPECT_EQ(n[n.size() - 1].characteristic, 1u);
                EXPECT_EQ(n[n.size() - 1].value, row.status);
            }
            // A central reads what it was notified of.
            Bytes level;
            EXPECT_EQ(rig.gatt->read(1, 0, &level), "");
            EXPECT_EQ(level, rig.gatt->notifications()[rig.gatt->notifications().size() - 2].value);
        });
    }
}

TEST(BleService, PowerEventsNotifyTheBatteryValuesWhileCharging) { battery_table(true); }
TEST(BleService, PowerEventsNotifyTheBatteryValuesWhileDischarging) { battery_table(false); }

// The link's receive thread waits at most 100 ms for the mailbox; the frame is then lost and
// the service goes on.
TEST(BleService, AMailboxHeldPast100MsLosesThePacket) {
    with_ble(true, [](BleRig& rig) {
        ASSERT_EQ(vexa_semaphore_acquire(rig.ble->mailbox_lock, 0), VexaStatusOk);
        rig.link->coprocessor->send(5, sim::coprocessor::ble_frame(sim::coprocessor::BleFrameType::Response,
                                                                  Cmd::GetStatus, 0, {0}));
        advance(*rig.link, 99);
        EXPECT_EQ(log_count("Packet lost!"), 0u);
        advance(*rig.link, 3);
        EXPECT_EQ(log_count("Packet lost!"), 1u);
        vexa_semaphore_release(rig.ble->mailbox_lock);
        EXPECT_EQ(rig.ble->describes, 0u);  // the lost status described nothing
        EXPECT_TRUE(start(rig));
        EXPECT_EQ(rig.ble->describes, 1u);
    });
}

// A received frame and an API request waiting together are both served.
TEST(BleService, AFrameAndARequestAtOnceAreBothServed) {
    with_ble(true, [](BleRig& rig) {
        // The service thread is held in the Nordic UART's work (its lock is ours) while
        // both arrive.
        BleServiceObject* uart = &rig.ble->services[BleServiceIndexUart];
        ASSERT_EQ(vexa_mutex_acquire(uart->service_lock, 0), VexaStatusOk);
        const BleServiceCommand command = {BleCommandServiceRead, BleServiceIndexUart};
        ASSERT_EQ(vexa_message_queue_put(rig.ble->message_queue, &command, 0), VexaStatusOk);
        settle(*rig.link);
        rig.link->coprocessor->send(5, sim::coprocessor::ble_frame(sim::coprocessor::BleFrameType::Response,
                                                                  Cmd::GetStatus, 0, {0}));
        bool stopped = false;
        Worker worker;
        worker.body = [&] { stopped = ble_stop(rig.ble); };
        worker_start(worker, "Caller");
        settle(*rig.link);
        EXPECT_EQ(rig.ble->describes, 0u);
        vexa_mutex_release(uart->service_lock);
        ASSERT_TRUE(advance_until(*rig.link, [&] { return worker.done.load(); }, 2000));
        worker_join(worker);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(rig.ble->describes, 1u);  // the frame's Reset described the services
    });
}

// Faults of the co-processor: no answer fails the start within its bound and a later start
// works; a late answer inside the bound is taken, one past it is dropped; an oversize frame
// for a service is dropped; a flood of frames leaves the service working.
TEST(BleService, TheCoprocessorsFaultsNeverHangTheCaller) {
    with_ble(true, [](BleRig& rig) {
        rig.gatt->set_faults({.no_answer = true});
        bool ok = true;
        Worker worker;
        worker.body = [&] { ok = ble_start(rig.ble); };
        worker_start(worker, "Caller");
        advance(*rig.link, BLE_REQUEST_TIMEOUT_MS - 5);
        EXPECT_FALSE(worker.done.load());
        ASSERT_TRUE(advance_until(*rig.link, [&] { return worker.done.load(); }, 50));
        worker_join(worker);
        EXPECT_FALSE(ok);
        EXPECT_EQ(log_count("No answer to request 2"), 1u);

        rig.gatt->set_faults({.late_ms = 300});
        EXPECT_TRUE(start(rig));
        rig.gatt->set_faults({.late_ms = BLE_REQUEST_TIMEOUT_MS + 200});
        EXPECT_FALSE(start(rig));
        advance(*rig.link, 500);  // the late status arrives with nothing in flight
        rig.gatt->set_faults({});
        EXPECT_TRUE(start(rig));

        Bytes big = sim::coprocessor::ble_frame(sim::coprocessor::BleFrameType::Request, Cmd::ServiceRead, 2);
        big.resize(100, 0xEE);
        rig.link->coprocessor->send(5, big);
        advance(*rig.link, 10);
        EXPECT_EQ(log_count("Nordic UART - frame of 100 bytes dropped"), 1u);
        rig.gatt->set_faults({.oversize_next = 300});
        EXPECT_TRUE(start(rig));  // a status longer than it says is still read

        rig.gatt->set_faults({.flood_next = 40});
        EXPECT_TRUE(start(rig));
        advance(*rig.link, 200);
        rig.gatt->set_faults({});
        EXPECT_TRUE(start(rig));
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Advertising);
    });
}

// A central's write reaches the host as a ServiceWrite request, which the service answers
// with its last frame again.
TEST(BleService, ACentralsWriteIsAnsweredWithTheServicesLastFrame) {
    with_ble(true, [](BleRig& rig) {
        ASSERT_TRUE(start(rig));
        ASSERT_EQ(rig.gatt->connect(), "");
        ASSERT_EQ(rig.gatt->write(2, 0, {1, 2, 3, 4, 5}), "");
        ASSERT_TRUE(advance_until(*rig.link, [&] { return rig.gatt->service_at(2)->inits == 2; }, 500));
        EXPECT_EQ(value(rig, 2, 0), Bytes(5, 0));  // the host's values stand
        EXPECT_EQ(rig.gatt->disconnect(), "");
        EXPECT_EQ(rig.gatt->state(), sim::coprocessor::BleState::Advertising);
    });
}
