// The SD/eMMC host driver over the SDMMC1 command layer (k47_sdmmc.h). Time
// limits run on the cycle counter, so bring-up and transfers also work before
// the kernel starts.
#include "vexa_hal_sdmmc.h"

#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/log.h"

#include <k47_device.h>
#include <k47_sdmmc.h>

#include <atomic>
#include <cstring>

#define TAG "VexaHalSDMMC"

namespace {

constexpr uint32_t kBlockSize = 512;
// Limit in microseconds for one polled register read, for the wait until the card is back in its
// transfer state during bring-up, and for the SD address loop. It runs on the cycle counter, so it
// holds with or without a running kernel.
constexpr uint32_t kStepTimeoutUs = 5000000;
constexpr uint32_t kSupplySettleUs = 135000;
constexpr uint32_t kInitClockHz = 800000;  // divider for 400 kHz (host clock = kernel ÷ 2 × divider)
// A bound on attempts, not on time: the power-up loops and the eMMC SWITCH wait give up after
// 65,535 status rounds, so a card that answers but never becomes ready cannot hang bring-up.
constexpr uint32_t kMaxVoltTrials = 0xFFFF;
constexpr uint32_t kDataTimeoutCycles = 5000000;
constexpr uint32_t kMmcOcr = 0xC0FF8000;
constexpr uint32_t kSdOcr = 0xC1100000;
// The host assigns an eMMC its relative address, while an SD card proposes its own. It must not be
// 0, because selecting address 0 deselects the cards on the bus.
constexpr uint16_t kMmcRca = 2;

constexpr uint32_t kEventDone = 0x1;
constexpr uint32_t kEventError = 0x2;
// Stands for a wait that ended without an event. Its bits overlap kEventError (0xFFFFFFFE & 0x2 is
// non-zero), so a result has to be compared with this value before its event bits are tested.
constexpr uint32_t kWaitTimeout = 0xFFFFFFFEu;

// Bits of SdMmcDmaContext::state. The interrupt handler raises events only while kDmaRunning is
// set, and kDmaMulti tells it that the card needs a stop command after the last block.
constexpr uint32_t kDmaRunning = 0x1;
constexpr uint32_t kDmaMulti = 0x2;
constexpr uint32_t kDmaSingle = 0x4;

// Bits of the 32-bit card status that the card returns as response 1 to most addressed commands.
constexpr uint32_t kStatusLocked = 1u << 25;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;

// Extended CSD bytes.
constexpr unsigned kExtCsdBusWidth = 183;
constexpr unsigned kExtCsdHsTiming = 185;
constexpr unsigned kExtCsdPowerClass = 187;
constexpr unsigned kExtCsdDeviceType = 196;
constexpr unsigned kExtCsdPwrCl52 = 202;
constexpr unsigned kExtCsdPwrCl26 = 203;
constexpr unsigned kExtCsdSecCount = 212;
constexpr unsigned kExtCsdPwrClDdr52 = 239;

// The error flags plus the normal end. They are switched off as one set, so whichever ends a
// transfer, none of the others can interrupt afterwards.
constexpr uint32_t kDataIrqs = K47_SDMMC_FLAG_DCRCFAIL | K47_SDMMC_FLAG_DTIMEOUT | K47_SDMMC_FLAG_TXUNDERR |
                               K47_SDMMC_FLAG_RXOVERR | K47_SDMMC_FLAG_DATAEND;
constexpr uint32_t kDataErrors =
    K47_SDMMC_FLAG_DCRCFAIL | K47_SDMMC_FLAG_DTIMEOUT | K47_SDMMC_FLAG_TXUNDERR | K47_SDMMC_FLAG_RXOVERR;

// Raw CSD fields as the card encodes them. c_size has a different position and unit for each card
// type, and c_size_mult is filled only on the default path of sdmmc_parse_csd, so use
// info.logical_block_count for the capacity.
struct CardCSDInfo {
    uint8_t csd_struct;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
};

struct CardStatus {
    uint8_t bus_width;
    uint8_t speed_class;
    uint8_t au_size;
    uint8_t uhs_speed_grade;
    uint8_t uhs_au_size;
};

// What bring-up learned about the card and how the host is set at present. kernel_clock is the
// base for the dividers. clock_div and bus_width mirror the last host_init, and later steps read
// them to keep one setting while changing the other.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    VexaHalSdInfo info;
    // Kept unshifted; commands that address the card take it in the upper half of the argument,
    // hence the `<< 16` at the calls. Address 2 is sent as 0x00020000.
    uint32_t card_rca;
    // Set only at the end of a successful vexa_hal_sdmmc_init_card and dropped by a failed
    // transfer, after which bring-up has to run again to set it.
    bool card_alive;
    uint8_t ext_csd[512]; // CardExtendedCSDRegister
    uint32_t cid[4];
    uint32_t csd_raw[4];
    uint32_t kernel_clock;
    uint32_t clock_div;
    K47SdmmcBusWidth bus_width;
};

// Shared by the transferring code and the interrupt handler, which is why state, error and
// event_flags are atomic. There is one record for the driver, so it can describe only one transfer
// at a time.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> error;
    // Null when the driver was initialised without a kernel. That selects the event_flags word in
    // dma_raise, dma_events_clear and dma_wait, so the three must keep testing it the same way.
    VexaEventFlag* event;
    std::atomic<uint32_t> event_flags;
};

SdMmc sdmmc;
SdMmcDmaContext dma_context;

const GpioPin* const kPins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                                &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};

// Bits [hi:lo] of a 128-bit register held as four words, most significant first.
uint32_t reg_bits(const uint32_t reg[4], unsigned hi, unsigned lo) {
    uint32_t value = 0;
    // Counts from hi down to lo inclusive; the decrement inside the condition lets lo be 0 without
    // an unsigned wrap. A field may cross words: bits 69 to 48 take 69 to 64 from reg[1] and 63 to
    // 48 from reg[2]. The result holds at most 32 bits.
    for(unsigned bit = hi + 1; bit-- > lo;) {
        value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1u);
    }
    return value;
}

// Go through this function to change the bus width or divider, since it records both.
// sdmmc_mmc_wide_bus_mode reuses the stored divider, and sdmmc_mmc_high_speed reuses the stored
// width.
void host_init(bool power_save, K47SdmmcBusWidth width, uint32_t divider) {
    const K47SdmmcInit init = {false, power_save, width, true, divider};
    k47_sdmmc_init(&init);
    sdmmc.clock_div = divider;
    sdmmc.bus_width = width;
}

// Events of the DMA context: on the event flag when there is one, else in the word.
void dma_raise(uint32_t events) {
    if(dma_context.event) {
        vexa_event_flag_set(dma_context.event, events);
    } else {
        dma_context.event_flags.fetch_or(events);
    }
}

void dma_events_clear(uint32_t events) {
    if(dma_context.event) {
        vexa_event_flag_clear(dma_context.event, events);
    } else {
        dma_context.event_flags.fetch_and(~events);
    }
}

// Waits for any of the given events and returns those seen, or kWaitTimeout. With a kernel the
// thread blocks on the event flag; without one it spins on the cycle counter while the handler
// sets bits in event_flags.
uint32_t dma_wait(uint32_t events, uint32_t timeout_ms) {
    if(dma_context.event) {
        const uint32_t result = vexa_event_flag_wait(dma_context.event, events, VexaFlagWaitAny, timeout_ms);
        // A result with the top bit set is an error code of the flag wait and not a set of events,
        // so each such failure is reported as a timeout.
        return (result & 0x80000000u) ? kWaitTimeout : result;
    }
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(timeout_ms * 1000);
    for(;;) {
        // The deadline first, then the events: an end that came while the deadline
        // passed (the handler ran between the two looks) still counts.
        const bool expired = vexa_hal_cortex_timer_is_expired(timer);
        const uint32_t matched = dma_context.event_flags.load() & events;
        if(matched) {
            // Consumes only the bits returned. The atomic AND keeps an event that the handler adds
            // between the load and this line.
            dma_context.event_flags.fetch_and(~matched);
            return matched;
        }
        if(expired) return kWaitTimeout;
    }
}

// Ends a data phase in interrupt context. A normal end closes the transfer and raises done; a data
// error records its cause, stops the card and raises error. Both paths first disable the data
// interrupts, so one transfer does not enter here again for a second flag.
void sdmmc_irq_handler(void* context) {
    SdMmcDmaContext* ctx = static_cast<SdMmcDmaContext*>(context);
    const uint32_t flags = k47_sdmmc_get_flags();
    if(flags & K47_SDMMC_FLAG_DATAEND) {
        k47_sdmmc_clear_flags(K47_SDMMC_FLAG_DATAEND);
        k47_sdmmc_irq_disable(kDataIrqs);
        k47_sdmmc_cmd_trans_end();
        // After a timeout sdmmc_dma_transfer has set state to 0. A late end is then only
        // acknowledged and raises no event that a later transfer could take for its own.
        if(ctx->state.load() & kDmaRunning) {
            k47_sdmmc_data_reset();
            // A multi-block command runs until the card is told to stop, while a single block ends
            // by itself. If the stop fails, error and done are both raised, and the waiting side
            // tests error first.
            if(ctx->state.load() & kDmaMulti) {
                const uint32_t error = k47_sdmmc_cmd_stop_transfer();
                if(error != K47_SDMMC_ERROR_NONE) {
                    ctx->error.fetch_or(error);
                    dma_raise(kEventError);
                }
            }
            k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_DATA);
            dma_raise(kEventDone);
        }
        return;
    }
    if(flags & kDataErrors) {
        if(flags & K47_SDMMC_FLAG_DCRCFAIL) ctx->error.fetch_or(VexaHalSdErrorDataCrcFail);
        if(flags & K47_SDMMC_FLAG_DTIMEOUT) ctx->error.fetch_or(VexaHalSdErrorDataTimeout);
        if(flags & K47_SDMMC_FLAG_RXOVERR) ctx->error.fetch_or(VexaHalSdErrorRxOverrun);
        if(flags & K47_SDMMC_FLAG_TXUNDERR) ctx->error.fetch_or(VexaHalSdErrorTxUnderrun);
        // The flags were copied to a local and turned into error bits above, so clearing them here
        // loses nothing. The FIFO is then emptied before the stop command is sent with the command
        // path in stop mode.
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
        k47_sdmmc_irq_disable(kDataIrqs);
        k47_sdmmc_cmd_trans_end();
        k47_sdmmc_fifo_reset();
        k47_sdmmc_set_cmd_stop(true);
        ctx->error.fetch_or(k47_sdmmc_cmd_stop_transfer());
        k47_sdmmc_set_cmd_stop(false);
        k47_sdmmc_clear_flags(K47_SDMMC_FLAG_DABORT);
        if((ctx->state.load() & kDmaRunning) && ctx->error.load() != 0) {
            k47_sdmmc_data_reset();
            dma_raise(kEventError);
        }
    }
}

// Asks the card for its status and extracts the state from bits 12 to 9 of the response. A
// response of 0x900 gives (0x900 >> 9) & 0xF = 4, the transfer state in the SD standard. On
// failure *state is left untouched.
uint32_t sdmmc_get_card_state(uint32_t* state) {
    const uint32_t error = k47_sdmmc_cmd_send_status(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) {
        VEXA_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", static_cast<unsigned long>(error));
        VEXA_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08lx", static_cast<unsigned long>(error));
        return error;
    }
    *state = (k47_sdmmc_get_response(1) >> 9) & 0xFu;
    return VexaHalSdErrorNone;
}

// Polls until the card has finished its internal work, such as programming written blocks, and
// accepts data commands again. The state is read before the deadline is tested, so the card is
// asked at least once even with a limit of 0.
uint32_t sdmmc_wait_for_transfer_state(uint32_t timeout_us) {
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(timeout_us);
    for(;;) {
        uint32_t state = 0;
        const uint32_t error = sdmmc_get_card_state(&state);
        if(error != VexaHalSdErrorNone) {
            VEXA_LOG_E(TAG, "sdmmc_get_card_state failed");
            return error;
        }
        if(state == VexaHalSdCardStateTransfer) return VexaHalSdErrorNone;
        if(vexa_hal_cortex_timer_is_expired(timer)) return VexaHalSdErrorTimeout;
    }
}

// A data phase read from the host FIFO by polling (SD status, SCR, extended CSD).
uint32_t sdmmc_read_fifo(uint8_t* out, uint32_t size) {
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(kStepTimeoutUs);
    uint32_t done = 0;
    for(;;) {
        const uint32_t flags = k47_sdmmc_get_flags();
        if(flags & kDataErrors) {
            if(flags & K47_SDMMC_FLAG_DTIMEOUT) {
                VEXA_LOG_E(TAG, "SDTIMEOUT");
                k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
                return VexaHalSdErrorDataTimeout;
            }
            if(flags & K47_SDMMC_FLAG_DCRCFAIL) {
                VEXA_LOG_E(TAG, "SDCRCFAIL");
                k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
                return VexaHalSdErrorDataCrcFail;
            }
            VEXA_LOG_E(TAG, "SDRXOVERR");
            k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
            return VexaHalSdErrorRxOverrun;
        }
        if(!(flags & K47_SDMMC_FLAG_RXFIFOE)) {
            const uint32_t word = k47_sdmmc_fifo_read();
            // The lowest byte of the word came first: 0x44332211 is stored as 11 22 33 44. The
            // bound on `done` drops surplus bytes, so a longer data phase cannot write past `out`.
            for(unsigned b = 0; b < 4 && done < size; b++) out[done++] = static_cast<uint8_t>(word >> (8 * b));
            continue;
        }
        if(flags & K47_SDMMC_FLAG_DATAEND) break;
        if(vexa_hal_cortex_timer_is_expired(timer)) {
            VEXA_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            return VexaHalSdErrorTimeout;
        }
    }
    k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
    return done == size ? VexaHalSdErrorNone : VexaHalSdErrorDataTimeout;
}

// Length and block size are equal, so the data is a single block. Call it before the command that
// makes the card send, because the data can follow the response at once and the host must already
// be listening.
void sdmmc_polled_data(uint32_t size) {
    const K47SdmmcData data = {kDataTimeoutCycles, size, size, false, true};
    k47_sdmmc_config_data(&data);
}

void sdmmc_parse_cid(void) {
    const uint32_t* cid = sdmmc.cid;
    VexaHalSdInfo& info = sdmmc.info;
    info.manufacturer_id = static_cast<uint8_t>(reg_bits(cid, 127, 120));
    info.oem_id[0] = static_cast<char>(reg_bits(cid, 119, 112));
    info.oem_id[1] = static_cast<char>(reg_bits(cid, 111, 104));
    info.oem_id[2] = '\0';
    // Each character is 8 bits, going down from bit 103: i = 0 takes bits 103 to 96 and i = 4
    // takes 71 to 64.
    for(unsigned i = 0; i < 5; i++) info.product_name[i] = static_cast<char>(reg_bits(cid, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = '\0';
    info.product_revision_major = static_cast<uint8_t>(reg_bits(cid, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(reg_bits(cid, 59, 56));
    info.product_serial_number = reg_bits(cid, 55, 24);
    // The field is an 8-bit offset from 2000, so 24 is stored as 2024.
    info.manufacturing_year = static_cast<uint16_t>(reg_bits(cid, 19, 12) + 2000);
    info.manufacturing_month = static_cast<uint8_t>(reg_bits(cid, 11, 8));
}

// Turns the raw CSD into a count of 512-byte blocks. info.type must already be set by the power-on
// step, and for a high-capacity eMMC ext_csd must have been read as well, since its size comes
// from there.
void sdmmc_parse_csd(void) {
    const uint32_t* csd = sdmmc.csd_raw;
    CardCSDInfo& c = sdmmc.csd;
    c.csd_struct = static_cast<uint8_t>(reg_bits(csd, 127, 126));
    c.read_bl_len = static_cast<uint8_t>(reg_bits(csd, 83, 80));
    uint64_t blocks = 0;
    switch(sdmmc.info.type) {
    case VexaHalSdTypeHCXC:
        c.c_size = reg_bits(csd, 69, 48);
        // The size is in units of 512 KiB, or 1024 blocks: c_size 30719 gives 30720 x 1024 =
        // 31,457,280 blocks, which is 15 GiB.
        blocks = (static_cast<uint64_t>(c.c_size) + 1) * 1024;
        break;
    case VexaHalSdTypeMMCHighCapacity:
        c.c_size = reg_bits(csd, 73, 62);
        // A high-capacity eMMC gives its sector count as four extended CSD bytes, lowest first;
        // the CSD field is too small for it.
        blocks = static_cast<uint32_t>(sdmmc.ext_csd[kExtCsdSecCount]) |
                 static_cast<uint32_t>(sdmmc.ext_csd[kExtCsdSecCount + 1]) << 8 |
                 static_cast<uint32_t>(sdmmc.ext_csd[kExtCsdSecCount + 2]) << 16 |
                 static_cast<uint32_t>(sdmmc.ext_csd[kExtCsdSecCount + 3]) << 24;
        break;
    default:
        c.c_size = reg_bits(csd, 73, 62);
        c.c_size_mult = static_cast<uint8_t>(reg_bits(csd, 49, 47));
        // Older cards give a size, a multiplier and their own block length. With c_size 4095,
        // c_size_mult 7 and read_bl_len 10 this is 4096 x 512 x 1024 / 512 = 4,194,304 blocks, or
        // 2 GiB.
        blocks = (static_cast<uint64_t>(c.c_size) + 1) * (1ull << (c.c_size_mult + 2)) * (1ull << c.read_bl_len) /
                 kBlockSize;
        break;
    }
    // The largest 22-bit c_size of an HCXC card gives 4,194,304 x 1024 = 2^32 blocks, one more
    // than 32 bits can hold, so the count is clamped.
    sdmmc.info.logical_block_count = blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
    sdmmc.info.logical_block_size = kBlockSize;
}

// --- eMMC -------------------------------------------------------------------

uint32_t sdmmc_mmc_power_on(void) {
    uint32_t error = k47_sdmmc_cmd_go_idle_state();
    if(error != K47_SDMMC_ERROR_NONE) return error;
    uint32_t response = 0;
    for(uint32_t count = 0;; count++) {
        if(count == kMaxVoltTrials) return VexaHalSdErrorInvalidVoltRange;
        if(k47_sdmmc_cmd_op_condition(kMmcOcr) != K47_SDMMC_ERROR_NONE) return VexaHalSdErrorUnsupportedFeature;
        response = k47_sdmmc_get_response(1);
        if(response >> 31) break;
    }
    // Bit 30 next to the ready bit means that the card is addressed by sector. This decides the
    // capacity formula and the address unit in sdmmc_dma_transfer.
    if((response & 0xFF000000u) == 0xC0000000u) {
        sdmmc.info.type = VexaHalSdTypeMMCHighCapacity;
        VEXA_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sdmmc.info.type = VexaHalSdTypeMMCLowCapacity;
        VEXA_LOG_D(TAG, "Found low capacity MMC");
    }
    return VexaHalSdErrorNone;
}

uint32_t sdmmc_mmc_read_ext_csd(void) {
    sdmmc_polled_data(sizeof(sdmmc.ext_csd));
    const uint32_t error = k47_sdmmc_cmd_send_ext_csd(0);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    return sdmmc_read_fifo(sdmmc.ext_csd, sizeof(sdmmc.ext_csd));
}

// The order follows the card's states: CID, then the address, then the CSD while the card is still
// deselected, then select. The extended CSD is a data transfer, so it needs the selected card, and
// it must precede sdmmc_parse_csd, which takes the sector count from it.
uint32_t sdmmc_mmc_init_card(void) {
    uint32_t error = k47_sdmmc_cmd_send_cid();
    if(error != K47_SDMMC_ERROR_NONE) return error;
    for(unsigned i = 0; i < 4; i++) sdmmc.cid[i] = k47_sdmmc_get_response(i + 1);
    error = k47_sdmmc_cmd_set_rel_add_mmc(kMmcRca);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    sdmmc.card_rca = kMmcRca;
    error = k47_sdmmc_cmd_send_csd(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    for(unsigned i = 0; i < 4; i++) sdmmc.csd_raw[i] = k47_sdmmc_get_response(i + 1);
    error = k47_sdmmc_cmd_sel_desel(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    error = k47_sdmmc_cmd_send_status(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    error = sdmmc_mmc_read_ext_csd();
    if(error != K47_SDMMC_ERROR_NONE) return error;
    sdmmc_parse_csd();
    sdmmc_parse_cid();
    return k47_sdmmc_cmd_send_status(sdmmc.card_rca << 16);
}

// SWITCH of one extended CSD byte, then wait until the card is ready for data.
uint32_t sdmmc_mmc_switch(unsigned index, uint8_t value) {
    // The top byte 3 selects "write byte", followed by the index and the value. Setting bus width
    // (index 183, 0xB7) to 1 sends 0x03B70100.
    uint32_t error = k47_sdmmc_cmd_switch(0x03000000u | (index << 16) | (static_cast<uint32_t>(value) << 8));
    if(error != K47_SDMMC_ERROR_NONE) return error;
    for(uint32_t count = 0;; count++) {
        if(count == kMaxVoltTrials) return VexaHalSdErrorTimeout;
        error = k47_sdmmc_cmd_send_status(sdmmc.card_rca << 16);
        if(error != K47_SDMMC_ERROR_NONE) return error;
        const uint32_t status = k47_sdmmc_get_response(1);
        // The card accepts the command first and reports a refused value only in the later status,
        // so the error bit is tested before ready; a refused switch would otherwise pass as done.
        if(status & kStatusSwitchError) return VexaHalSdErrorGeneralUnknownErr;
        if(status & kStatusReadyForData) return VexaHalSdErrorNone;
    }
}

// The power class for 4-bit at the speed the card is about to run.
uint32_t sdmmc_mmc_update_power_class(unsigned class_byte) {
    // The low half of the byte is the 4-bit class: 0x53 gives class 3. If the card already runs in
    // that class, no switch is sent.
    const uint8_t power_class = sdmmc.ext_csd[class_byte] & 0x0Fu;
    if(sdmmc.ext_csd[kExtCsdPowerClass] == power_class) return VexaHalSdErrorNone;
    const uint32_t error = sdmmc_mmc_switch(kExtCsdPowerClass, power_class);
    if(error != VexaHalSdErrorNone) return error;
    // Refreshes the cached copy, so the next call compares against the class now in force.
    return sdmmc_mmc_read_ext_csd();
}

// The card is switched before the host, and the host changes only if the card accepted. The
// divider is left as it was, because the card's timing has not been raised yet.
uint32_t sdmmc_mmc_wide_bus_mode(void) {
    uint32_t error = sdmmc_mmc_update_power_class(kExtCsdPwrCl26);
    if(error == VexaHalSdErrorNone) error = sdmmc_mmc_switch(kExtCsdBusWidth, 1);
    if(error == VexaHalSdErrorNone) host_init(false, K47SdmmcBusWidth4, sdmmc.clock_div);
    return error;
}

uint32_t sdmmc_mmc_high_speed(void) {
    uint32_t error = sdmmc_mmc_update_power_class(kExtCsdPwrCl52);
    if(error == VexaHalSdErrorNone) error = sdmmc_mmc_switch(kExtCsdHsTiming, 1);
    if(error != VexaHalSdErrorNone) return error;
    // Picks a card clock of at most 52 MHz, with card clock = kernel clock / (2 x divider). For
    // 160 MHz, 160 / 104 is 1, plus 1 makes 2, giving 40 MHz; without the added 1 it would be 80
    // MHz. A kernel clock up to 52 MHz is used undivided.
    const uint32_t divider = sdmmc.kernel_clock > 52000000u ? sdmmc.kernel_clock / 104000000u + 1 : 0;
    host_init(true, sdmmc.bus_width, divider);
    k47_sdmmc_set_bus_speed(true);
    return VexaHalSdErrorNone;
}

uint32_t sdmmc_mmc_ddr(void) {
    uint32_t error = sdmmc_mmc_update_power_class(kExtCsdPwrClDdr52);
    // Values 5 and 6 are the 4-bit and 8-bit double data rate modes of the extended CSD.
    // sdmmc_mmc_wide_bus_mode sets the host to 4 bits, so bring-up sends 5.
    if(error == VexaHalSdErrorNone) error = sdmmc_mmc_switch(kExtCsdBusWidth, sdmmc.bus_width == K47SdmmcBusWidth8 ? 6 : 5);
    if(error != VexaHalSdErrorNone) return error;
    k47_sdmmc_set_ddr(true);
    return VexaHalSdErrorNone;
}

// Reads the card's supported timings: bit 2 for double data rate at 52 MHz, bit 1 for plain high
// speed. Double data rate is added on top of high-speed timing, so that step comes first. A card
// with neither bit keeps the divider it had.
uint32_t sdmmc_mmc_config_speed_bus_mode(void) {
    const uint8_t device_type = sdmmc.ext_csd[kExtCsdDeviceType];
    const bool wide = sdmmc.bus_width != K47SdmmcBusWidth1;
    uint32_t error = VexaHalSdErrorNone;
    if(wide && (device_type & 0x4u)) {
        error = sdmmc_mmc_high_speed();
        // Double data rate is used only with a divided clock. When sdmmc_mmc_high_speed chose
        // divider 0, the card stays at high speed with single data rate.
        if(error == VexaHalSdErrorNone && sdmmc.clock_div != 0) error = sdmmc_mmc_ddr();
    } else if(device_type & 0x2u) {
        error = sdmmc_mmc_high_speed();
    }
    if(error != VexaHalSdErrorNone) return error;
    return sdmmc_wait_for_transfer_state(kStepTimeoutUs);
}

// --- SD ---------------------------------------------------------------------

uint32_t sdmmc_power_on(void) {
    uint32_t error = k47_sdmmc_cmd_go_idle_state();
    if(error != K47_SDMMC_ERROR_NONE) return error;
    // Cards before version 2 do not know CMD8 and stay silent. The second reset below clears the
    // failed command, so the card starts the power-up loop from idle.
    if(k47_sdmmc_cmd_oper_cond() != K47_SDMMC_ERROR_NONE) {
        VEXA_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc.info.version = VexaHalSdVersion1;
        error = k47_sdmmc_cmd_go_idle_state();
        if(error != K47_SDMMC_ERROR_NONE) return error;
    } else {
        VEXA_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc.info.version = VexaHalSdVersion2;
        if(k47_sdmmc_cmd_app_command(0) != K47_SDMMC_ERROR_NONE) return VexaHalSdErrorUnsupportedFeature;
    }
    uint32_t response = 0;
    for(uint32_t count = 0;; count++) {
        if(count == kMaxVoltTrials) return VexaHalSdErrorInvalidVoltRange;
        // The operating-condition command is application-specific, so each attempt needs its own
        // prefix command. The argument is 0 because the card has no address yet.
        error = k47_sdmmc_cmd_app_command(0);
        if(error != K47_SDMMC_ERROR_NONE) return error;
        if(k47_sdmmc_cmd_app_oper_command(kSdOcr) != K47_SDMMC_ERROR_NONE) return VexaHalSdErrorUnsupportedFeature;
        response = k47_sdmmc_get_response(1);
        if(response >> 31) break;
    }
    // Bit 30 is valid only once bit 31 reports ready, so it is read after the loop. Set means a
    // card addressed in blocks, clear one addressed in bytes.
    sdmmc.info.type = (response & (1u << 30)) ? VexaHalSdTypeHCXC : VexaHalSdTypeSC;
    return VexaHalSdErrorNone;
}

uint32_t sdmmc_init_card(void) {
    uint32_t error = k47_sdmmc_cmd_send_cid();
    if(error != K47_SDMMC_ERROR_NONE) return error;
    for(unsigned i = 0; i < 4; i++) sdmmc.cid[i] = k47_sdmmc_get_response(i + 1);
    uint16_t rca = 0;
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(kStepTimeoutUs);
    // The card picks its own address and may offer 0, which could not be used to select it. The
    // request is repeated until the address is non-zero or the time limit passes.
    while(rca == 0) {
        if(vexa_hal_cortex_timer_is_expired(timer)) return VexaHalSdErrorTimeout;
        error = k47_sdmmc_cmd_set_rel_add(&rca);
        if(error != K47_SDMMC_ERROR_NONE) return error;
    }
    sdmmc.card_rca = rca;
    error = k47_sdmmc_cmd_send_csd(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    for(unsigned i = 0; i < 4; i++) sdmmc.csd_raw[i] = k47_sdmmc_get_response(i + 1);
    sdmmc_parse_csd();
    sdmmc_parse_cid();
    return k47_sdmmc_cmd_sel_desel(sdmmc.card_rca << 16);
}

// Leaves the card's block length at 64 bytes, and sdmmc_find_scr likewise leaves it at 8.
// sdmmc_config_wide_bus_operation sets it back to 512 before block transfers start.
uint32_t sdmmc_send_status_command(uint8_t status[64]) {
    uint32_t error = k47_sdmmc_cmd_block_length(64);
    if(error == K47_SDMMC_ERROR_NONE) error = k47_sdmmc_cmd_app_command(sdmmc.card_rca << 16);
    if(error == K47_SDMMC_ERROR_NONE) {
        sdmmc_polled_data(64);
        error = k47_sdmmc_cmd_status_register();
    }
    if(error == K47_SDMMC_ERROR_NONE) error = sdmmc_read_fifo(status, 64);
    return error;
}

bool sd_mmc_get_card_status(void) {
    uint8_t raw[64] = {};
    const uint32_t error = sdmmc_send_status_command(raw);
    if(error != VexaHalSdErrorNone) {
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
        VEXA_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08lx", static_cast<unsigned long>(error));
        return false;
    }
    // The card sends this register with its highest byte first, so raw[0] holds the top bits, and
    // the bus width is in its upper two.
    CardStatus& s = sdmmc.status;
    s.bus_width = raw[0] >> 6;
    s.speed_class = raw[8];
    s.au_size = raw[10] >> 4;
    s.uhs_speed_grade = raw[14] >> 4;
    s.uhs_au_size = raw[14] & 0x0Fu;
    return true;
}

uint32_t sdmmc_find_scr(uint8_t scr[8]) {
    uint32_t error = k47_sdmmc_cmd_block_length(8);
    if(error == K47_SDMMC_ERROR_NONE) error = k47_sdmmc_cmd_app_command(sdmmc.card_rca << 16);
    if(error == K47_SDMMC_ERROR_NONE) {
        sdmmc_polled_data(8);
        error = k47_sdmmc_cmd_send_scr();
    }
    if(error == K47_SDMMC_ERROR_NONE) error = sdmmc_read_fifo(scr, 8);
    return error;
}

uint32_t sdmmc_wide_bus_enable(void) {
    // Looks at the response left by the last command, so no other command may be put between the
    // status read and this call. A locked card refuses data commands, which would make the SCR
    // read below fail.
    if(k47_sdmmc_get_response(1) & kStatusLocked) {
        VEXA_LOG_E(TAG, "SD Card unlock failed");
        return VexaHalSdErrorLockUnlockFailed;
    }
    uint8_t scr[8] = {};
    uint32_t error = sdmmc_find_scr(scr);
    if(error != VexaHalSdErrorNone) return error;
    // SD_BUS_WIDTHS, bit 2: 4-bit bus.
    if(!(scr[1] & 0x04u)) return VexaHalSdErrorRequestNotApplicable;
    error = k47_sdmmc_cmd_app_command(sdmmc.card_rca << 16);
    if(error != K47_SDMMC_ERROR_NONE) return error;
    // Argument 2 selects the 4-bit bus. From here the card uses four data lines, and the caller
    // sets the host to match.
    return k47_sdmmc_cmd_bus_width(2);
}

uint32_t sdmmc_config_wide_bus_operation(void) {
    const uint32_t wide_error = sdmmc_wide_bus_enable();
    if(wide_error != VexaHalSdErrorNone)
        VEXA_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", static_cast<unsigned long>(wide_error));
    const uint32_t clock = sdmmc.kernel_clock;
    uint32_t divider = 0;
    if(clock < 50000000u || sdmmc.info.speed == VexaHalSdSpeedUltraHigh) {
        divider = 0;
    } else if(sdmmc.info.speed == VexaHalSdSpeedHigh) {
        divider = clock > 50000000u ? clock / 100000000u : 0;
    } else {
        divider = clock > 25000000u ? clock / 50000000u : 0;
    }
    host_init(true, K47SdmmcBusWidth4, divider);
    const uint32_t error = k47_sdmmc_cmd_block_length(kBlockSize);
    // The error from widening the bus takes precedence over the block-length result, so the caller
    // sees the earlier cause.
    if(wide_error != VexaHalSdErrorNone) return wide_error;
    if(error != K47_SDMMC_ERROR_NONE) {
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
        VEXA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", static_cast<unsigned long>(error));
    }
    return error;
}

// --- Bring-up ---------------------------------------------------------------

// The card's supply settles for kSupplySettleUs on the cycle counter. With the kernel running,
// the calling thread sleeps through all but the last tick of it, so the other threads run
// meanwhile instead of waiting behind a busy loop; only the rest is spent on the counter.
void sdmmc_supply_settle_wait(void) {
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(kSupplySettleUs);
    if(vexa_kernel_is_running() && !vexa_kernel_is_irq_or_masked()) {
        // The current tick is already partly over: one fewer keeps the sleep inside the wait.
        const uint32_t ticks = vexa_ms_to_ticks(kSupplySettleUs / 1000U);
        if(ticks > 1U) vexa_delay_tick(ticks - 1U);
    }
    while(!vexa_hal_cortex_timer_is_expired(timer)) {
    }
}

enum class CardKind { Mmc, Sd };

// Host at 400 kHz on a 1-bit bus, then the kind's power-on and identification
// and the block length.
uint32_t sdmmc_low_speed_start(CardKind kind) {
    const uint32_t divider = sdmmc.kernel_clock / kInitClockHz;
    host_init(false, K47SdmmcBusWidth1, divider);
    k47_sdmmc_power_on();
    // 74 card clock periods.
    const uint32_t card_clock = sdmmc.kernel_clock / (2 * (divider ? divider : 1));
    // The card needs these clocks before its first command. At 400 kHz, 74 periods are 185 us; the
    // added 1 covers the truncated division, so the wait is 186 us. The fallback to 1 avoids a
    // division by zero.
    vexa_hal_cortex_delay_us(74u * 1000000u / (card_clock ? card_clock : 1) + 1);

    uint32_t error = kind == CardKind::Mmc ? sdmmc_mmc_power_on() : sdmmc_power_on();
    if(error != VexaHalSdErrorNone) {
        if(kind == CardKind::Mmc) {
            // The probe for an eMMC: an SD card (the usual one) does not answer it.
            VEXA_LOG_I(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(error));
        } else {
            VEXA_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(error));
        }
        return error;
    }
    error = kind == CardKind::Mmc ? sdmmc_mmc_init_card() : sdmmc_init_card();
    if(error != VexaHalSdErrorNone) {
        if(kind == CardKind::Mmc) {
            VEXA_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", static_cast<unsigned long>(error));
        } else {
            VEXA_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08lx", static_cast<unsigned long>(error));
        }
        return error;
    }
    error = k47_sdmmc_cmd_block_length(kBlockSize);
    if(error != K47_SDMMC_ERROR_NONE) {
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
        VEXA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", static_cast<unsigned long>(error));
    }
    return error;
}

bool sdmmc_mmc_init(void) {
    if(sdmmc_low_speed_start(CardKind::Mmc) != VexaHalSdErrorNone) return false;
    if(sdmmc_mmc_wide_bus_mode() != VexaHalSdErrorNone) {
        VEXA_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    if(sdmmc_mmc_config_speed_bus_mode() != VexaHalSdErrorNone) {
        VEXA_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

bool sdmmc_sd_init(void) {
    if(sdmmc_low_speed_start(CardKind::Sd) != VexaHalSdErrorNone) return false;
    if(!sd_mmc_get_card_status()) {
        VEXA_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    if(sdmmc.info.type == VexaHalSdTypeHCXC) {
        // Either field being non-zero marks a UHS card. The speed must be set before
        // sdmmc_config_wide_bus_operation, which chooses the divider from it.
        const bool uhs = sdmmc.status.uhs_speed_grade != 0 || sdmmc.status.uhs_au_size != 0;
        sdmmc.info.speed = uhs ? VexaHalSdSpeedUltraHigh : VexaHalSdSpeedHigh;
    } else {
        sdmmc.info.speed = VexaHalSdSpeedNormal;
    }
    if(sdmmc_config_wide_bus_operation() != VexaHalSdErrorNone) {
        VEXA_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if(sdmmc_wait_for_transfer_state(kStepTimeoutUs) != VexaHalSdErrorNone) {
        VEXA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// --- Block transfers --------------------------------------------------------

// One DMA transfer of `count` blocks straight from or into `buffer`.
bool sdmmc_dma_transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    // An event may be left over from an earlier transfer, such as a done raised together with an
    // error. Uncleared, it would end the wait below before this transfer has finished.
    dma_events_clear(kEventDone | kEventError);
    dma_context.error = 0;
    if(write) {
        vexa_check((reinterpret_cast<uintptr_t>(buffer) & 3u) == 0, "sdmmc_write_blocks_dma: data pointer is not aligned");
        dma_context.tx_buffer = buffer;
        dma_context.tx_size = count * kBlockSize;
    } else {
        vexa_check((reinterpret_cast<uintptr_t>(buffer) & 3u) == 0, "sdmmc_read_blocks_dma: data pointer is not aligned");
        dma_context.rx_buffer = buffer;
        dma_context.rx_size = count * kBlockSize;
    }
    // Set before the data interrupts are enabled, because the handler raises events only for a
    // running transfer and needs to know whether to send a stop.
    dma_context.state = kDmaRunning | (count > 1 ? kDmaMulti : kDmaSingle);

    // The data path and the DMA are set up before the command, since the card can start sending as
    // soon as it has accepted a read.
    const K47SdmmcData data = {kDataTimeoutCycles, count * kBlockSize, kBlockSize, write, false};
    k47_sdmmc_config_data(&data);
    k47_sdmmc_idma_start(buffer);
    const bool block_addressed =
        sdmmc.info.type == VexaHalSdTypeHCXC || sdmmc.info.type == VexaHalSdTypeMMCHighCapacity;
    // High-capacity cards count addresses in blocks, the others in bytes: block 8 is sent as 8 or
    // as 8 x 512 = 4096.
    const uint32_t card_address = block_addressed ? address : address * kBlockSize;
    uint32_t error = 0;
    if(write) {
        error = count > 1 ? k47_sdmmc_cmd_write_multi_block(card_address) : k47_sdmmc_cmd_write_single_block(card_address);
    } else {
        error = count > 1 ? k47_sdmmc_cmd_read_multi_block(card_address) : k47_sdmmc_cmd_read_single_block(card_address);
    }
    const unsigned long blocks = count;
    const unsigned long at = address;
    if(error != K47_SDMMC_ERROR_NONE) {
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
        dma_context.state = 0;
        if(write) {
            VEXA_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", static_cast<unsigned long>(error));
            VEXA_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", blocks, at);
        } else {
            VEXA_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", static_cast<unsigned long>(error));
            VEXA_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", blocks, at);
        }
        return false;
    }
    // Enabled only after the card accepted the command, so the handler does not send its stop
    // command while this one is still in progress. Only the FIFO error that fits the direction is
    // included.
    k47_sdmmc_irq_enable(K47_SDMMC_FLAG_DATAEND | K47_SDMMC_FLAG_DCRCFAIL | K47_SDMMC_FLAG_DTIMEOUT |
                         (write ? K47_SDMMC_FLAG_TXUNDERR : K47_SDMMC_FLAG_RXOVERR));

    const uint32_t events = dma_wait(kEventDone | kEventError, timeout_ms);
    dma_context.state = 0;
    // Must come before the kEventError test, because kWaitTimeout has that bit set too. The data
    // interrupts are still enabled here; sdmmc_transfer_blocks turns them off after a failure.
    if(events == kWaitTimeout) {
        VEXA_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", blocks, at);
        return false;
    }
    if(events & kEventError) {
        VEXA_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                   static_cast<unsigned long>(dma_context.error.load()), blocks, at);
        return false;
    }
    // The limit is passed on as it is, so it counts microseconds here.
    if(sdmmc_wait_for_transfer_state(timeout_ms) != VexaHalSdErrorNone)
        VEXA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx", blocks, at);
    return true;
}

// Checks the range, attaches the interrupt handler for the duration of the call and splits the
// work by buffer alignment. A count of 0 succeeds without touching the card. `timeout_ms` applies
// to each DMA transfer, so an unaligned buffer can take that long for every block.
bool sdmmc_transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    if(count == 0) return true;
    // Added in 64 bits, so address 0xFFFFFFFF with count 1 does not wrap to 0 and pass. A refused
    // range leaves card_alive as it was, because the card itself did not fail.
    if(static_cast<uint64_t>(address) + count > sdmmc.info.logical_block_count) {
        VEXA_LOG_E(TAG, "Address out of range");
        return false;
    }
    // The DMA needs a word-aligned address. This aligned block on the caller's stack stands in for
    // an unaligned buffer, so the caller needs 512 bytes of stack for it.
    alignas(4) uint8_t bounce[kBlockSize];
    k47_sdmmc_irq_disable(kDataIrqs);
    k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
    vexa_hal_interrupt_set_isr(VexaHalInterruptIdSdMmc1, sdmmc_irq_handler, &dma_context);

    bool ok = true;
    while(ok && count > 0) {
        // Advancing by 512 keeps the alignment, so the branch is the same on every round. A buffer
        // at 0x20000001 with count 3 makes three single-block transfers, while one at 0x20000004
        // makes a single transfer of three blocks.
        if(reinterpret_cast<uintptr_t>(buffer) & 3u) {
            if(write) std::memcpy(bounce, buffer, kBlockSize);
            ok = sdmmc_dma_transfer(write, bounce, address, 1, timeout_ms);
            // Copied only after success, so a failed read does not put a partly filled block into
            // an unaligned buffer. With an aligned buffer the DMA writes directly and may leave
            // part of the data behind.
            if(ok && !write) std::memcpy(buffer, bounce, kBlockSize);
            buffer += kBlockSize;
            address++;
            count--;
        } else {
            ok = sdmmc_dma_transfer(write, buffer, address, count, timeout_ms);
            count = 0;
        }
    }
    if(!ok) {
        k47_sdmmc_irq_disable(kDataIrqs);
        k47_sdmmc_clear_flags(K47_SDMMC_FLAGS_STATIC);
    }
    vexa_hal_interrupt_set_isr(VexaHalInterruptIdSdMmc1, nullptr, nullptr);
    if(!ok) sdmmc.card_alive = false;
    return ok;
}

} // namespace

// Touches no hardware; it chooses how transfers wait. Call it before the first transfer, with
// `have_rtos` false when the kernel is not running, because the wait then spins instead of
// blocking a thread.
extern "C" void vexa_hal_sdmmc_init(bool have_rtos) {
    dma_context.event = have_rtos ? vexa_event_flag_alloc() : nullptr;
    dma_context.event_flags = 0;
    sdmmc.card_alive = false;
    VEXA_LOG_I(TAG, "Init OK");
}

// Can be called again after a failed transfer: it forgets the previous card and repeats the whole
// bring-up. eMMC is tried first because an SD card ignores that probe, and the SD attempt then
// starts over from a card reset.
extern "C" bool vexa_hal_sdmmc_init_card(void) {
    sdmmc.card_alive = false;
    const VexaHalSdInfo blank = {};
    sdmmc.info = blank;
    for(const GpioPin* pin : kPins)
        vexa_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;  // PLL1 P as the kernel clock
    vexa_hal_bus_enable(VexaHalBusSDMMC1);
    sdmmc_supply_settle_wait();
    // Read after the clock source has been selected above, because the dividers and the start-up
    // delay are computed from this value.
    sdmmc.kernel_clock = vexa_hal_clock_get_freq(VexaHalClockHwSdMmc12);

    if(!sdmmc_mmc_init()) {
        VEXA_LOG_I(TAG, "MMC init failed, trying SD card");
        if(!sdmmc_sd_init()) {
            VEXA_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    sdmmc.card_alive = true;
    return true;
}

extern "C" bool vexa_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return sdmmc_transfer_blocks(false, buffer, address, count, timeout_ms);
}

extern "C" bool vexa_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                            uint32_t timeout_ms) {
    // The DMA only reads a written buffer.
    return sdmmc_transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

// Copies what the last bring-up found and returns true even when there was no card. After a failed
// bring-up the record may be blank or partly filled, so ask vexa_hal_sd_alive before relying on
// it.
extern "C" bool vexa_hal_sdmmc_get_card_info(VexaHalSdInfo* info) {
    vexa_check(info);
    *info = sdmmc.info;
    return true;
}

// Reports the outcome of the last bring-up or transfer without asking the card, so a card that was
// pulled out still counts as alive until a transfer fails.
extern "C" bool vexa_hal_sd_alive(void) {
    return sdmmc.card_alive;
}
