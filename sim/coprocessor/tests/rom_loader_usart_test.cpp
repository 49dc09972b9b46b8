// The ROM boot loader emulator on the real USART2 model, through the firmware's
// serial and GPIO drivers: the boot-mode line at reset release puts it there, its
// long answers come through the 8-byte receive FIFO whole, the rate change and the
// auto-baud detection, and a port at another rate hears nothing.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <k47_usart.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/chip/gpio.h"
#include "sim/coprocessor/coprocessor.h"
#include "sim/coprocessor/rom_loader.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial.h"
#include "vexa_hal_serial_control.h"
#include "vexa_test_boot.h"

namespace {

using sim::coprocessor::Coprocessor;
using sim::coprocessor::LinkState;
using Clock = std::chrono::steady_clock;

// Reads what arrives (polling the port) until `text` is in it; bounded in host time,
// since the emulator answers at once and only the reading takes turns.
std::string read_until(VexaHalSerialHandle* h, const std::string& text) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while(got.find(text) == std::string::npos && Clock::now() < deadline) {
        if(vexa_hal_serial_rx_available(h)) got.push_back(static_cast<char>(vexa_hal_serial_rx(h)));
        else std::this_thread::yield();
    }
    return got;
}

void send(VexaHalSerialHandle* h, char c) {
    const uint8_t b = static_cast<uint8_t>(c);
    ASSERT_EQ(vexa_hal_serial_tx(h, &b, 1, 1000), 1u);
}

TEST(HalRomLoader, DialogueOverUsart2ThroughTheRateChange) {
    vexa_test_boot([] {
        vexa_hal_bus_init_early();
        vexa_hal_dma_init_early();
        vexa_hal_resources_init_early();
        vexa_hal_serial_control_init();
        sim::coprocessor::Options o;
        // Nothing here waits for device time (it boots at once and installs nothing).
        o.now_ms = [] { return uint64_t{0}; };
        o.boot_ms = 0;
        o.control = false;
        o.log = [](const std::string&) {};
        Coprocessor cp(std::move(o));
        // The boot-mode line is the amplifier's enable too, and the board's amplifier
        // listens to it: the co-processor samples the wire all the same.
        unsigned amplifier_edges = 0;
        sim::chip::pin_set_listener(2, 7, [&](bool) { amplifier_edges++; });
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 115200);
        // Reset with the boot-mode line low.
        vexa_hal_gpio_write(&gpio_917_swo, false);
        vexa_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
        vexa_hal_gpio_write(&gpio_917_rst, false);
        vexa_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
        ASSERT_TRUE(cp.wait_idle());
        vexa_hal_gpio_write(&gpio_917_rst, true);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while(cp.state() != LinkState::Bootloader && Clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(cp.state(), LinkState::Bootloader);

        send(h, '\0');
        EXPECT_NE(read_until(h, "Enter 'U'").find("Enter 'U'"), std::string::npos);
        send(h, 'U');
        const std::string menu = read_until(h, "Enter Next Command\r\n");
        EXPECT_NE(menu.find("BootLoader Version 1.0.4\r\n"), std::string::npos) << menu;
        EXPECT_NE(menu.find("Change UART Baud Rate\r\n"), std::string::npos) << menu;
        send(h, 'b');
        EXPECT_NE(read_until(h, "5 115200\r\n").find("4 921600\r\n"), std::string::npos);
        send(h, '3');
        // Still at 115200: the leader is lost and detection fails.
        send(h, 'U');
        EXPECT_FALSE(vexa_hal_serial_set_auto_baud_rate(h, VexaHalSerialAutoBaudRateMode0x55Frame, 0));
        USART2->CR2 = USART2->CR2 & ~USART_CR2_ABREN;  // a fresh detection below
        vexa_hal_serial_set_baud_rate(h, 460800);
        send(h, 'U');
        EXPECT_TRUE(vexa_hal_serial_set_auto_baud_rate(h, VexaHalSerialAutoBaudRateMode0x55Frame, 13000));
        EXPECT_EQ(read_until(h, "U"), "U");
        send(h, 'U');
        EXPECT_NE(read_until(h, "successfully!").find("Baud Rate was updated successfully!"), std::string::npos);
        EXPECT_EQ(cp.rom_loader().baud(), 460800u);
        sim::chip::pin_set_listener(2, 7, {});
        EXPECT_GT(amplifier_edges, 0u);
        vexa_hal_serial_control_release(h);
    });
}

}  // namespace
