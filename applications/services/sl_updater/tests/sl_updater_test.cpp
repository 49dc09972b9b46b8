// The co-processor's updater and the command "update" through the firmware's GPIO and
// serial drivers against the emulator's ROM boot loader on USART2, with the intercom
// service on USART1 and the storage service over a card image, on the kernel's manual
// clock. Every scenario ends with the co-processor back in normal mode, the link
// synchronised and carrying frames again, and the image the co-processor runs either
// the new one (success) or the old one (failure).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "intercom_test_support.h"
#include "sim/coprocessor/rom_loader.h"
#include "sl_updater.h"
#include "storage_test_support.h"
#include "vexa_hal_nvm.h"

using namespace intercom_test;
using sim::coprocessor::LinkState;
using sim::coprocessor::RomLoaderFaults;
using Bytes = std::vector<uint8_t>;

namespace {

const char kImagePath[] = "/ext/fw.rps";

struct UpdaterRig {
    Rig* link;
    Storage* storage;
    sim::coprocessor::RomLoader& rom() { return link->coprocessor->rom_loader(); }
};

Bytes image(const std::string& version, size_t payload_size) {
    Bytes payload(payload_size);
    uint32_t x = 0x917u + static_cast<uint32_t>(payload_size);
    for(auto& b : payload) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return sim::coprocessor::rom_image_build(version, payload);
}

void put_image(UpdaterRig& rig, const Bytes& bytes, const char* path = kImagePath) {
    ASSERT_TRUE(storage_test::write_file(rig.storage, path, std::string(bytes.begin(), bytes.end())));
}

void with_updater(const std::function<void(UpdaterRig&)>& body) {
    storage_test::CardImage card;
    RigOptions options;
    with_link(options, [&](Rig& link) {
        UpdaterRig rig{&link, storage_test::service_start(card.path())};
        ASSERT_TRUE(advance_until(link, [&] { return storage_sd_status(rig.storage, "/ext") == FSE_OK; }, 2000));
        rig.rom().set_install_ms(2000);
        vexa_hal_nvm_init_early();  // the debug flag and the boot mode are read and written
        body(rig);
    });
}

struct Output {
    std::mutex m;
    std::string text;
    static void write(const char* data, size_t size, void* context) {
        auto* o = static_cast<Output*>(context);
        std::lock_guard<std::mutex> lock(o->m);
        o->text.append(data, size);
    }
};

// Runs `work` on a firmware thread (stdout captured) until it ends; device ms it took.
uint32_t on_thread(UpdaterRig& rig, const std::function<void()>& work, std::string* out, uint32_t limit_ms) {
    Output o;
    Worker worker;
    worker.body = [&] {
        vexa_thread_set_stdout_callback(Output::write, &o);
        work();
        vexa_thread_stdout_flush();
    };
    const uint32_t start = vexa_get_tick();
    worker_start(worker, "update");
    EXPECT_TRUE(advance_until(*rig.link, [&] { return worker.done.load(); }, limit_ms));
    const uint32_t took = vexa_get_tick() - start;
    if(worker.done) worker_join(worker);
    std::lock_guard<std::mutex> lock(o.m);
    if(out) *out = o.text;
    return took;
}

std::string command(UpdaterRig& rig, const char* args, uint32_t limit_ms = 120000) {
    std::string out;
    on_thread(rig, [&] {
        VexaString* a = vexa_string_alloc_set_str(args);
        update_cli_command(nullptr, a, nullptr);
        vexa_string_free(a);
    }, &out, limit_ms);
    return out;
}

struct RunResult {
    bool ok = false;
    Si917BootloaderState state = Si917BootloaderStateInit;
    uint32_t took_ms = 0;
};

RunResult run_once(UpdaterRig& rig, bool nwp, uint8_t install_seconds, uint8_t throttle,
                   const char* path = kImagePath) {
    RunResult r;
    r.took_ms = on_thread(rig, [&] {
        SlUpdater* updater = sl_updater_alloc();
        r.ok = sl_updater_run(updater, path, nwp, install_seconds, throttle);
        r.state = sl_updater_get_state(updater);
        sl_updater_free(updater);
    }, nullptr, 120000);
    return r;
}

// The co-processor left its loader, asked for a sync, and the link carries a frame again.
void expect_link_back(UpdaterRig& rig) {
    auto* cp = rig.link->coprocessor;
    EXPECT_TRUE(advance_until(*rig.link, [&] {
        return cp->state() == LinkState::Synced && vexa_semaphore_get_count(rig.link->intercom->tx_semaphore) == 1;
    }, 3000)) << sim::coprocessor::link_state_name(cp->state());
    advance(*rig.link, 200);
    const uint64_t before = cp->stats().frames_in_by_channel[IntercomChannelStatusLights];
    const uint8_t lights[4] = {1, 0, 0, 255};
    EXPECT_EQ(intercom_tx(rig.link->intercom, IntercomChannelStatusLights, lights, sizeof(lights), 1000), 4u);
    EXPECT_TRUE(advance_until(*rig.link, [&] {
        return cp->stats().frames_in_by_channel[IntercomChannelStatusLights] > before;
    }, 1000));
}

} // namespace

// The application image ("917") and the network-processor image ("917_ta") reach the
// loader byte for byte; the application image's version is what the co-processor runs.
TEST(SlUpdater, BothImagesArriveByteExact) {
    with_updater([](UpdaterRig& rig) {
        const Bytes app = image("2.0.0", 20000);
        put_image(rig, app);
        RunResult r = run_once(rig, false, 15, 0);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.state, Si917BootloaderStateInstallSuccess);
        EXPECT_EQ(rig.rom().received(), app);
        EXPECT_EQ(rig.rom().running_version(), "2.0.0");
        EXPECT_EQ(log_count("BL baud rate set to 921600"), 1u);
        EXPECT_EQ(log_count("Kermit upload complete"), 1u);
        EXPECT_EQ(log_count("Watchdog expired"), 0u);
        expect_link_back(rig);

        const Bytes nwp = image("nwp-7", 9000);
        put_image(rig, nwp, "/ext/nwp.rps");
        r = run_once(rig, true, 30, 1, "/ext/nwp.rps");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(rig.rom().received(), nwp);
        EXPECT_EQ(rig.rom().running_version(), "2.0.0");  // the application image is unchanged
        EXPECT_EQ(log_count("BL baud rate set to 460800"), 1u);
        EXPECT_EQ(rig.rom().installs_ok(), 2u);
        expect_link_back(rig);
    });
}

// One attempt against each fault: a clear failure and its log line, the co-processor
// back on the link with its old image, and a clean attempt afterwards succeeds.
TEST(SlUpdater, EachLoaderFaultFailsCleanlyAndLeavesTheCoprocessorUsable) {
    struct Case {
        const char* name;
        RomLoaderFaults faults;
        bool bad_image;
        const char* log;
        Si917BootloaderState state;
        uint32_t min_ms, max_ms;  // how long the attempt took in device time
    };
    const Case cases[] = {
        {"silence", {.silence = true}, false, "Watchdog expired", Si917BootloaderStateInit, 3000, 3400},
        {"failing rate", {.failing_baud = 921600}, false, "Baud rate auto set failed",
         Si917BootloaderStateChangeBaudRateNewLeader, 16000, 16600},
        {"NAK at packet 4", {.nak_at_packet = 4}, false, "Kermit error", Si917BootloaderStateKermitSend, 0, 1000},
        {"NAK at Send-Init", {.nak_at_packet = 1}, false, "Kermit error", Si917BootloaderStateKermitSend, 0, 1000},
        // Silence from the end of the transfer: 3 s, then the install time-out of 15 s.
        {"no verdict", {.no_verdict = true}, false, "Watchdog expired", Si917BootloaderStateWaitInstall, 18000,
         18600},
        {"refused image", {}, true, "Install failed", Si917BootloaderStateInstallFail, 2000, 2600},
    };
    with_updater([&](UpdaterRig& rig) {
        const Bytes good = image("3.1.0", 12000);
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string before_version = rig.rom().running_version();
            const unsigned before_log = static_cast<unsigned>(log_count(c.log));
            Bytes img = good;
            if(c.bad_image) img[img.size() / 2] ^= 0x01;
            put_image(rig, img);
            rig.rom().set_faults(c.faults);
            const RunResult r = run_once(rig, false, 15, 0);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.state, c.state);
            EXPECT_GT(log_count(c.log), before_log);
            EXPECT_GE(r.took_ms, c.min_ms);
            EXPECT_LE(r.took_ms, c.max_ms);
            EXPECT_EQ(rig.rom().running_version(), before_version);
            rig.rom().set_faults({});
            expect_link_back(rig);

            put_image(rig, good);
            const RunResult again = run_once(rig, false, 15, 0);
            EXPECT_TRUE(again.ok);
            EXPECT_EQ(rig.rom().running_version(), "3.1.0");
            expect_link_back(rig);
        }
    });
}

// The menu and the baud list in one burst: the list goes with the menu's match and the
// updater waits for a fresh one. A verdict that comes with the acknowledgement of the
// break (install time 0) is taken at once.
TEST(SlUpdater, BurstMenuAndVerdictInTheLastBurst) {
    with_updater([](UpdaterRig& rig) {
        put_image(rig, image("4.0.0", 5000));
        rig.rom().set_faults({.burst = true});
        EXPECT_TRUE(run_once(rig, false, 15, 0).ok);
        EXPECT_EQ(rig.rom().running_version(), "4.0.0");
        rig.rom().set_faults({});
        rig.rom().set_install_ms(0);
        put_image(rig, image("4.0.1", 5000));
        const RunResult r = run_once(rig, false, 15, 0);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(rig.rom().running_version(), "4.0.1");
        EXPECT_EQ(log_count("Watchdog expired"), 0u);
        expect_link_back(rig);
    });
}

// The command: the progress, a rate that fails (garbled at 921600) retried at 460800, a
// loader that never answers (three attempts), a missing file (said once, no attempt),
// and the usage.
TEST(SlUpdater, UpdateCommand) {
    with_updater([](UpdaterRig& rig) {
        const Bytes img = image("5.0.0", 30000);
        put_image(rig, img);
        std::string out = command(rig, "917 /ext/fw.rps");
        EXPECT_EQ(out.find("Update in progress\r\n"), 0u) << out;
        EXPECT_NE(out.find("Uploading: 99%\r"), std::string::npos) << out;
        EXPECT_NE(out.find("\nUpload complete. Awaiting installation...\r\n"), std::string::npos) << out;
        EXPECT_TRUE(out.size() >= 18 && out.substr(out.size() - 18) == "Update succeeded\r\n") << out;
        EXPECT_EQ(rig.rom().running_version(), "5.0.0");
        expect_link_back(rig);

        rig.rom().set_faults({.failing_baud = 921600});
        put_image(rig, image("5.0.1", 3000));
        out = command(rig, "917 /ext/fw.rps");
        EXPECT_NE(out.find("Update in progress\r\nUpdate failed, retrying (1/3)\r\nUpdate in progress\r\n"),
                  std::string::npos) << out;
        EXPECT_TRUE(out.size() >= 18 && out.substr(out.size() - 18) == "Update succeeded\r\n") << out;
        EXPECT_EQ(rig.rom().running_version(), "5.0.1");
        EXPECT_EQ(rig.rom().baud(), 460800u);
        rig.rom().set_faults({});
        expect_link_back(rig);

        rig.rom().set_faults({.silence = true});
        out = command(rig, "917_ta /ext/fw.rps");
        EXPECT_EQ(out, "Update in progress\r\nUpdate failed, retrying (1/3)\r\n"
                       "Update in progress\r\nUpdate failed, retrying (2/3)\r\n"
                       "Update in progress\r\nUpdate failed\r\n");
        rig.rom().set_faults({});
        expect_link_back(rig);

        const unsigned opened = static_cast<unsigned>(log_count("Failed to open firmware file"));
        const std::string before_version = rig.rom().running_version();
        out = command(rig, "917 /ext/none.rps");
        EXPECT_EQ(out, "Firmware file not found: /ext/none.rps\r\n");
        EXPECT_EQ(command(rig, "917_ta /ext/none.rps"), "Firmware file not found: /ext/none.rps\r\n");
        EXPECT_EQ(log_count("Failed to open firmware file"), opened);
        EXPECT_EQ(rig.rom().running_version(), before_version);

        const std::string usage = "Usage:\r\nupdate <917|917_ta|install> path\r\n";
        EXPECT_EQ(command(rig, ""), usage);
        EXPECT_EQ(command(rig, "917"), usage);
        EXPECT_EQ(command(rig, "flash /ext/fw.rps"), usage);
        EXPECT_EQ(command(rig, "917_probe"), usage);
        EXPECT_EQ(command(rig, "install /ext/update/none/update.json"),
                  "Installing update bundle from: /ext/update/none/update.json\r\n"
                  "Failed to load updater configuration: Manifest path invalid\r\n");
        EXPECT_EQ(vexa_hal_nvm_get_boot_mode(), VexaHalNvmBootModeNormal);
    });
}

// In debug mode the probe reads the loader's version line; the usage names it.
TEST(SlUpdater, ProbeInDebugMode) {
    with_updater([](UpdaterRig& rig) {
        vexa_hal_nvm_set_flag(VexaHalNvmFlagDebug);
        EXPECT_EQ(command(rig, "x"), "Usage:\r\nupdate <917|917_ta|917_probe|install> path\r\n");
        EXPECT_EQ(command(rig, "917_probe"), "Probing...\r\nSuccess\r\nBootLoader Version 1.0.4");
        vexa_hal_nvm_reset_flag(VexaHalNvmFlagDebug);
        expect_link_back(rig);
    });
}
