// The board's side of the storage service: the card on the SDMMC1 host as
// disk drive 0, its identity registers and the RTC. Installed before `main`
// runs, so the service finds it whenever the service table starts it.
#include "sd_fatfs.h"
#include "storage_ext.h"
#include "vexa_hal_rtc.h"
#include "vexa_hal_sdmmc.h"

#include <cstring>

namespace {

struct StorageCardK47 {
    char path[FF_VOLUMES][4];
};

StorageCardK47 storage_card_k47;

bool storage_card_k47_init_card(void* context) {
    auto* card = static_cast<StorageCardK47*>(context);
    for(uint8_t unit = 0; unit < FF_VOLUMES; unit++) fatfs_init(card->path[unit], unit);
    return vexa_hal_sdmmc_init_card();
}

void storage_card_k47_info(void* context, StorageCardInfo* info) {
    (void)context;
    VexaHalSdInfo sd;
    vexa_hal_sdmmc_get_card_info(&sd);
    info->manufacturer_id = sd.manufacturer_id;
    std::memcpy(info->oem_id, sd.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, sd.product_name, sizeof(info->product_name));
    info->product_revision_major = sd.product_revision_major;
    info->product_revision_minor = sd.product_revision_minor;
    info->product_serial_number = sd.product_serial_number;
    info->manufacturing_month = sd.manufacturing_month;
    info->manufacturing_year = sd.manufacturing_year;
}

uint32_t storage_card_k47_timestamp(void* context) {
    (void)context;
    return vexa_hal_rtc_get_timestamp();
}

const StorageBoardApi storage_card_k47_api = {
    storage_card_k47_init_card,
    storage_card_k47_info,
    storage_card_k47_timestamp,
};

// Only copies two pointers: safe before the runtime exists.
[[gnu::constructor]] void storage_card_k47_install(void) {
    const StorageBoard board = {&storage_card_k47_api, &storage_card_k47};
    storage_board_set(&board);
}

} // namespace
