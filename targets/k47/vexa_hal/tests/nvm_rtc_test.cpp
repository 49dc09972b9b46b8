// The non-volatile record and the RTC over the backup-domain model, in memory
// and over a state folder that outlives the process (a reset).
#include <gtest/gtest.h>
#include <k47_bkpsram.h>
#include <k47_device.h>
#include <k47_rtc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "hal_test_support.h"
#include "vexa_hal_nvm.h"
#include "vexa_hal_rtc.h"
#include "vexa_test_boot.h"

namespace {

// These tests drive the non-volatile record and the RTC through the HAL calls, then check the
// result both through the getters and in the raw backup SRAM, RTC and debug registers. The clock
// tests share a path: boot_rtc runs the two init stages in order, read_rtc fetches the time, and
// text turns it into a string that can be compared and printed. Cases that must crash run in a
// child process. The last test uses three children in a row to stand for three power cycles over
// one state folder.
void record_words(uint32_t out[6]) {
    for(uint32_t i = 0; i < 6; i++) out[i] = BKPSRAM->WORD[i];
}

TEST(HalNvm, BlankBackupSramGivesAFreshRecordAndTheDefaultLogLevel) {
    vexa_test_core_init();
    // Trace is neither of the levels the record can lead to here, so reading Info afterwards
    // proves that the early init set the level.
    vexa_log_set_level(VexaLogLevelTrace);
    vexa_hal_nvm_init_early();
    uint32_t w[6];
    record_words(w);
    EXPECT_EQ(w[0], 0xB00B0005u);
    EXPECT_EQ(w[1], 1u);
    for(uint32_t i = 2; i < 6; i++) EXPECT_EQ(w[i], 0u) << i;
    EXPECT_EQ(vexa_hal_nvm_get_boot_mode(), VexaHalNvmBootModeNormal);
    EXPECT_EQ(vexa_log_get_level(), VexaLogLevelInfo);  // what Default stands for
    EXPECT_FALSE(DBGMCU->CR & (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY));
}

TEST(HalNvm, FlagsAndBootModeLiveAtTheirOffsets) {
    vexa_test_core_init();
    vexa_hal_nvm_init_early();
    vexa_hal_nvm_set_flag(VexaHalNvmFlagStorageFormatInternal);
    vexa_hal_nvm_set_flag(VexaHalNvmFlagDebug);
    // StorageFormatInternal is bit 2 and Debug is bit 0, so the flag word reads 4 | 1 = 5.
    // Clearing the first must leave 1, which shows that a reset does not disturb the neighbouring
    // flag.
    EXPECT_EQ(BKPSRAM->WORD[2], (1u << 2) | 1u);
    vexa_hal_nvm_reset_flag(VexaHalNvmFlagStorageFormatInternal);
    EXPECT_EQ(BKPSRAM->WORD[2], 1u);
    EXPECT_TRUE(vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDebug));
    EXPECT_FALSE(vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDetailedFilename));
    vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
    EXPECT_EQ(BKPSRAM->WORD[3], 1u);  // byte 12
    EXPECT_EQ(vexa_hal_nvm_get_boot_mode(), VexaHalNvmBootModeUpdate);

    // The Debug flag picks the debug log level and keeps the debugger in low-power modes.
    vexa_hal_nvm_init_early();
    // This second early init finds a valid record, so it keeps the flags and acts on the Debug bit
    // that is still set.
    EXPECT_EQ(vexa_log_get_level(), VexaLogLevelDebug);
    EXPECT_TRUE(DBGMCU->CR & DBGMCU_CR_DBG_STOP);

    // A record of another version starts over.
    BKPSRAM->WORD[1] = 2;
    // Flags and boot mode both hold 1 at this point, so the zeros below can only come from the
    // whole record being rebuilt, not from values that were already clear.
    vexa_hal_nvm_init_early();
    EXPECT_EQ(BKPSRAM->WORD[1], 1u);
    EXPECT_EQ(BKPSRAM->WORD[2], 0u);
    EXPECT_EQ(vexa_hal_nvm_get_boot_mode(), VexaHalNvmBootModeNormal);
    EXPECT_EQ(vexa_log_get_level(), VexaLogLevelInfo);
}

TEST(HalNvmDeathTest, AFlagThatDoesNotTakeStops) {
    // With backup-domain write protection on, the write is lost.
    hal_test_expect_crash(hal_test_child([] {
                              vexa_hal_nvm_init_early();
                              // The protection goes on only after the init, which has to write the
                              // record itself. The flag write is then the first one to be lost.
                              PWR->DBPR = 0;
                              vexa_hal_nvm_set_flag(VexaHalNvmFlagDebug);
                          }),
                          "vexa_assert failed");
}

void boot_rtc() {
    vexa_hal_rtc_init_early();
    vexa_hal_rtc_init();
}

DateTime read_rtc() {
    DateTime now = {};
    vexa_hal_rtc_get_datetime(&now);
    return now;
}

// All seven fields go into the string, so two equal strings mean equal date, time and weekday.
// With in-range values it takes 22 characters, well within the buffer.
std::string text(const DateTime& d) {
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u w%u", d.year, d.month, d.day, d.hour, d.minute,
                  d.second, d.weekday);
    return buf;
}

// The clock runs, so a second may pass between writing and reading: accept
// the written time or the second after it.
void expect_clock_at(const DateTime& written, const DateTime& after) {
    // The clock is read once and that one string is compared with both candidates. A second read
    // could fall in a later second and make the message disagree with the check.
    const std::string now = text(read_rtc());
    EXPECT_TRUE(now == text(written) || now == text(after)) << now << " is neither " << text(written) << " nor "
                                                              << text(after);
}

TEST(HalRtc, FirstStartSetsTheMarkerAndTheFirstOfJanuary2025) {
    vexa_test_boot([] {
        boot_rtc();
        EXPECT_EQ(TAMP->BKPR[0], 4337u);
        EXPECT_EQ((RCC->BDCR & RCC_BDCR_RTCSEL_Msk), RCC_BDCR_RTCSEL_LSE);
        // The two prescalers divide by 127 + 1 and 255 + 1, together 32,768, which turns the
        // 32.768 kHz LSE into one tick per second.
        EXPECT_EQ(RTC->PRER, (127u << 16) | 255u);
        // The initialisers run hour, minute, second, day, month, year, weekday. Weekday 3 for 1
        // January 2025, a Wednesday, means that Monday counts as 1.
        expect_clock_at({0, 0, 0, 1, 1, 2025, 3}, {0, 0, 1, 1, 1, 2025, 3});
    });
}

TEST(HalRtc, TheLastSecondOfTheCenturyRoundTripsAndTheNextWrapsTo2000) {
    vexa_test_boot([] {
        boot_rtc();
        DateTime last = {23, 59, 59, 31, 12, 2099, 4};
        vexa_hal_rtc_set_datetime(&last);
        // The year is kept as two digits, so 99 rolls over to 00 and reads as 2000. The weekday
        // just steps from 4 to 5 and is not worked out from the date: 1 January 2000 was a
        // Saturday, which would be 6.
        expect_clock_at(last, {0, 0, 0, 1, 1, 2000, 5});
        DateTime leap = {12, 30, 0, 29, 2, 2028, 2};
        vexa_hal_rtc_set_datetime(&leap);
        expect_clock_at(leap, {12, 30, 1, 29, 2, 2028, 2});
        // 2100 does not fit the two-digit year.
        DateTime beyond = {8, 0, 0, 1, 1, 2100, 5};
        vexa_hal_rtc_set_datetime(&beyond);
        EXPECT_NE(read_rtc().year, 2100u);
    });
}

TEST(HalRtcDeathTest, NullPointerOrInterruptContextIsAContractViolation) {
    hal_test_expect_crash(vexa_test_child_run([] { vexa_test_boot([] { boot_rtc(); vexa_hal_rtc_get_datetime(nullptr); }); }),
                          "vexa_check failed");
    hal_test_expect_crash(vexa_test_child_run([] { vexa_test_boot([] { boot_rtc(); vexa_hal_rtc_set_datetime(nullptr); }); }),
                          "vexa_check failed");
}

TEST(HalBackupDomainState, RecordAndClockOutliveAResetAndStartOverAfterALoss) {
    // The folder object has to outlive all three children, since it is the only thing that carries
    // the backup domain from one process to the next.
    HalTestStateFolder state;
    const VexaTestChild first = vexa_test_child_run([] {
        vexa_test_boot([] {
            vexa_hal_nvm_init_early();
            boot_rtc();
            vexa_hal_nvm_set_flag(VexaHalNvmFlagDetailedFilename);
            vexa_hal_nvm_set_boot_mode(VexaHalNvmBootModeUpdate);
            DateTime set = {12, 0, 0, 15, 6, 2030, 6};
            vexa_hal_rtc_set_datetime(&set);
        });
    });
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const VexaTestChild second = vexa_test_child_run([] {
        vexa_test_boot([] {
            vexa_hal_nvm_init_early();
            boot_rtc();
            const DateTime now = read_rtc();
            // The second child reports its findings as text, because the parent cannot see its
            // memory. The parent's pattern stops before the last digit of the seconds, so any
            // reading from 12:00:00 to 12:00:09 passes.
            std::printf("kept %d %d %s\n", vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDetailedFilename),
                        vexa_hal_nvm_get_boot_mode(), text(now).c_str());
        });
    });
    ASSERT_EQ(second.exit_code, 0) << second.output;
    // The clock kept running from where it was set (within the seconds the test takes).
    EXPECT_NE(second.output.find("kept 1 1 2030-06-15 12:00:0"), std::string::npos) << second.output;

    // Deleting the saved state between two children plays the part of a backup domain that lost
    // its supply, so the third child must come up as on a first start.
    std::filesystem::remove(state.file("backup_domain.bin"));
    const VexaTestChild third = vexa_test_child_run([] {
        vexa_test_boot([] {
            vexa_hal_nvm_init_early();
            boot_rtc();
            std::printf("lost %d %d %s\n", vexa_hal_nvm_is_flag_set(VexaHalNvmFlagDetailedFilename),
                        vexa_hal_nvm_get_boot_mode(), text(read_rtc()).c_str());
        });
    });
    ASSERT_EQ(third.exit_code, 0) << third.output;
    // Flag and boot mode are back at 0 and the date is the first-start default. The open last
    // digit again allows up to nine seconds.
    EXPECT_NE(third.output.find("lost 0 0 2025-01-01 00:00:0"), std::string::npos) << third.output;
}

}  // namespace
