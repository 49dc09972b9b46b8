// The UCPD1 model at register level, with a peer of the test's own and
// GPDMA1 channels programmed directly: Type-C events and the detectors'
// disable bits, transmission to the peer (sent, discarded), reception on the
// selected line only, hard resets both ways and the receiver's edges.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "k47_device.h"
#include "k47_dma.h"
#include "k47_memory.h"
#include "k47_ucpd.h"
#include "sim/chip/core.h"
#include "sim/chip/ucpd.h"

namespace {

using sim::chip::UcpdVstate1500mA;
using sim::chip::UcpdVstate3000mA;

constexpr uint32_t kTxBuffer = K47_SRAM_BASE + 0x100;
constexpr uint32_t kRxBuffer = K47_SRAM_BASE + 0x200;
constexpr uint32_t kTxChannel = 1, kRxChannel = 2;

struct Peer : sim::chip::UcpdPeer {
    std::mutex m;
    std::vector<std::vector<uint8_t>> messages;
    int hard_resets = 0;
    std::vector<bool> listening;
    void ucpd_message(uint8_t, const std::vector<uint8_t>& bytes) override {
        std::lock_guard<std::mutex> lk(m);
        messages.push_back(bytes);
    }
    void ucpd_hard_reset() override {
        std::lock_guard<std::mutex> lk(m);
        hard_resets++;
    }
    void ucpd_listening(bool on) override {
        std::lock_guard<std::mutex> lk(m);
        listening.push_back(on);
    }
};

// What the model, the DMA and the handlers do by themselves: once none has
// work left it is done or it will not happen (no host-time wait).
template <typename F>
bool eventually(F done) {
    sim::chip::device_settle();
    return done();
}

// The peripheral on as a sink on both lines, DMA for both directions.
void enable() {
    UCPD1->CFGR1 = UCPD_CFGR1_RXORDSETEN_SOP | UCPD_CFGR1_RXORDSETEN_HRST | UCPD_CFGR1_UCPDEN |
                   UCPD_CFGR1_TXDMAEN | UCPD_CFGR1_RXDMAEN;
    UCPD1->CR = UCPD_CR_ANAMODE | UCPD_CR_CCENABLE_CC1 | UCPD_CR_CCENABLE_CC2;
}

void arm_rx() {
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(kRxChannel);
    ch->CCR = DMA_CCR_RESET;
    ch->CTR1 = DMA_CTR1_DINC;
    ch->CTR2 = UCPD1_DMA_REQUEST_RX << DMA_CTR2_REQSEL_Pos;
    ch->CSAR = UCPD1_BASE + 0x30;
    ch->CDAR = kRxBuffer;
    ch->CBR1 = 32;
    ch->CCR = DMA_CCR_EN;
}

void transmit(const std::vector<uint8_t>& bytes) {
    std::memcpy(sim::chip::sram_at(kTxBuffer), bytes.data(), bytes.size());
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(kTxChannel);
    ch->CCR = DMA_CCR_RESET;
    ch->CTR1 = DMA_CTR1_SINC;
    ch->CTR2 = (UCPD1_DMA_REQUEST_TX << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
    ch->CSAR = kTxBuffer;
    ch->CDAR = UCPD1_BASE + 0x24;
    ch->CBR1 = static_cast<uint32_t>(bytes.size());
    ch->CCR = DMA_CCR_EN;
    UCPD1->TX_ORDSETR = UCPD_TX_ORDSET_SOP;
    UCPD1->TX_PAYSZR = static_cast<uint32_t>(bytes.size());
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXSEND;
}

TEST(UcpdModel, TypeCEventsFollowTheLinesWhileTheDetectorsAreOn) {
    sim::chip::ucpd_set_cc(1, UcpdVstate1500mA);
    UCPD1->IMR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
    enable();
    // The first enable reports both lines.
    uint32_t sr = UCPD1->SR;
    EXPECT_EQ(sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2), UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2);
    EXPECT_EQ((sr >> UCPD_SR_TYPEC_VSTATE_CC1_Pos) & 3u, UcpdVstate1500mA);
    EXPECT_EQ((sr >> UCPD_SR_TYPEC_VSTATE_CC2_Pos) & 3u, 0u);
    EXPECT_TRUE(sim::chip::exception_pending(sim::chip::kExceptionIrq0 + UCPD1_IRQn));
    UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
    EXPECT_EQ(UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2), 0u);

    // Disabled detectors hold a change back until they are on again.
    UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
    sim::chip::ucpd_set_cc(1, 0);
    sim::chip::ucpd_set_cc(2, UcpdVstate3000mA);
    EXPECT_EQ(UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2), 0u);
    EXPECT_EQ((UCPD1->SR >> UCPD_SR_TYPEC_VSTATE_CC2_Pos) & 3u, UcpdVstate3000mA);
    UCPD1->CR = UCPD1->CR & ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    EXPECT_EQ(UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2), UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2);
    UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
    // The same state again raises nothing.
    UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS;
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_CC1TCDIS;
    EXPECT_EQ(UCPD1->SR & UCPD_SR_TYPECEVT1, 0u);
}

TEST(UcpdModel, MessagesBothWaysOnTheSelectedLine) {
    Peer* peer = new Peer;  // the model's thread may still call it at exit
    sim::chip::ucpd_set_peer(peer);
    sim::chip::ucpd_set_cc(2, UcpdVstate3000mA);
    enable();
    UCPD1->ICR = 0xFFFFFFFFu;

    // The receiver on CC1 while the source is on CC2 takes nothing.
    arm_rx();
    UCPD1->CR = UCPD1->CR | UCPD_CR_PHYRXEN;
    sim::chip::ucpd_send(0, {0xA1, 0x11});
    ASSERT_TRUE(eventually([] { return sim::chip::ucpd_stats().lost == 1; }));
    EXPECT_FALSE(sim::chip::ucpd_listening());

    UCPD1->CR = UCPD1->CR | UCPD_CR_PHYCCSEL;
    EXPECT_TRUE(sim::chip::ucpd_listening());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(peer->m);
        return peer->listening == std::vector<bool>{true};
    }));
    sim::chip::ucpd_send(0, {0xA1, 0x11, 0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(eventually([] { return UCPD1->SR & UCPD_SR_RXMSGEND; }));
    EXPECT_TRUE(UCPD1->SR & UCPD_SR_RXORDDET);
    EXPECT_EQ(UCPD1->RX_ORDSETR & UCPD_RX_ORDSET_Msk, UCPD_RX_ORDSET_SOP);
    EXPECT_EQ(UCPD1->RX_PAYSZR, 6u);
    const uint8_t expected[6] = {0xA1, 0x11, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(sim::chip::sram_at(kRxBuffer), expected, 6), 0);

    // A damaged one ends with the error flag.
    UCPD1->ICR = UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND;
    arm_rx();
    sim::chip::ucpd_send(0, {0x45, 0x01}, true);
    ASSERT_TRUE(eventually([] { return UCPD1->SR & UCPD_SR_RXMSGEND; }));
    EXPECT_TRUE(UCPD1->SR & UCPD_SR_RXERR);
    UCPD1->ICR = UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND;
    EXPECT_FALSE(UCPD1->SR & UCPD_SR_RXERR);

    // Out: sent reaches the peer, discarded does not.
    transmit({0x41, 0x10, 0x2C, 0x91, 0x01, 0x04});
    ASSERT_TRUE(eventually([] { return UCPD1->SR & UCPD_SR_TXMSGSENT; }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(peer->m);
        return peer->messages.size() == 1;
    }));
    EXPECT_EQ(peer->messages[0], (std::vector<uint8_t>{0x41, 0x10, 0x2C, 0x91, 0x01, 0x04}));
    UCPD1->ICR = UCPD_SR_TXMSGSENT;
    sim::chip::ucpd_fail_next_transmit(sim::chip::UcpdTxFault::Discard, 1);
    transmit({0x41, 0x02});
    ASSERT_TRUE(eventually([] { return UCPD1->SR & UCPD_SR_TXMSGDISC; }));
    EXPECT_FALSE(UCPD1->SR & UCPD_SR_TXMSGSENT);

    // Hard resets both ways.
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXHRST;
    EXPECT_TRUE(UCPD1->SR & UCPD_SR_HRSTSENT);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(peer->m);
        return peer->hard_resets == 1;
    }));
    sim::chip::ucpd_send_hard_reset();
    ASSERT_TRUE(eventually([] { return UCPD1->SR & UCPD_SR_RXHRSTDET; }));
    ASSERT_TRUE(eventually([] { return sim::chip::ucpd_idle(); }));
    const sim::chip::UcpdStats stats = sim::chip::ucpd_stats();
    EXPECT_EQ(stats.sent, 1u);
    EXPECT_EQ(stats.discarded, 1u);
    EXPECT_EQ(stats.received, 2u);
    EXPECT_EQ(stats.hard_resets_sent, 1u);
    EXPECT_EQ(stats.hard_resets_received, 1u);

    // The receiver off stops listening.
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_PHYRXEN;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(peer->m);
        return peer->listening == std::vector<bool>({true, false});
    }));
}

}  // namespace

namespace {

// A message the model's thread has taken is work of the device until its interrupt is
// pending: once the DMA has stored the last byte, nothing else is left to do, and the thread
// raises the message end's line after taking its lock off. A host that holds it there must
// not let the device look quiet (device time would move on, and the sink's time-outs
// overtake a message already received). The thread is held there on purpose while the test
// looks at the device.
TEST(UcpdModel, AMessageReceivedIsWorkUntilItsInterruptIsPending) {
    Peer* peer = new Peer;  // the model's thread may still call it at exit
    sim::chip::ucpd_set_peer(peer);
    sim::chip::ucpd_set_cc(1, UcpdVstate3000mA);
    enable();
    arm_rx();
    UCPD1->CR = UCPD1->CR | UCPD_CR_PHYRXEN;
    ASSERT_TRUE(eventually([] { return sim::chip::ucpd_listening(); }));
    UCPD1->ICR = 0xFFFFFFFFu;
    UCPD1->IMR = UCPD_SR_RXMSGEND;
    constexpr uint32_t kLine = sim::chip::kExceptionIrq0 + UCPD1_IRQn;
    ASSERT_FALSE(sim::chip::exception_pending(kLine));

    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, released = false;
    };
    static Hold hold;  // the model's thread may still be in the hook if the test fails
    sim::chip::ucpd_before_raising_interrupt([] {
        std::unique_lock<std::mutex> lk(hold.m);
        hold.held = true;
        hold.cv.notify_all();
        // Bounded: a test that never releases fails below and lets the model go on.
        hold.cv.wait_for(lk, std::chrono::seconds(30), [] { return hold.released; });
    });
    sim::chip::ucpd_send(0, {0xA1, 0x11, 0x01, 0x02});
    {
        std::unique_lock<std::mutex> lk(hold.m);
        ASSERT_TRUE(hold.cv.wait_for(lk, std::chrono::seconds(30), [] { return hold.held; }))
            << "the model's thread never raised its interrupt";
    }
    EXPECT_FALSE(sim::chip::exception_pending(kLine));
    EXPECT_TRUE(sim::chip::model_work_due()) << "a message received looked like a quiet model";
    EXPECT_TRUE(sim::chip::device_work_pending()) << "a message received looked like a quiet device";
    {
        std::lock_guard<std::mutex> lk(hold.m);
        hold.released = true;
    }
    hold.cv.notify_all();
    ASSERT_TRUE(eventually([] { return sim::chip::exception_pending(kLine); }));
    EXPECT_TRUE(UCPD1->SR & UCPD_SR_RXMSGEND);
    const uint8_t expected[4] = {0xA1, 0x11, 0x01, 0x02};
    EXPECT_EQ(std::memcmp(sim::chip::sram_at(kRxBuffer), expected, 4), 0);
}

}  // namespace
