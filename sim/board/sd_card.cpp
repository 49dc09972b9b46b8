// The SD card model and the SDMMC1 command layer over it. A command reaches
// the card at once; a block command with the data path and internal DMA set
// up moves its blocks between the image and the buffer before it returns, and
// the end of the data phase is a status flag that raises the host's interrupt
// line while it is unmasked, as the host does.
#include "sim/board/sd_card.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "k47_device.h"
#include "k47_sdmmc.h"
#include "sim/chip/core.h"
#include "sim/chip/state.h"

namespace sim::board {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint16_t kCardRca = 0x59B4;
constexpr uint32_t kAcmd41BusyRounds = 2;  // the card reports busy this often after power-up
constexpr uint32_t kOcrVoltageWindow = 0x00FF8000;

// Card status bits (R1).
constexpr uint32_t kR1OutOfRange = 1u << 31;
constexpr uint32_t kR1IllegalCommand = 1u << 22;
constexpr uint32_t kR1CardIsLocked = 1u << 25;
constexpr uint32_t kR1ReadyForData = 1u << 8;
constexpr uint32_t kR1AppCmd = 1u << 5;

// The numeric order matters: r1_status() and CMD3 shift the value straight into bits 12:9 of the
// response, so Tran must stay 4 and reads there as 0x800.
enum class State : uint32_t { Idle = 0, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis };

// Card and host state in one object, guarded by its mutex. The helpers below that take a Model&
// lock nothing, so their caller must already hold the mutex.
struct Model {
    std::mutex mutex;
    bool configured = false;  // an insert or remove happened: no default card
    int fd = -1;
    // Capacity as the card reports it, which csd_blocks() may round below the image's size; block
    // commands past it are refused.
    uint32_t blocks = 0;
    SdCardIdentity id;

    // Card.
    State state = State::Idle;
    // Set by CMD55 and consumed by the next command, which is then read as an application command.
    bool app_cmd = false;
    bool v2 = false;
    uint32_t busy_rounds = 0;
    uint16_t rca = 0;
    uint32_t block_len = kBlock;
    uint32_t pending_status = 0;  // errors reported with the next R1
    bool wide = false;
    uint8_t ext_csd[512] = {};

    // Host.
    bool powered = false;
    K47SdmmcInit init{};
    // Flags gather here until k47_sdmmc_clear_flags() drops them; a new command does not reset
    // them.
    uint32_t sta = 0;
    uint32_t mask = 0;
    uint32_t resp[4] = {};
    K47SdmmcData data{};
    bool data_ready = false;
    // The caller's buffer, not owned. A block command uses it before it returns and needs room for
    // the whole count: 8 blocks take 4096 bytes.
    uint8_t* idma = nullptr;
    bool cmd_stop = false;
    std::deque<uint32_t> fifo;

    // Faults and counters.
    SdCardFault fault = SdCardFault::None;
    // Blocks that still move before the armed fault strikes; 0 fails the transfer before its first
    // block.
    uint32_t fault_after = 0;
    std::set<uint32_t> bad_blocks;
    SdCardStats stats;
};

Model& model() {
    static Model m;
    return m;
}

// Raises the interrupt only when a flag is both set and unmasked. command() calls it after new
// flags and k47_sdmmc_irq_enable() after a new mask, so a flag set while masked is still delivered
// later.
void irq_update(Model& m) {
    if(m.sta & m.mask) sim::chip::exception_pend(sim::chip::kExceptionIrq0 + SDMMC1_IRQn);
}

// Bits [hi:lo] of a 128-bit register kept as four words, most significant first.
void put_bits(uint32_t reg[4], unsigned hi, unsigned lo, uint32_t value) {
    for(unsigned bit = lo; bit <= hi; bit++) {
        // Bit 120 falls in word 3 - 120 / 32 = 0 at position 24, so the field [127:120] fills the
        // top byte of the first word. Value bits beyond the field are ignored, and a field may
        // span two words.
        const unsigned word = 3 - bit / 32;
        const uint32_t b = 1u << (bit % 32);
        if((value >> (bit - lo)) & 1u) {
            reg[word] |= b;
        } else {
            reg[word] &= ~b;
        }
    }
}

void make_cid(const Model& m, uint32_t cid[4]) {
    std::memset(cid, 0, 16);
    put_bits(cid, 127, 120, m.id.manufacturer_id);
    put_bits(cid, 119, 112, static_cast<uint8_t>(m.id.oem_id[0]));
    put_bits(cid, 111, 104, static_cast<uint8_t>(m.id.oem_id[1]));
    for(unsigned i = 0; i < 5; i++) put_bits(cid, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>(m.id.product_name[i]));
    put_bits(cid, 63, 56, m.id.revision);
    put_bits(cid, 55, 24, m.id.serial);
    put_bits(cid, 19, 12, static_cast<uint32_t>(m.id.year - 2000));
    put_bits(cid, 11, 8, m.id.month);
    put_bits(cid, 0, 0, 1);
}

void make_csd(const Model& m, uint32_t csd[4]) {
    std::memset(csd, 0, 16);
    put_bits(csd, 119, 112, 0x0E);  // TAAC
    put_bits(csd, 103, 96, 0x32);   // TRAN_SPEED: 25 MHz
    put_bits(csd, 95, 84, 0x5B5);   // CCC
    put_bits(csd, 46, 46, 1);       // ERASE_BLK_EN
    put_bits(csd, 45, 39, 0x7F);    // SECTOR_SIZE
    put_bits(csd, 28, 26, 2);       // R2W_FACTOR
    put_bits(csd, 25, 22, 9);       // WRITE_BL_LEN
    put_bits(csd, 0, 0, 1);
    if(m.id.high_capacity) {
        put_bits(csd, 127, 126, 1);  // CSD version 2.0
        put_bits(csd, 83, 80, 9);
        // The field counts units of 1024 blocks (512 KiB) less one: 16777216 blocks, 8 GiB, give
        // 16383. The minimum image size checked at insertion keeps the quotient above zero, so the
        // subtraction cannot wrap.
        put_bits(csd, 69, 48, m.blocks / 1024 - 1);
    } else {
        // Version 1.0: blocks = (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN / 512.
        unsigned read_bl_len = 9;
        while((m.blocks >> (read_bl_len - 9)) > 4096u * 512u) read_bl_len++;
        // C_SIZE has 12 bits, so the loop grows the read block until at most 4096 units of 512
        // such blocks remain. 2 GiB is 4194304 blocks: read_bl_len becomes 10, unit 1024 and
        // C_SIZE 4095. The multiplier field is fixed at 7, which is the factor 512.
        const uint32_t unit = 512u << (read_bl_len - 9);
        put_bits(csd, 83, 80, read_bl_len);
        put_bits(csd, 73, 62, m.blocks / unit - 1);
        put_bits(csd, 49, 47, 7);
    }
}

// The capacity the CSD describes.
uint32_t csd_blocks(const Model& m, uint32_t image_blocks) {
    if(m.id.emmc) return image_blocks;  // SEC_COUNT counts every sector
    if(m.id.high_capacity) return image_blocks / 1024 * 1024;
    unsigned read_bl_len = 9;
    while((image_blocks >> (read_bl_len - 9)) > 4096u * 512u) read_bl_len++;
    // The same derivation as in make_csd(); the two must change together, or the capacity in the
    // register and the range check in block_command() would disagree. An image of 2500 blocks
    // gives unit 512 and 2048 blocks.
    const uint32_t unit = 512u << (read_bl_len - 9);
    return image_blocks / unit * unit;
}

std::array<uint8_t, 8> make_scr() {
    // SCR_STRUCTURE 0, SD_SPEC 2, SD_SECURITY 3 (SDHC), bus widths 1 and 4, SD_SPEC3.
    return {0x02, 0x35, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::array<uint8_t, 64> make_sd_status(const Model& m) {
    std::array<uint8_t, 64> s{};
    s[0] = m.wide ? 0x80 : 0x00;  // DAT_BUS_WIDTH 4-bit
    s[8] = 0x04;                  // SPEED_CLASS 10
    s[10] = 0x90;                 // AU_SIZE 4 MiB
    s[14] = static_cast<uint8_t>((m.id.uhs_speed_grade << 4) | (m.id.uhs_speed_grade ? 0x9 : 0));
    return s;
}

// Builds the status from the current state and hands over the pending errors, clearing them, so an
// error is reported once. Call it before changing m.state when the response must show the state
// the command arrived in. Tran with nothing else set gives 0x900.
uint32_t r1_status(Model& m) {
    uint32_t status = m.pending_status;
    m.pending_status = 0;
    status |= static_cast<uint32_t>(m.state) << 9;
    if(m.state == State::Tran) status |= kR1ReadyForData;
    if(m.app_cmd) status |= kR1AppCmd;
    if(m.id.locked) status |= kR1CardIsLocked;
    return status;
}

// Maps status bits to the error codes the command layer returns. Bits without an entry, such as
// the lock bit 25 or SWITCH_ERROR at bit 7, are no error here; a caller sees those only in the
// response word.
uint32_t r1_errors(uint32_t r1) {
    struct Bit {
        unsigned bit;
        uint32_t error;
    };
    static constexpr Bit bits[] = {
        {31, K47_SDMMC_ERROR_ADDR_OUT_OF_RANGE}, {30, K47_SDMMC_ERROR_ADDR_MISALIGNED},
        {29, K47_SDMMC_ERROR_BLOCK_LEN_ERR},     {28, K47_SDMMC_ERROR_ERASE_SEQ_ERR},
        {27, K47_SDMMC_ERROR_BAD_ERASE_PARAM},   {26, K47_SDMMC_ERROR_WRITE_PROT_VIOLATION},
        {24, K47_SDMMC_ERROR_LOCK_UNLOCK_FAILED}, {23, K47_SDMMC_ERROR_COM_CRC_FAILED},
        {22, K47_SDMMC_ERROR_ILLEGAL_CMD},       {21, K47_SDMMC_ERROR_CARD_ECC_FAILED},
        {20, K47_SDMMC_ERROR_CC_ERR},            {19, K47_SDMMC_ERROR_GENERAL_UNKNOWN_ERR},
        {16, K47_SDMMC_ERROR_CID_CSD_OVERWRITE}, {15, K47_SDMMC_ERROR_WP_ERASE_SKIP},
        {14, K47_SDMMC_ERROR_CARD_ECC_DISABLED}, {13, K47_SDMMC_ERROR_ERASE_RESET},
        {3, K47_SDMMC_ERROR_AKE_SEQ_ERR},
    };
    uint32_t errors = 0;
    for(const Bit& b : bits) {
        if(r1 & (1u << b.bit)) errors |= b.error;
    }
    return errors;
}

// Only R1 makes command() build the response after the handler. With R2, R3, R6 and R7 the handler
// has already written m.resp, and None also stands for an R1 stored early, before a state change.
enum class Resp { None, R1, R2, R3, R6, R7 };

// What the card answers: false when it does not answer at all.
struct Answer {
    bool answered = false;
    Resp type = Resp::None;
};

void fifo_push(Model& m, const uint8_t* bytes, size_t size) {
    // Packs bytes least significant first and pads a short last word with zeros: 02 35 80 00
    // becomes 0x00803502.
    for(size_t i = 0; i < size; i += 4) {
        uint32_t word = 0;
        for(size_t b = 0; b < 4 && i + b < size; b++) word |= static_cast<uint32_t>(bytes[i + b]) << (8 * b);
        m.fifo.push_back(word);
    }
    m.sta |= K47_SDMMC_FLAG_DATAEND | K47_SDMMC_FLAG_DBCKEND;
}

bool all_zero(const uint8_t* buffer) {
    for(uint32_t i = 0; i < kBlock; i++) {
        if(buffer[i] != 0) return false;
    }
    return true;
}

// Moves one block and expects the range to be checked already. Punching zeroes the range even when
// it is smaller than a file system block, and a hole reads back as zeros, so both write paths give
// the same contents.
bool block_io(Model& m, uint32_t block, uint8_t* buffer, bool write) {
    const off_t offset = static_cast<off_t>(block) * kBlock;
    // A zero block becomes a hole where the file system can make one, so formatting keeps the image sparse.
    if(write && all_zero(buffer) &&
       ::fallocate(m.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, kBlock) == 0)
        return true;
    // Also the path for a zero block when punching fails. A short read or write counts as a
    // failure.
    const ssize_t n = write ? ::pwrite(m.fd, buffer, kBlock, offset) : ::pread(m.fd, buffer, kBlock, offset);
    return n == static_cast<ssize_t>(kBlock);
}

// The data phase of a block command, through the internal DMA.
void block_transfer(Model& m, uint32_t first, uint32_t count, bool write) {
    m.stats.last_blocks = 0;
    // This return comes before the fault is consumed, so an armed fault waits for a transfer that
    // has a buffer.
    if(!m.data_ready || m.idma == nullptr) return;  // nothing set up: the host never ends
    const SdCardFault fault = m.fault;
    const uint32_t after = m.fault_after;
    // One shot: the fault is spent by this transfer even if it never strikes. With after = 3 and 8
    // blocks, three blocks move and last_blocks ends at 3; with after = 8 the transfer completes.
    m.fault = SdCardFault::None;
    for(uint32_t i = 0; i < count; i++) {
        if(fault != SdCardFault::None && i == after) {
            if(fault == SdCardFault::DataCrc) m.sta |= K47_SDMMC_FLAG_DCRCFAIL;
            if(fault == SdCardFault::DataTimeout) m.sta |= K47_SDMMC_FLAG_DTIMEOUT;
            return;
        }
        if(!block_io(m, first + i, m.idma + static_cast<size_t>(i) * kBlock, write)) {
            m.sta |= K47_SDMMC_FLAG_DTIMEOUT;
            return;
        }
        m.stats.last_blocks++;
        (write ? m.stats.blocks_written : m.stats.blocks_read)++;
    }
    m.sta |= K47_SDMMC_FLAG_DATAEND | K47_SDMMC_FLAG_DBCKEND;
}

// Checks the range, stores the response, then moves the data, all before the command returns. A
// refused command moves nothing, leaves the card in Tran and sets no data flag; its error arrives
// in this command's own R1, since command() builds that afterwards.
Answer block_command(Model& m, uint32_t index, uint32_t argument) {
    if(m.state != State::Tran) return {};
    m.stats.block_commands++;
    m.stats.last_command = index;
    m.stats.last_argument = argument;
    const bool write = index == 24 || index == 25;
    const bool multi = index == 18 || index == 25;
    uint32_t count = m.data.length / kBlock;
    if(!multi) count = 1;
    uint32_t first = argument;
    // Standard capacity cards are addressed in bytes, so argument 1024 means block 2; high
    // capacity cards take the block number itself.
    if(!m.id.high_capacity) {
        if(argument % kBlock != 0) {
            m.pending_status |= 1u << 30;  // ADDRESS_ERROR
            return {true, Resp::R1};
        }
        first = argument / kBlock;
    }
    // Written as a subtraction so that first + count cannot overflow; the first test keeps the
    // difference positive. With 2048 blocks, 8 from 2040 pass and 8 from 2041 fail.
    bool out_of_range = first >= m.blocks || count > m.blocks - first;
    // A block marked by sd_card_fail_block() refuses the whole command, so not even the blocks
    // ahead of it move.
    for(uint32_t b : m.bad_blocks) {
        if(b >= first && b - first < count) out_of_range = true;
    }
    if(out_of_range) {
        m.pending_status |= kR1OutOfRange;
        return {true, Resp::R1};
    }
    // The response carries the state the command was received in.
    m.resp[0] = r1_status(m);
    // A multi-block command leaves the card in Data or Rcv even after its last block, until CMD12
    // brings it back to Tran; a block command before that gets no answer.
    m.state = multi ? (write ? State::Rcv : State::Data) : State::Tran;
    block_transfer(m, first, count, write);
    if(m.fault == SdCardFault::None && !(m.sta & (K47_SDMMC_FLAG_DATAEND | K47_SDMMC_FLAG_DCRCFAIL |
                                                    K47_SDMMC_FLAG_DTIMEOUT)))
        m.state = write ? State::Rcv : State::Data;  // a transfer that never ends keeps the card busy
    return {true, Resp::None};  // response already stored
}

// Rebuilt at every CMD0, so bytes written with SWITCH do not survive a reset. The sector count is
// stored low byte first.
void make_ext_csd(Model& m) {
    std::memset(m.ext_csd, 0, sizeof(m.ext_csd));
    for(unsigned i = 0; i < 4; i++) m.ext_csd[212 + i] = static_cast<uint8_t>(m.blocks >> (8 * i));  // SEC_COUNT
    m.ext_csd[192] = 8;     // EXT_CSD_REV
    m.ext_csd[196] = 0x07;  // DEVICE_TYPE: 26 and 52 MHz, dual data rate at 52 MHz
    m.ext_csd[202] = 0x33;  // PWR_CL_52_360
    m.ext_csd[203] = 0x22;  // PWR_CL_26_360
    m.ext_csd[239] = 0x44;  // PWR_CL_DDR_52_360
}

// An eMMC device: the host assigns the address, SWITCH writes extended CSD bytes.
Answer emmc_command(Model& m, uint32_t index, uint32_t argument) {
    switch(index) {
    case 0:
        m.state = State::Idle;
        m.rca = 0;
        m.pending_status = 0;
        m.busy_rounds = kAcmd41BusyRounds;
        make_ext_csd(m);
        return {true, Resp::None};
    case 1:
        if(m.state != State::Idle) return {};
        // The first two CMD1 after a reset report busy, with bit 31 clear; the third sets it and
        // moves to Ready, so the host has to poll.
        if(m.busy_rounds > 0) {
            m.busy_rounds--;
            m.resp[0] = 0x40FF8080u;
        } else {
            m.resp[0] = 0xC0FF8080u;  // ready, sector addressed
            m.state = State::Ready;
        }
        return {true, Resp::R3};
    case 2:
        if(m.state != State::Ready) return {};
        make_cid(m, m.resp);
        m.state = State::Ident;
        return {true, Resp::R2};
    case 3:
        if(m.state != State::Ident) return {};
        m.rca = static_cast<uint16_t>(argument >> 16);
        m.resp[0] = r1_status(m);
        m.state = State::Stby;
        return {true, Resp::None};
    case 6: {
        if(m.state != State::Tran) return {};
        const unsigned byte = (argument >> 16) & 0xFFu;
        const uint8_t value = static_cast<uint8_t>(argument >> 8);
        // Only access mode 3 is taken, and only for bytes from 160 up. Argument 0x03B70200 writes
        // 2 to byte 183. A refusal shows as bit 7 in this same R1.
        if(((argument >> 24) & 3u) != 3u || byte < 160) {
            m.pending_status |= 1u << 7;  // SWITCH_ERROR
        } else {
            m.ext_csd[byte] = value;
        }
        return {true, Resp::R1};
    }
    case 8:
        if(m.state != State::Tran) return {};
        m.resp[0] = r1_status(m);
        if(m.data_ready) fifo_push(m, m.ext_csd, sizeof(m.ext_csd));
        return {true, Resp::None};
    default: return {};  // CMD55, ACMD41: no such thing on eMMC
    }
}

Answer card_command(Model& m, uint32_t index, uint32_t argument) {
    // eMMC answers these indices in its own way and shares the rest, such as select, stop and
    // block transfers, with the SD code below. CMD55 and CMD41 go there too and stay unanswered,
    // which lets a host tell the two kinds apart.
    if(m.id.emmc) {
        switch(index) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 6:
        case 8:
        case 41:
        case 55: return emmc_command(m, index, argument);
        case 9:
            if(m.state != State::Stby || (argument >> 16) != m.rca) return {};
            make_csd(m, m.resp);
            m.resp[0] = (m.resp[0] & 0x3FFFFFFFu) | (3u << 30);  // CSD_STRUCTURE 3: version in the extended CSD
            return {true, Resp::R2};
        default: break;  // the rest as an SD card answers them
        }
    }
    const bool app = m.app_cmd;
    // Cleared before the handler runs, so the prefix covers one command. Index 6 sets the bus
    // width after CMD55 and is an illegal command on an SD card without it.
    m.app_cmd = false;
    if(app) {
        switch(index) {
        case 41:
            if(m.state != State::Idle) return {};
            if(m.busy_rounds > 0) {
                m.busy_rounds--;
                m.resp[0] = kOcrVoltageWindow;
            } else {
                // Bit 30 is set only if the card is high capacity and the host offered support
                // with the same bit: 0xC0FF8000 then, 0x80FF8000 otherwise.
                m.resp[0] = 0x80000000u | kOcrVoltageWindow | ((m.id.high_capacity && (argument & (1u << 30))) ? (1u << 30) : 0);
                m.state = State::Ready;
            }
            return {true, Resp::R3};
        case 6:
            if(m.state != State::Tran) return {};
            m.wide = (argument & 3u) == 2;
            return {true, Resp::R1};
        case 13:
            if(m.state != State::Tran) return {};
            m.resp[0] = r1_status(m);
            {
                const auto status = make_sd_status(m);
                if(m.data_ready) fifo_push(m, status.data(), status.size());
            }
            return {true, Resp::None};
        case 51:
            if(m.state != State::Tran) return {};
            m.resp[0] = r1_status(m);
            {
                const auto scr = make_scr();
                if(m.data_ready) fifo_push(m, scr.data(), scr.size());
            }
            return {true, Resp::None};
        default: break;  // any other index is the plain command
        }
    }
    switch(index) {
    case 0:
        m.state = State::Idle;
        m.v2 = false;
        m.rca = 0;
        m.wide = false;
        m.block_len = kBlock;
        m.pending_status = 0;
        m.busy_rounds = kAcmd41BusyRounds;
        return {true, Resp::None};
    case 8:
        // Echoes the voltage code and check pattern, so 0x1AA comes back as 0x1AA. A different
        // voltage code or a card past Idle gives no answer.
        if(m.state != State::Idle || (argument & 0xF00u) != 0x100u) return {};
        m.v2 = true;
        m.resp[0] = argument & 0xFFFu;
        return {true, Resp::R7};
    case 55:
        // Before CMD3 the card has no address, so any argument is taken. app_cmd is set first so
        // that the response carries bit 5: an Idle card with nothing else to report answers 0x20.
        if(m.state == State::Idle || (argument >> 16) == m.rca || m.rca == 0) {
            m.app_cmd = true;
            m.resp[0] = r1_status(m);
            return {true, Resp::None};
        }
        return {};
    case 2:
        if(m.state != State::Ready) return {};
        make_cid(m, m.resp);
        m.state = State::Ident;
        return {true, Resp::R2};
    case 3:
        if(m.state != State::Ident && m.state != State::Stby) return {};
        m.rca = kCardRca;
        // R6 holds the new address above the state the command came in: from Ident, 0x59B40400.
        // The state moves to Stby only afterwards.
        m.resp[0] = (static_cast<uint32_t>(m.rca) << 16) | (static_cast<uint32_t>(m.state) << 9);
        m.state = State::Stby;
        return {true, Resp::R6};
    case 9:
        if(m.state != State::Stby || (argument >> 16) != m.rca) return {};
        make_csd(m, m.resp);
        return {true, Resp::R2};
    case 7:
        if((argument >> 16) == m.rca && m.state == State::Stby) {
            m.resp[0] = r1_status(m);
            m.state = State::Tran;
            return {true, Resp::None};
        }
        // In Tran, any CMD7 that gets here deselects the card. There is no reply to that, so
        // command() returns a response timeout even though the change took effect.
        if(m.state == State::Tran) m.state = State::Stby;
        return {};
    case 13:
        if(m.state == State::Idle || m.state == State::Ready || m.state == State::Ident || (argument >> 16) != m.rca)
            return {};
        return {true, Resp::R1};
    case 16:
        if(m.state != State::Tran || argument == 0 || argument > kBlock) return {};
        m.block_len = argument;
        return {true, Resp::R1};
    case 12:
        // A stop with no transfer open goes unanswered and ends as a timeout. The response shows
        // Data or Rcv, the state being left.
        if(m.state != State::Data && m.state != State::Rcv) return {};
        m.resp[0] = r1_status(m);
        m.state = State::Tran;
        return {true, Resp::None};
    case 17:
    case 18:
    case 24:
    case 25: return block_command(m, index, argument);
    default:
        // An unknown command gets no reply itself; the illegal-command bit comes with the next
        // status the card sends.
        m.pending_status |= kR1IllegalCommand;
        return {};
    }
}

// One command: the host sends it (when powered), the card answers or not, the
// command layer checks the response.
uint32_t command(uint32_t index, uint32_t argument, uint32_t* response = nullptr) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.cmd_stop = false;
    if(!m.powered) return K47_SDMMC_ERROR_CMD_RSP_TIMEOUT;
    // CMD0 has no response: sending it succeeds with or without a card.
    if(m.fd < 0) return index == 0 ? K47_SDMMC_ERROR_NONE : K47_SDMMC_ERROR_CMD_RSP_TIMEOUT;
    const Answer answer = card_command(m, index, argument);
    if(!answer.answered) return K47_SDMMC_ERROR_CMD_RSP_TIMEOUT;
    // Built after the handler, so errors it has just queued are in this response and not the next.
    if(answer.type == Resp::R1) m.resp[0] = r1_status(m);
    // R1 forms carry the card status (Resp::None: stored by the command itself, CMD0 has none).
    uint32_t errors = 0;
    // R2, R3, R6 and R7 carry other contents in these bits, and CMD0 leaves an old word in
    // resp[0], so none of them is checked for card errors.
    if(answer.type == Resp::R1 || (answer.type == Resp::None && index != 0)) errors = r1_errors(m.resp[0]);
    if(response) *response = m.resp[0];
    irq_update(m);
    return errors;
}

}  // namespace

// Takes out the current card first, so a failure leaves the slot empty. Even a failed call counts
// as a configuration, which keeps the default card from going in later.
bool sd_card_insert(const std::string& path, const SdCardIdentity& identity) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.configured = true;
    if(m.fd >= 0) ::close(m.fd);
    m.fd = -1;
    m.blocks = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    // The image must be whole blocks and at least 1 MiB (2048 blocks), which keeps the capacity
    // arithmetic of the CSD above zero.
    if(fd < 0 || ::fstat(fd, &st) != 0 || st.st_size % kBlock != 0 || st.st_size < (1 << 20)) {
        if(fd >= 0) ::close(fd);
        return false;
    }
    // Must come before csd_blocks(), which picks its rounding from m.id.
    m.id = identity;
    m.blocks = csd_blocks(m, static_cast<uint32_t>(st.st_size / kBlock));
    m.fd = fd;
    m.state = State::Idle;
    m.rca = 0;
    return true;
}

void sd_card_remove() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.configured = true;
    if(m.fd >= 0) ::close(m.fd);
    m.fd = -1;
    m.blocks = 0;
}

// Puts in the default image once, unless a card was inserted or removed before. The mutex is
// released before sd_card_insert(), which takes it itself; holding it across the call would
// deadlock.
void sd_card_insert_default() {
    {
        Model& m = model();
        std::lock_guard<std::mutex> lock(m.mutex);
        if(m.configured) return;
    }
    const std::string path = sim::chip::state_path(kSdCardImageName);
    if(path.empty() || !sd_card_insert(path)) {
        Model& m = model();
        std::lock_guard<std::mutex> lock(m.mutex);
        m.configured = true;
    }
}

// Arms one fault for the next transfer that has a buffer; a second call replaces the first.
void sd_card_fail_transfer(SdCardFault fault, uint32_t after_blocks) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fault = fault;
    m.fault_after = after_blocks;
}

// Stays in force until sd_card_clear_faults(), unlike the one-shot fault above.
void sd_card_fail_block(uint32_t block) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.bad_blocks.insert(block);
}

void sd_card_clear_faults() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fault = SdCardFault::None;
    m.bad_blocks.clear();
}

SdCardStats sd_card_stats() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.stats;
}

void sd_card_stats_reset() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.stats = {};
}

uint32_t sd_card_blocks() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.blocks;
}

// Returns true with the mutex still locked and false with it released. quiet runs under the lock
// and only when no transfer is open, so it must not call a function here that takes the mutex.
bool sd_card_hold_if(const std::function<bool()>& quiet) {
    Model& m = model();
    m.mutex.lock();
    // A multi-block command waits for its stop in Data or Rcv; Prg is a write still programming.
    const bool open = m.state == State::Data || m.state == State::Rcv || m.state == State::Prg;
    if(!open && quiet()) return true;  // the mutex stays taken: every later command waits for good
    m.mutex.unlock();
    return false;
}

}  // namespace sim::board

using sim::board::model;

extern "C" {

void k47_sdmmc_init(const K47SdmmcInit* init) {
    sim::board::sd_card_insert_default();
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.init = *init;
}

void k47_sdmmc_power_on(void) {
    sim::board::sd_card_insert_default();
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.powered = true;
}

void k47_sdmmc_power_off(void) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.powered = false;
}

void k47_sdmmc_set_bus_speed(bool high_speed) {
    (void)high_speed;  // the model answers at any clock
}

void k47_sdmmc_set_ddr(bool ddr) {
    (void)ddr;
}

// Comes first in a transfer: it drops the DMA buffer and empties the FIFO, so
// k47_sdmmc_idma_start() must follow it, and the command that moves the data must follow both.
void k47_sdmmc_config_data(const K47SdmmcData* data) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.data = *data;
    m.data_ready = true;
    m.idma = nullptr;
    m.fifo.clear();
}

void k47_sdmmc_idma_start(void* buffer) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.idma = static_cast<uint8_t*>(buffer);
}

void k47_sdmmc_cmd_trans_end(void) {}

// Leaves the FIFO and the flags alone, so words already received can still be read.
void k47_sdmmc_data_reset(void) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.data = {};
    m.data_ready = false;
    m.idma = nullptr;
}

void k47_sdmmc_set_cmd_stop(bool stop) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.cmd_stop = stop;
}

void k47_sdmmc_fifo_reset(void) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fifo.clear();
}

uint32_t k47_sdmmc_fifo_read(void) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if(m.fifo.empty()) {
        m.sta |= K47_SDMMC_FLAG_RXOVERR;  // read from an empty FIFO
        return 0;
    }
    const uint32_t word = m.fifo.front();
    m.fifo.pop_front();
    return word;
}

uint32_t k47_sdmmc_get_flags(void) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    // The empty flag is computed from the queue on each call, so clearing flags cannot remove it.
    return m.sta | (m.fifo.empty() ? K47_SDMMC_FLAG_RXFIFOE : 0);
}

void k47_sdmmc_clear_flags(uint32_t flags) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.sta &= ~(flags & K47_SDMMC_FLAGS_STATIC);
}

void k47_sdmmc_irq_enable(uint32_t flags) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.mask |= flags;
    sim::board::irq_update(m);
}

void k47_sdmmc_irq_disable(uint32_t flags) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.mask &= ~flags;
}

// The index is 1 to 4, and 1 holds the top word of a CID or CSD; anything else reads as 0.
uint32_t k47_sdmmc_get_response(unsigned index) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return index >= 1 && index <= 4 ? m.resp[index - 1] : 0;
}

uint32_t k47_sdmmc_cmd_go_idle_state(void) { return sim::board::command(0, 0); }
uint32_t k47_sdmmc_cmd_op_condition(uint32_t argument) { return sim::board::command(1, argument); }
uint32_t k47_sdmmc_cmd_send_cid(void) { return sim::board::command(2, 0); }

uint32_t k47_sdmmc_cmd_set_rel_add(uint16_t* rca) {
    uint32_t response = 0;
    const uint32_t errors = sim::board::command(3, 0, &response);
    if(errors == 0) *rca = static_cast<uint16_t>(response >> 16);
    return errors;
}

uint32_t k47_sdmmc_cmd_set_rel_add_mmc(uint16_t rca) { return sim::board::command(3, static_cast<uint32_t>(rca) << 16); }
uint32_t k47_sdmmc_cmd_switch(uint32_t argument) { return sim::board::command(6, argument); }
uint32_t k47_sdmmc_cmd_sel_desel(uint32_t argument) { return sim::board::command(7, argument); }
uint32_t k47_sdmmc_cmd_oper_cond(void) { return sim::board::command(8, 0x1AA); }
// Shares index 8 with the command above. An SD card answers it in Idle, an eMMC device only in
// Tran.
uint32_t k47_sdmmc_cmd_send_ext_csd(uint32_t argument) { return sim::board::command(8, argument); }
uint32_t k47_sdmmc_cmd_send_csd(uint32_t argument) { return sim::board::command(9, argument); }
uint32_t k47_sdmmc_cmd_stop_transfer(void) { return sim::board::command(12, 0); }
uint32_t k47_sdmmc_cmd_send_status(uint32_t argument) { return sim::board::command(13, argument); }
uint32_t k47_sdmmc_cmd_block_length(uint32_t block_size) { return sim::board::command(16, block_size); }
uint32_t k47_sdmmc_cmd_read_single_block(uint32_t address) { return sim::board::command(17, address); }
uint32_t k47_sdmmc_cmd_read_multi_block(uint32_t address) { return sim::board::command(18, address); }
uint32_t k47_sdmmc_cmd_write_single_block(uint32_t address) { return sim::board::command(24, address); }
uint32_t k47_sdmmc_cmd_write_multi_block(uint32_t address) { return sim::board::command(25, address); }
uint32_t k47_sdmmc_cmd_app_command(uint32_t argument) { return sim::board::command(55, argument); }
// An application command, like 13, 41 and 51 below: each needs its own k47_sdmmc_cmd_app_command()
// right before it, or the card reads the plain index.
uint32_t k47_sdmmc_cmd_bus_width(uint32_t width) { return sim::board::command(6, width); }
uint32_t k47_sdmmc_cmd_status_register(void) { return sim::board::command(13, 0); }
uint32_t k47_sdmmc_cmd_app_oper_command(uint32_t argument) { return sim::board::command(41, argument); }
uint32_t k47_sdmmc_cmd_send_scr(void) { return sim::board::command(51, 0); }

}  // extern "C"
