// The disk glue: each disk call is one driver call. The disk layer answers
// "not initialised" and "not ready" for a card that is not alive, sector size
// 512, and a parameter error for any other control code.
#include "sd_fatfs.h"

#include "vexa_hal_rtc.h"
#include "vexa_hal_sdmmc.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"

#define TAG "SdFatfs"

namespace {

bool sd_fatfs_read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count) {
    (void)ctx;
    return vexa_hal_sdmmc_read_blocks(buf, sector, count, SD_FATFS_TIMEOUT_MS);
}

bool sd_fatfs_write(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t count) {
    (void)ctx;
    return vexa_hal_sdmmc_write_blocks(buf, sector, count, SD_FATFS_TIMEOUT_MS);
}

// Transfers are complete when they return.
bool sd_fatfs_sync(void* ctx) {
    (void)ctx;
    return true;
}

uint32_t sd_fatfs_sector_count(void* ctx) {
    (void)ctx;
    VexaHalSdInfo info;
    vexa_hal_sdmmc_get_card_info(&info);
    return info.logical_block_count;
}

uint32_t sd_fatfs_block_size(void* ctx) {
    (void)ctx;
    VexaHalSdInfo info;
    vexa_hal_sdmmc_get_card_info(&info);
    return info.logical_block_size;
}

// A card that was up and failed a transfer is brought up again, first a second after the
// failure, then at doubling intervals up to a minute while it does not answer: a transient
// error costs the files open then, not the volume until the next reset. The file system
// mounts the volume again by itself once the disk reads as ready.
constexpr uint32_t kRevivalFirstMs = 1000;
constexpr uint32_t kRevivalMaxMs = 60000;

struct Revival {
    bool was_alive = false;
    bool reviving = false;
    uint32_t since = 0;
    uint32_t wait_ms = kRevivalFirstMs;
};
Revival revival;

bool sd_fatfs_ready(void* ctx) {
    (void)ctx;
    if(vexa_hal_sd_alive()) {
        revival.was_alive = true;
        revival.wait_ms = kRevivalFirstMs;
        return true;
    }
    if(!revival.was_alive && !revival.reviving) return false;  // never up: nothing to bring back
    const uint32_t now = vexa_get_tick();
    if(revival.was_alive) {
        revival.was_alive = false;
        revival.reviving = true;
        revival.since = now;
        VEXA_LOG_W(TAG, "SD card lost, bringing it up again in %lu ms", static_cast<unsigned long>(revival.wait_ms));
        return false;
    }
    if(now - revival.since < revival.wait_ms) return false;
    revival.since = now;
    if(vexa_hal_sdmmc_init_card()) {
        VEXA_LOG_I(TAG, "SD card is back");
        revival.was_alive = true;
        revival.reviving = false;
        revival.wait_ms = kRevivalFirstMs;
        return true;
    }
    revival.wait_ms = revival.wait_ms * 2 > kRevivalMaxMs ? kRevivalMaxMs : revival.wait_ms * 2;
    VEXA_LOG_W(TAG, "SD card still down, next try in %lu ms", static_cast<unsigned long>(revival.wait_ms));
    return false;
}

// New and changed entries carry the RTC's local time.
DWORD sd_fatfs_clock(void* ctx) {
    (void)ctx;
    DateTime now;
    vexa_hal_rtc_get_datetime(&now);
    if(now.year < 1980) return FATFS_DISK_DEFAULT_TIME;
    return static_cast<DWORD>(now.year - 1980) << 25 | static_cast<DWORD>(now.month) << 21 |
           static_cast<DWORD>(now.day) << 16 | static_cast<DWORD>(now.hour) << 11 |
           static_cast<DWORD>(now.minute) << 5 | static_cast<DWORD>(now.second / 2);
}

} // namespace

extern "C" const FatfsBlockDeviceApi sd_fatfs_driver = {
    sd_fatfs_read, sd_fatfs_write, sd_fatfs_sync, sd_fatfs_sector_count, sd_fatfs_block_size, sd_fatfs_ready,
};

extern "C" void fatfs_init(char path[4], uint8_t logical_unit_number) {
    vexa_check(path);
    vexa_check(logical_unit_number < FF_VOLUMES);
    const FatfsBlockDevice device = {&sd_fatfs_driver, nullptr};
    fatfs_disk_attach(0, &device);
    fatfs_disk_set_clock(sd_fatfs_clock, nullptr);
    path[0] = static_cast<char>('0' + logical_unit_number);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
}
