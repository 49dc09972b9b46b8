// The supervisor: the warnings' priority as a table, and the service over a
// recording view with the real power service (charger model) and storage
// service (card image) on the manual clock: a battery low or missing at boot,
// the critical countdown and its power-off (refused with USB power), the
// priority of battery and link warnings, locked keys, and the repair of a
// damaged card checked with fsck.fat.
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <gtest/gtest.h>
#include <k47_exit_code.h>
#include <sim/board/charger.h>
#include <sim/kernel/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "fatfs_test_support.h"
#include "intercom.h"
#include "power_test_support.h"
#include "sdimage.h"
#include "storage_ext.h"
#include "supervisor_i.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

namespace {

TEST(SupervisorWarnings, TopmostIsTheLowestIndex) {
    struct Case {
        uint32_t warnings;
        int topmost;
    };
    const Case cases[] = {
        {0, -1}, {1u << 5, 5}, {(1u << 5) | (1u << 1), 1}, {(1u << 6) | (1u << 5), 5}, {0x7F, 0}, {1u << 6, 6},
        {(1u << 4) | (1u << 3), 3}, {1u << 7, -1},
    };
    for(const Case& c : cases) EXPECT_EQ(supervisor_get_topmost_warning(c.warnings), c.topmost) << c.warnings;
    EXPECT_TRUE(supervisor_warnings[SupervisorWarningTypeBatteryNotReady].input_locked);
    EXPECT_FALSE(supervisor_warnings[SupervisorWarningTypeBatteryLow].input_locked);
    EXPECT_FALSE(supervisor_warnings[SupervisorWarningTypeIntercomError].input_locked);
    EXPECT_EQ(supervisor_warnings[SupervisorWarningTypeStorageNoExternal].ok_callback != nullptr, true);
}

// What the displays would show, as the supervisor hands it over.
struct RecordingView {
    std::mutex m;
    bool shown = false;
    std::string front, back;
    std::vector<std::string> fronts;  // every front text set, in order
    std::atomic<bool> echo{false};    // prints every front text set (for a child's output)
    SupervisorViewInputCallback input = nullptr;
    void* input_context = nullptr;

    void set(const char* f, const char* b) {
        if(f != nullptr) {
            front = f;
            fronts.push_back(f);
            if(echo) {
                std::printf("front: %s\n", f);
                std::fflush(stdout);
            }
        }
        if(b != nullptr) back = b;
    }
    std::string front_text() {
        std::lock_guard<std::mutex> lock(m);
        return shown ? front : std::string();
    }
    std::string back_text() {
        std::lock_guard<std::mutex> lock(m);
        return shown ? back : std::string();
    }
    // A key as the GUI would offer it on the System layer; true when consumed.
    bool key(InputKey key, InputType type) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        return input(&event, input_context);
    }
};

RecordingView* rv(void* view) { return static_cast<RecordingView*>(view); }

const SupervisorViewApi recording_view_api = {
    [](void* v) { rv(v)->m.lock(); },
    [](void* v) { rv(v)->m.unlock(); },
    [](void* v, const char* f, const char* b) {
        rv(v)->shown = true;
        rv(v)->set(f, b);
    },
    [](void* v, const char* f, const char* b) {
        if(rv(v)->shown) rv(v)->set(f, b);
    },
    [](void* v) { return rv(v)->shown; },
    [](void* v) { rv(v)->shown = false; },
    [](void* v, SupervisorViewInputCallback cb, void* ctx) {
        rv(v)->input = cb;
        rv(v)->input_context = ctx;
    },
};

// A card image with both volumes, in a folder of its own.
class Card {
public:
    Card() : path_(dir_.file("card.img")) {
        sdimage::Layout layout;
        layout.card_bytes = uint64_t{1200000} * 512;
        layout.first_sectors = 524288;
        sdimage::Card card;
        std::string error;
        if(!card.create(path_, layout, &error)) ADD_FAILURE() << "image: " << error;
        card.close();
    }
    const std::string& path() const { return path_; }
    // Zeroes the first sectors of partition `number` (1 or 2): its file system is gone.
    void damage(int number) const {
        const fattest::Partition p = fattest::mbr_partition(path_, number);
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(uint64_t{p.start} * 512));
        const std::string zeros(64 * 512, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // What fsck.fat -n says of partition `number`; "" when it is clean.
    std::string fsck(int number) const {
        return fattest::fsck_partition(path_, fattest::mbr_partition(path_, number), false, dir_.file("part.img"));
    }
    // True when fsck.fat finds the file system sound. The storage service's format names the
    // volume in the root directory only, which fsck.fat reports (and would copy to the boot
    // sector) without calling it damage.
    bool fsck_clean(int number) const {
        const std::string text = fsck(number);
        std::istringstream lines(text);
        std::string line;
        while(std::getline(lines, line)) {
            if(line.empty() || line.rfind("fsck.fat", 0) == 0 || line.rfind("Leaving filesystem unchanged", 0) == 0 ||
               line.find(" files, ") != std::string::npos ||
               line.rfind("There is no label in boot sector, but there is volume label", 0) == 0 ||
               line.rfind("  Auto-copying volume label", 0) == 0)
                continue;
            ADD_FAILURE() << "fsck.fat: [" << line << "]\n" << text;
            return false;
        }
        return true;
    }

private:
    fattest::TempDir dir_;
    std::string path_;
};

struct TestCard {
    std::string path;
    FatfsImage* image = nullptr;
} test_card;

bool test_card_init(void* context) {
    auto* card = static_cast<TestCard*>(context);
    card->image = fatfs_image_open(card->path.c_str(), false);
    if(!card->image) return false;
    const FatfsBlockDevice device = fatfs_image_device(card->image);
    fatfs_disk_attach(0, &device);
    return true;
}
void test_card_info(void*, StorageCardInfo* info) { *info = {}; }
uint32_t test_card_timestamp(void*) { return 1700000000; }
const StorageBoardApi test_board_api = {test_card_init, test_card_info, test_card_timestamp};

// The power service's rig with the storage service and the supervisor over a recording view.
struct Rig {
    power_test::Rig* power_rig = nullptr;
    sim::board::Charger* charger = nullptr;
    Power* power = nullptr;
    VexaPubSub* link = nullptr;
    RecordingView view;

    size_t actions_count() {
        std::lock_guard<std::mutex> lock(power_rig->m);
        return power_rig->actions.size();
    }
    std::vector<sim::board::PowerAction> actions() {
        std::lock_guard<std::mutex> lock(power_rig->m);
        return power_rig->actions;
    }
};

struct RigOptions {
    sim::board::PowerScenario scenario;
    std::string card;
    bool record_power_actions = true;
    std::function<void(Rig&)> before_supervisor;  // after the power service started
};

using power_test::settle;

void advance_ms(uint32_t ms) {
    for(uint32_t i = 0; i < ms; i += 10) {
        sim::kernel::time_advance(10);
        settle();
    }
}

struct SupervisorStart {
    Rig* rig;
    Storage* storage;
};

int32_t supervisor_test_entry(void* context) {
    auto* start = static_cast<SupervisorStart*>(context);
    Supervisor* supervisor = supervisor_alloc(start->rig->power);
    const SupervisorView view = {&recording_view_api, &start->rig->view};
    supervisor_run(supervisor, &view, start->storage, start->rig->link);
    return 0;
}

void with_supervisor(const RigOptions& options, const std::function<void(Rig&)>& body) {
    power_test::RigOptions power_options;
    power_options.scenario = options.scenario;
    power_options.record_power_actions = options.record_power_actions;
    power_test::with_power(power_options, [&](power_test::Rig& power_rig) {
        Rig* rig = new Rig;  // the services outlive the body
        rig->power_rig = &power_rig;
        rig->charger = power_rig.charger;
        rig->power = power_rig.power;

        test_card.path = options.card;
        const StorageBoard board = {&test_board_api, &test_card};
        storage_board_set(&board);
        VexaThread* storage_thread = vexa_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        vexa_thread_set_appid(storage_thread, "storage");
        vexa_thread_start(storage_thread);
        Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
        rig->link = vexa_pubsub_alloc();
        if(options.before_supervisor) options.before_supervisor(*rig);

        auto* start = new SupervisorStart{rig, storage};
        VexaThread* thread = vexa_thread_alloc_service("Supervisor", 4096, supervisor_test_entry, start);
        vexa_thread_start(thread);
        settle();
        body(*rig);
    });
}

sim::board::PowerScenario on_battery(double mv) {
    sim::board::PowerScenario s;
    s.input_mv = 0;
    s.battery_mv = mv;
    s.battery_ma = -300;
    return s;
}

RigOptions options_for(const Card& card, const sim::board::PowerScenario& scenario) {
    RigOptions o;
    o.card = card.path();
    o.scenario = scenario;
    return o;
}

void first_poll(Rig&) { advance_ms(1000); }

TEST(SupervisorService, HealthyDeviceShowsNothing) {
    Card card;
    with_supervisor(options_for(card, on_battery(3900)), [](Rig& rig) {
        advance_ms(3000);
        EXPECT_EQ(rig.view.front_text(), "");
        EXPECT_FALSE(rig.view.key(InputKeyOk, InputTypePress));
    });
    EXPECT_NE(vexa_test_log_text().find("All partitions are OK"), std::string::npos);
}

TEST(SupervisorService, BatteryLowAtBootShowsForFiveSeconds) {
    Card card;
    RigOptions o = options_for(card, on_battery(3250));
    o.before_supervisor = first_poll;  // the power service is Low before the supervisor starts
    with_supervisor(o, [](Rig& rig) {
        EXPECT_EQ(rig.view.front_text(), "Battery low");
        EXPECT_EQ(rig.view.back_text(), "Battery low");
        EXPECT_FALSE(rig.view.key(InputKeyOk, InputTypePress));  // not locked: applications get it
        advance_ms(4900);
        EXPECT_EQ(rig.view.front_text(), "Battery low");
        advance_ms(200);
        EXPECT_EQ(rig.view.front_text(), "");
    });
    EXPECT_NE(vexa_test_log_text().find("Clearing battery low warning"), std::string::npos);
}

TEST(SupervisorService, MissingBatteryLocksEveryKey) {
    Card card;
    sim::board::PowerScenario s = on_battery(3900);
    s.input_mv = 5000;
    s.battery_present = false;
    with_supervisor(options_for(card, s), [&](Rig& rig) {
        EXPECT_EQ(rig.view.front_text(), "Battery not present\nConnect battery");
        EXPECT_EQ(rig.view.back_text(), "Battery not present\nPlease connect battery\n>_<");
        EXPECT_TRUE(rig.view.key(InputKeyOk, InputTypePress));  // consumed, no action
        EXPECT_TRUE(rig.view.key(InputKeyUp, InputTypeShort));
        settle();
        s.battery_present = true;
        rig.charger->set_scenario(s);
        advance_ms(1000);
        EXPECT_EQ(rig.view.front_text(), "");
        EXPECT_FALSE(rig.view.key(InputKeyUp, InputTypeShort));
    });
    const std::string log = vexa_test_log_text();
    EXPECT_EQ(log.find("OK pressed event received"), std::string::npos) << "the key is taken, not acted on";
    EXPECT_EQ(log.find("Rebooting..."), std::string::npos);
}

TEST(SupervisorService, CriticalBatteryCountsDownAndPowersOff) {
    Card card;
    with_supervisor(options_for(card, on_battery(3000)), [](Rig& rig) {
        advance_ms(1000);  // the first poll: Critical
        EXPECT_EQ(rig.view.front_text(), "Connect charger\nPower off in 30 sec.");
        advance_ms(1000);
        EXPECT_EQ(rig.view.front_text(), "Connect charger\nPower off in 29 sec.");
        EXPECT_EQ(rig.view.back_text(), "Battery critical\nPlease connect charger\nPower off in 29 sec.");
        EXPECT_FALSE(rig.view.key(InputKeyOk, InputTypePress));
        advance_ms(28000);
        EXPECT_EQ(rig.view.front_text(), "Connect charger\nPower off in 1 sec.");
        EXPECT_EQ(rig.actions_count(), 0u);
        advance_ms(1000);
        EXPECT_EQ(rig.view.front_text(), "Connect charger\nPower off in 0 sec.");
        settle();
        EXPECT_EQ(rig.actions(), (std::vector<sim::board::PowerAction>{sim::board::PowerAction::Off}));
    });
    EXPECT_NE(vexa_test_log_text().find("Battery critical timeout reached"), std::string::npos);
}

TEST(SupervisorService, CriticalBatteryWithUsbPowerRetriesEverySecond) {
    Card card;
    sim::board::PowerScenario s = on_battery(3000);
    s.input_mv = 5000;
    RigOptions o = options_for(card, s);
    o.before_supervisor = [](Rig& rig) { power_charge_enable(rig.power, false); };  // powered, not charging
    with_supervisor(o, [](Rig& rig) {
        advance_ms(33000);
        EXPECT_EQ(rig.view.front_text(), "Connect charger\nPower off in 0 sec.");
        EXPECT_EQ(rig.actions_count(), 0u);
    });
    const std::string log = vexa_test_log_text();
    size_t failures = 0;
    for(size_t at = log.find("Power off failed"); at != std::string::npos; at = log.find("Power off failed", at + 1))
        failures++;
    EXPECT_GE(failures, 2u);
}

TEST(SupervisorService, LinkErrorWaitsBehindBatteryWarnings) {
    Card card;
    RigOptions o = options_for(card, on_battery(3250));
    o.before_supervisor = first_poll;
    with_supervisor(o, [](Rig& rig) {
        ASSERT_EQ(rig.view.front_text(), "Battery low");
        IntercomEvent error = {IntercomEventTypeError, "Other side has died"};
        vexa_pubsub_publish(rig.link, &error);
        settle();
        EXPECT_EQ(rig.view.front_text(), "Battery low");  // the low warning stays on top
        advance_ms(5100);
        EXPECT_EQ(rig.view.front_text(), "Intercom error\nUpdate firmware");
        EXPECT_EQ(rig.view.back_text(), "Intercom error\nPlease update firmware");
        EXPECT_FALSE(rig.view.key(InputKeyBack, InputTypeShort));  // the keys stay with the applications

        // Topmost when it arrives: the message shows.
        vexa_pubsub_publish(rig.link, &error);
        settle();
        EXPECT_EQ(rig.view.back_text(), "Intercom error\nPlease update firmware\n\"Other side has died\"");
    });
    EXPECT_NE(vexa_test_log_text().find("Intercom error received: Other side has died"), std::string::npos);
}

// The link goes on after a corrupt frame (dropped and counted; the error repeats every 5 s):
// the warning shows for good, but the keys reach the applications, so OK still works there.
TEST(SupervisorService, LinkErrorShowsButLeavesTheKeysToTheApplications) {
    Card card;
    with_supervisor(options_for(card, on_battery(3900)), [](Rig& rig) {
        IntercomEvent error = {IntercomEventTypeError, "Corrupted frame received"};
        vexa_pubsub_publish(rig.link, &error);
        settle();
        EXPECT_EQ(rig.view.front_text(), "Intercom error\nUpdate firmware");
        EXPECT_EQ(rig.view.back_text(), "Intercom error\nPlease update firmware\n\"Corrupted frame received\"");
        for(int repeat = 0; repeat < 2; repeat++) {  // the link's repeats, 5 s apart
            advance_ms(5000);
            vexa_pubsub_publish(rig.link, &error);
            settle();
        }
        EXPECT_EQ(rig.view.front_text(), "Intercom error\nUpdate firmware");
        for(const InputType type : {InputTypePress, InputTypeShort, InputTypeRelease}) {
            EXPECT_FALSE(rig.view.key(InputKeyOk, type)) << "type " << static_cast<int>(type);
        }
        EXPECT_FALSE(rig.view.key(InputKeyBack, InputTypeShort));
    });
    EXPECT_NE(vexa_test_log_text().find("Intercom error received: Corrupted frame received"), std::string::npos);
}

TEST(SupervisorService, CriticalHidesLowUntilItClears) {
    Card card;
    sim::board::PowerScenario s = on_battery(3250);
    RigOptions o = options_for(card, s);
    o.before_supervisor = first_poll;
    with_supervisor(o, [&](Rig& rig) {
        ASSERT_EQ(rig.view.front_text(), "Battery low");
        // Low to Critical takes the filtered voltage under 3100 mV.
        s.battery_mv = 2900;
        rig.charger->set_scenario(s);
        for(int i = 0; i < 10 && rig.view.front_text().rfind("Connect charger", 0) != 0; i++) advance_ms(1000);
        EXPECT_EQ(rig.view.front_text().rfind("Connect charger", 0), 0u) << rig.view.front_text();
        // Charging ends Critical; Low was cleared with the state change too.
        s.input_mv = 5000;
        s.battery_ma = 500;
        rig.charger->set_scenario(s);
        advance_ms(1000);
        EXPECT_EQ(rig.view.front_text(), "");
    });
}

// The repair of a damaged card: "please wait", the format, the record reset
// and the reboot, which ends the child with the reset code.
TEST(SupervisorService, DamagedMainPartitionIsFormattedOnOk) {
    Card card;
    card.damage(2);
    ASSERT_NE(card.fsck(2), "");
    const VexaTestChild child = vexa_test_child_run([&] {
        RigOptions o = options_for(card, on_battery(3900));
        o.record_power_actions = false;
        with_supervisor(o, [](Rig& rig) {
            if(rig.view.front_text() != "Partition corrupted\nPress OK to format") {
                std::printf("unexpected warning: %s\n", rig.view.front_text().c_str());
                std::exit(1);
            }
            std::printf("back: %s\n", rig.view.back_text().c_str());
            rig.view.echo = true;
            rig.view.key(InputKeyOk, InputTypePress);
            for(int i = 0; i < 2000; i++) advance_ms(10);
            std::exit(2);  // no reboot came
        });
    });
    EXPECT_EQ(child.exit_code, K47ExitCodeReset) << child.output;
    EXPECT_NE(child.output.find("External partition not found"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("back: Main partition corrupted\nPress OK to format\nDevice will reboot"),
              std::string::npos);
    EXPECT_NE(child.output.find("front: Formatting external...\nPlease wait"), std::string::npos);
    EXPECT_LT(child.output.find("front: Formatting external...\nPlease wait"),
              child.output.find("Formatting external partition..."));
    EXPECT_NE(child.output.find("External partition formatted successfully"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("Rebooting..."), std::string::npos);
    EXPECT_TRUE(card.fsck_clean(2));
    EXPECT_TRUE(card.fsck_clean(1));
}

}  // namespace
