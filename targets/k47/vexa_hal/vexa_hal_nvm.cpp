// The record lives in backup SRAM, whose bus clock is on from reset; writes
// take only with backup-domain write protection off (PWR DBPR).
#include "vexa_hal_nvm.h"

#include <stddef.h>

#include "core/check.h"
#include "core/log.h"
#include "k47_bkpsram.h"
#include "k47_pwr.h"
#include "k47_rcc.h"
#include "vexa_hal_debug.h"

#define TAG "VexaHalNvm"

namespace {

// Word offsets of the record's fields (little-endian, 24 bytes).
constexpr uint32_t kMagicWord = 0;
constexpr uint32_t kVersionWord = 1;
constexpr uint32_t kFlagsWord = 2;
// Byte 12 is the lowest byte of word 3, right after the flags word.
constexpr uint32_t kBootModeByte = 12;
constexpr uint32_t kRecordWords = 6;

K47_IOM32& nvm_word(uint32_t index) { return BKPSRAM->WORD[index]; }

} // namespace

extern "C" void vexa_hal_nvm_init_early(void) {
    // The PWR registers need their bus clock before DBPR can be written, and the record can be
    // written only once DBP reads back as set. The reset below depends on both.
    RCC->AHB3ENR = RCC->AHB3ENR | RCC_AHB3ENR_PWREN;
    PWR->DBPR = PWR->DBPR | PWR_DBPR_DBP;
    while(!(PWR->DBPR & PWR_DBPR_DBP)) {
    }
    // Backup SRAM that lost power holds arbitrary data, so both header words must match before the
    // flags are believed.
    if(nvm_word(kMagicWord) != VEXA_HAL_NVM_MAGIC || nvm_word(kVersionWord) != VEXA_HAL_NVM_VERSION) {
        vexa_hal_nvm_reset();
    }
    if(vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug)) {
        vexa_hal_debug_enable();
        vexa_log_set_level(VexaLogLevelDebug);
    } else {
        vexa_hal_debug_disable();
        vexa_log_set_level(VexaLogLevelDefault);
    }
}

extern "C" void vexa_hal_nvm_init(void) { VEXA_LOG_I(TAG, "Init OK"); }

extern "C" void vexa_hal_nvm_reset(void) {
    // The old magic goes first and the version is written last. A reset part-way through leaves a
    // header that does not match, and the next early init starts the record afresh.
    for(uint32_t i = 0; i < kRecordWords; i++) nvm_word(i) = 0;
    nvm_word(kMagicWord) = VEXA_HAL_NVM_MAGIC;
    nvm_word(kVersionWord) = VEXA_HAL_NVM_VERSION;
}

extern "C" bool vexa_hal_nvm_is_flag_set(VexaHalNvmFlag flag) {
    // The enum value is a bit number: flag 2 is tested as bit 2, mask 0x4.
    return (nvm_word(kFlagsWord) >> static_cast<uint32_t>(flag)) & 1u;
}

extern "C" void vexa_hal_nvm_set_flag(VexaHalNvmFlag flag) {
    nvm_word(kFlagsWord) = nvm_word(kFlagsWord) | (1u << static_cast<uint32_t>(flag));
    // Reads the word back, so a write that did not take, as with write protection still on, shows
    // up here.
    vexa_assert(vexa_hal_nvm_is_flag_set(flag));
}

extern "C" void vexa_hal_nvm_reset_flag(VexaHalNvmFlag flag) {
    nvm_word(kFlagsWord) = nvm_word(kFlagsWord) & ~(1u << static_cast<uint32_t>(flag));
    vexa_assert(!vexa_hal_nvm_is_flag_set(flag));
}

extern "C" VexaHalNvmBootMode vexa_hal_nvm_get_boot_mode(void) {
    return static_cast<VexaHalNvmBootMode>(static_cast<uint8_t>(BKPSRAM_BYTES[kBootModeByte]));
}

extern "C" void vexa_hal_nvm_set_boot_mode(VexaHalNvmBootMode boot_mode) {
    BKPSRAM_BYTES[kBootModeByte] = static_cast<uint8_t>(boot_mode);
}
