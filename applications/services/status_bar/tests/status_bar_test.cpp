// The status bar on the back display's System layer: its states as golden frames (grey PGM
// files in golden/; K47_UPDATE_GOLDEN=1 writes them anew), and what each update touches.
#include "gui_test_support.h"

#include "status_bar_i.h"
#include "status_bar_test_peers.h"

#include "core/record.h"
#include "core/thread.h"
#include "status_indicators_i.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace gui_test;

namespace {

// The icons the build made, onto the card where the firmware finds them.
void copy_icons(Storage* storage) {
    ASSERT_EQ(copy_to_card(storage, std::string(K47_ASSETS_EXT_DIR) + "/apps_assets/status_bar/images",
                           "/ext/apps_assets/status_bar/images"),
              8);
}

std::string frame_of(const Env& env) {
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
    return std::string(reinterpret_cast<const char*>(env.peers.back_display->last_frame), GUI_BACK_FRAME_SIZE);
}

// Compares with golden/<name>.pgm (or writes it when asked).
void expect_golden(const std::string& frame, const char* name) {
    const std::string path = std::string(STATUS_BAR_GOLDEN) + "/" + name + ".pgm";
    const std::string header = "P5\n160 80\n255\n";
    const char* update = std::getenv("K47_UPDATE_GOLDEN");
    if(update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(STATUS_BAR_GOLDEN);
        std::ofstream(path, std::ios::binary) << header << frame;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden frame " << path;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string golden = bytes.str();
    ASSERT_EQ(golden.size(), header.size() + frame.size()) << path;
    for(size_t i = 0; i < frame.size(); i++) {
        ASSERT_EQ(static_cast<uint8_t>(golden[header.size() + i]), static_cast<uint8_t>(frame[i]))
            << name << ": pixel " << i % GUI_BACK_WIDTH << "," << i / GUI_BACK_WIDTH;
    }
}

// Nothing of the bar lies left of its 12 columns.
void expect_only_in_the_bar(const std::string& frame) {
    for(size_t y = 0; y < GUI_BACK_HEIGHT; y++)
        for(size_t x = 0; x < GUI_BACK_WIDTH - GUI_BACK_STATUS_BAR_WIDTH; x++)
            ASSERT_EQ(frame[y * GUI_BACK_WIDTH + x], 0) << x << "," << y;
}

// The icons onto the card (the back theme paints black under every layer).
void prepare(const Env& env) {
    copy_icons(env.storage);
}

// The service's thread, as the firmware starts it; returns once the bar is built and idle.
void start_service() {
    VexaThread* thread = vexa_thread_alloc_service("StatusBarSrv", 2048, status_bar_srv, nullptr);
    vexa_thread_set_appid(thread, "status_bar");
    vexa_thread_start(thread);
    vexa_record_open(RECORD_STATUS_BAR);
    sim::kernel::time_settle();
}

bool shown(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

} // namespace

TEST(StatusBar, ItsStatesMatchTheirGoldenFramesAndEachUpdateTouchesOnlyItsIndicator) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        prepare(env);
        StatusBar bar = {};
        const StatusBarState start = {true, false, 57, true, 1.0f};
        env.locked([&] { status_bar_build(&bar, env.root(GuiLayerIdSystem, GuiDisplayIdBack), &start); });
        const std::string first = frame_of(env);
        expect_only_in_the_bar(first);
        expect_golden(first, "charging_57_usb_sound_on");
        env.locked([&] {
            EXPECT_STREQ(lv_label_get_text(bar.battery_status_indicator->charge_level_label), "57");
            EXPECT_EQ(lv_bar_get_value(bar.battery_status_indicator->charge_level_bar), 57);
            EXPECT_TRUE(shown(bar.battery_status_indicator->is_charging_state_image));
            EXPECT_FALSE(shown(bar.battery_status_indicator->is_error_state_image));
            EXPECT_TRUE(shown(bar.audio_status_indicator->sound_on_image));
            EXPECT_FALSE(shown(bar.audio_status_indicator->sound_off_image));
            // The column: 12 wide at the right edge, the battery at its bottom.
            lv_obj_t* column = lv_obj_get_parent(&bar.ble_status_indicator->widget.obj);
            lv_obj_update_layout(column);
            EXPECT_EQ(lv_obj_get_width(column), 12);
            EXPECT_EQ(lv_obj_get_x(column), 148);
            lv_area_t battery;
            lv_obj_get_coords(&bar.battery_status_indicator->widget.obj, &battery);
            EXPECT_EQ(battery.y2, 80 - 1 - 1);  // the column's bottom padding
        });

        // A charge event alone changes the bar and the label, nothing else; a full battery reads 100.
        StatusBarState next = start;
        next.is_charging = false;  // not applied: its bit is not set
        next.charge = 97;
        next.is_full_charged = true;
        env.locked([&] { status_bar_apply(&bar, StatusBarUpdateEventPowerChargeAmount, &next); });
        env.locked([&] {
            EXPECT_STREQ(lv_label_get_text(bar.battery_status_indicator->charge_level_label), "100");
            EXPECT_TRUE(shown(bar.battery_status_indicator->is_charging_state_image));
        });
        expect_golden(frame_of(env), "charging_full_usb_sound_on");

        // Unplugged, not charging, sound off: the USB indicator goes and the rest keep their order.
        next = {false, false, 100, false, 0.0f};
        env.locked([&] {
            status_bar_apply(&bar,
                             StatusBarUpdateEventAnyPower | StatusBarUpdateEventUsbConnectionState |
                                 StatusBarUpdateEventAudioVolume,
                             &next);
        });
        env.locked([&] {
            EXPECT_FALSE(shown(&bar.usb_status_indicator->widget.obj));
            EXPECT_TRUE(shown(bar.audio_status_indicator->sound_off_image));
            EXPECT_FALSE(shown(bar.audio_status_indicator->sound_on_image));
            EXPECT_FALSE(shown(bar.battery_status_indicator->is_charging_state_image));
        });
        expect_golden(frame_of(env), "battery_100_sound_off");

        // Low and then the error state: the bar gives way to the error image.
        next.charge = 5;
        env.locked([&] {
            status_bar_apply(&bar, StatusBarUpdateEventPowerChargeAmount, &next);
            battery_status_indicator_set_error_state(bar.battery_status_indicator, true);
        });
        env.locked([&] {
            EXPECT_STREQ(lv_label_get_text(bar.battery_status_indicator->charge_level_label), "5");
            EXPECT_FALSE(shown(bar.battery_status_indicator->charge_level_bar));
            EXPECT_TRUE(shown(bar.battery_status_indicator->is_error_state_image));
        });
        expect_golden(frame_of(env), "battery_error_sound_off");
        storage_sd_unmount(env.storage, "/ext");
    });
}

// The service: it starts from what the power and audio services say, and each event brings
// exactly its indicator up to date; other power events ask nothing.
TEST(StatusBar, TheServiceFollowsThePowerAndAudioEvents) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        prepare(env);
        StatusBarTestPeers& peers = status_bar_test_peers;
        peers.info = {true, false, true, 57};
        peers.usb_connected = true;
        peers.volume = 1.0f;
        status_bar_test_peers_create();
        start_service();
        expect_golden(frame_of(env), "charging_57_usb_sound_on");

        auto publish_power = [&](PowerEventType type) {
            PowerEvent event = {type};
            vexa_pubsub_publish(peers.power_hub, &event);
            sim::kernel::time_settle();
        };
        const uint32_t before = peers.queries;
        publish_power(PowerEventBatteryLowStart);
        publish_power(PowerEventBatteryNormalStart);
        EXPECT_EQ(peers.queries, before);

        // A fully charged battery whose estimate says 97 reads 100.
        peers.info.charge = 97;
        peers.info.is_full_charged = true;
        publish_power(PowerEventChargeAmountUpdate);
        expect_golden(frame_of(env), "charging_full_usb_sound_on");

        peers.info.is_charging = false;
        peers.usb_connected = false;
        peers.volume = 0.0f;
        publish_power(PowerEventChargingStateUpdate);
        publish_power(PowerEventUsbConnectionStateUpdate);
        AudioEvent volume = {AudioEventVolumeUpdate};
        vexa_pubsub_publish(peers.audio_hub, &volume);
        sim::kernel::time_settle();
        expect_golden(frame_of(env), "battery_100_sound_off");
        storage_sd_unmount(env.storage, "/ext");
    });
}

// The power service's first reading may come while the service reads its start state: that
// change is shown, not lost between the read and the subscription.
TEST(StatusBar, AChangeWhileTheBarIsBuiltIsShown) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        prepare(env);
        StatusBarTestPeers& peers = status_bar_test_peers;
        peers.info = {true, false, false, 0};
        peers.usb_connected = true;
        peers.volume = 1.0f;
        status_bar_test_peers_create();
        peers.on_next_info = [] {
            status_bar_test_peers.info.is_charging = true;
            status_bar_test_peers.info.charge = 57;
            for(PowerEventType type : {PowerEventChargingStateUpdate, PowerEventChargeAmountUpdate}) {
                PowerEvent event = {type};
                vexa_pubsub_publish(status_bar_test_peers.power_hub, &event);
            }
        };
        start_service();
        EXPECT_EQ(peers.on_next_info, nullptr);
        expect_golden(frame_of(env), "charging_57_usb_sound_on");
        storage_sd_unmount(env.storage, "/ext");
    });
}
