// The I2C1 and SPI1 buses against the I2C and SPI engine models: chunking,
// reload and automatic end, NACK, register helpers, the bus lock, the SPI
// preset and the chip select around a transfer.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <sim/chip/core.h>
#include <sim/chip/gpio.h>
#include <sim/chip/i2c.h>
#include <sim/chip/spi.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_spi.h"
#include "vexa_test_boot.h"

namespace {

using sim::chip::I2cEvent;
using Kind = sim::chip::I2cEvent::Kind;

// Marks the point after which the child's crash is the one under test.
void misuse_next() {
    // Flushed at once, so the mark is in the output before the crash report and is not lost if the
    // crash ends the process without emptying the stdio buffer.
    std::fputs("misuse next\n", stdout);
    std::fflush(stdout);
}

// Checks more than hal_test_expect_crash does: the crash has to come after the mark. A child that
// already stops while booting never prints the mark and fails here, even if its message happens to
// match.
void expect_misuse_crash(const VexaTestChild& child, const std::string& message) {
    hal_test_expect_crash(child, message);
    const size_t mark = child.output.find("misuse next");
    EXPECT_NE(mark, std::string::npos) << child.output;
    // The search starts at the mark, so only a crash report printed after it counts.
    EXPECT_NE(child.output.find("[CRASH]", mark), std::string::npos) << child.output;
}

void boot_buses() {
    vexa_hal_cortex_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
    // Several tests may call this in one process. Clocks and pins are set up each time, but the
    // I2C and SPI initialisation runs only on the first call.
    static bool once = false;
    if(!once) {
        once = true;
        vexa_hal_i2c_init_early();
        vexa_hal_spi_config_init_early();
    }
}

// A memory with a one-byte address pointer, as most register chips have.
class Memory final : public sim::chip::I2cDevice {
public:
    bool i2c_start(bool read) override {
        // Only a write starts with the pointer byte. A read keeps the pointer where the last
        // transaction left it, which lets a register read be a write of the pointer, a STOP and
        // then a separate read.
        first_ = !read;
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        if(first_) {
            pointer_ = byte;
            first_ = false;
        } else {
            // The pointer is eight bits wide and wraps from 255 to 0, so it can never leave the
            // 256 cells, even in transfers longer than the memory.
            cells_[pointer_++] = byte;
            // Keeps the stored bytes in order of arrival, without the pointer byte. The cells
            // alone could not show this once a long write has wrapped over them.
            written_.push_back(byte);
        }
        return true;
    }
    uint8_t i2c_read() override { return cells_[pointer_++]; }
    void i2c_stop() override {}

    uint8_t cells_[256] = {};
    std::vector<uint8_t> written_;

private:
    bool first_ = false;
    uint8_t pointer_ = 0;
};

// The model is attached by the 7-bit address, while the driver takes the 8-bit form, hence the
// shift by one in the calls below.
constexpr uint8_t kMemoryAddress = 0x50;  // 7-bit; 0xA0 in the 8-bit form

// Leaves only the framing events, so an expected list can show starts, chunks and stops without
// hundreds of byte entries.
std::vector<I2cEvent> without_bytes(const std::vector<I2cEvent>& log) {
    std::vector<I2cEvent> out;
    for(const I2cEvent& e : log)
        if(e.kind != Kind::Write && e.kind != Kind::Read) out.push_back(e);
    return out;
}

TEST(HalI2c, ThreeHundredBytesGoAsOneStartA255ChunkWithReloadA45ChunkWithAutoEndAndOneStop) {
    vexa_test_boot([] {
        boot_buses();
        Memory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        std::vector<uint8_t> data(301);
        data[0] = 0x00;  // the pointer, then 300 bytes
        // The cast keeps the low eight bits: entry 85 is 255 and entry 86 wraps to 2.
        for(size_t i = 1; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 3);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        // Cleared after the acquire, so the log holds nothing but the transfer under test.
        sim::chip::i2c_log_clear();
        // Sending starts at data[1], so that byte is the one the memory takes as its pointer. A
        // chunk holds at most 255 bytes, so 300 go as 255 with reload and 45 with automatic end.
        EXPECT_TRUE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data.data() + 1, 300, 50));
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        const std::vector<I2cEvent> expected = {
            {Kind::Start, 0},
            {Kind::Address, 0xA0},
            {Kind::Chunk, 255 | sim::chip::kChunkReload},
            {Kind::Chunk, 45 | sim::chip::kChunkAutoEnd},
            {Kind::Stop, 0},
        };
        const auto log = sim::chip::i2c_log();
        EXPECT_EQ(without_bytes(log), expected) << sim::chip::i2c_log_text();
        size_t writes = 0;
        for(const I2cEvent& e : log) writes += e.kind == Kind::Write;
        EXPECT_EQ(writes, 300u);
        // The first byte is the memory's pointer; the rest are stored in order.
        ASSERT_EQ(memory.written_.size(), 299u);
        // One byte of the 300 was the pointer, so 299 were stored, and the first of them is
        // data[2].
        for(size_t i = 0; i < 299; i++) EXPECT_EQ(memory.written_[i], data[i + 2]);
        // The bus model holds a plain pointer to the local memory, so it is detached before the
        // memory goes out of scope.
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

// A device polled for ever (the light sensor every half second) must not grow the
// log for ever: it keeps the latest events, the newest transfer whole at its end.
TEST(HalI2c, TheLogKeepsOnlyTheLatestEventsOfALongRun) {
    vexa_test_boot([] {
        boot_buses();
        Memory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_log_clear();
        // Each write of a pointer and 250 bytes is 255 events (start, address, chunk, 251
        // bytes, stop): 100 of them, 25,500.
        std::vector<uint8_t> data(251);
        for(int round = 0; round < 100; round++) {
            // The pointer byte carries the round number, which lets the end of the log be matched
            // to the last round, 99.
            data[0] = static_cast<uint8_t>(round);
            EXPECT_TRUE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data.data(), data.size(), 50));
        }
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        const auto log = sim::chip::i2c_log();
        // 25,500 events were made and 16,384 are kept, so the oldest 9,116 have been dropped.
        EXPECT_EQ(log.size(), 16384u);
        ASSERT_GE(log.size(), 255u);
        EXPECT_EQ(log.back(), (I2cEvent{Kind::Stop, 0}));
        EXPECT_EQ(log[log.size() - 255], (I2cEvent{Kind::Start, 0}));
        // The last transfer fills the final 255 entries: its start is at size - 255, the address
        // at -254, the chunk at -253 and the first written byte at -252.
        EXPECT_EQ(log[log.size() - 252], (I2cEvent{Kind::Write, 99}));
        sim::chip::i2c_log_clear();
        EXPECT_TRUE(sim::chip::i2c_log().empty());
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

// A memory whose answer comes while the reading thread is held up past the
// transaction's time limit (a busy host core, a long interrupt): simulated
// time jumps 100 ms inside the START, before the driver's first look.
class HeldUpMemory final : public sim::chip::I2cDevice {
public:
    bool i2c_start(bool read) override {
        // Jumps only on a read, and by twice the 50 ms limit the test gives, so the limit has
        // passed before the driver can look for the first byte.
        if(read) sim::chip::sim_time_advance_ns(100000000);
        return true;
    }
    bool i2c_write(uint8_t) override { return true; }
    uint8_t i2c_read() override { return 0x5A; }
    void i2c_stop() override {}
};

TEST(HalI2c, BytesThatAreThereCountEvenWhenTheReaderComesAfterItsTimeLimit) {
    vexa_test_boot([] {
        boot_buses();
        // In manual mode simulated time does not follow the host, so the jump inside the START
        // decides the outcome and the host's speed does not.
        sim::chip::sim_time_set_mode(sim::chip::SimTimeMode::Manual);
        HeldUpMemory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        uint8_t data[4] = {};
        // Success is expected although the limit has passed: the driver has to look for a waiting
        // byte before it gives up on the time.
        EXPECT_TRUE(vexa_hal_i2c_rx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data, sizeof(data), 50));
        for(uint8_t b : data) EXPECT_EQ(b, 0x5A);
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
        // The time mode belongs to the whole simulation, so it goes back to real time for the
        // tests that follow.
        sim::chip::sim_time_set_mode(sim::chip::SimTimeMode::Real);
    });
}

// The edges of the 255-byte chunk. 255 fits into one chunk, 256 leaves a single byte for a second,
// and 510 ends on a full chunk with automatic end, not on a reload followed by an empty one. 511
// needs two reloads in a row.
TEST(HalI2c, ChunkSizesAtTheLimits) {
    struct Case {
        size_t size;
        std::vector<uint32_t> chunks;
    };
    const Case cases[] = {
        {1, {1 | sim::chip::kChunkAutoEnd}},
        {255, {255 | sim::chip::kChunkAutoEnd}},
        {256, {255 | sim::chip::kChunkReload, 1 | sim::chip::kChunkAutoEnd}},
        {510, {255 | sim::chip::kChunkReload, 255 | sim::chip::kChunkAutoEnd}},
        {511, {255 | sim::chip::kChunkReload, 255 | sim::chip::kChunkReload, 1 | sim::chip::kChunkAutoEnd}},
    };
    vexa_test_boot([&] {
        boot_buses();
        Memory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        // 600 bytes are more than the longest case, 511, so each case can send from the same
        // buffer.
        std::vector<uint8_t> data(600, 0x5A);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        for(const Case& c : cases) {
            sim::chip::i2c_log_clear();
            EXPECT_TRUE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data.data(), c.size, 50))
                << c.size;
            std::vector<uint32_t> chunks;
            for(const I2cEvent& e : sim::chip::i2c_log())
                if(e.kind == Kind::Chunk) chunks.push_back(e.value);
            EXPECT_EQ(chunks, c.chunks) << c.size;
        }
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

TEST(HalI2c, AnAbsentAddressFailsBeforeTheTimeOutAndLeavesTheBusReady) {
    vexa_test_boot([] {
        boot_buses();
        Memory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        const uint8_t byte = 1;
        const uint32_t before = DWT->CYCCNT;
        // A time-out of 20 s: a failure that waited for it would show.
        EXPECT_FALSE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, 0x42, &byte, 1, 20000));
        uint8_t value = 0;
        // The register read fails as well: its pointer write already gets no acknowledge, so the
        // read part has nothing to go on.
        EXPECT_FALSE(vexa_hal_i2c_read_reg_8(&vexa_hal_i2c_handle_1, 0x42, 0, &value, 20000));
        const uint32_t spent = DWT->CYCCNT - before;
        // The limit is 20000 ms at 160000 cycles a millisecond, 3.2 billion cycles. That still
        // fits in 32 bits, so the product does not overflow, and the unsigned difference above
        // allows for one wrap of the counter.
        EXPECT_LT(spent, 20000u * 160000u);
        EXPECT_FALSE(I2C1->ISR & I2C_ISR_STOPF);  // cleared for the next transaction
        // The next transaction to a present device goes through.
        memory.cells_[7] = 0x77;
        EXPECT_TRUE(vexa_hal_i2c_read_reg_8(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, 7, &value, 50));
        EXPECT_EQ(value, 0x77);
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

// Acknowledges its address and `accepted` data bytes, then no more.
class Refuser final : public sim::chip::I2cDevice {
public:
    explicit Refuser(int accepted) : left_(accepted) {}
    bool i2c_start(bool) override { return true; }
    // Counts down once for each byte. With 1 accepted, the first byte sees 1 > 0 and passes, the
    // second sees 0 and is refused, and the later negative values refuse too.
    bool i2c_write(uint8_t) override { return left_-- > 0; }
    uint8_t i2c_read() override { return 0; }
    void i2c_stop() override {}

private:
    int left_;
};

TEST(HalI2c, ANackedDataByteFailsTheTransactionEvenOnTheLastByte) {
    vexa_test_boot([] {
        boot_buses();
        const uint8_t data[4] = {1, 2, 3, 4};
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        // Refuses the first, the second and the last of four bytes. The last is the hard one: all
        // data has been handed over by then, so the driver must still look at the NACK before it
        // reports success.
        for(int accepted : {0, 1, 3}) {
            Refuser refuser(accepted);
            sim::chip::i2c_attach(kMemoryAddress, &refuser);
            EXPECT_FALSE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data, sizeof(data), 50))
                << accepted;
            // Both flags have to be cleared by the failed transfer itself, or the next one would
            // start with an old STOP or NACK.
            EXPECT_FALSE(I2C1->ISR & (I2C_ISR_STOPF | I2C_ISR_NACKF)) << accepted;
        }
        // The counter-check: with all four bytes accepted the same call succeeds, so the failures
        // above come from the refusals.
        Refuser all(4);
        sim::chip::i2c_attach(kMemoryAddress, &all);
        EXPECT_TRUE(vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, data, sizeof(data), 50));
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

TEST(HalI2c, RegisterHelpersAreWholeTransactionsWithAStopBetween) {
    vexa_test_boot([] {
        boot_buses();
        Memory memory;
        sim::chip::i2c_attach(kMemoryAddress, &memory);
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_log_clear();
        EXPECT_TRUE(vexa_hal_i2c_write_reg_16(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, 0x10, 0x1234, 50));
        EXPECT_EQ(memory.cells_[0x10], 0x12);  // big-endian
        EXPECT_EQ(memory.cells_[0x11], 0x34);
        EXPECT_TRUE(vexa_hal_i2c_write_reg_8(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, 0x12, 0x56, 50));
        EXPECT_EQ(memory.cells_[0x12], 0x56);
        // Drops the events of the writes, so the text compared below holds the memory read alone.
        sim::chip::i2c_log_clear();
        uint8_t three[3] = {};
        EXPECT_TRUE(vexa_hal_i2c_read_mem(&vexa_hal_i2c_handle_1, kMemoryAddress << 1, 0x10, three, 3, 50));
        EXPECT_EQ(three[0], 0x12);
        EXPECT_EQ(three[1], 0x34);
        EXPECT_EQ(three[2], 0x56);
        // The pointer write ends with its own STOP before the read starts; there is no repeated
        // start. The address goes from A0 to A1 because its lowest bit marks a read.
        EXPECT_EQ(sim::chip::i2c_log_text(),
                  "START\nADDR A0\nCHUNK 1 AUTOEND\nW 10\nSTOP\n"
                  "START\nADDR A1\nCHUNK 3 AUTOEND\nR 12\nR 34\nR 56\nSTOP\n");
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        sim::chip::i2c_attach(kMemoryAddress, nullptr);
    });
}

TEST(HalI2c, AcquireClocksAndConfiguresTheBusAndReleaseTurnsItOff) {
    vexa_test_boot([] {
        boot_buses();
        vexa_hal_i2c_acquire(&vexa_hal_i2c_handle_1);
        EXPECT_EQ(vexa_hal_i2c_bus_1.current_handle, &vexa_hal_i2c_handle_1);
        EXPECT_TRUE(RCC->APB1ENR1 & RCC_APB1ENR1_I2C1EN);
        EXPECT_EQ((RCC->CCIPR1 & RCC_CCIPR1_I2C1SEL_Msk) >> RCC_CCIPR1_I2C1SEL_Pos, RCC_I2CSEL_PCLK);
        EXPECT_EQ(I2C1->TIMINGR, 0x10F02A89u);
        EXPECT_TRUE(I2C1->CR1 & I2C_CR1_PE);
        EXPECT_FALSE(I2C1->CR1 & I2C_CR1_ANFOFF);
        EXPECT_FALSE(I2C1->CR1 & (I2C_CR1_DNF_Msk | I2C_CR1_NOSTRETCH | I2C_CR1_GCEN));
        // SCL and SDA: alternate function 4, open drain.
        EXPECT_EQ((GPIOB->MODER >> 16) & 0xFu, 0xAu);
        // Shifted down to pins 8 and 9: one output type bit for each, both set for open drain.
        EXPECT_EQ((GPIOB->OTYPER >> 8) & 0x3u, 0x3u);
        // AFR[1] starts at pin 8 with four bits for each pin, so 0x44 is function 4 on both pins.
        EXPECT_EQ(GPIOB->AFR[1] & 0xFFu, 0x44u);
        vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
        EXPECT_EQ(vexa_hal_i2c_bus_1.current_handle, nullptr);
        EXPECT_FALSE(RCC->APB1ENR1 & RCC_APB1ENR1_I2C1EN);
        // Two mode bits for each of the two pins: 0xA above was alternate function on both, 0xF is
        // analog on both.
        EXPECT_EQ((GPIOB->MODER >> 16) & 0xFu, 0xFu);  // analog
    });
}

TEST(HalI2cDeathTest, MisuseIsAContractViolation) {
    // Each misuse gets its own child with a fully booted bus, so what the check refuses is the
    // misuse and not a bus that was never set up.
    expect_misuse_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_buses();
                                  uint8_t b = 0;
                                  misuse_next();
                                  vexa_hal_i2c_tx(&vexa_hal_i2c_handle_1, 0xA0, &b, 1, 10);  // not acquired
                              });
                          }),
                          "vexa_check failed");
    expect_misuse_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_buses();
                                  misuse_next();
                                  vexa_hal_i2c_release(&vexa_hal_i2c_handle_1);
                              });
                          }),
                          "vexa_check failed");
    expect_misuse_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_buses();
                                  uint8_t b = 0;
                                  misuse_next();
                                  // A null handle, refused before anything is read through it.
                                  vexa_hal_i2c_read_reg_8(nullptr, 0xA0, 0, &b, 10);
                              });
                          }),
                          "vexa_check failed");
}

// Records the frames SPI1 sends to the back display's chip select.
class Recorder final : public sim::chip::SpiDevice {
public:
    void spi_receive(uint32_t frame, bool data) override {
        std::lock_guard<std::mutex> lock(m_);
        // Bit 8 carries the data/command level beside the 8-bit frame: 0xAB sent as data is stored
        // as 0x1AB, and the command 0x21 stays 0x21.
        frames_.push_back(frame | (data ? 0x100u : 0u));
    }
    // Returns a copy made under the lock, so the test can compare it while frames may still
    // arrive.
    std::vector<uint32_t> frames() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }

private:
    std::mutex m_;
    std::vector<uint32_t> frames_;
};

TEST(HalSpi, AcquireAppliesThePresetAndHoldsChipSelectLowForTheTransfer) {
    vexa_test_boot([] {
        boot_buses();
        Recorder recorder;
        // The pins are pairs of port and pin number: chip select on PA6 and the data/command line
        // on PC4.
        sim::chip::spi_attach(sim::chip::SpiPort::Spi1, &recorder, {0, 6}, {2, 4});
        vexa_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        // Low marks the bytes that follow as commands. It is raised between the two transfers,
        // while the chip select stays low through both.
        vexa_hal_gpio_write(&gpio_back_display_dc, false);
        EXPECT_TRUE(sim::chip::pin_level(0, 6));  // chip select idles high
        vexa_hal_spi_acquire(&vexa_hal_spi_bus_handle_back_display);
        EXPECT_FALSE(sim::chip::pin_level(0, 6));
        EXPECT_TRUE(RCC->APB2ENR & RCC_APB2ENR_SPI1EN);
        EXPECT_TRUE(SPI1->CR1 & SPI_CR1_SPE);
        EXPECT_TRUE(SPI1->CR1 & SPI_CR1_CSTART);
        // With software chip select management the internal select has to be held high, or the
        // master would take it for another master on the bus and drop out of master mode.
        EXPECT_TRUE(SPI1->CR1 & SPI_CR1_SSI);
        const uint32_t cfg2 = SPI1->CFG2;
        EXPECT_TRUE(cfg2 & SPI_CFG2_MASTER);
        EXPECT_EQ(cfg2 & SPI_CFG2_COMM_Msk, SPI_CFG2_COMM_SIMPLEX_TX);
        EXPECT_TRUE(cfg2 & SPI_CFG2_CPOL);
        EXPECT_TRUE(cfg2 & SPI_CFG2_CPHA);
        EXPECT_TRUE(cfg2 & SPI_CFG2_SSM);
        EXPECT_FALSE(cfg2 & SPI_CFG2_LSBFRST);
        // The field holds the frame size minus one, so 7 means 8-bit frames.
        EXPECT_EQ(SPI1->CFG1 & SPI_CFG1_DSIZE_Msk, 7u);
        EXPECT_EQ(SPI1->CFG1 & SPI_CFG1_MBR_Msk, 0u);  // kernel clock / 2
        EXPECT_FALSE(SPI1->CFG1 & SPI_CFG1_CRCEN);
        const uint8_t command[] = {0x21, 0x00, 0x4F};
        EXPECT_TRUE(vexa_hal_spi_bus_tx(&vexa_hal_spi_bus_handle_back_display, command, sizeof(command), 0));
        vexa_hal_gpio_write(&gpio_back_display_dc, true);
        const uint8_t pixels[] = {0xAB, 0xCD};
        EXPECT_TRUE(vexa_hal_spi_bus_tx(&vexa_hal_spi_bus_handle_back_display, pixels, sizeof(pixels), 0));
        vexa_hal_spi_release(&vexa_hal_spi_bus_handle_back_display);
        EXPECT_TRUE(sim::chip::pin_level(0, 6));
        EXPECT_FALSE(SPI1->CR1 & SPI_CR1_SPE);
        EXPECT_FALSE(RCC->APB2ENR & RCC_APB2ENR_SPI1EN);
        // Sent after release: nobody is selected.
        const std::vector<uint32_t> expected = {0x21, 0x00, 0x4F, 0x1AB, 0x1CD};
        // The three command bytes have bit 8 clear and the two pixel bytes have it set, in the
        // order sent.
        EXPECT_EQ(recorder.frames(), expected);
        sim::chip::spi_detach(sim::chip::SpiPort::Spi1, &recorder);
    });
}

// Every device on the bus sees a frame while selected: one on the display's chip select,
// one always selected, one whose chip select stays high.
TEST(HalSpi, AFrameReachesEveryDeviceWhoseChipSelectIsLow) {
    vexa_test_boot([] {
        boot_buses();
        Recorder display, always, other;
        sim::chip::spi_attach(sim::chip::SpiPort::Spi1, &display, {0, 6});
        sim::chip::spi_attach(sim::chip::SpiPort::Spi1, &always, sim::chip::kSpiNoPin);
        // Two zero mode bits make the pin an input, so the level comes only from the outside drive
        // in the next line. Port 9 is J, counting from A = 0.
        GPIOJ->MODER &= ~(3u << 30);  // PJ15 an input, held high from outside
        sim::chip::pin_drive(9, 15, sim::chip::PinDrive::High);
        ASSERT_TRUE(sim::chip::pin_level(9, 15));
        sim::chip::spi_attach(sim::chip::SpiPort::Spi1, &other, {9, 15});
        vexa_hal_spi_acquire(&vexa_hal_spi_bus_handle_back_display);
        const uint8_t bytes[] = {0x12, 0x34};
        EXPECT_TRUE(vexa_hal_spi_bus_tx(&vexa_hal_spi_bus_handle_back_display, bytes, sizeof(bytes), 0));
        vexa_hal_spi_release(&vexa_hal_spi_bus_handle_back_display);
        // No data/command pin was given for these devices, so their frames arrive marked as data,
        // with bit 8 set.
        const std::vector<uint32_t> sent = {0x112, 0x134};
        EXPECT_EQ(display.frames(), sent);
        EXPECT_EQ(always.frames(), sent);
        EXPECT_TRUE(other.frames().empty());
        // The recorders are locals, so the bus has to let go of all three before they are
        // destroyed.
        for(Recorder* r : {&display, &always, &other}) sim::chip::spi_detach(sim::chip::SpiPort::Spi1, r);
        sim::chip::pin_drive(9, 15, sim::chip::PinDrive::Released);
    });
}

TEST(HalSpi, APresetWhileTheBusIsEnabledChangesNothing) {
    vexa_test_boot([] {
        boot_buses();
        vexa_hal_spi_acquire(&vexa_hal_spi_bus_handle_back_display);
        const uint32_t cfg1 = SPI1->CFG1, cfg2 = SPI1->CFG2, cr1 = SPI1->CR1;
        // A copy of the display's preset with several fields changed, so a write that got through
        // would show in CFG1 or CFG2.
        VexaHalSpiBusCfg other = vexa_hal_spi_preset_back_display;
        other.bit_order = SPI_CFG2_LSBFRST;
        other.data_width = 15;
        other.baud_prescaller = 3;
        other.clk_polarity = 0;
        // The configuration registers must not change while the SPI is enabled, so the call has to
        // leave all three registers as they were and still return normally.
        vexa_hal_spi_bus_set_config(SPI1, &other);
        EXPECT_EQ(SPI1->CFG1, cfg1);
        EXPECT_EQ(SPI1->CFG2, cfg2);
        EXPECT_EQ(SPI1->CR1, cr1);
        vexa_hal_spi_release(&vexa_hal_spi_bus_handle_back_display);
        // Disabled, it applies.
        vexa_hal_bus_enable(VexaHalBusSPI1);
        vexa_hal_spi_bus_set_config(SPI1, &other);
        // 15 means 16-bit frames, and the prescaler value 3 divides the kernel clock by 16, where
        // the display's preset divides it by 2.
        EXPECT_EQ(SPI1->CFG1 & SPI_CFG1_DSIZE_Msk, 15u);
        EXPECT_EQ((SPI1->CFG1 & SPI_CFG1_MBR_Msk) >> SPI_CFG1_MBR_Pos, 3u);
        EXPECT_TRUE(SPI1->CFG2 & SPI_CFG2_LSBFRST);
        EXPECT_FALSE(SPI1->CFG2 & SPI_CFG2_CPOL);
        // Puts the display's preset back before the clock goes off, so the altered settings do not
        // stay behind for later tests.
        vexa_hal_spi_bus_set_config(SPI1, &vexa_hal_spi_preset_back_display);
        vexa_hal_bus_disable(VexaHalBusSPI1);
    });
}

TEST(HalSpiDeathTest, MisuseIsAContractViolation) {
    expect_misuse_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_buses();
                                  const uint8_t b = 0;
                                  misuse_next();
                                  // Sending without holding the bus is refused, even for a valid
                                  // handle and buffer.
                                  vexa_hal_spi_bus_tx(&vexa_hal_spi_bus_handle_back_display, &b, 1, 0);
                              });
                          }),
                          "vexa_check failed");
    expect_misuse_crash(vexa_test_child_run([] {
                              vexa_test_boot([] {
                                  boot_buses();
                                  // The bus is acquired first, so the null buffer is the only
                                  // thing left to refuse.
                                  vexa_hal_spi_acquire(&vexa_hal_spi_bus_handle_back_display);
                                  misuse_next();
                                  vexa_hal_spi_bus_tx(&vexa_hal_spi_bus_handle_back_display, nullptr, 1, 0);
                              });
                          }),
                          "vexa_check failed");
    // A null bus is refused before any hardware is touched, so the plain child without the kernel
    // boot is enough.
    hal_test_expect_crash(hal_test_child([] { vexa_hal_spi_bus_init(nullptr); }), "vexa_check failed");
}

}  // namespace
