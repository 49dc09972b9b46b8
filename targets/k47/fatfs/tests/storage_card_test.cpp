// The storage service on the board's card: the board the module installs, the
// volumes on the simulated card, files written through the client API and
// checked afterwards with fsck and mtools.
#include "card_test_support.h"

#include "storage_ext.h"
#include "vexa_hal_sdmmc.h"

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"

#include <gtest/gtest.h>

using namespace card_test;

namespace {

// The size of each card the tests insert, in sectors; the test that runs without a card does not
// use it.
constexpr uint32_t kSectors = 1228800;

// Starts the service on its own thread and opens its record for the test. The app id is set before
// the start, so the service has it from its first instruction. The thread handle is not returned;
// the caller only owes a vexa_record_close(RECORD_STORAGE) for the open made here.
Storage* start_service() {
    VexaThread* thread = vexa_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    vexa_thread_set_appid(thread, "storage");
    vexa_thread_start(thread);
    return static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
}

} // namespace

// The parameter is the FatFs format option the card image is made with.
class StorageCardFormat : public testing::TestWithParam<BYTE> {};

TEST_P(StorageCardFormat, FilesThroughTheApiOnTheCardAreWhatFsckAndMtoolsRead) {
    // Compared for equality, not as a bit: FM_ANY in FatFs includes the FM_EXFAT bit, so a mask
    // test would take both cases for exFAT. Here FM_ANY stands for the FAT card.
    const bool exfat = GetParam() == FM_EXFAT;
    storage_test::CardOptions options;
    options.sectors = kSectors;
    options.fmt = GetParam();
    storage_test::CardImage card(options);
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    const std::string big = storage_test::pattern(300000, 3);
    // An ASSERT that fails in this body leaves only the lambda, so the checks on the image below
    // still run.
    with_hal([&] {
        Storage* storage = start_service();
        SDInfo info = {};
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.manufacturer_id, 0x1B);
        EXPECT_STREQ(info.product_name, "K47SD");
        EXPECT_STREQ(info.oem_id, "SM");
        EXPECT_EQ(info.manufacturing_year, 2025);

        // Starts false, so the check below passes only if the call has filled it in. The two null
        // pointers are the figures this test does not ask for.
        bool read_only = false;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/logs"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/logs/big.bin", big));
        // /data is resolved for the calling app: written as "zolt", /data/config.json is found on
        // the card as /apps_data/zolt/config.json, which the mtools check below relies on.
        storage_test::run_as("zolt", [&] {
            EXPECT_TRUE(storage_test::write_file(storage, "/data/config.json", "{\"brightness\":255}"));
        });
        EXPECT_EQ(storage_test::read_file(storage, "/ext/logs/big.bin"), big);
        // Unmounting comes before the host tools open the image, so they judge the volumes as the
        // service leaves them.
        storage_test::service_unmount(storage);
        vexa_record_close(RECORD_STORAGE);
    });
    EXPECT_EQ(card.fsck(1, exfat), "");
    EXPECT_EQ(card.fsck(2, exfat), "");
    if(!exfat) {
        // mtools reads FAT only.
        EXPECT_EQ(card.mtools_read(2, "/logs/big.bin"), big);
        EXPECT_EQ(card.mtools_read(2, "/apps_data/zolt/config.json"), "{\"brightness\":255}");
    }
    EXPECT_FALSE(logged("Storage bsp init failed"));
}

// The last argument names the cases, so the tests end in /Fat and /Exfat instead of an index.
INSTANTIATE_TEST_SUITE_P(Formats, StorageCardFormat, testing::Values(BYTE{FM_ANY}, BYTE{FM_EXFAT}),
                         [](const testing::TestParamInfo<BYTE>& info) {
                             return std::string(info.param == FM_EXFAT ? "Exfat" : "Fat");
                         });

// The order matters: one file is finished, a second is opened, and only then is the fault armed.
// The fault hits the next transfer, so arming it before the open could make the open fail instead
// of the write.
TEST(StorageCard, ACardThatFailsMidWriteLosesNoFileWrittenBefore) {
    storage_test::CardOptions options;
    options.sectors = kSectors;
    storage_test::CardImage card(options);
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    const std::string kept = storage_test::pattern(100000, 4);
    with_hal([&] {
        Storage* storage = start_service();
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/kept.bin", kept));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/lost.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The next data transfer breaks: the write fails, the card is down.
        sim::board::sd_card_fail_transfer(sim::board::SdCardFault::DataCrc, 0);
        const std::string more = storage_test::pattern(64 * 1024, 5);
        // A failed write shows as a short count. Any value below 65536 passes, since part of the
        // data may have been accepted before the error.
        EXPECT_LT(storage_file_write(file, more.data(), more.size()), more.size());
        storage_file_close(file);
        storage_file_free(file);
        EXPECT_FALSE(vexa_hal_sd_alive());
        // The file exists, so an error here means the volume is down, not that the path is
        // missing.
        EXPECT_NE(storage_common_stat(storage, "/ext/kept.bin", nullptr), FSE_OK);
        vexa_record_close(RECORD_STORAGE);
    });
    // The text stops after seven zeros, which leaves the last digit of the error code open.
    EXPECT_TRUE(logged("DMA operation error 0x0000000")) << log_text();
    // Nothing was written after the failure: what was closed before is whole.
    EXPECT_EQ(card.fsck(2), "");
    EXPECT_EQ(card.mtools_read(2, "/kept.bin"), kept);
}

TEST(StorageCard, AfterATransientCardErrorTheVolumeComesBackWithoutAReset) {
    storage_test::CardOptions options;
    options.sectors = kSectors;
    storage_test::CardImage card(options);
    ASSERT_TRUE(sim::board::sd_card_insert(card.path()));
    const std::string kept = storage_test::pattern(10000, 6);
    with_hal([&] {
        Storage* storage = start_service();
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/kept.bin", kept));
        // One transfer times out: the card is down, the volume with it.
        sim::board::sd_card_fail_transfer(sim::board::SdCardFault::DataTimeout, 0);
        // The fault is armed before the whole open, write and close sequence, so it does not
        // matter which step meets it.
        EXPECT_FALSE(storage_test::write_file(storage, "/ext/lost.bin", kept));
        EXPECT_FALSE(vexa_hal_sd_alive());
        EXPECT_NE(storage_common_stat(storage, "/ext/kept.bin", nullptr), FSE_OK);
        // A second later the card is brought up again and the volume mounted anew.
        vexa_delay_ms(1100);
        // The same call on the same client handle failed before the delay. The test itself
        // remounts nothing, so the service must have done it.
        EXPECT_EQ(storage_common_stat(storage, "/ext/kept.bin", nullptr), FSE_OK);
        EXPECT_TRUE(vexa_hal_sd_alive());
        EXPECT_EQ(storage_test::read_file(storage, "/ext/kept.bin"), kept);
        EXPECT_TRUE(storage_test::write_file(storage, "/ext/after.bin", "after"));
        vexa_record_close(RECORD_STORAGE);
    });
    EXPECT_TRUE(logged("SD card lost, bringing it up again in 1000 ms")) << log_text();
    EXPECT_TRUE(logged("SD card is back")) << log_text();
    EXPECT_EQ(card.fsck(2), "");
    EXPECT_EQ(card.mtools_read(2, "/after.bin"), "after");
}

TEST(StorageCard, WithoutACardNothingIsMounted) {
    // The other tests leave their card inserted, so the slot is emptied here first.
    sim::board::sd_card_remove();
    with_hal([&] {
        // The service must publish its record even when no card comes up; otherwise there would be
        // no client to ask for the status.
        Storage* storage = start_service();
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_FALSE(storage_test::write_file(storage, "/ext/x.txt", "x"));
        vexa_record_close(RECORD_STORAGE);
    });
    EXPECT_TRUE(logged("SD card init failed"));
    EXPECT_TRUE(logged("Storage bsp init failed: 1"));
}
