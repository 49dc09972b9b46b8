/*
 * Sends commands and frames to the back display over SPI, using the data/command pin to tell the
 * two apart. Bring-up configures the pins, plays a table of records through the command path,
 * clears the RAM and then powers the panel. Drawing and clearing share send_frame, which sets the
 * address window and streams one whole frame while it holds the bus handle.
 */
#include "ssd1320.h"

#include <algorithm>

#include "core/check.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

namespace {

constexpr uint8_t kRecordWait = 0xFE;
constexpr uint8_t kRecordEnd = 0xFF;
constexpr uint8_t kRecordMax = 15;
constexpr size_t kClearChunk = 32;
constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr uint8_t kContrast = 0x81;
constexpr uint8_t kStartLine = 0xA2;

// Columns 0..79 (two pixels a byte), rows from the first (byte 4) to 159.
constexpr uint8_t kWindow[6] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr size_t kWindowFirstRow = 4;

VexaHalSpiBusHandle* const handle = &vexa_hal_spi_bus_handle_back_display;

void wait_ms(uint32_t ms) {
    vexa_hal_cortex_delay_us(ms * 1000U);
}

// Window from `first_row`, then the frame's bytes from `next` (which hands out
// `size` bytes per transfer) under one hold of the handle.
template <typename Next>
void send_frame(Next next, size_t size, uint8_t first_row = 0) {
    // With first_row 80 the copy reads 21 00 4F 22 50 9F: 80 rows of 80 bytes, exactly one frame.
    uint8_t window[sizeof(kWindow)];
    std::copy(kWindow, kWindow + sizeof(kWindow), window);
    window[kWindowFirstRow] = first_row;
    vexa_hal_spi_acquire(handle);
    vexa_hal_gpio_write(&gpio_back_display_dc, false);
    vexa_hal_spi_bus_tx(handle, window, sizeof(window), 0);
    vexa_hal_gpio_write(&gpio_back_display_dc, true);
    // `size` has to divide 6400, since whole transfers are sent: 32 gives 200 of them, 6400 gives
    // one.
    for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += size) vexa_hal_spi_bus_tx(handle, next(sent), size, 0);
    vexa_hal_spi_release(handle);
}

} // namespace

const uint8_t display_init_table_ssd1320[66] = {
    0, 0xAE,
    1, 0xD5, 0x22,
    1, 0xA8, 0x4F,
    1, 0xD3, 0x78,
    1, 0xA2, 0x00,
    0, 0xA1,
    0, 0xC0,
    1, 0xDA, 0x32,
    1, 0x81, 0x27,
    1, 0xBC, 0x10,
    1, 0xD9, 0x42,
    1, 0xDB, 0x30,
    1, 0xAD, 0x10,
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
    1, 0x20, 0x00,
    0, 0xA4,
    0, 0xA6,
    kRecordEnd,
};

extern "C" void ssd1320_init(void) {
    // The level is written before the pin becomes an output, so the supply starts off.
    vexa_hal_gpio_write(&gpio_back_display_vcc_en, false);
    vexa_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    vexa_hal_gpio_write(&gpio_back_display_dc, true);
    vexa_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    wait_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    // By now the table has switched the display off and the RAM holds zeros, so no leftover
    // picture appears when the supply rises.
    vexa_hal_gpio_write(&gpio_back_display_vcc_en, true);
    wait_ms(5);
    ssd1320_sleep_mode(false);
    wait_ms(10);
}

extern "C" void ssd1320_draw(const uint8_t* buf) {
    ssd1320_draw_rows(buf, 0);
}

extern "C" void ssd1320_draw_rows(const uint8_t* buf, uint8_t first_row) {
    vexa_check(buf != nullptr);
    // The highest start is 160 - 80 = 80; a later one leaves too few rows before row 159 for 6400
    // bytes.
    vexa_check(first_row <= SSD1320_RAM_ROWS - SSD1320_PANEL_ROWS);
    send_frame([buf](size_t) { return buf; }, SSD1320_FRAME_SIZE, first_row);
}

extern "C" void ssd1320_set_start_line(uint8_t line) {
    vexa_check(line < SSD1320_RAM_ROWS);
    uint8_t command[2] = {kStartLine, line};
    ssd1320_send_command(handle, command, sizeof(command));
}

extern "C" void ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    send_frame([](size_t) { return zeros; }, kClearChunk);
}

extern "C" void ssd1320_set_contrast(uint8_t contrast) {
    uint8_t command[2] = {kContrast, contrast};
    ssd1320_send_command(handle, command, sizeof(command));
}

extern "C" void ssd1320_sleep_mode(bool sleep) {
    uint8_t command = sleep ? kDisplayOff : kDisplayOn;
    ssd1320_send_command(handle, &command, 1);
}

extern "C" void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len) {
    vexa_check(init_table != nullptr);
    size_t i = 0;
    for(;;) {
        // Checked before each record, so a table without its end marker stops here: {0, 0xAE}
        // sends AE, moves i to 2 and fails.
        vexa_check(i < table_len);
        const uint8_t record = init_table[i];
        // Both markers lie above kRecordMax, so they are matched before the range check below.
        if(record == kRecordEnd) return;
        if(record == kRecordWait) {
            vexa_check(i + 1 < table_len);
            wait_ms(init_table[i + 1]);
            i += 2;
            continue;
        }
        vexa_check(record <= kRecordMax);
        // The count byte is one less than the command's length: 1, 0x81, 0x27 gives len 2, and i
        // then moves on by 3.
        const size_t len = static_cast<size_t>(record) + 1U;
        vexa_check(i + 1 + len <= table_len);
        // The command bytes are only read, though the send takes them as writable.
        ssd1320_send_command(handle, const_cast<uint8_t*>(&init_table[i + 1]), len);
        i += 1 + len;
    }
}

extern "C" void ssd1320_send_command(VexaHalSpiBusHandle* spi, uint8_t* command, size_t len) {
    vexa_check(spi != nullptr);
    vexa_check(command != nullptr);
    vexa_hal_gpio_write(&gpio_back_display_dc, false);
    vexa_hal_spi_acquire(spi);
    vexa_hal_spi_bus_tx(spi, command, len, 0);
    vexa_hal_spi_release(spi);
}
