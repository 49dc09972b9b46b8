/*
 * Keeps calendar time in the RTC, clocked from the low-speed crystal, and converts between its BCD
 * registers and DateTime. Early init selects the clock and opens the register bus; the later init
 * sets format and prescalers, and sets a starting date when the backup marker is absent. Calendar
 * writes follow one sequence: unlock, enter init mode, write, leave, lock. Time survives a reset
 * because the clock selection is left alone when it is already right.
 */
#include "vexa_hal_rtc.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "k47_pwr.h"
#include "k47_rcc.h"
#include "k47_rtc.h"

#define TAG "VexaHalRtc"

namespace {

// Each divider is the value plus one: 128 x 256 = 32768, which turns the 32768 Hz crystal into one
// tick a second.
constexpr uint32_t kPredivAsync = 127;
constexpr uint32_t kPredivSync = 255;

// Packs two decimal digits, so 59 becomes 0x59; the input has to be below 100.
uint32_t to_bcd(uint32_t v) { return ((v / 10u) << 4) | (v % 10u); }
uint32_t from_bcd(uint32_t v) { return (v >> 4) * 10u + (v & 0xFu); }

void rtc_backup_domain_writable(void) {
    RCC->AHB3ENR = RCC->AHB3ENR | RCC_AHB3ENR_PWREN;
    PWR->DBPR = PWR->DBPR | PWR_DBPR_DBP;
    while(!(PWR->DBPR & PWR_DBPR_DBP)) {
    }
}

// Clears the RTC, the backup registers and the clock selection, then runs
// the RTC from the crystal.
void vexa_hal_rtc_start_clock_and_switch(void) {
    rtc_backup_domain_writable();
    // The clock selection can be changed only after a backup-domain reset. This also wipes the
    // first-boot marker, so the later init sets the starting date again.
    RCC->BDCR = RCC->BDCR | RCC_BDCR_BDRST;
    RCC->BDCR = RCC->BDCR & ~RCC_BDCR_BDRST;
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_LSEDRV_Msk) | RCC_BDCR_LSEON;
    // Waits without a time-out: a crystal that never starts holds the boot here.
    while(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
    }
    RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL_Msk) | RCC_BDCR_RTCSEL_LSE;
}

void rtc_write_unlock(void) {
    // The two keys must be written in this order to open the protected registers.
    RTC->WPR = RTC_WPR_KEY1;
    RTC->WPR = RTC_WPR_KEY2;
}

void rtc_write_lock(void) { RTC->WPR = RTC_WPR_LOCK; }

void rtc_enter_init(void) {
    RTC->ICSR = RTC->ICSR | RTC_ICSR_INIT;
    // The calendar registers accept writes only once INITF confirms that counting has stopped.
    while(!(RTC->ICSR & RTC_ICSR_INITF)) {
    }
}

void rtc_exit_init(void) { RTC->ICSR = RTC->ICSR & ~RTC_ICSR_INIT; }

} // namespace

extern "C" void vexa_hal_rtc_init_early(void) {
    if((RCC->BDCR & RCC_BDCR_RTCSEL_Msk) != RCC_BDCR_RTCSEL_LSE) vexa_hal_rtc_start_clock_and_switch();
    RCC->BDCR = RCC->BDCR | RCC_BDCR_RTCEN;
    RCC->APB3ENR = RCC->APB3ENR | RCC_APB3ENR_RTCAPBEN;
    // Keeps the RTC's bus clock running in sleep as well.
    RCC->APB3SMENR = RCC->APB3SMENR | RCC_APB3SMENR_RTCAPBSMEN;
}

extern "C" void vexa_hal_rtc_deinit_early(void) {}

extern "C" void vexa_hal_rtc_init(void) {
    rtc_write_unlock();
    rtc_enter_init();
    // FMT at 0 selects the 24-hour format, which the hour conversions below rely on.
    RTC->CR = RTC->CR & ~RTC_CR_FMT;
    RTC->PRER = (kPredivAsync << RTC_PRER_PREDIV_A_Pos) | (kPredivSync << RTC_PRER_PREDIV_S_Pos);
    rtc_exit_init();
    rtc_write_lock();
    // Backup registers and RTC open to unprivileged, non-secure access.
    RTC->PRIVCFGR = 0;
    RTC->SECCFGR = 0;
    TAMP->PRIVCFGR = 0;
    TAMP->SECCFGR = 0;
    if(TAMP->BKPR[0] != VEXA_HAL_RTC_FIRST_BOOT_MARKER) {
        TAMP->BKPR[0] = VEXA_HAL_RTC_FIRST_BOOT_MARKER;
        DateTime first = {.hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};
        // Called after the lock above, since it does its own unlock and lock. Weekday 3 is
        // Wednesday, counting from Monday as 1.
        vexa_hal_rtc_set_datetime(&first);
    }
    VEXA_LOG_I(TAG, "Init OK");
}

extern "C" void vexa_hal_rtc_get_datetime(DateTime* datetime) {
    vexa_check(!__vexa_kernel_is_isr());
    vexa_check(datetime);
    VEXA_CRITICAL_ENTER();
    // Reading TR freezes DR until DR is read, so time first and date second give a matching pair
    // even across midnight. The critical section keeps another reader from coming between them.
    const uint32_t time = RTC->TR;
    const uint32_t date = RTC->DR;
    VEXA_CRITICAL_EXIT();
    datetime->second = static_cast<uint8_t>(from_bcd((time >> RTC_TR_SU_Pos) & 0x7Fu));
    datetime->minute = static_cast<uint8_t>(from_bcd((time >> RTC_TR_MNU_Pos) & 0x7Fu));
    datetime->hour = static_cast<uint8_t>(from_bcd((time >> RTC_TR_HU_Pos) & 0x3Fu));
    // The register holds two year digits: 0x25 gives 2025.
    datetime->year = static_cast<uint16_t>(2000u + from_bcd((date >> RTC_DR_YU_Pos) & 0xFFu));
    datetime->month = static_cast<uint8_t>(from_bcd((date >> RTC_DR_MU_Pos) & 0x1Fu));
    datetime->day = static_cast<uint8_t>(from_bcd((date >> RTC_DR_DU_Pos) & 0x3Fu));
    datetime->weekday = static_cast<uint8_t>((date & RTC_DR_WDU_Msk) >> RTC_DR_WDU_Pos);
}

extern "C" void vexa_hal_rtc_set_datetime(DateTime* datetime) {
    vexa_check(!__vexa_kernel_is_isr());
    vexa_check(datetime);
    VEXA_CRITICAL_ENTER();
    rtc_write_unlock();
    rtc_enter_init();
    RTC->TR = (to_bcd(datetime->hour) << RTC_TR_HU_Pos) | (to_bcd(datetime->minute) << RTC_TR_MNU_Pos) |
              (to_bcd(datetime->second) << RTC_TR_SU_Pos);
    // The year must lie in 2000 to 2099 to fit its two digits; weekday is a plain number, not BCD.
    RTC->DR = ((to_bcd(static_cast<uint32_t>(datetime->year - 2000u)) & 0xFFu) << RTC_DR_YU_Pos) |
              (to_bcd(datetime->month) << RTC_DR_MU_Pos) | (to_bcd(datetime->day) << RTC_DR_DU_Pos) |
              ((static_cast<uint32_t>(datetime->weekday) << RTC_DR_WDU_Pos) & RTC_DR_WDU_Msk);
    rtc_exit_init();
    // Waits until the readable copies hold the new time, so a read straight afterwards does not
    // return the old one.
    vexa_hal_rtc_sync_shadow();
    rtc_write_lock();
    VEXA_CRITICAL_EXIT();
}

extern "C" uint32_t vexa_hal_rtc_get_timestamp(void) {
    DateTime now;
    // Goes through the getter, so this call is barred from interrupts too.
    vexa_hal_rtc_get_datetime(&now);
    return datetime_datetime_to_timestamp(&now);
}

extern "C" void vexa_hal_rtc_sync_shadow(void) {
    // With the shadow registers bypassed, reads come straight from the counters and there is no
    // copy to wait for.
    if(RTC->CR & RTC_CR_BYPSHAD) return;
    while(!(RTC->ICSR & RTC_ICSR_RSF)) {
    }
}
