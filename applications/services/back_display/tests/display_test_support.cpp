/*
 * Boots a simulated kernel with a working storage service and runs a test body on it. The run
 * first builds a card image in a temporary directory, then boots, starts storage over that image,
 * creates the light-sensor record and lets everything settle before the body is called. One shared
 * card object links these steps: its paths must be filled before the boot, because the storage
 * board's init callback opens the image through them. The helpers that publish events or start
 * services end with the same settling wait, so a test can check results right after they return.
 */
#include "display_test_support.h"

#include "storage_ext.h"

#include "core/record.h"
#include "core/thread.h"

#include "vexa_test_boot.h"

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "toolbox/json_config.h"
#include "sdimage.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_spi.h"

#include <sim/chip/core.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace display_test {

namespace {

struct TestCard {
    std::string dir;
    std::string path;
    FatfsImage* image = nullptr;
};

TestCard test_card;

// Reached through the board table with the card as context. A false return means that the image
// could not be opened, and then no disk is attached.
bool test_card_init(void* context) {
    auto* card = static_cast<TestCard*>(context);
    card->image = fatfs_image_open(card->path.c_str(), false);
    if(!card->image) return false;
    const FatfsBlockDevice device = fatfs_image_device(card->image);
    fatfs_disk_attach(0, &device);
    return true;
}

void test_card_info(void*, StorageCardInfo* info) {
    *info = {};
}

// A constant keeps the card's timestamps independent of the host clock.
uint32_t test_card_timestamp(void*) {
    return 1700000000;
}

const StorageBoardApi test_board_api = {test_card_init, test_card_info, test_card_timestamp};

void card_create() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/display_test_XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    test_card.dir = dir;
    test_card.path = test_card.dir + "/card.img";
    sdimage::Layout layout;
    // 1200000 * 512 gives 614400000 bytes.
    layout.card_bytes = uint64_t{1200000} * 512;
    layout.first_sectors = 524288;
    sdimage::Card card;
    std::string error;
    ASSERT_TRUE(card.create(test_card.path, layout, &error)) << error;
    card.close();
}

std::string settings_path(const char* appid) {
    return std::string("/ext/apps_data/") + appid + "/config.json";
}

} // namespace

void settle() {
    // The dispatcher runs a handler under the mask lock: with the lock taken and nothing
    // pending, every handler raised so far is done; then every thread must wait again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two quiet passes in a row are needed, because threads that run during the first may raise
    // new interrupts. If work shows up after one quiet pass, the count drops from 1 to 0 and two
    // more passes must follow.
    for(int quiet = 0; quiet < 2;) {
        sim::chip::mask_lock().lock();
        const bool work = sim::chip::interrupt_work_pending();
        sim::chip::mask_lock().unlock();
        if(work) {
            quiet = 0;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "interrupts never settled";
            std::this_thread::yield();
            continue;
        }
        sim::kernel::time_settle();
        quiet++;
    }
}

void Env::light_level(uint8_t level, uint8_t type) const {
    // The members are set in declaration order, type first, which is the reverse of the
    // parameters. Both are uint8_t, so a swap would still compile.
    LightEvent event = {type, level};
    vexa_pubsub_publish(light_sensor_events, &event);
    settle();
}

std::string Env::settings(const char* appid) const {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::string text;
    // A failed open leaves the text empty, so the caller cannot tell it from an empty file.
    if(storage_file_open(file, settings_path(appid).c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[256];
        size_t n;
        while((n = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    }
    storage_file_close(file);
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
    return text;
}

void Env::write_settings(const char* appid, const std::string& json) const {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const std::string dir = std::string("/ext/apps_data/") + appid;
    // The parent comes first because the service's directory lies inside it.
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, dir.c_str());
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, settings_path(appid).c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
    storage_file_write(file, json.data(), json.size());
    storage_file_close(file);
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
}

void* start_service(const char* name, const char* appid, uint32_t stack, int32_t (*entry)(void*), const char* record) {
    VexaThread* thread = vexa_thread_alloc_service(name, stack, entry, nullptr);
    vexa_thread_set_appid(thread, appid);
    vexa_thread_start(thread);
    void* instance = vexa_record_open(record);
    settle();
    return instance;
}

// The condition is tested before the deadline, so one that already holds gives true even with zero
// seconds. It runs repeatedly on the calling thread, about once a millisecond.
bool wait_until(const std::function<bool()>& done, unsigned seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(!done()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void run(const std::function<void(Env&)>& body, bool real_time) {
    card_create();
    VexaTestBoot boot;
    boot.clock = real_time ? sim::kernel::ClockMode::Real : sim::kernel::ClockMode::Manual;
    boot.before_start = [] {
        vexa_hal_cortex_init_early();
        vexa_hal_bus_init_early();
        vexa_hal_dma_init_early();
        vexa_hal_resources_init_early();
        vexa_hal_spi_config_init_early();
    };
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        json_config_init();
        vexa_hal_interrupt_init();
        // The board must be set before the storage thread starts, and it stays alive on this stack
        // frame while the body runs.
        const StorageBoard board = {&test_board_api, &test_card};
        storage_board_set(&board);
        VexaThread* storage = vexa_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        vexa_thread_set_appid(storage, "storage");
        vexa_thread_start(storage);
        vexa_record_open(RECORD_STORAGE);
        Env env;
        // Created before the body runs, so services started there find the record.
        env.light_sensor_events = vexa_pubsub_alloc();
        vexa_record_create("light_sensor_events", env.light_sensor_events);
        settle();
        body(env);
    });
    // The error_code overload does not throw on a file system error, so a failed clean-up does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(test_card.dir, ignored);
}

} // namespace display_test
