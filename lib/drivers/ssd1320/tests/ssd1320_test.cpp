// The OLED controller's driver against the SSD1320 model: the bring-up
// table as commands, frames into display RAM, clearing in 32-byte
// transfers, contrast, sleep, frame sync, the start line taken at a frame's
// start (page flipping between the RAM's halves) and the panel's PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <sim/board/oled.h>
#include <sim/chip/gpio.h>
#include <sim/chip/spi.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hal_test_support.h"
#include "ssd1320.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_spi.h"
#include "vexa_test_boot.h"

namespace {

using Commands = std::vector<std::vector<uint8_t>>;

// Brings up the HAL parts the display needs. The tests run it inside vexa_test_boot before they
// create the display model.
void boot_display() {
    vexa_hal_cortex_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_spi_config_init_early();
}

// The table's records, read independently of the driver.
Commands table_commands(const uint8_t* t, size_t len) {
    Commands out;
    for(size_t i = 0; i < len && t[i] != 0xFF;) {
        if(t[i] == 0xFE) {
            i += 2;
            continue;
        }
        // The end of the range is exclusive, so a count of n yields n + 1 bytes: 1, 0x81, 0x27
        // gives {0x81, 0x27}, and the next record starts three bytes on.
        out.emplace_back(t + i + 1, t + i + 2 + t[i]);
        i += t[i] + 2u;
    }
    return out;
}

const std::vector<uint8_t> kWindow = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

TEST(Ssd1320, TheInitTableIsSixtySixBytesOfTheBoardsCommands) {
    EXPECT_EQ(sizeof(display_init_table_ssd1320), 66u);
    const Commands c = table_commands(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // One entry per record, the end marker excluded. The indexes used below follow table order, so
    // inserting a record ahead of them shifts both 13 and 14.
    ASSERT_EQ(c.size(), 18u);
    EXPECT_EQ(c.front(), std::vector<uint8_t>{0xAE});
    EXPECT_EQ(c[13], (std::vector<uint8_t>{0xD8, 0xD5, 0xF0, 0x21}));
    EXPECT_EQ(c[14].size(), 16u);  // the grey-scale table
    EXPECT_EQ(c[14].back(), 0x3F);
    EXPECT_EQ(c.back(), std::vector<uint8_t>{0xA6});
}

TEST(Ssd1320, BringUpReachesTheControllerAsExactlyTheTablesCommandsThenAClearedPanelAndDisplayOn) {
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        sim::chip::spi_transfers_clear(sim::chip::SpiPort::Spi1);
        ssd1320_init();
        Commands expected = table_commands(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
        // The driver sends the window as one six-byte transfer, but the model reports it as two
        // commands of three bytes, one for columns and one for rows.
        expected.push_back({0x21, 0x00, 0x4F});
        expected.push_back({0x22, 0x00, 0x9F});
        expected.push_back({0xAF});
        EXPECT_EQ(oled.commands(), expected);
        // Bring-up's data bytes come from the clear alone: 200 transfers of 32.
        EXPECT_EQ(oled.data_bytes(), 6400u);
        EXPECT_TRUE(oled.display_on());
        // The value that follows 0x81 in the table; bring-up sets no other contrast.
        EXPECT_EQ(oled.contrast(), 0x27);
        EXPECT_TRUE(sim::chip::pin_level(0, 0));   // panel supply on
        EXPECT_TRUE(sim::chip::pin_level(0, 6));  // chip select released
        oled.detach();
    });
}

TEST(Ssd1320, ClearingGoesIn200TransfersOf32ZeroBytes) {
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        // Filling the RAM with 0xFF first means the zeros found later must have been written by
        // the clear.
        std::vector<uint8_t> frame(6400, 0xFF);
        ssd1320_draw(frame.data());
        // Drops the transfers of the draw, so that the list compared below belongs to the clear.
        sim::chip::spi_transfers_clear(sim::chip::SpiPort::Spi1);
        ssd1320_clear();
        std::vector<uint32_t> expected(1, 6);  // the window command
        expected.insert(expected.end(), 200, 32);
        EXPECT_EQ(sim::chip::spi_transfers(sim::chip::SpiPort::Spi1), expected);
        for(unsigned row = 0; row < 80; row++)
            for(unsigned col = 0; col < 80; col++) ASSERT_EQ(oled.ram(row, col), 0);
        oled.detach();
    });
}

TEST(Ssd1320, ADrawnFrameEqualsTheDisplayRamAndThePanel) {
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        ssd1320_init();
        // A fixed seed repeats the same frame on each run, while random bytes make a shifted or
        // swapped row show up.
        std::mt19937 random(47);
        std::vector<uint8_t> frame(6400);
        for(uint8_t& b : frame) b = static_cast<uint8_t>(random());
        oled.commands_clear();
        sim::chip::spi_transfers_clear(sim::chip::SpiPort::Spi1);
        ssd1320_draw(frame.data());
        EXPECT_EQ(oled.commands(), (Commands{{0x21, 0x00, 0x4F}, {0x22, 0x00, 0x9F}}));
        EXPECT_EQ(sim::chip::spi_transfers(sim::chip::SpiPort::Spi1), (std::vector<uint32_t>{6, 6400}));
        // A RAM column is one byte, thus two pixels, and a row is 80 bytes: row 1, column 2 is
        // frame byte 82.
        for(unsigned row = 0; row < 80; row++)
            for(unsigned col = 0; col < 80; col++)
                ASSERT_EQ(oled.ram(row, col), frame[row * 80 + col]) << row << "," << col;
        const std::vector<uint8_t> panel = oled.panel();
        EXPECT_EQ(panel[0], frame[0] & 0x0F);  // left pixel in the low nibble
        EXPECT_EQ(panel[1], frame[0] >> 4);
        // The bottom right pixel has index 12799. Being odd, it is the high nibble of byte 12799 /
        // 2 = 6399.
        EXPECT_EQ(panel[79 * 160 + 159], frame[6399] >> 4);
        oled.detach();
    });
}

// The panel's levels of a frame: left pixel in the low nibble.
std::vector<uint8_t> levels_of(const std::vector<uint8_t>& frame) {
    // Each byte yields two pixels, so 6400 bytes fill the 12800 levels: 0xA3 becomes 3, then 10.
    std::vector<uint8_t> out(160 * 80);
    for(size_t i = 0; i < frame.size(); i++) {
        out[2 * i] = frame[i] & 0x0F;
        out[2 * i + 1] = frame[i] >> 4;
    }
    return out;
}

TEST(Ssd1320, TheStartLineIsTakenAtTheNextFrameAndThePanelShowsOnlyItsRows) {
    HalTestStateFolder folder;
    vexa_test_boot([&] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        ssd1320_init();
        std::vector<uint8_t> low(6400), high(6400);
        // The patterns differ at every byte, so neither half can pass for the other: equality
        // would need 10 * i to be 255 modulo 256, and an even number cannot be.
        for(size_t i = 0; i < low.size(); i++) {
            low[i] = static_cast<uint8_t>(i * 7);
            high[i] = static_cast<uint8_t>(0xFF - i * 3);
        }
        ssd1320_draw(low.data());
        // The clear in bring-up wrote these same rows while the display was still off, so the
        // counter holds just this draw.
        const uint64_t shown_writes = oled.shown_row_writes();
        EXPECT_EQ(shown_writes, 6400u) << "the shown rows, written while on";
        oled.commands_clear();
        sim::chip::spi_transfers_clear(sim::chip::SpiPort::Spi1);
        // The page flip: the frame goes into the rows out of view first, and the start line moves
        // after it. In the other order a frame could start on rows not yet written.
        ssd1320_draw_rows(high.data(), 80);
        ssd1320_set_start_line(80);
        EXPECT_EQ(oled.commands(), (Commands{{0x21, 0x00, 0x4F}, {0x22, 0x50, 0x9F}, {0xA2, 0x50}}));
        EXPECT_EQ(sim::chip::spi_transfers(sim::chip::SpiPort::Spi1), (std::vector<uint32_t>{6, 6400, 2}));
        EXPECT_EQ(oled.ram_rows(80, 80), high);
        EXPECT_EQ(oled.ram_rows(0, 80), low);
        EXPECT_EQ(oled.shown_row_writes(), shown_writes) << "the hidden rows";
        EXPECT_EQ(oled.start_line(), 80);
        EXPECT_EQ(oled.shown_start_line(), 0) << "until the frame ends";
        EXPECT_EQ(oled.panel(), levels_of(low));
        // Stands for the start of the controller's next frame, when the pending start line takes
        // effect.
        oled.frame_sync();
        EXPECT_EQ(oled.shown_start_line(), 80);
        EXPECT_EQ(oled.panel(), levels_of(high));
        // Snapshots are the shown rows too.
        const std::string path = folder.file("flipped.png");
        ASSERT_TRUE(oled.write_png(path));
        png_image image = {};
        // libpng's simplified API requires a zeroed structure with the version set before the read
        // begins.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
        EXPECT_EQ(image.height, 80u);
        // Set after the header is read, which fills in the file's own format, and before the
        // buffer size is computed from it. It makes libpng deliver one grey byte per pixel.
        image.format = PNG_FORMAT_GRAY;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        const std::vector<uint8_t> want = levels_of(high);
        // Multiplying by 17 stretches a 4-bit level over 8 bits: 0 stays 0 and 15 becomes 255.
        for(size_t i = 0; i < pixels.size(); i++) ASSERT_EQ(pixels[i], want[i] * 17) << i;
        EXPECT_EQ(oled.seen().size(), want.size());
        // Writing the half no longer shown counts nothing; the shown half does.
        ssd1320_draw(low.data());
        EXPECT_EQ(oled.shown_row_writes(), shown_writes);
        ssd1320_draw_rows(high.data(), 80);
        EXPECT_EQ(oled.shown_row_writes(), shown_writes + 6400);
        // A frame that starts between the command and its parameter keeps the old line.
        oled.frame_sync_after(1);
        // The line is stored at once, but the frame has already started with the old one, so the
        // panel changes only at the sync below.
        ssd1320_set_start_line(0);
        EXPECT_EQ(oled.start_line(), 0);
        EXPECT_EQ(oled.panel(), levels_of(high));
        oled.frame_sync();
        EXPECT_EQ(oled.panel(), levels_of(low));
        oled.detach();
    });
}

TEST(Ssd1320, ContrastAndSleepAreTheirCommands) {
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        ssd1320_init();
        oled.commands_clear();
        ssd1320_set_contrast(118);
        ssd1320_sleep_mode(true);
        EXPECT_FALSE(oled.display_on());
        EXPECT_EQ(oled.panel(), std::vector<uint8_t>(160 * 80, 0));
        ssd1320_sleep_mode(false);
        EXPECT_EQ(oled.commands(), (Commands{{0x81, 118}, {0xAE}, {0xAF}}));
        // Differs from the 0x27 (39) set by bring-up, so the value must come from the call above.
        EXPECT_EQ(oled.contrast(), 118);
        EXPECT_TRUE(oled.display_on());
        oled.detach();
    });
}

TEST(Ssd1320, FrameSyncPulsesRiseOnTheFrameLine) {
    // Static, so that the lambdas without captures can reach it, and atomic because the interrupt
    // callback changes it while the test reads it.
    static std::atomic<int> rises{0};
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        vexa_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
        vexa_hal_gpio_add_int_callback(&gpio_back_display_fr, [](void*) { rises++; }, nullptr);
        for(int i = 1; i <= 3; i++) {
            oled.frame_sync();
            // The callback has to have run before the count is compared, so each pulse is settled
            // on its own.
            hal_test_settle_interrupts();
            EXPECT_EQ(rises.load(), i);
        }
        EXPECT_FALSE(sim::chip::pin_level(2, 5));  // the line is low between pulses
        vexa_hal_gpio_remove_int_callback(&gpio_back_display_fr);
    });
}

TEST(Ssd1320, ThePanelsPngHoldsItsLevels) {
    HalTestStateFolder folder;
    const std::string path = folder.file("back.png");
    vexa_test_boot([&] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        ssd1320_init();
        std::vector<uint8_t> frame(6400);
        // Both nibbles carry the low four bits of the column, so the two pixels of a byte match
        // and all rows are alike: column 18 gives 2, stored as 0x22.
        for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(((i % 80) & 0x0F) * 0x11);
        ssd1320_draw(frame.data());
        ASSERT_TRUE(oled.write_png(path));
        oled.detach();
    });
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 160u);
    EXPECT_EQ(image.height, 80u);
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // Any row would do, since they are equal. Pixel 37 lies in byte column 18, whose level 2 reads
    // back as 34.
    for(unsigned x = 0; x < 160; x++) EXPECT_EQ(pixels[5 * 160 + x], ((x / 2) & 0x0F) * 17) << x;
}

TEST(Ssd1320, ATableRecordOfFifteenSendsSixteenBytesAsOneCommand) {
    vexa_test_boot([] {
        boot_display();
        sim::board::Oled oled;
        oled.attach();
        uint8_t fifteen[18] = {15, 0xBE};
        // The count takes index 0 and the sixteen command bytes 1 to 16, which puts the end marker
        // at 17. This is the longest record the driver accepts.
        fifteen[17] = 0xFF;
        ssd1320_send_init_sequence(fifteen, sizeof(fifteen));
        ASSERT_EQ(oled.commands().size(), 1u);
        EXPECT_EQ(oled.commands()[0].size(), 16u);
        oled.detach();
    });
}

TEST(Ssd1320DeathTest, ATableRecordOfSixteenOrATableWithoutItsEndIsAContractViolation) {
    // Runs the table in a child process, because a failed check ends the process it happens in.
    // The table is captured by value, so the child's function owns its copy.
    const auto misuse = [](std::vector<uint8_t> table) {
        return vexa_test_child_run([table] {
            vexa_test_boot([&] {
                boot_display();
                std::puts("misuse next");
                // Flushed at once, since a crash would lose buffered text. Finding the marker in
                // the output shows that boot succeeded and the failure came afterwards.
                std::fflush(stdout);
                ssd1320_send_init_sequence(table.data(), table.size());
            });
        });
    };
    // Complete apart from its count: 16 announces 17 command bytes, and the end marker follows at
    // index 18. Only the limit of 15 can reject it.
    std::vector<uint8_t> sixteen(19, 0);
    sixteen[0] = 16;
    sixteen[18] = 0xFF;
    // The second table sends AE and then runs out where a record should start. The third announces
    // two command bytes but holds one, so 1 + 2 exceeds its length of 2.
    for(const auto& table : {sixteen, std::vector<uint8_t>{0, 0xAE}, std::vector<uint8_t>{1, 0x81}}) {
        const VexaTestChild child = misuse(table);
        hal_test_expect_crash(child, "vexa_check failed");
        EXPECT_NE(child.output.find("misuse next"), std::string::npos);
    }
}

TEST(Ssd1320DeathTest, AFrameOrStartLineBeyondTheRamIsAContractViolation) {
    // Static storage lets the lambda below use the frame without capturing it.
    static const uint8_t frame[6400] = {};
    // Each value is the first one past its limit: a frame from row 81 would need rows up to 160,
    // while the last row is 159.
    const std::function<void()> misuses[] = {
        [] { ssd1320_draw_rows(frame, 81); },
        [] { ssd1320_set_start_line(160); },
    };
    for(const auto& misuse : misuses) {
        const VexaTestChild child = vexa_test_child_run([misuse] {
            vexa_test_boot([&] {
                boot_display();
                std::puts("misuse next");
                std::fflush(stdout);
                misuse();
            });
        });
        hal_test_expect_crash(child, "vexa_check failed");
        EXPECT_NE(child.output.find("misuse next"), std::string::npos);
    }
}

}  // namespace
