// Flash operations run in critical sections with one-second waits on the
// cycle counter; a wait that runs out or an error flag stops the system.
#include "vexa_hal_flash.h"

#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "k47_device.h"
#include "vexa_hal_cortex_i.h"

namespace {

constexpr uint32_t kFlashTimeoutUs = 1000000u;
constexpr uint32_t kErased = 0xFFFFFFFFu;

bool flash_idle(void) { return !(FLASH->NSSR & FLASH_NSSR_BSY); }
bool flash_buffer_drained(void) { return !(FLASH->NSSR & FLASH_NSSR_WDW); }
// The flags clear by writing ones, so a plain write touches the error bits and leaves the others
// as they are.
void flash_clear_errors(void) { FLASH->NSSR = FLASH_NSSR_ERRORS; }

// Writes one 16-byte unit, the smallest this code programs, as two 64-bit stores. The caller holds
// the critical section, has unlocked the flash and passes an offset that is a multiple of 16.
void flash_program_quad_word(uint32_t offset, const uint8_t quad[K47_OTP_QUAD_WORD]) {
    vexa_hal_cortex_wait(flash_idle, kFlashTimeoutUs, "BSY timeout: QW pre-write");
    if(FLASH->NSSR & FLASH_NSSR_WDW) {
        flash_clear_errors();
        vexa_hal_cortex_wait(flash_buffer_drained, kFlashTimeoutUs, "WDW timeout: QW pre-write");
    }
    // Start with no error flags, so that those tested after the write belong to this quad-word.
    flash_clear_errors();
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_PG;
    uint64_t low = 0;
    uint64_t high = 0;
    // Copying through memcpy lets the source bytes have any alignment.
    memcpy(&low, &quad[0], 8);
    memcpy(&high, &quad[8], 8);
    // The offset is in bytes and the array in words: offset 0x1E0 is word 120, and the two stores
    // cover words 120 to 123.
    K47_IOM32* word = &OTP->WORD[offset / 4u];
    k47_flash_store64(&word[0], low);
    k47_flash_store64(&word[2], high);
    // First the write buffer must empty, then the operation must end; the error flags are read
    // only after both.
    vexa_hal_cortex_wait(flash_buffer_drained, kFlashTimeoutUs, "WDW timeout: QW write");
    vexa_hal_cortex_wait(flash_idle, kFlashTimeoutUs, "BSY clear timeout: QW write");
    FLASH->NSSR = FLASH_NSSR_EOP;
    if(FLASH->NSSR & FLASH_NSSR_ERRORS) vexa_crash("error: QW write");
    FLASH->NSCR = FLASH->NSCR & ~FLASH_NSCR_PG;
}

} // namespace

extern "C" void vexa_hal_flash_unlock(void) {
    // Unlocking does not nest: the flash must be locked on entry, so each unlock needs its lock
    // before the next one.
    vexa_check(FLASH->NSCR & FLASH_NSCR_LOCK);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    vexa_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
}

extern "C" void vexa_hal_flash_lock(void) {
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_LOCK;
    vexa_check(FLASH->NSCR & FLASH_NSCR_LOCK);
}

extern "C" void vexa_hal_flash_ob_unlock(void) {
    // The option lock is opened second; vexa_hal_flash_unlock must have run before.
    vexa_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
    vexa_check(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    vexa_check(!(FLASH->NSCR & FLASH_NSCR_OPTLOCK));
}

extern "C" void vexa_hal_flash_init(void) {
    // After the reset that loads the new option bytes the bit reads clear, so this return keeps
    // the chip from resetting at each start.
    if(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN)) return;
    VEXA_CRITICAL_ENTER();
    vexa_hal_cortex_wait(flash_idle, kFlashTimeoutUs, "BSY timeout");
    vexa_hal_flash_unlock();
    vexa_hal_flash_ob_unlock();
    FLASH->OPTR = FLASH->OPTR & ~FLASH_OPTR_PA15_PUPEN;
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_OPTSTRT;
    vexa_hal_cortex_wait(flash_idle, kFlashTimeoutUs, "BSY timeout: programming option bytes");
    vexa_check(!(FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
    // Loading the new option bytes resets the chip.
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_OBL_LAUNCH;
    VEXA_CRITICAL_EXIT();
}

extern "C" bool vexa_hal_flash_program_otp(uint32_t base, const uint8_t* data, uint16_t length) {
    vexa_assert(base >= K47_OTP_BASE);
    vexa_assert(base + length <= K47_OTP_BASE + K47_OTP_SIZE);
    vexa_assert(base % K47_OTP_QUAD_WORD == 0);
    vexa_assert(data);
    const uint32_t offset = base - K47_OTP_BASE;
    // The whole range is tested before anything is unlocked, so a refusal leaves no part
    // programmed. Data of only 0xFF would still look erased afterwards, which is why
    // vexa_hal_device_secret draws again when it gets such a secret.
    for(uint32_t at = offset; at < offset + length; at += 4) {
        if(OTP->WORD[at / 4u] != kErased) return false;
    }

    VEXA_CRITICAL_ENTER();
    vexa_hal_flash_unlock();
    FLASH->NSCR = FLASH->NSCR & ~FLASH_NSCR_BWR;
    for(uint32_t done = 0; done < length; done += K47_OTP_QUAD_WORD) {
        uint8_t quad[K47_OTP_QUAD_WORD];
        // The padding equals the erased state: 20 bytes make one full quad-word and a second with
        // 4 data bytes and 12 of 0xFF.
        memset(quad, 0xFF, sizeof(quad));
        const uint32_t left = length - done;
        memcpy(quad, &data[done], left < K47_OTP_QUAD_WORD ? left : K47_OTP_QUAD_WORD);
        flash_program_quad_word(offset + done, quad);
    }
    FLASH->NSCR = FLASH->NSCR & ~(FLASH_NSCR_PG | FLASH_NSCR_BWR);
    vexa_hal_flash_lock();
    VEXA_CRITICAL_EXIT();
    return true;
}

extern "C" uint8_t vexa_hal_flash_read_otp_byte(uint32_t address) {
    vexa_assert(address >= K47_OTP_BASE && address < K47_OTP_BASE + K47_OTP_SIZE);
    const uint32_t offset = address - K47_OTP_BASE;
    const uint32_t word = OTP->WORD[offset / 4u];
    // The lowest address is the word's lowest byte: offset 6 is word 1 shifted right by 16.
    return static_cast<uint8_t>(word >> ((offset % 4u) * 8u));
}

extern "C" void vexa_hal_flash_read_otp(uint32_t base, uint8_t* data, uint16_t length) {
    vexa_assert(base >= K47_OTP_BASE);
    vexa_assert(base + length <= K47_OTP_BASE + K47_OTP_SIZE);
    vexa_assert(data);
    const uint32_t offset = base - K47_OTP_BASE;
    for(uint32_t i = 0; i < length; i++) {
        const uint32_t at = offset + i;
        const uint32_t word = OTP->WORD[at / 4u];
        data[i] = static_cast<uint8_t>(word >> (8u * (at % 4u)));
    }
}
