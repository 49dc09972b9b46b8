// The USB Power Delivery sink on UCPD1. Its queue is served on the power
// service's thread; the interrupt handler (highest priority) only reads the
// peripheral, acknowledges received messages with GoodCRC and posts events;
// the two timers only post events. Log tag "UsbPD".
#include "power_usb_pd.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/timer.h>
#include <k47_dma.h>
#include <k47_address.h>
#include <k47_pwr.h>
#include <k47_ucpd.h>
#include <vexa_hal_bus.h>
#include <vexa_hal_dma.h>
#include <vexa_hal_gpio.h>
#include <vexa_hal_interrupt.h>
#include <vexa_hal_resources.h>

#include <cstdlib>
#include <cstring>

#define TAG "UsbPD"

namespace {

constexpr uint32_t kQueueSize = 16;
// The period at which the line detectors are switched on again. They are off after each line
// event, so this also bounds how often line changes are reported and how late a detach may be
// seen.
constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kPpsKeepAliveMs = 10000;
// A transmission the peripheral never reports is given up after this long.
constexpr uint32_t kTxIdleTimeoutMs = 50;
// The first Type-C event comes at once on the chip; past this the sink goes on.
constexpr uint32_t kStartEventTimeoutMs = 100;
// Room for the longest plain message: a 2-byte header and seven 4-byte objects make 30 bytes.
constexpr uint32_t kRxSize = 32;
constexpr uint32_t kIdleVoltageMv = 5000;

// The interrupt posts the first four, the two timers post the poll and the keep-alive, and callers
// of the public functions post start and request. All are handled on the thread that serves the
// queue.
enum PdEventId : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

// The values equal the voltage state read from the status register, which is stored as a level
// without conversion.
enum PdCClineLevel : uint8_t {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
};

enum PdRevision : uint8_t { PdRevision10 = 0, PdRevision20 = 1, PdRevision30 = 2 };

// Message types.
enum : uint8_t {
    PdCtrlGoodCrc = 1,
    PdCtrlAccept = 3,
    PdCtrlReject = 4,
    PdCtrlPsRdy = 6,
    PdCtrlGetSinkCap = 8,
    PdCtrlNotSupported = 16,
    // Data messages reuse the numbers of control messages, and the object count in the header
    // tells them apart: type 1 is a GoodCRC with no objects and a list of source capabilities with
    // one or more.
    PdDataSourceCap = 1,
    PdDataRequest = 2,
    PdDataSinkCap = 4,
};

// The event decides which member of the union is valid; events without data leave it unused.
// Messages go through the queue by value, so the size of the received data counts for every entry.
struct PdMessage {
    uint8_t event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[kRxSize];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
};

constexpr uint32_t kSinkCaps[] = {0x0401912Cu, 0x0402D12Cu};  // 5 V and 9 V at 3 A, USB communications

// These are on only while a line is attached and PD is in use. Line events and hard reset
// detection are enabled apart from them at set-up and stay on, so a new attachment is noticed even
// in passive mode.
constexpr uint32_t kMessageInterrupts =
    UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT;

}  // namespace

struct PowerUsbPd {
    VexaMessageQueue* message_queue;
    VexaTimer* cc_poll_timer;
    VexaTimer* pps_keep_alive_timer;
    // Holds one token while the transmitter is free. A send takes it, and the interrupt gives it
    // back when the message is reported sent, discarded or aborted.
    VexaSemaphore* tx_idle_sem;
    // Guards the capabilities, which other threads may read while the queue's thread changes them.
    VexaMutex* cap_mutex;
    PowerUsbPdCapability caps;
    // What was last asked for. It becomes the reported supply only when the source says PS_RDY,
    // and the keep-alive repeats it.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    // The last pair of line states the interrupt posted, so that an event without a change posts
    // nothing.
    uint8_t cc_irq_last;
    // The receive DMA writes straight into this message, so its content holds only between the
    // stop of the channel and its re-arming.
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    // The DMA reads from here after the sending function has returned, so it may be refilled only
    // once the transmitter is free.
    uint8_t tx_buf[32];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    // The id of the sink's next message, 0 to 7. It moves on when a GoodCRC is received, not when
    // a message is sent.
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    // Set while the answer to a keep-alive is awaited, so that its PS_RDY is not reported as a new
    // supply.
    bool pps_keep_alive;
    // PD traffic off after the fall-back, until the next line change.
    bool passive;
    // A request asked for on this thread, served from the queue (never waited for).
    bool request_pending;
    uint32_t request_voltage;
    uint32_t request_current;
};

namespace {

// An open line and the default level both give 500 mA.
uint32_t passive_current(uint8_t level) {
    switch(level) {
    case PdCClineLevel1500ma: return 1500;
    case PdCClineLevel3000ma: return 3000;
    default: return 500;
    }
}

uint16_t header_get(const uint8_t* data) { return (uint16_t)(data[0] | data[1] << 8); }
uint8_t header_type(uint16_t h) { return h & 0x1Fu; }
bool header_is_dfp(uint16_t h) { return h & (1u << 5); }
uint8_t header_revision(uint16_t h) { return (h >> 6) & 3u; }
bool header_is_source(uint16_t h) { return h & (1u << 8); }
uint8_t header_msg_id(uint16_t h) { return (h >> 9) & 7u; }
uint8_t header_objects(uint16_t h) { return (h >> 12) & 7u; }
bool header_is_extended(uint16_t h) { return h & (1u << 15); }

// A Request with one object and id 0 in revision 3.0 gives 2 | 2 << 6 | 1 << 12 = 0x1082. The
// revision is the one last seen from the source, so the sink answers in kind.
uint16_t header_make(PowerUsbPd* pd, uint8_t type, uint8_t objects, uint8_t msg_id) {
    // Data role UFP and power role sink are both 0.
    return (uint16_t)((type & 0x1Fu) | (pd->src_rev_id & 3u) << 6 | (msg_id & 7u) << 9 | (objects & 7u) << 12);
}

// Objects follow a 2-byte header and so may not be aligned; reading byte by byte avoids an
// unaligned 32-bit access.
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void put32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// CR and IMR are changed by the thread and the interrupt handler alike: each
// read-modify-write is one step.
void ucpd_cr_modify(uint32_t set, uint32_t clear) {
    VEXA_CRITICAL_ENTER();
    UCPD1->CR = (UCPD1->CR & ~clear) | set;
    VEXA_CRITICAL_EXIT();
}

void ucpd_imr_modify(uint32_t set, uint32_t clear) {
    VEXA_CRITICAL_ENTER();
    UCPD1->IMR = (UCPD1->IMR & ~clear) | set;
    VEXA_CRITICAL_EXIT();
}

// Waits for room in the queue, so it must not be called from an interrupt. On the thread that
// empties the queue it would wait for ever if the queue were full.
void post_forever(PowerUsbPd* pd, const PdMessage& msg) {
    vexa_check(vexa_message_queue_put(pd->message_queue, &msg, VexaWaitForever) == VexaStatusOk);
}

// Returns false when the queue is full, and the event is then lost. It does not wait, which is
// what the interrupt and the queue's own thread need.
bool post_now(PowerUsbPd* pd, const PdMessage& msg) {
    return vexa_message_queue_put(pd->message_queue, &msg, 0) == VexaStatusOk;
}

// The callers have released the capability mutex by now, so the power service is free to read the
// capabilities from within the update.
void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(vexa_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vexa_record_close(RECORD_POWER);
}

// A current of 0 stands for all that the chosen supply offers, not for no current.
void pd_request_reset(PowerUsbPd* pd) {
    pd->req_voltage = kIdleVoltageMv;
    pd->req_current = 0;
}

// ---- DMA -------------------------------------------------------------------

void ucpd_dma_stop(uint32_t channel) {
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(channel);
    ch->CCR = ch->CCR | DMA_CCR_RESET;
}

// Called before every message: the previous transfer has used up the byte count and moved the
// destination address, so both are written anew. The channel is enabled last, when the set-up is
// complete.
void ucpd_dma_rx_arm(PowerUsbPd* pd) {
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(pd->rx_dma_ch);
    ch->CCR = ch->CCR | DMA_CCR_RESET;
    ch->CFCR = DMA_CFCR_ALL;
    ch->CBR1 = kRxSize;
    ch->CDAR = k47_address_of(pd->rx_msg.rx_done.data);
    ch->CCR = ch->CCR | DMA_CCR_EN;
}

// The data register stays at a fixed address while the memory side counts up, so reception
// increments the destination and transmission the source. The transmit channel gets its memory
// address and length with each message. Running out of channels stops the firmware at the check.
void ucpd_dma_init(PowerUsbPd* pd) {
    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    DMA_Channel_TypeDef* rx = GPDMA1_CHANNEL(pd->rx_dma_ch);
    rx->CCR = DMA_CCR_RESET;
    rx->CTR1 = DMA_CTR1_DINC | DMA_CTR1_DAP;
    rx->CTR2 = UCPD1_DMA_REQUEST_RX << DMA_CTR2_REQSEL_Pos;
    rx->CSAR = k47_address_of(&UCPD1->RXDR);
    rx->CDAR = k47_address_of(pd->rx_msg.rx_done.data);
    rx->CBR1 = kRxSize;
    rx->CCR = DMA_CCR_PRIO_HIGH;
    DMA_Channel_TypeDef* tx = GPDMA1_CHANNEL(pd->tx_dma_ch);
    tx->CCR = DMA_CCR_RESET;
    tx->CTR1 = DMA_CTR1_SINC | DMA_CTR1_SAP;
    tx->CTR2 = (UCPD1_DMA_REQUEST_TX << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
    tx->CDAR = k47_address_of(&UCPD1->TXDR);
    tx->CCR = DMA_CCR_PRIO_HIGH;
}

// ---- transmission ----------------------------------------------------------

// Sends `tx_buf`: from the thread the previous transmission may still be on
// its way (bounded wait); from the interrupt (GoodCRC) only if the line is free.
bool ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* payload, uint8_t len) {
    vexa_check(ord_set == UCPD_RX_ORDSET_SOP);
    const bool from_isr = vexa_kernel_is_irq_or_masked();
    // After a time-out the token has not been taken, yet the send goes on. When this message is
    // reported its release brings the count back to one, so a single missing report does not block
    // the transmitter for good.
    if(vexa_semaphore_acquire(pd->tx_idle_sem, from_isr ? 0 : vexa_ms_to_ticks(kTxIdleTimeoutMs)) != VexaStatusOk) {
        if(from_isr) return false;
        // The peripheral never ended the last one: it is lost; this one goes.
        VEXA_LOG_W(TAG, "Tx timeout");
    }
    // Copied only after the wait, because the previous message may still be read from this buffer
    // until then.
    memcpy(pd->tx_buf, payload, len);
    pd->tx_len = len;
    pd->tx_ord_set = ord_set;
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(pd->tx_dma_ch);
    ch->CCR = ch->CCR | DMA_CCR_RESET;
    ch->CFCR = DMA_CFCR_ALL;
    ch->CSAR = k47_address_of(pd->tx_buf);
    ch->CBR1 = len;
    // The channel runs before the send bit is set, so the first byte is there when the peripheral
    // asks for it.
    ch->CCR = ch->CCR | DMA_CCR_EN;
    UCPD1->TX_ORDSETR = UCPD_TX_ORDSET_SOP;
    UCPD1->TX_PAYSZR = len;
    ucpd_cr_modify(UCPD_CR_TXSEND, 0);
    return true;
}

// The id is the caller's choice: a GoodCRC repeats the id of the message it acknowledges, other
// messages carry the sink's own.
bool pd_send_control(PowerUsbPd* pd, uint8_t type, uint8_t msg_id) {
    uint8_t b[2];
    const uint16_t h = header_make(pd, type, 0, msg_id);
    b[0] = (uint8_t)h;
    b[1] = (uint8_t)(h >> 8);
    return ucpd_transmit(pd, UCPD_RX_ORDSET_SOP, b, 2);
}

// Not_Supported exists only from revision 3.0 on, so an older source gets a Reject.
void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send_control(pd, pd->src_rev_id == PdRevision30 ? PdCtrlNotSupported : PdCtrlReject, pd->tx_msg_id);
}

// The caller must pass at most seven objects: the buffer is 2 + 28 bytes and the count field of
// the header has three bits. A Request with one object is 6 bytes long.
void pd_send_data(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    uint8_t b[2 + 4 * 7];
    const uint16_t h = header_make(pd, type, count, pd->tx_msg_id);
    b[0] = (uint8_t)h;
    b[1] = (uint8_t)(h >> 8);
    for(uint8_t i = 0; i < count; i++) put32(&b[2 + 4 * i], objects[i]);
    ucpd_transmit(pd, UCPD_RX_ORDSET_SOP, b, (uint8_t)(2 + 4 * count));
}

// A hard reset is no message: it uses neither the transmit buffer nor the semaphore and does not
// wait for a transmission under way.
void ucpd_send_hard_reset() { ucpd_cr_modify(UCPD_CR_TXHRST, 0); }

// ---- line handling ---------------------------------------------------------

void pd_set_line_caps(PowerUsbPd* pd, uint32_t passive) {
    vexa_mutex_acquire(pd->cap_mutex, VexaWaitForever);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    // With the list empty no later request can find a supply, which keeps requests and keep-alives
    // off the wire until new capabilities arrive.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    vexa_mutex_release(pd->cap_mutex);
}

// Line events and hard reset detection stay enabled, so the sink can still see a detach and start
// over.
void pd_traffic_off(PowerUsbPd* pd) {
    ucpd_cr_modify(0, UCPD_CR_PHYRXEN);
    ucpd_dma_stop(pd->rx_dma_ch);
    ucpd_imr_modify(0, kMessageInterrupts);
}

void pd_receiver_enable() { ucpd_cr_modify(UCPD_CR_PHYRXEN, 0); }

// Works on the line and level the caller has just stored. It leaves the receiver off when a line
// is attached; the caller enables it as the last step, once the line is selected, the DMA armed
// and the interrupts on.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive = 500;
    pd->passive = false;
    if(pd->cc_line != 0) {
        if(pd->cc_line == 2)
            ucpd_cr_modify(UCPD_CR_PHYCCSEL, 0);
        else
            ucpd_cr_modify(0, UCPD_CR_PHYCCSEL);
        pd->tx_msg_id = 0;
        // The newest revision is assumed until the first message of the source shows its own.
        pd->src_rev_id = PdRevision30;
        ucpd_dma_rx_arm(pd);
        ucpd_imr_modify(kMessageInterrupts, 0);
        passive = passive_current(pd->cc_line_level);
    } else {
        pd_traffic_off(pd);
    }
    // Stored before the report, so that whoever reads the capabilities because of the report finds
    // the new line and not the old contract.
    pd_set_line_caps(pd, passive);
    pd_report(kIdleVoltageMv, passive);
}

// The line stays attached, so the Type-C current of its pull-up is reported instead of a contract.
// The passive flag also drops messages that were queued before the receiver went off.
void pd_fallback(PowerUsbPd* pd) {
    pd_traffic_off(pd);
    pd->passive = true;
    const uint32_t passive = passive_current(pd->cc_line_level);
    pd_set_line_caps(pd, passive);
    pd_report(kIdleVoltageMv, passive);
}

// The attached line from both voltage states: only one may show a source.
void pd_line_of(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc2 != 0 && cc1 == 0) {
        *line = 2;
        *level = cc2;
    } else if(cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else {
        *line = 0;
        *level = 0;
    }
}

void ucpd_read_cc(uint8_t* cc1, uint8_t* cc2) {
    // Both states come from one read of the register, so the pair belongs to the same moment.
    const uint32_t sr = UCPD1->SR;
    *cc1 = (sr >> UCPD_SR_TYPEC_VSTATE_CC1_Pos) & UCPD_SR_TYPEC_VSTATE_Msk;
    *cc2 = (sr >> UCPD_SR_TYPEC_VSTATE_CC2_Pos) & UCPD_SR_TYPEC_VSTATE_Msk;
}

// Used at start, when the source may have been attached for a long time and its capabilities may
// have passed unheard. The hard reset makes it offer them again. The receiver is enabled after
// that, so that it listens to the new dialogue.
void pd_reset_source(PowerUsbPd* pd) {
    uint8_t cc1 = 0, cc2 = 0;
    ucpd_read_cc(&cc1, &cc2);
    pd_line_of(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if(pd->cc_line != 0) {
        ucpd_send_hard_reset();
        pd_receiver_enable();
    }
}

// ---- interrupt -------------------------------------------------------------

bool pd_is_ack_required(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data) {
    const uint16_t h = header_get(data);
    // Taken first because the GoodCRC that may follow is built with this revision.
    pd->src_rev_id = header_revision(h);
    if(ord_set != UCPD_RX_ORDSET_SOP || !header_is_source(h) || !header_is_dfp(h)) return false;
    const uint8_t type = header_type(h);
    // Control type 1 is left out because it is the GoodCRC itself; acknowledging an
    // acknowledgement would have no end.
    if(header_objects(h) == 0) return type >= 2 && type <= 24;
    return (type >= 1 && type <= 12) || type == 15;
}

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    // One snapshot serves the whole handler, and each branch clears its own flag. A flag that
    // rises meanwhile is not in the snapshot, is not cleared and raises the interrupt again.
    const uint32_t sr = UCPD1->SR;
    if(sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
        uint8_t cc1 = 0, cc2 = 0;
        ucpd_read_cc(&cc1, &cc2);
        // Off until the next poll switches them on, so a bouncing contact cannot flood the queue
        // with line events.
        UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
        // Two states of 0 to 3 packed into 0 to 15: a 3 A source on CC1 gives 3 * 4 + 0 = 12. The
        // start value 0xFF is outside this range, so the first event is posted whatever it shows.
        const uint8_t key = (uint8_t)(cc1 * 4 + cc2);
        if(key != pd->cc_irq_last) {
            pd->cc_irq_last = key;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            post_now(pd, msg);
        }
    }
    if(sr & UCPD_SR_TXMSGSENT) {
        UCPD1->ICR = UCPD_SR_TXMSGSENT;
        // Handled before reception: if both flags are up in one entry, the transmitter is free
        // again for the GoodCRC sent below, which cannot wait.
        vexa_semaphore_release(pd->tx_idle_sem);
    }
    if(sr & UCPD_SR_RXORDDET) {
        UCPD1->ICR = UCPD_SR_RXORDDET;
        // The start of a message is reported apart from its end, so the kind is kept here until
        // the message is complete.
        pd->rx_irq_ord_set = UCPD1->RX_ORDSETR & UCPD_RX_ORDSET_Msk;
    }
    if(sr & UCPD_SR_RXMSGEND) {
        UCPD1->ICR = UCPD_SR_RXMSGEND;
        // The channel is stopped before the buffer is read, so the data cannot change under the
        // copy.
        ucpd_dma_stop(pd->rx_dma_ch);
        UCPD1->ICR = UCPD_SR_RXOVR;
        if(sr & UCPD_SR_RXERR) {
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            post_now(pd, msg);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            const PdMessage copy = pd->rx_msg;
            // Queued first, acknowledged second: if the queue is full no GoodCRC goes out, and the
            // source is not told that a dropped message has arrived.
            if(post_now(pd, copy) && pd_is_ack_required(pd, copy.rx_done.ord_set_type, copy.rx_done.data))
                pd_send_control(pd, PdCtrlGoodCrc, header_msg_id(header_get(copy.rx_done.data)));
        }
        // Done after an error as well, or the next message would find no receiving channel. The
        // copy above is complete by now, so the buffer may be overwritten.
        ucpd_dma_rx_arm(pd);
    }
    if(sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_SR_RXHRSTDET;
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        post_now(pd, msg);
    }
    // A discarded or aborted message never reports sent: the line is free again.
    if(sr & (UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT)) {
        UCPD1->ICR = sr & (UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT);
        vexa_semaphore_release(pd->tx_idle_sem);
    }
}

// ---- set-up ----------------------------------------------------------------

void ucpd_init(PowerUsbPd* pd) {
    vexa_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    vexa_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    vexa_hal_bus_enable(VexaHalBusUCPD1);
    vexa_hal_bus_enable(VexaHalBusCRC);
    // Kernel clock / 2, half-bit 13, inter-frame gap 14, transition window 9,
    // SOP and Hard Reset received.
    UCPD1->CFGR1 = (1u << UCPD_CFGR1_PSC_UCPDCLK_Pos) | (13u << UCPD_CFGR1_HBITCLKDIV_Pos) |
                   (14u << UCPD_CFGR1_IFRGAP_Pos) | (9u << UCPD_CFGR1_TRANSWIN_Pos) | UCPD_CFGR1_RXORDSETEN_SOP |
                   UCPD_CFGR1_RXORDSETEN_HRST;
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_FRSRXEN;
    ucpd_dma_init(pd);
    // Message interrupts are left off here; they come on with an attached line.
    UCPD1->IMR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2 | UCPD_SR_RXHRSTDET;
    PWR->UCPDR = PWR->UCPDR | PWR_UCPDR_UCPD_DBDIS;
    UCPD1->CFGR1 = UCPD1->CFGR1 | UCPD_CFGR1_UCPDEN;
    UCPD1->CR = UCPD1->CR | UCPD_CR_ANAMODE | UCPD_CR_CCENABLE_CC1 | UCPD_CR_CCENABLE_CC2;
    UCPD1->CFGR1 = UCPD1->CFGR1 | UCPD_CFGR1_TXDMAEN | UCPD_CFGR1_RXDMAEN;
    // The flags are polled because the handler is installed only at the end. The unsigned
    // difference of ticks stays right when the counter wraps.
    const uint32_t start = vexa_get_tick();
    while(!(UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2))) {
        if(vexa_get_tick() - start >= vexa_ms_to_ticks(kStartEventTimeoutMs)) {
            VEXA_LOG_W(TAG, "No Type-C event at start");
            break;
        }
        vexa_delay_ms(1);
    }
    // Cleared without being evaluated, since the start reads the line states itself right after
    // this function. The handler then begins with changes that come later.
    UCPD1->ICR = UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUCPD1, VexaHalInterruptPriorityHighest, ucpd_irq_handler, pd);
}

// The register bits switch the detectors off, so enabling means clearing them.
void pd_detectors(bool enable) {
    if(enable)
        ucpd_cr_modify(0, UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    else
        ucpd_cr_modify(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS, 0);
}

// ---- protocol --------------------------------------------------------------

bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* objects, uint8_t count) {
    if(count == 0) return false;
    // Entries beyond the table are dropped, which leaves the first ones of the source's list.
    if(count > POWER_PD_CAP_MAX) count = POWER_PD_CAP_MAX;
    vexa_mutex_acquire(pd->cap_mutex, VexaWaitForever);
    uint32_t n = 0;
    for(uint8_t i = 0; i < count; i++) {
        const uint32_t o = get32(&objects[4 * i]);
        const uint32_t kind = o >> 30;
        PowerPdCapability& c = pd->caps.cap[n];
        if(kind == 0) {
            // Fixed supply: 50 mV and 10 mA steps. For 9 V and 2 A the fields are 180 and 200.
            c.voltage_min = c.voltage_max = ((o >> 10) & 0x3FFu) * 50;
            c.current_max = (o & 0x3FFu) * 10;
            c.is_fixed = true;
        } else if(kind == 3 && ((o >> 28) & 3u) == 0) {
            // Programmable supply: 100 mV and 50 mA steps. For 3.3 to 11 V at 3 A the fields are
            // 33, 110 and 60.
            c.voltage_max = ((o >> 17) & 0xFFu) * 100;
            c.voltage_min = ((o >> 8) & 0xFFu) * 100;
            c.current_max = (o & 0x7Fu) * 50;
            c.is_fixed = false;
        } else {
            // Other kinds are skipped without using up a slot, so the next entry writes over the
            // same one.
            continue;
        }
        if(c.current_max > 3000) c.current_max = 3000;
        // The position counts in the source's list, skipped entries included, because the source
        // looks it up there. If the second of three entries is skipped, slots 0 and 1 hold
        // positions 1 and 3.
        c.pdo_id = (uint8_t)(i + 1);
        n++;
    }
    pd->caps.cap_number = n;
    vexa_mutex_release(pd->cap_mutex);
    return true;
}

// Returns false and sends nothing if no supply fits. Fixed supplies go first: 9000 mV takes the
// fixed 9 V entry even where a programmable range covers it. If several entries of a kind fit, the
// last one wins.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    vexa_mutex_acquire(pd->cap_mutex, VexaWaitForever);
    const PowerPdCapability* chosen = nullptr;
    for(uint32_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerPdCapability& c = pd->caps.cap[i];
        if(c.is_fixed && c.voltage_min == voltage && c.current_max >= current) chosen = &c;
    }
    if(chosen == nullptr) {
        for(uint32_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerPdCapability& c = pd->caps.cap[i];
            if(!c.is_fixed && c.voltage_min <= voltage && voltage <= c.voltage_max && c.current_max >= current)
                chosen = &c;
        }
    }
    if(chosen == nullptr) {
        vexa_mutex_release(pd->cap_mutex);
        return false;
    }
    // Copied so that the mutex is free before the transmission, which may wait up to 50 ms.
    const PowerPdCapability cap = *chosen;
    vexa_mutex_release(pd->cap_mutex);
    if(current == 0) current = cap.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    // The position goes in the top bits. Bits 25 and 24 say that the sink can communicate over USB
    // and asks not to be subject to USB suspend.
    uint32_t rdo = (uint32_t)cap.pdo_id << 28 | 1u << 25 | 1u << 24;
    if(cap.is_fixed) {
        VEXA_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        // A fixed contract needs no keep-alive. The flag is cleared as well, so that the PS_RDY of
        // this Request is reported.
        vexa_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        // Operating and maximum current are the same, in 10 mA steps. 2000 mA at position 2 gives
        // 200 in both fields and the word 0x230320C8.
        rdo |= ((current / 10) & 0x3FFu) << 10 | ((current / 10) & 0x3FFu);
        pd_send_data(pd, PdDataRequest, &rdo, 1);
    } else {
        VEXA_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        // 7000 mV in 20 mV steps is 350 and 3000 mA in 50 mA steps is 60; at position 3 the word
        // is 0x3302BC3C.
        rdo |= ((voltage / 20) & 0xFFFu) << 9 | ((current / 50) & 0x7Fu);
        pd_send_data(pd, PdDataRequest, &rdo, 1);
        // The timer fires once, so every programmable Request, keep-alives included, starts the
        // next period.
        vexa_check(vexa_timer_start(pd->pps_keep_alive_timer, vexa_ms_to_ticks(kPpsKeepAliveMs)) == VexaStatusOk);
    }
    return true;
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    const uint16_t h = header_get(data);
    if(!header_is_source(h) || !header_is_dfp(h)) return;
    const uint8_t type = header_type(h);
    // Tested before the object count, because extended messages number their types separately and
    // could be mistaken for data messages.
    if(header_is_extended(h)) {
        pd_send_not_supported(pd);
        VEXA_LOG_W(TAG, "Unsupported ext msg %u", type);
        return;
    }
    const uint8_t objects = header_objects(h);
    if(objects > 0) {
        if(type == PdDataSourceCap) {
            pd_msg_parse_capabilities(pd, data + 2, objects);
            // New capabilities are answered with 5 V and the full current on offer, the supply the
            // source is expected to have anyway. A higher voltage is a later request. This one
            // goes through the queue and leaves after the current message is finished.
            power_usb_pd_request_power(pd, kIdleVoltageMv, 0);
        } else {
            pd_send_not_supported(pd);
            VEXA_LOG_W(TAG, "Unsupported data msg %u", type);
        }
        return;
    }
    switch(type) {
    case PdCtrlGoodCrc:
        // The source has received the last message, so the next one gets a new id; 7 is followed
        // by 0.
        pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) % 8);
        break;
    case PdCtrlAccept:
        vexa_mutex_acquire(pd->cap_mutex, VexaWaitForever);
        // Accept only settles which supply was agreed on. Its voltage is reported at PS_RDY, when
        // the source has finished the change.
        pd->caps.cap_id_current = pd->req_cap_id;
        vexa_mutex_release(pd->cap_mutex);
        break;
    case PdCtrlPsRdy:
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            pd_report(pd->req_voltage, pd->req_current);
        }
        break;
    case PdCtrlGetSinkCap:
        pd_send_data(pd, PdDataSinkCap, kSinkCaps, 2);
        break;
    default:
        // A Reject ends here too: it is answered like an unknown message, and the reported supply
        // stays as it was.
        pd_send_not_supported(pd);
        VEXA_LOG_W(TAG, "Unsupported control msg %u", type);
        break;
    }
}

void pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line = 0, level = 0;
    pd_line_of(cc1, cc2, &line, &level);
    // Only a change of line counts. A new pull-up level on the same line is not taken over until
    // the line has been detached and attached again.
    if(line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    VEXA_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    // Forgets what the old source was asked for. A keep-alive timer still running then finds an
    // empty list and sends nothing, and the first fixed Request to a new source stops it.
    pd_request_reset(pd);
    pd_cc_line_change(pd);
    if(line != 0) pd_receiver_enable();
}

void pd_on_hard_reset(PowerUsbPd* pd) {
    pd_request_reset(pd);
    pd->pps_keep_alive = false;
    vexa_timer_stop(pd->pps_keep_alive_timer);
    vexa_mutex_acquire(pd->cap_mutex, VexaWaitForever);
    // The contract is gone but the list stays until the source sends its capabilities again and
    // replaces it.
    pd->caps.cap_id_current = 0;
    vexa_mutex_release(pd->cap_mutex);
    VEXA_LOG_W(TAG, "HRST");
    pd->hrst_count++;
    // The counter reads 1, 2 and 3 for successive resets, so the third one gives up PD. A change
    // of line also sets it back to 0.
    if(pd->hrst_count > 2) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        VEXA_LOG_W(TAG, "Fallback to passive mode");
    }
}

// Runs once in the life of the object, on the thread that serves the queue, and may hold it up for
// the 100 ms limit of the first line event.
void pd_on_start(PowerUsbPd* pd) {
    vexa_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    // Off until the first poll, as after any line event; the periodic timer started next is what
    // brings them back.
    pd_detectors(false);
    vexa_check(vexa_timer_start(pd->cc_poll_timer, vexa_ms_to_ticks(kCcPollMs)) == VexaStatusOk);
    pd_request_reset(pd);
    pd->started = true;
}

void pd_handle(PowerUsbPd* pd, const PdMessage& msg) {
    switch(msg.event) {
    case PdEventIdCCState:
        pd_on_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
        break;
    case PdEventIdRxDone:
        // Nothing is taken while no line is attached or after the fall-back.
        if(pd->cc_line == 0 || pd->passive) break;
        if(msg.rx_done.ord_set_type != UCPD_RX_ORDSET_SOP) {
            VEXA_LOG_W(TAG, "Unknown Ordered Set type %u", msg.rx_done.ord_set_type);
        } else {
            pd_msg_parse_sop0(pd, msg.rx_done.data);
        }
        break;
    case PdEventIdRxError:
        VEXA_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd_on_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        // A change that happened while the detectors were off is reported as soon as they are on
        // again.
        pd_detectors(true);
        break;
    case PdEventIdStart:
        pd_on_start(pd);
        break;
    case PdEventIdRequest:
        // The request asked for last (a later one replaces an earlier).
        if(pd->request_pending) {
            pd->request_pending = false;
            pd_send_request(pd, pd->request_voltage, pd->request_current);
        }
        break;
    case PdEventIdPpsKeepAlive:
        // Set before the Request goes out, so that its PS_RDY is recognised as an answer to a
        // keep-alive.
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        vexa_crash("Fatal Error");
    }
}

void pd_cc_poll_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    post_forever(static_cast<PowerUsbPd*>(context), msg);
}

void pd_keep_alive_callback(void* context) {
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    post_forever(static_cast<PowerUsbPd*>(context), msg);
}

}  // namespace

extern "C" {

// The queue is also handed to the caller, who has to call the message handler whenever it holds a
// message. The hardware is not touched until the start event is handled.
PowerUsbPd* power_usb_pd_alloc(VexaMessageQueue** queue) {
    vexa_check(queue != nullptr);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = vexa_message_queue_alloc(kQueueSize, sizeof(PdMessage));
    pd->cc_poll_timer = vexa_timer_alloc(pd_cc_poll_callback, VexaTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vexa_timer_alloc(pd_keep_alive_callback, VexaTimerTypeOnce, pd);
    pd->tx_idle_sem = vexa_semaphore_alloc(1, 1);
    pd->cap_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    pd->cc_irq_last = 0xFF;
    pd_request_reset(pd);
    pd->started = false;
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_msg_handler(void* object, void* context) {
    (void)object;
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    vexa_check(pd != nullptr);
    PdMessage msg;
    // Takes exactly one message and does not wait, so the caller must call this only when the
    // queue is not empty; otherwise the check stops the firmware.
    vexa_check(vexa_message_queue_get(pd->message_queue, &msg, 0) == VexaStatusOk);
    pd_handle(pd, msg);
    // A request whose event found the queue full is served here.
    if(pd->request_pending && vexa_message_queue_get_count(pd->message_queue) == 0) {
        PdMessage request = {};
        request.event = PdEventIdRequest;
        pd_handle(pd, request);
    }
}

void power_usb_pd_start(PowerUsbPd* sink) {
    vexa_check(sink != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    post_forever(sink, msg);
}

// Does not wait, so the queue's own thread may call it. The values are stored before the event is
// posted; if the queue is full the event is lost but the pending mark stays, and the message
// handler serves it once the queue is empty. Of several calls made before that, the last one
// counts.
void power_usb_pd_request_power(PowerUsbPd* sink, uint32_t voltage_mv, uint32_t current_ma) {
    vexa_check(sink != nullptr);
    sink->request_voltage = voltage_mv;
    sink->request_current = current_ma;
    sink->request_pending = true;
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    post_now(sink, msg);
}

// Copies the whole structure under the mutex, so a caller on another thread does not see a
// half-written list.
void power_usb_pd_get_capabilities(PowerUsbPd* sink, PowerUsbPdCapability* caps) {
    vexa_check(sink != nullptr && caps != nullptr);
    vexa_mutex_acquire(sink->cap_mutex, VexaWaitForever);
    *caps = sink->caps;
    vexa_mutex_release(sink->cap_mutex);
}

}  // extern "C"
