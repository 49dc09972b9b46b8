// OTP programming and the option-bit fix against the flash model, in memory
// and over a state folder that outlives the process (a reset).
#include <gtest/gtest.h>
#include <k47_device.h>
#include <k47_exit_code.h>
#include <sim/chip/clock.h>
#include <sim/chip/flash.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hal_test_support.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_flash.h"
#include "vexa_test_boot.h"

namespace {

// Start of the OTP area. The helpers below turn an address into an index of OTP->WORD by
// subtracting it and dividing by four, so 0x0BFA01F0 becomes 0x1F0 / 4 = word 124.
constexpr uint32_t kOtp = 0x0BFA0000u;

// Reads the cell through the register block and not through the driver, so a check does not depend
// on the code under test. The address must not lie below kOtp, because the unsigned subtraction
// would wrap to a huge index.
uint32_t otp_word(uint32_t address) { return OTP->WORD[(address - kOtp) / 4u]; }

TEST(HalFlashOtp, QuadWordAtTheTopProgramsOnceThenTheRangeIsNoLongerBlank) {
    const uint8_t data[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
    // The 16 bytes end exactly at 0x0BFA0200, the end of the area: one byte more at this address
    // is a contract violation in the death test below. Words are little-endian, so the bytes 10 32
    // 54 76 read back as 0x76543210.
    EXPECT_TRUE(vexa_hal_flash_program_otp(0x0BFA01F0, data, sizeof(data)));
    EXPECT_EQ(otp_word(0x0BFA01F0), 0x76543210u);
    EXPECT_EQ(otp_word(0x0BFA01F4), 0xFEDCBA98u);
    EXPECT_EQ(otp_word(0x0BFA01FC), 0x08070605u);
    EXPECT_EQ(sim::chip::flash_otp_quad_words_programmed(), 1u);
    // The flash is locked again, programming and burst mode off.
    EXPECT_TRUE(FLASH->NSCR & FLASH_NSCR_LOCK);
    EXPECT_FALSE(FLASH->NSCR & (FLASH_NSCR_PG | FLASH_NSCR_BWR));

    // Zeros only clear bits, so the cells themselves would take this write. The refusal has to
    // come from the driver finding the range used, and the count still at 1 shows that nothing was
    // programmed.
    const uint8_t other[16] = {};
    EXPECT_FALSE(vexa_hal_flash_program_otp(0x0BFA01F0, other, sizeof(other)));
    EXPECT_EQ(otp_word(0x0BFA01F0), 0x76543210u);
    EXPECT_EQ(sim::chip::flash_otp_quad_words_programmed(), 1u);
}

TEST(HalFlashOtp, PartialLastQuadWordIsPaddedWithErasedBytes) {
    // 21 bytes are one full quad word and five bytes of a second. Bytes 17 to 20 give 0x14131211,
    // byte 21 (0x15) shares its word with three 0xFF bytes, and the last two words are all
    // padding.
    const uint8_t data[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    EXPECT_TRUE(vexa_hal_flash_program_otp(kOtp, data, sizeof(data)));
    EXPECT_EQ(otp_word(kOtp + 16), 0x14131211u);
    EXPECT_EQ(otp_word(kOtp + 20), 0xFFFFFF15u);
    EXPECT_EQ(otp_word(kOtp + 24), 0xFFFFFFFFu);
    EXPECT_EQ(otp_word(kOtp + 28), 0xFFFFFFFFu);
    EXPECT_EQ(sim::chip::flash_otp_quad_words_programmed(), 2u);
}

TEST(HalFlashOtp, RangeWithOneUsedWordWritesNothing) {
    // The value is zero on purpose: it differs from the erased 0xFFFFFFFF, so the quad word at
    // offset 0x20 counts as used.
    const uint8_t word[4] = {0, 0, 0, 0};
    ASSERT_TRUE(vexa_hal_flash_program_otp(kOtp + 0x20, word, sizeof(word)));
    // 48 bytes from offset 0x10 reach up to 0x3F, which is three quad words with only the middle
    // one used.
    const uint8_t data[48] = {};
    EXPECT_FALSE(vexa_hal_flash_program_otp(kOtp + 0x10, data, sizeof(data)));
    // The first quad word was blank and still is, so the driver checks the whole range before its
    // first write. Checking each quad word just before writing it would leave a half-programmed
    // range here.
    EXPECT_EQ(otp_word(kOtp + 0x10), 0xFFFFFFFFu);
    EXPECT_EQ(sim::chip::flash_otp_quad_words_programmed(), 1u);
}

// Stores four words in a row, one quad word, straight into the area without the driver's blank
// check. The caller has to unlock the flash and set PG first.
void program_raw(uint32_t address, uint32_t value) {
    for(uint32_t i = 0; i < 4; i++) OTP->WORD[(address - kOtp) / 4u + i] = value;
}

TEST(HalFlashOtp, TheCellsOnlyEverClearBitsAndNeedTheProgrammingSequence) {
    vexa_hal_flash_unlock();
    FLASH->NSCR = FLASH->NSCR | FLASH_NSCR_PG;
    program_raw(kOtp + 0x40, 0x0F0F0F0Fu);
    // Expected after the second write is the AND of both values: 0x0F0F0F0F & 0xFF00FF00 =
    // 0x0F000F00.
    EXPECT_EQ(otp_word(kOtp + 0x40), 0x0F0F0F0Fu);
    program_raw(kOtp + 0x40, 0xFF00FF00u);  // ones cannot come back
    EXPECT_EQ(otp_word(kOtp + 0x40), 0x0F000F00u);
    // Programming over used cells raises no error flag, so protection against it rests on the
    // driver's blank check alone.
    EXPECT_FALSE(FLASH->NSSR & FLASH_NSSR_ERRORS);

    // Clears PG and nothing else. The flash stays unlocked, so the error below comes from the
    // missing programming mode and not from the lock.
    FLASH->NSCR = FLASH->NSCR & ~FLASH_NSCR_PG;
    program_raw(kOtp + 0x50, 0u);  // without programming mode: a sequence error
    EXPECT_EQ(otp_word(kOtp + 0x50), 0xFFFFFFFFu);
    EXPECT_TRUE(FLASH->NSSR & FLASH_NSSR_PGSERR);
    // Unlocking an unlocked flash is a crash, so the lock has to be back before another test in
    // this process unlocks it.
    vexa_hal_flash_lock();
}

struct OtpContractCase {
    uint32_t base;
    uint16_t length;
    bool with_data;
};

TEST(HalFlashOtpDeathTest, BadRangesAndNullDataAreContractViolations) {
    const OtpContractCase cases[] = {
        {0x0BFA0008, 16, true},  // not a quad-word boundary
        {0x0BF9FFF0, 16, true},  // below the area
        {0x0BFA01F0, 17, true},  // past its end
        {0x0BFA0000, 16, false},
    };
    for(const OtpContractCase& c : cases) {
        SCOPED_TRACE(c.base);
        // The assertion ends the process, so each case runs in its own child, which takes its own
        // copy of the case.
        hal_test_expect_crash(hal_test_child([c] {
                                  static const uint8_t data[32] = {};
                                  vexa_hal_flash_program_otp(c.base, c.with_data ? data : nullptr, c.length);
                              }),
                              "vexa_assert failed");
    }
}

TEST(HalFlashOtpDeathTest, AFlashThatDoesNotFinishOrFailsStopsTheSystem) {
    struct FailureCase {
        // Arms one fault in the chip model. It is called inside the child, so the fault ends with
        // that child and cannot reach the next case.
        void (*fail)();
        const char* message;
    };
    const FailureCase cases[] = {
        {[] { sim::chip::ready_wait_stall(sim::chip::ReadyWait::FlashBusy, true); }, "BSY timeout: QW pre-write"},
        {[] { sim::chip::ready_wait_stall(sim::chip::ReadyWait::FlashWriteBuffer, true); }, "WDW timeout: QW pre-write"},
        {[] { sim::chip::flash_fail_next_program(FLASH_NSSR_PROGERR); }, "error: QW write"},
    };
    for(const FailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        hal_test_expect_crash(hal_test_child([c] {
                                  vexa_hal_cortex_init_early();  // the time-outs run on the cycle counter
                                  c.fail();
                                  const uint8_t data[16] = {};
                                  vexa_hal_flash_program_otp(kOtp, data, sizeof(data));
                              }),
                              c.message);
    }
}

TEST(HalFlashDeathTest, OptionBitFixOnABusyFlashStops) {
    hal_test_expect_crash(hal_test_child([] {
                              vexa_hal_cortex_init_early();
                              sim::chip::ready_wait_stall(sim::chip::ReadyWait::FlashBusy, true);
                              vexa_hal_flash_init();
                          }),
                          "BSY timeout");
}

TEST(HalFlashDeathTest, KeySequencesRefuseTheWrongState) {
    // Three wrong states: the flash already unlocked, the option bytes unlocked while the flash is
    // still locked, and the option bytes already unlocked.
    hal_test_expect_crash(hal_test_child([] {
                              vexa_hal_flash_unlock();
                              vexa_hal_flash_unlock();
                          }),
                          "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] { vexa_hal_flash_ob_unlock(); }), "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] {
                              vexa_hal_flash_unlock();
                              vexa_hal_flash_ob_unlock();
                              vexa_hal_flash_ob_unlock();
                          }),
                          "vexa_check failed");
}

TEST(HalFlashState, OtpAndUniqueIdOutliveAReset) {
    // Names the folder in the environment that both children inherit. It has to outlive the second
    // child, since its destructor deletes the files that carry the state.
    HalTestStateFolder state;
    const VexaTestChild first = hal_test_child([] {
        const uint8_t data[16] = {0xA5, 0xA5, 0xA5, 0xA5};
        // The child reports through its exit code, and a different number for each check tells the
        // parent which one failed.
        if(!vexa_hal_flash_program_otp(kOtp + 0x100, data, sizeof(data))) std::exit(3);
        std::printf("uid %08x%08x%08x\n", unsigned(UID->W2), unsigned(UID->W1), unsigned(UID->W0));
    });
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const VexaTestChild second = hal_test_child([] {
        if(otp_word(kOtp + 0x100) != 0xA5A5A5A5u) std::exit(4);
        const uint8_t data[16] = {};
        if(vexa_hal_flash_program_otp(kOtp + 0x100, data, sizeof(data))) std::exit(5);
        std::printf("uid %08x%08x%08x\n", unsigned(UID->W2), unsigned(UID->W1), unsigned(UID->W0));
    });
    ASSERT_EQ(second.exit_code, 0) << second.output;
    const size_t at = first.output.find("uid ");
    ASSERT_NE(at, std::string::npos);
    // 28 characters are the four of "uid " and three words of eight hex digits, so the whole
    // identifier has to match.
    EXPECT_NE(second.output.find(first.output.substr(at, 28)), std::string::npos) << first.output << second.output;
    EXPECT_TRUE(std::filesystem::exists(state.file("flash.bin")));
}

TEST(HalFlashState, OptionBitFixResetsOnceAndIsKeptInTheBackupDomain) {
    HalTestStateFolder state;
    const VexaTestChild first = hal_test_child([] {
        if(!(sim::chip::flash_option_bytes() & FLASH_OPTR_PA15_PUPEN)) std::exit(3);
        vexa_hal_flash_init();
    });
    // The reset exit code can only come from inside vexa_hal_flash_init; a missing factory bit
    // would have ended the child with 3.
    EXPECT_EQ(first.exit_code, K47ExitCodeReset) << first.output;
    const VexaTestChild second = hal_test_child([] {
        if(sim::chip::flash_option_bytes() & FLASH_OPTR_PA15_PUPEN) std::exit(4);
        vexa_hal_flash_init();  // nothing to do: no reset, the flash stays locked
        if(!(FLASH->NSCR & FLASH_NSCR_LOCK)) std::exit(5);
    });
    EXPECT_EQ(second.exit_code, 0) << second.output;
    // A backup-domain loss brings the factory option bytes back.
    std::filesystem::remove(state.file("backup_domain.bin"));
    // With the backup file gone the option bit is set again, so the fix has to run and reset once
    // more.
    const VexaTestChild third = hal_test_child([] { vexa_hal_flash_init(); });
    EXPECT_EQ(third.exit_code, K47ExitCodeReset) << third.output;
}

}  // namespace
