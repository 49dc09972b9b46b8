// The SD host driver and the disk glue against the simulated card: bring-up
// and identity, block transfers and their addressing, and each injected fault
// giving its error without touching blocks outside the failed transfer.
#include "card_test_support.h"

#include "diskio.h"
#include "sd_fatfs.h"
#include "vexa_hal_sdmmc.h"

#include <gtest/gtest.h>

#include "k47_device.h"
#include "sim/chip/core.h"

#include <chrono>
#include <cstring>
#include <vector>

using namespace card_test;
using sim::board::SdCardFault;

namespace {

// At 512 bytes a sector, a 512 KiB unit is 1024 sectors, and 1228800 / 1024 is exactly 1200. The
// tests compare the driver's block count with this constant, so a size that is no multiple of 1024
// could not come back unchanged from an SDHC card.
constexpr uint32_t kSectors = 1228800;  // 600 MiB, whole 512 KiB units as an SDHC CSD counts them

// The explicit size keeps zero bytes, which block data may hold. Nothing checks the bounds: offset
// + size must not exceed v.size().
std::string as_string(const std::vector<uint8_t>& v, size_t offset, size_t size) {
    return std::string(reinterpret_cast<const char*>(v.data()) + offset, size);
}

// Puts `slack` zero bytes in front of the data, so that data() + slack is a buffer a known
// distance off the vector's own alignment. A caller that passes a slack must add it to the pointer
// as well, or the transfer starts with the padding.
std::vector<uint8_t> bytes(const std::string& s, size_t slack = 0) {
    std::vector<uint8_t> v(s.size() + slack);
    std::memcpy(v.data() + slack, s.data(), s.size());
    return v;
}

// A card of kSectors blocks with the layout the device gives it.
storage_test::CardOptions card_options() {
    storage_test::CardOptions options;
    options.sectors = kSectors;
    return options;
}

} // namespace

// The first two fields are given to the simulated card, the last two are what the driver must
// derive from its registers.
struct IdentityCase {
    bool high_capacity;
    uint8_t uhs_speed_grade;
    VexaHalSdType type;
    VexaHalSdSpeed speed;
};

class SdmmcIdentity : public testing::TestWithParam<IdentityCase> {};

// The card goes in before the boot, and the log is checked after with_hal has returned, when it
// covers the start-up as well as the bring-up.
TEST_P(SdmmcIdentity, BringUpTriesEmmcFirstThenReadsTheSdCardsRegisters) {
    const IdentityCase c = GetParam();
    storage_test::CardImage card(card_options());
    // Manufacturer 0x1B, "SM", "K47SD" and revision 1.2, checked below, are not set here: they
    // come from the simulated card itself, and changing them there breaks these checks.
    sim::board::SdCardIdentity id;
    id.high_capacity = c.high_capacity;
    id.uhs_speed_grade = c.uhs_speed_grade;
    id.serial = 0xCAFE1234;
    id.month = 11;
    id.year = 2024;
    ASSERT_TRUE(sim::board::sd_card_insert(card.path(), id));
    with_hal([&] {
        // Inserting a card is not enough for the driver to count it as alive; only the bring-up
        // that follows does that.
        EXPECT_FALSE(vexa_hal_sd_alive());
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        EXPECT_TRUE(vexa_hal_sd_alive());
        VexaHalSdInfo info;
        ASSERT_TRUE(vexa_hal_sdmmc_get_card_info(&info));
        EXPECT_EQ(info.logical_block_count, kSectors);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(info.version, VexaHalSdVersion2);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.manufacturer_id, 0x1B);
        EXPECT_STREQ(info.oem_id, "SM");
        EXPECT_STREQ(info.product_name, "K47SD");
        EXPECT_EQ(info.product_revision_major, 1);
        EXPECT_EQ(info.product_revision_minor, 2);
        EXPECT_EQ(info.product_serial_number, 0xCAFE1234u);
        EXPECT_EQ(info.manufacturing_month, 11);
        EXPECT_EQ(info.manufacturing_year, 2024);
    });
    // An SD card does not answer the eMMC power-up: UnsupportedFeature, then the SD sequence.
    // The probe is the normal path: it is told at Info level, never as an error.
    EXPECT_TRUE(logged("[I][VexaHalSDMMC] \x1b[0mInit OK")) << log_text();
    // The captured text keeps the colour reset sequence between tag and message, so the searched
    // text has to contain it too.
    EXPECT_TRUE(logged("[I][VexaHalSDMMC] \x1b[0msdmmc_mmc_power_on failed with error 0x10000000")) << log_text();
    EXPECT_TRUE(logged("[I][VexaHalSDMMC] \x1b[0mMMC init failed, trying SD card")) << log_text();
    // Searches the whole captured log, so an error line from any other module during start-up
    // fails the test as well.
    EXPECT_FALSE(logged("[E]")) << log_text();
    EXPECT_FALSE(logged("SD card init failed")) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Cards, SdmmcIdentity,
                         testing::Values(IdentityCase{true, 1, VexaHalSdTypeHCXC, VexaHalSdSpeedUltraHigh},
                                         IdentityCase{true, 0, VexaHalSdTypeHCXC, VexaHalSdSpeedHigh},
                                         IdentityCase{false, 0, VexaHalSdTypeSC, VexaHalSdSpeedNormal}),
                         [](const testing::TestParamInfo<IdentityCase>& info) {
                             // Gives SdhcUhs, Sdhc and Sdsc. Test names must be unique within the
                             // suite, so a further case that differs only in its expected values
                             // needs a new part in the name.
                             return std::string(info.param.high_capacity ? "Sdhc" : "Sdsc") +
                                    (info.param.uhs_speed_grade ? "Uhs" : "");
                         });

// With an eMMC device the first probe succeeds, so the message announcing the SD attempt must be
// absent.
TEST(Sdmmc, AnEmmcDeviceIsTakenWithoutTryingTheSdSequence) {
    storage_test::CardImage card(card_options());
    sim::board::SdCardIdentity id;
    id.emmc = true;
    ASSERT_TRUE(sim::board::sd_card_insert(card.path(), id));
    const std::string data = storage_test::pattern(3 * 512, 9);
    with_hal([&] {
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        VexaHalSdInfo info;
        vexa_hal_sdmmc_get_card_info(&info);
        EXPECT_EQ(info.type, VexaHalSdTypeMMCHighCapacity);
        EXPECT_EQ(info.logical_block_count, kSectors);
        EXPECT_STREQ(info.product_name, "K47SD");
        std::vector<uint8_t> out = bytes(data);
        // Cleared just before the write, so that the statistics hold no commands from the
        // bring-up.
        sim::board::sd_card_stats_reset();
        ASSERT_TRUE(vexa_hal_sdmmc_write_blocks(out.data(), 1000, 3, 1000));
        // The argument is the block number itself. A byte-addressed card would have been given
        // 1000 * 512 = 512000.
        EXPECT_EQ(sim::board::sd_card_stats().last_argument, 1000u);
        // The image file is read while the simulation still runs, so the data must have reached it
        // by the time the write returns.
        EXPECT_EQ(image_blocks(card.path(), 1000, 3), data);
        std::vector<uint8_t> in(3 * 512);
        ASSERT_TRUE(vexa_hal_sdmmc_read_blocks(in.data(), 1000, 3, 1000));
        EXPECT_EQ(as_string(in, 0, in.size()), data);
    });
    EXPECT_FALSE(logged("MMC init failed")) << log_text();
    // Wider than the check before it: no step of the bring-up or the transfers may log a failure.
    // The narrower one shows directly when the eMMC probe was the cause.
    EXPECT_FALSE(logged("failed")) << log_text();
}

TEST(Sdmmc, AnAbsentCardFailsBringUpAndTheDiskIsNotReady) {
    // Empties the slot explicitly, so the test does not depend on what was inserted before it.
    sim::board::sd_card_remove();
    with_hal([] {
        EXPECT_FALSE(vexa_hal_sdmmc_init_card());
        EXPECT_FALSE(vexa_hal_sd_alive());
        char path[4];
        // Unit 1 only changes the prefix; the driver is still attached as drive 0, which is why
        // the disk calls below use 0.
        fatfs_init(path, 1);
        EXPECT_STREQ(path, "1:/");
        // The driver does not report the card as alive, so sd_fatfs_ready returns false and the
        // disk layer refuses each of these requests.
        EXPECT_EQ(disk_status(0), STA_NOINIT);
        BYTE buffer[512];
        EXPECT_EQ(disk_read(0, buffer, 0, 1), RES_NOTRDY);
        DWORD count = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_NOTRDY);
    });
    EXPECT_TRUE(logged("MMC init failed, trying SD card"));
    EXPECT_TRUE(logged("sdmmc_power_on failed with error 0x00000004")) << log_text();
    // Both probes have to fail before this message appears: the eMMC failure alone only leads on
    // to the SD sequence.
    EXPECT_TRUE(logged("SD card init failed"));
}

// In each case commands * blocks_per_command is 3, the length of the transfer. An aligned buffer
// goes in one multi-block command (18 to read, 25 to write), a misaligned one in three
// single-block commands (17 and 24).
struct TransferCase {
    bool high_capacity;
    size_t misalign;          // bytes the caller's buffer is off a word
    uint32_t commands;        // block commands one 3-block transfer takes
    uint32_t read_command;    // the last one's index
    uint32_t write_command;
    uint32_t blocks_per_command;
    // 1 where the card is addressed by block, 512 where it is addressed by byte.
    uint32_t address_factor;  // card address per block number
};

class SdmmcTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(SdmmcTransfer, BlocksReachTheImageInOneTransferOrThroughTheBounceBlock) {
    const TransferCase c = GetParam();
    storage_test::CardImage card(card_options());
    sim::board::SdCardIdentity id;
    id.high_capacity = c.high_capacity;
    ASSERT_TRUE(sim::board::sd_card_insert(card.path(), id));
    const std::string data = storage_test::pattern(3 * 512, 7);
    with_hal([&] {
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        std::vector<uint8_t> out = bytes(data, c.misalign);
        sim::board::sd_card_stats_reset();
        ASSERT_TRUE(vexa_hal_sdmmc_write_blocks(out.data() + c.misalign, 1000, 3, 1000));
        sim::board::SdCardStats stats = sim::board::sd_card_stats();
        EXPECT_EQ(stats.block_commands, c.commands);
        EXPECT_EQ(stats.last_command, c.write_command);
        EXPECT_EQ(stats.last_blocks, c.blocks_per_command);
        // The start address of the last command. Aligned: 1000 + 3 - 3 = 1000. Through the bounce
        // block: 1000 + 3 - 1 = 1002, the third block. A byte-addressed card gets these times 512,
        // so 512000 and 513024.
        EXPECT_EQ(stats.last_argument, (1000 + 3 - c.blocks_per_command) * c.address_factor);
        EXPECT_EQ(image_blocks(card.path(), 1000, 3), data);

        // As large as the blocks plus the offset; the range checks further down reuse it from its
        // start.
        std::vector<uint8_t> in(3 * 512 + c.misalign);
        sim::board::sd_card_stats_reset();
        ASSERT_TRUE(vexa_hal_sdmmc_read_blocks(in.data() + c.misalign, 1000, 3, 1000));
        stats = sim::board::sd_card_stats();
        EXPECT_EQ(stats.block_commands, c.commands);
        EXPECT_EQ(stats.last_command, c.read_command);
        EXPECT_EQ(as_string(in, c.misalign, 3 * 512), data);

        // The last block is in range, the one after it is not; the card stays up.
        VexaHalSdInfo info;
        vexa_hal_sdmmc_get_card_info(&info);
        sim::board::sd_card_stats_reset();
        EXPECT_TRUE(vexa_hal_sdmmc_read_blocks(in.data(), info.logical_block_count - 1, 1, 1000));
        EXPECT_FALSE(vexa_hal_sdmmc_read_blocks(in.data(), info.logical_block_count, 1, 1000));
        // Starts on the last valid block but runs one past the end, so the whole request is
        // refused and the valid block is not written either.
        EXPECT_FALSE(vexa_hal_sdmmc_write_blocks(in.data(), info.logical_block_count - 1, 2, 1000));
        // Only the read of the last block reached the card. Both refused requests were stopped in
        // the driver, before any command was sent.
        EXPECT_EQ(sim::board::sd_card_stats().block_commands, 1u);
        // A refused address is the caller's mistake and leaves the card up, unlike the failed
        // transfers of SdmmcFault.
        EXPECT_TRUE(vexa_hal_sd_alive());
        // A request for zero blocks succeeds.
        EXPECT_TRUE(vexa_hal_sdmmc_read_blocks(in.data(), 0, 0, 1000));
    });
    EXPECT_TRUE(logged("Address out of range"));
}

INSTANTIATE_TEST_SUITE_P(Buffers, SdmmcTransfer,
                         testing::Values(TransferCase{true, 0, 1, 18, 25, 3, 1},
                                         TransferCase{true, 1, 3, 17, 24, 1, 1},
                                         TransferCase{false, 0, 1, 18, 25, 3, 512},
                                         TransferCase{false, 2, 3, 17, 24, 1, 512}),
                         [](const testing::TestParamInfo<TransferCase>& info) {
                             return std::string(info.param.high_capacity ? "Sdhc" : "Sdsc") +
                                    (info.param.misalign ? "Unaligned" : "Aligned");
                         });

// One injected fault and the log line it must produce. The transfer starts at block 100, which the
// messages print as 0x00000064.
struct FaultCase {
    const char* name;
    bool write;
    SdCardFault fault;
    // Blocks the card moves before the fault strikes; for a write, these are the ones that change
    // in the image.
    uint32_t after_blocks;
    bool bad_block;  // the card answers OUT_OF_RANGE for block 102 instead
    // Short in the cases that never complete, since the driver waits the whole limit there.
    uint32_t timeout_ms;
    const char* message;
};

class SdmmcFault : public testing::TestWithParam<FaultCase> {};

// Fills blocks 98 to 105 with one pattern, then lets a transfer over 100 to 103 fail. The two
// blocks on either side show whether the failure spilled over.
TEST_P(SdmmcFault, AFailedTransferReportsItsErrorAndTakesTheCardDown) {
    const FaultCase c = GetParam();
    storage_test::CardImage card(card_options());
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    const std::string before = storage_test::pattern(8 * 512, 1);
    const std::string after = storage_test::pattern(4 * 512, 2);
    with_hal([&] {
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        char path[4];
        fatfs_init(path, 0);
        std::vector<uint8_t> buffer = bytes(before);
        ASSERT_TRUE(vexa_hal_sdmmc_write_blocks(buffer.data(), 98, 8, 1000));

        if(c.bad_block) {
            // The third of the four blocks, so the range starts validly and is still refused as a
            // whole.
            sim::board::sd_card_fail_block(102);
        } else {
            sim::board::sd_card_fail_transfer(c.fault, c.after_blocks);
        }
        // Also the destination in the read cases, where its first contents do not matter.
        std::vector<uint8_t> io = bytes(after);
        const bool ok = c.write ? vexa_hal_sdmmc_write_blocks(io.data(), 100, 4, c.timeout_ms)
                                : vexa_hal_sdmmc_read_blocks(io.data(), 100, 4, c.timeout_ms);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(vexa_hal_sd_alive());
        // The disk layer must see the loss as well, without any call to tell it.
        EXPECT_EQ(disk_status(0), STA_NOINIT);
        BYTE block[512];
        EXPECT_EQ(disk_read(0, block, 0, 1), RES_NOTRDY);

        // Brought up again, the card still holds every block outside the failed transfer,
        // and of a failed write only the blocks before the failure changed.
        sim::board::sd_card_clear_faults();
        // A failed transfer leaves the driver down until a new bring-up, and the faults have to be
        // cleared first or they could hit that too.
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        std::vector<uint8_t> back(8 * 512);
        ASSERT_TRUE(vexa_hal_sdmmc_read_blocks(back.data(), 98, 8, 1000));
        std::string expected = before;
        // Offset 2 * 512 is block 100 within the data read from 98. WriteCrc with after_blocks 2
        // expects new data in blocks 100 and 101, WriteTimeout with 3 in 100 to 102. A write
        // refused at its command, or one that never completes, leaves the old pattern everywhere.
        if(c.write && !c.bad_block && c.fault != SdCardFault::NoCompletion)
            expected.replace(2 * 512, c.after_blocks * 512, after.substr(0, c.after_blocks * 512));
        EXPECT_EQ(as_string(back, 0, back.size()), expected);
    });
    EXPECT_TRUE(logged(c.message)) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SdmmcFault,
    testing::Values(
        FaultCase{"ReadCrc", false, SdCardFault::DataCrc, 1, false, 1000,
                  "DMA operation error 0x00000002 for 4 blocks at 0x00000064"},
        FaultCase{"WriteCrc", true, SdCardFault::DataCrc, 2, false, 1000,
                  "DMA operation error 0x00000002 for 4 blocks at 0x00000064"},
        FaultCase{"WriteTimeout", true, SdCardFault::DataTimeout, 3, false, 1000,
                  "DMA operation error 0x00000008 for 4 blocks at 0x00000064"},
        FaultCase{"ReadNeverEnds", false, SdCardFault::NoCompletion, 0, false, 50,
                  "DMA operation timeout for 4 blocks at 0x00000064"},
        FaultCase{"WriteNeverEnds", true, SdCardFault::NoCompletion, 0, false, 50,
                  "DMA operation timeout for 4 blocks at 0x00000064"},
        FaultCase{"ReadOutOfRange", false, SdCardFault::None, 0, true, 1000,
                  "SDMMC_CmdReadSingle/MultiBlock failed with error 0x02000000"},
        FaultCase{"WriteOutOfRange", true, SdCardFault::None, 0, true, 1000,
                  "sdmmc_write_blocks_dma failed with error 0x02000000"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A host that holds the interrupt dispatcher up, here ten times as long as the transfer's
// limit, slows the device and never turns a transfer the card finished into a time-out:
// the driver's polled wait reads the cycle counter, and a thread reading it has first
// been preempted by the completion already raised, as on the chip.
TEST(Sdmmc, ACompletionTheHostIsLateToHandleIsNoTimeOut) {
    storage_test::CardImage card(card_options());
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    const std::string data = storage_test::pattern(4 * 512, 5);
    constexpr uint32_t kTimeoutMs = 20;
    const auto stall = std::chrono::milliseconds(10 * kTimeoutMs);
    constexpr uint32_t kSdmmcException = sim::chip::kExceptionIrq0 + SDMMC1_IRQn;
    with_hal([&] {
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        // Later checks compare with this starting value, since the counter need not be at zero
        // here.
        const unsigned stalls = sim::chip::dispatcher_stalls_taken();
        std::vector<uint8_t> out = bytes(data);
        // Arms a single stall, which is why it is armed again before the read.
        sim::chip::dispatcher_stall_next(kSdmmcException, stall);
        EXPECT_TRUE(vexa_hal_sdmmc_write_blocks(out.data(), 200, 4, kTimeoutMs));
        // Proves that the stall really hit this transfer. Without it the test would also pass if
        // nothing had been delayed.
        EXPECT_EQ(sim::chip::dispatcher_stalls_taken(), stalls + 1);
        std::vector<uint8_t> in(4 * 512);
        sim::chip::dispatcher_stall_next(kSdmmcException, stall);
        EXPECT_TRUE(vexa_hal_sdmmc_read_blocks(in.data(), 200, 4, kTimeoutMs));
        EXPECT_EQ(sim::chip::dispatcher_stalls_taken(), stalls + 2);
        EXPECT_EQ(as_string(in, 0, in.size()), data);
        EXPECT_TRUE(vexa_hal_sd_alive());
    });
    EXPECT_EQ(image_blocks(card.path(), 200, 4), data);
    // Matches both the time-out and the error message of a transfer, which share this beginning.
    EXPECT_FALSE(logged("DMA operation")) << log_text();
}

TEST(SdmmcDisk, TheGlueAnswersSizesSyncAndRefusesOtherControls) {
    storage_test::CardImage card(card_options());
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    with_hal([&] {
        ASSERT_TRUE(vexa_hal_sdmmc_init_card());
        char path[4];
        fatfs_init(path, 0);
        EXPECT_STREQ(path, "0:/");
        EXPECT_EQ(disk_initialize(0), 0);
        EXPECT_EQ(disk_status(0), 0);
        // disk_ioctl writes through an untyped pointer, so each variable must have exactly the
        // type the library uses for that control code.
        LBA_t sectors = 0;
        WORD sector_size = 0;
        DWORD block_size = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, kSectors);
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
        EXPECT_EQ(sector_size, 512);
        EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &block_size), RES_OK);
        EXPECT_EQ(block_size, 512u);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);

        // The library mounts "/ext" through the glue and reads what the image builder wrote.
        FATFS fs = {};
        // The 1 mounts at once instead of at the first access, so a volume that cannot be read
        // fails here.
        ASSERT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        DIR dir = {};
        EXPECT_EQ(f_opendir(&dir, "1:/"), FR_OK);
        EXPECT_EQ(f_closedir(&dir), FR_OK);
        // Unregisters `fs` before it goes out of scope; the library would otherwise keep a pointer
        // to a dead stack object.
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    });
}
