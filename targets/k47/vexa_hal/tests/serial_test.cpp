// The serial ports and their control thread against the USART models: the
// divider algorithm, the log's hand-over of its port, and the port driver's
// limits.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <k47_usart.h>
#include <sim/chip/usart.h>
#include <sim/kernel/time.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "core/base.h"
#include "core/kernel.h"
#include "core/log.h"
#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial.h"
#include "vexa_hal_serial_control.h"
#include "vexa_test_boot.h"

namespace {

using sim::chip::UsartPort;

// The divider tests call the calculation directly with this clock, while the port tests boot the
// HAL and compare its calls with the USART registers and with what the models saw on the wire. A
// port is used in a fixed order: acquire a handle from the control layer, initialise it at a rate,
// use it, release it. The log competes for the same ports, so two tests record the console's
// output and check which lines reached it. Misuse is tested from a table whose bodies each run in
// a child process and must die with a given message.
constexpr uint32_t kClockHz = 160000000u;

// What leaves USART6 on its TX line.
std::mutex console_mutex;
// The text is only ever appended to and carries over between tests in one process, so each test
// has to log phrases that no other test uses.
std::string console_text;

// This is called before the boot so that the sink already listens when the first log line goes
// out. The sink takes the same mutex as console(), which returns a copy so that callers can search
// it without the lock.
void capture_console() {
    sim::chip::usart_set_sink(UsartPort::Usart6, [](uint8_t byte) {
        std::lock_guard<std::mutex> lock(console_mutex);
        console_text.push_back(static_cast<char>(byte));
    });
}

std::string console() {
    std::lock_guard<std::mutex> lock(console_mutex);
    return console_text;
}

// The bus, DMA and resource stages come before the control layer that builds on them. The control
// init may run only once per boot; a second call ends in a failed check, as one of the contract
// cases shows.
void boot_ports() {
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_serial_control_init();
}

// The brr value equals divider except at oversampling 8, where the register holds the low four
// bits shifted right by one. A divider of 28 is 0x1C: the 0x10 stays, 0xC becomes 6, and the
// register gets 0x16.
struct DividerCase {
    uint32_t baud;
    uint32_t prescaler;
    bool over8;
    uint32_t divider;
    uint32_t brr;
};

// The rates the board uses, with the results the divider must give at 160 MHz
// (230,400 -> 694, 115,200 -> 1389, 11,250,000 -> 28 at oversampling 8), and the
// edges of the prescaler and oversampling choices.
const DividerCase kDividerCases[] = {
    {230400, 1, false, 694, 694},
    {115200, 1, false, 1389, 1389},
    {11250000, 1, true, 28, 0x16},
    {10000000, 1, false, 16, 16},     // the last rate at oversampling 16
    {10000001, 1, true, 32, 0x20},    // the first at oversampling 8
    {20000000, 1, true, 16, 0x10},    // the top of the range
    {2442, 1, false, 65520, 65520},   // the last rate before ÷2 (160e6/2442 < 65,536)
    {2441, 2, false, 32773, 32773},   // ÷2
    {1220, 4, false, 32787, 32787},   // 160e6/1220 = 131,147: ÷2 is not enough
    {10, 256, false, 62500, 62500},   // the bottom: only ÷256 fits
};

TEST(HalSerialDivider, BoardRatesAndTheEdgesGiveTheirPrescalerAndDivider) {
    for(const DividerCase& c : kDividerCases) {
        SCOPED_TRACE(c.baud);
        const VexaHalSerialDivider d = vexa_hal_serial_divider(kClockHz, c.baud);
        EXPECT_EQ(d.prescaler, c.prescaler);
        EXPECT_EQ(d.over8, c.over8);
        EXPECT_EQ(d.divider, c.divider);
        EXPECT_EQ(d.brr, c.brr);
    }
}

// The expected values are worked out here a second time in floating point, so the driver's integer
// arithmetic is checked against an independent calculation and not only against the table.
TEST(HalSerialDivider, EveryRateIsTheNearestDividerOfTheSmallestPrescalerThatFits) {
    const double prescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    // Each rate is about a quarter above the last (10, 13, 17 and so on), which covers every order
    // of magnitude in few steps. The + 1 guarantees progress, and the product stays near 100
    // million at most, far from overflowing 32 bits.
    for(uint32_t baud = 10; baud <= 20000000u; baud = baud * 5u / 4u + 1u) {
        SCOPED_TRACE(baud);
        const bool over8 = baud > 10000000u;
        // At oversampling 8 the divider counts twice the clock ratio, so the ratio may only reach
        // half as far before the divider outgrows 16 bits.
        const double limit = over8 ? 32768.0 : 65536.0;
        double prescaler = 256;
        for(double p : prescalers) {
            // The ratio is cut to a whole number before the prescaler is applied. For 2441 baud it
            // is 65,546, which is too large for a prescaler of 1, while half of it, 32,773, fits.
            if(std::floor(std::floor(double(kClockHz) / baud) / p) < limit) {
                prescaler = p;
                break;
            }
        }
        const double samples = over8 ? 2.0 : 1.0;
        // Rounding goes to the nearest divider, not down: at 11,250,000 baud, 320,000,000 /
        // 11,250,000 is 28.4 and gives 28, while 115,200 gives 1388.9 and so 1389.
        const uint32_t expected = static_cast<uint32_t>(std::lround(samples * std::floor(kClockHz / prescaler) / baud));
        const VexaHalSerialDivider d = vexa_hal_serial_divider(kClockHz, baud);
        EXPECT_EQ(d.prescaler, static_cast<uint32_t>(prescaler));
        EXPECT_EQ(d.over8, over8);
        EXPECT_EQ(d.divider, expected);
        // The rate on the wire stays within half a divider step of the one asked for.
        const double wire = samples * (kClockHz / prescaler) / d.divider;
        // Rounding moves the divider by at most 0.5, so the relative error is about 0.5 / divider
        // at worst. At 11,250,000 baud the divider is 28, the error is 1.6 % and the bound is 1.8
        // %.
        EXPECT_LT(std::fabs(wire - baud) / baud, 0.5 / (d.divider - 0.5));
    }
}

TEST(HalSerial, ProgrammedRegistersGiveBackTheRateOnTheWire) {
    vexa_test_boot([] {
        boot_ports();
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart1);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 230400);
        EXPECT_EQ(USART1->BRR, 694u);
        // The getter reports the rate that the divider really produces, here 230,547, and not the
        // 230,400 that was asked for.
        EXPECT_EQ(vexa_hal_serial_get_baud_rate(h), 160000000u / 694u);
        // The intercom's rate: about 11.43 Mbaud on the wire.
        vexa_hal_serial_set_baud_rate(h, 11250000);
        EXPECT_TRUE(USART1->CR1 & USART_CR1_OVER8);
        // At oversampling 8 the rate is twice the clock over the divider: 320,000,000 / 28 =
        // 11,428,571.
        EXPECT_EQ(vexa_hal_serial_get_baud_rate(h), 11428571u);
        vexa_hal_serial_set_baud_rate(h, 1220);
        EXPECT_EQ(USART1->PRESC, 2u);  // ÷4
        // The division is cut to whole baud, so a request for 1220 reads back as 1219.
        EXPECT_EQ(vexa_hal_serial_get_baud_rate(h), 40000000u / 32787u);
        EXPECT_TRUE(vexa_hal_serial_is_enabled(h));
        vexa_hal_serial_control_release(h);
    });
}

TEST(HalSerialControl, AcquiringTheLoggingPortSilencesTheLogUntilReleaseReattachesIt) {
    capture_console();
    vexa_test_boot([] {
        boot_ports();
        vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUsart6, 230400);
        EXPECT_EQ(USART6->BRR, 694u);
        VEXA_LOG_I("Test", "before acquire");

        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart6);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->id, VexaHalSerialIdUsart6);
        EXPECT_TRUE(h->in_use);
        EXPECT_FALSE(USART6->CR1 & USART_CR1_UE);  // handed over de-initialised
        // A port that is already held yields null at once; the second caller neither waits nor
        // shares the handle.
        EXPECT_EQ(vexa_hal_serial_control_acquire(VexaHalSerialIdUsart6), nullptr);
        VEXA_LOG_I("Test", "while held");

        vexa_hal_serial_init(h, 115200);
        const uint8_t own[] = {'[', 'h', 'o', 'l', 'd', 'e', 'r', ']'};
        EXPECT_EQ(vexa_hal_serial_tx(h, own, sizeof(own), VexaWaitForever), sizeof(own));
        EXPECT_EQ(USART6->BRR, 1389u);

        vexa_hal_serial_control_release(h);
        EXPECT_FALSE(h->in_use);
        EXPECT_TRUE(USART6->CR1 & USART_CR1_UE);
        // The holder left the divider at 1389, so 694 shows that the release set the port up again
        // from the stored logging configuration.
        EXPECT_EQ(USART6->BRR, 694u);  // back at the log's rate
        VEXA_LOG_I("Test", "after release");
    });
    const std::string text = console();
    const size_t before = text.find("before acquire");
    const size_t holder = text.find("[holder]");
    const size_t after = text.find("after release");
    ASSERT_NE(before, std::string::npos) << text;
    ASSERT_NE(holder, std::string::npos) << text;
    ASSERT_NE(after, std::string::npos) << text;
    // The order of the three texts shows that the holder's bytes fall between the two log lines
    // and that nothing was held back and sent late.
    EXPECT_LT(before, holder);
    EXPECT_LT(holder, after);
    EXPECT_EQ(text.find("while held"), std::string::npos) << text;
}

TEST(HalSerialControl, LogMovesBetweenPortsAndWaitsForAHeldOne) {
    capture_console();
    vexa_test_boot([] {
        boot_ports();
        // Held before the log is pointed at it: the log attaches on release.
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart6);
        ASSERT_NE(h, nullptr);
        // With the port held, this call only records the wish. The register check below confirms
        // that the holder's port is not touched.
        vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUsart6, 921600);
        VEXA_LOG_I("Test", "nowhere yet");
        EXPECT_FALSE(USART6->CR1 & USART_CR1_UE);
        vexa_hal_serial_init(h, 9600);  // the holder initialises what it took
        vexa_hal_serial_control_release(h);
        EXPECT_EQ(USART6->BRR, 174u);  // 160e6 / 921,600 rounded
        VEXA_LOG_I("Test", "on the console");

        // To no port: the console port is left de-initialised.
        vexa_hal_serial_control_set_logging_config(VexaHalSerialIdMax, 230400);
        // VexaHalSerialIdMax is accepted as "no port": the log lets go of the console and shuts it
        // down, and later lines are dropped.
        EXPECT_FALSE(USART6->CR1 & USART_CR1_UE);
        VEXA_LOG_I("Test", "to no port");
    });
    const std::string text = console();
    EXPECT_EQ(text.find("nowhere yet"), std::string::npos) << text;
    EXPECT_NE(text.find("on the console"), std::string::npos) << text;
    EXPECT_EQ(text.find("to no port"), std::string::npos) << text;
}

TEST(HalSerial, ZeroTimeOutOnAFullFifoSendsNothingAndFlowControlHoldsIt) {
    vexa_test_boot([] {
        boot_ports();
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart1);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 115200);
        vexa_hal_serial_set_hw_flow_control(h, VexaHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(USART1->CR3 & (USART_CR3_RTSE | USART_CR3_CTSE), USART_CR3_RTSE | USART_CR3_CTSE);
        // With CTS withdrawn the transmitter may not start a byte, so whatever is written stays in
        // the FIFO.
        sim::chip::usart_set_cts(UsartPort::Usart1, false);
        const uint8_t fifo[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Eight bytes fill the FIFO exactly, so this returns even though nothing drains and the
        // wait is unlimited. A ninth byte here would block for good, which is why the next call
        // passes a zero time-out.
        EXPECT_EQ(vexa_hal_serial_tx(h, fifo, sizeof(fifo), VexaWaitForever), sizeof(fifo));
        EXPECT_EQ(vexa_hal_serial_tx(h, fifo, 1, 0), 0u);
        EXPECT_FALSE(vexa_hal_serial_tx_wait_complete(h, 0));
        sim::chip::usart_set_cts(UsartPort::Usart1, true);
        // Once CTS is back the model has sent everything by the time of this call, so even a zero
        // time-out finds the transmission complete.
        EXPECT_TRUE(vexa_hal_serial_tx_wait_complete(h, 0));
        vexa_hal_serial_control_release(h);
    });
}

// A paced port's wire in device time (the manual clock): at the intercom's 11.43 Mbaud a
// byte of 8 data bits takes 10 bit times with one stop bit (875 ns), 11 with two; whatever
// the writer or the peer puts on it, by each millisecond exactly the bytes whose last bit is
// due have arrived, both ways.
TEST(HalSerial, APacedWireCarriesBytesAtTheBaudRateInDeviceTime) {
    // One bit takes 14 clocks of 160 MHz at this rate (a divider of 28 at oversampling 8), or 87.5
    // ns. Ten bits make 875 ns and eleven make 962.5 ns. Code 2 in the STOP field selects two stop
    // bits.
    struct Case {
        uint32_t stop_bits;  // CR2 STOP
        double byte_ns;
    };
    vexa_test_boot([] {
        boot_ports();
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart1);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 11250000);
        for(const Case c : {Case{0u, 875.0}, Case{2u, 962.5}}) {
            // The stop bit field may only be written while the USART is disabled, so the port is
            // switched off around the change and its transmitter and receiver are enabled again
            // afterwards.
            USART1->CR1 &= ~USART_CR1_UE;
            USART1->CR2 = (USART1->CR2 & ~USART_CR2_STOP_Msk) | (c.stop_bits << USART_CR2_STOP_Pos);
            USART1->CR1 |= USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;
            // Static storage lets the sink use the counter without a capture and keeps it valid
            // while the sink stays installed. It therefore has to be zeroed for each case.
            static std::atomic<uint64_t> out{0};
            out = 0;
            sim::chip::usart_set_sink(UsartPort::Usart1, [](uint8_t) { out++; });
            sim::chip::usart_set_paced(UsartPort::Usart1, true);
            uint64_t in = 0;
            // The first pass runs before any time has gone by and expects no bytes. After 1 ms the
            // count is 1142 with one stop bit (1,000,000 / 875) and 1038 with two, and after 3 ms
            // it is 3428 and 3116.
            for(uint32_t ms = 0; ms <= 3; ms++) {
                // By `ms`: every byte that ended by then, none later.
                const uint64_t expected = static_cast<uint64_t>(std::floor(ms * 1e6 / c.byte_ns));
                // The writer fills the FIFO whenever it has room; the peer sends while RTS and
                // the wire let it, and the receiver takes every byte that arrived.
                while(USART1->ISR & USART_ISR_TXE_TXFNF) USART1->TDR = 0x5A;
                // Sending and receiving alternate until neither can go on: the peer may not send
                // and the receive FIFO is empty. Draining inside the loop matters because a full
                // FIFO would hold RTS back and stall the peer.
                for(;;) {
                    if(sim::chip::usart_rts(UsartPort::Usart1) && sim::chip::usart_wire_ready(UsartPort::Usart1)) {
                        ASSERT_TRUE(sim::chip::usart_receive(UsartPort::Usart1, 0xA5));
                    } else if(USART1->ISR & USART_ISR_RXNE_RXFNE) {
                        const uint32_t taken = USART1->RDR;  // a read takes the byte
                        EXPECT_EQ(taken, 0xA5u);
                        in++;
                    } else {
                        break;
                    }
                }
                EXPECT_EQ(out.load(), expected) << "sent by " << ms << " ms, stop bits code " << c.stop_bits;
                EXPECT_EQ(in, expected) << "received by " << ms << " ms, stop bits code " << c.stop_bits;
                EXPECT_FALSE(USART1->ISR & USART_ISR_TC);  // bytes still on the wire
                EXPECT_TRUE(sim::chip::usart_wire_busy(UsartPort::Usart1));
                sim::kernel::time_advance(1);
            }
            sim::chip::usart_set_paced(UsartPort::Usart1, false);
        }
        vexa_hal_serial_control_release(h);
    });
}

TEST(HalSerial, FlowControlOnAPortWithoutItsPinsDoesNothing) {
    vexa_test_boot([] {
        boot_ports();
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 115200);
        // Comparing the whole register with this copy shows that the call changed no bit at all,
        // not just that the two flow control bits stayed clear.
        const uint32_t cr3 = USART2->CR3;
        vexa_hal_serial_set_hw_flow_control(h, VexaHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(USART2->CR3, cr3);
        EXPECT_FALSE(USART2->CR3 & (USART_CR3_RTSE | USART_CR3_CTSE));
        vexa_hal_serial_control_release(h);
    });
}

TEST(HalSerial, AutoBaudIsTrueOnlyWhenDetectionCompletesWithoutErrorInTime) {
    VexaTestBoot boot;
    // The peer below is an ordinary host thread, so the time-outs have to run in real time.
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        boot_ports();
        VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
        ASSERT_NE(h, nullptr);
        vexa_hal_serial_init(h, 115200);
        // Nobody answers this first request, so it must run into its short time-out and return
        // false. The mode it programmed can still be read from CR2 afterwards.
        EXPECT_FALSE(vexa_hal_serial_set_auto_baud_rate(h, VexaHalSerialAutoBaudRateMode0x7FFrame, 20));
        EXPECT_EQ((USART2->CR2 & USART_CR2_ABRMODE_Msk) >> USART_CR2_ABRMODE_Pos, 2u);

        // The peer answers once detection has been asked for.
        for(const bool ok : {true, false}) {
            // An enable bit left over from the previous request would make the peer answer before
            // the new call has started.
            USART2->CR2 = USART2->CR2 & ~USART_CR2_ABREN;  // before the peer looks
            std::atomic<bool> stop{false};
            std::thread peer([&] {
                while(!stop && !(USART2->CR2 & USART_CR2_ABREN)) std::this_thread::yield();
                sim::chip::usart_auto_baud_complete(UsartPort::Usart2, ok);
            });
            // The result must follow the peer's verdict: a detection that completes with an error
            // counts as a failure, just like a time-out.
            EXPECT_EQ(vexa_hal_serial_set_auto_baud_rate(h, VexaHalSerialAutoBaudRateModeStartBit, 5000), ok);
            // If the call returned without the peer ever seeing the enable bit, this flag ends the
            // peer's loop, and join cannot hang.
            stop = true;
            peer.join();
        }
        vexa_hal_serial_control_release(h);
    });
}

// The body is a plain function pointer, so the lambdas in the table cannot capture anything and
// each one sets up the state it needs by itself.
struct ContractCase {
    const char* what;
    void (*body)();
    const char* message;
};

const ContractCase kContractCases[] = {
    {"release of a free handle",
     [] {
         vexa_test_boot([] {
             boot_ports();
             VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
             vexa_hal_serial_init(h, 115200);
             vexa_hal_serial_control_release(h);
             // The first release already marked the handle as free, so this one trips the in-use
             // assertion.
             vexa_hal_serial_control_release(h);
         });
     },
     "vexa_assert failed"},
    {"logging below 9,600 baud",
     [] {
         vexa_test_core_init();
         // One baud below the lowest rate allowed for the log. Core init is enough here, as no
         // port has to be running for the argument to be refused.
         vexa_hal_serial_control_set_logging_config(VexaHalSerialIdUsart6, 9599);
     },
     "vexa_check failed"},
    {"a rate above 20,000,000",
     [] {
         vexa_test_boot([] {
             boot_ports();
             VexaHalSerialHandle* h = vexa_hal_serial_control_acquire(VexaHalSerialIdUsart2);
             vexa_hal_serial_init(h, 115200);
             // The 9,600 limit belongs to the logging configuration alone; the port itself
             // supports 9,599. The query answers false for a rate above the range, while setting
             // that rate stops the program.
             EXPECT_TRUE(vexa_hal_serial_is_baud_rate_supported(h, 9599));
             EXPECT_FALSE(vexa_hal_serial_is_baud_rate_supported(h, 20000001));
             vexa_hal_serial_set_baud_rate(h, 20000001);
         });
     },
     "vexa_check failed"},
    {"a null handle",
     [] {
         vexa_test_core_init();
         vexa_hal_serial_rx_available(nullptr);
     },
     "Serial: handle is NULL"},
    {"a port not initialised",
     [] {
         vexa_test_core_init();
         // The handle is built by hand and marked as in use, so what the driver objects to is the
         // missing initialisation of the port.
         VexaHalSerialHandle h = {VexaHalSerialIdUsart3, true};
         vexa_hal_serial_rx_available(&h);
     },
     "Serial: handle is not initialized"},
    {"a second control init",
     [] {
         vexa_test_boot([] {
             boot_ports();
             vexa_hal_serial_control_init();
         });
     },
     "vexa_check failed"},
};

TEST(HalSerialDeathTest, MisuseStopsWithItsMessage) {
    for(const ContractCase& c : kContractCases) {
        SCOPED_TRACE(c.what);
        // Each body ends its process, so every case gets a child of its own and the loop can go on
        // to the next.
        hal_test_expect_crash(vexa_test_child_run(c.body), c.message);
    }
}

}  // namespace
