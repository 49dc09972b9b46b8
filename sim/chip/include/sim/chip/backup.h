// The backup domain as one state file ("backup_domain.bin"): backup SRAM, the
// TAMP backup registers, the RTC, the RCC's backup-domain control word and
// the flash option bytes (kept here so that they outlive a reset beside the
// rest of the device's configuration).
// Deleting the file is a backup-domain loss (the coin cell removed).
#pragma once

#include <cstdint>

namespace sim::chip {

struct BackupDomain {
    uint8_t sram[2048];
    uint32_t tamp_backup[32];
    uint32_t rcc_bdcr;       // LSE, RTC clock selection and enable
    uint32_t rtc_valid;      // the calendar has been set
    int64_t rtc_offset_s;    // calendar seconds minus host seconds
    uint32_t rtc_cr;         // RTC control (format, ...)
    uint32_t rtc_prer;       // RTC prescalers
    uint32_t flash_optr_set; // 1 once the option bytes were programmed
    uint32_t flash_optr;     // FLASH_OPTR as last programmed
    uint8_t reserved[4096 - 2048 - 32 * 4 - 4 - 4 - 8 - 4 - 4 - 4 - 4];
};
static_assert(sizeof(BackupDomain) == 4096, "the state file keeps its size");

// The backup domain of this run (mapped from the state file on first use).
BackupDomain& backup_domain();

}  // namespace sim::chip
