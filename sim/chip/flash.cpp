// FLASH registers, the OTP area and the unique id. Operations finish at once
// (BSY never shows unless stalled); the OTP area collects word writes into a
// quad-word write buffer and programs the quad-word when its fourth word
// arrives. Programming can only clear bits: a quad-word becomes old AND new.
#include <sys/random.h>

#include <cstring>
#include <mutex>

#include "k47_device.h"
#include "models_i.h"
#include "sim/chip/backup.h"
#include "sim/chip/core.h"
#include "sim/chip/flash.h"
#include "sim/chip/state.h"

namespace sim::chip {
namespace {

constexpr uint32_t kAcr = 0x00, kNskeyr = 0x08, kOptkeyr = 0x10, kNssr = 0x20, kNscr = 0x28, kOptr = 0x40;
// Factory option bytes as this model ships them (PA15 pull-up on).
constexpr uint32_t kFactoryOptr = 0x1FEFF8AAu | FLASH_OPTR_PA15_PUPEN;

// "flash.bin": the OTP area and the unique id; a new file reads erased.
struct FlashState {
    uint8_t otp[K47_OTP_SIZE];
    uint32_t uid[3];
    uint8_t reserved[1024 - K47_OTP_SIZE - 12];
};
static_assert(sizeof(FlashState) == 1024, "the state file keeps its size");

bool uid_blank(const FlashState& s) { return s.uid[0] == 0xFFFFFFFFu && s.uid[1] == 0xFFFFFFFFu && s.uid[2] == 0xFFFFFFFFu; }

FlashState& flash_state() {
    static FlashState* s = [] {
        auto* state = reinterpret_cast<FlashState*>(state_map("flash.bin", sizeof(FlashState), 0xFF));
        if(uid_blank(*state)) {
            uint32_t uid[3] = {};
            if(getrandom(uid, sizeof(uid), 0) != static_cast<ssize_t>(sizeof(uid))) uid[0] = 0x4B470001u;
            std::memcpy(state->uid, uid, sizeof(uid));
        }
        return state;
    }();
    return *s;
}

class Flash final : public Peripheral {
public:
    Flash() : Peripheral(FLASH_R_BASE, 0x400) { store(kNscr, FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK); }

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        load_option_bytes();
        if(offset == kAcr) return (load(kAcr) & ~FLASH_ACR_LATENCY_Msk) | latency_;
        if(offset == kNssr) {
            uint32_t v = load(kNssr);
            if(ready_wait_stalled(ReadyWait::FlashBusy)) v |= FLASH_NSSR_BSY;
            if(buffered_ != 0 || ready_wait_stalled(ReadyWait::FlashWriteBuffer)) v |= FLASH_NSSR_WDW;
            return v;
        }
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        load_option_bytes();
        switch(offset) {
        case kAcr:
            if(!ready_wait_stalled(ReadyWait::FlashLatency)) latency_ = value & FLASH_ACR_LATENCY_Msk;
            store(offset, value);
            return;
        case kNskeyr: key(value, FLASH_KEY1, FLASH_KEY2, FLASH_NSCR_LOCK, key_step_); return;
        case kOptkeyr:
            if(!(load(kNscr) & FLASH_NSCR_LOCK)) key(value, FLASH_OPTKEY1, FLASH_OPTKEY2, FLASH_NSCR_OPTLOCK, opt_key_step_);
            return;
        case kNssr: store(offset, load(offset) & ~(value & (FLASH_NSSR_EOP | FLASH_NSSR_ERRORS))); return;
        case kNscr: write_nscr(value); return;
        case kOptr:
            if(!(load(kNscr) & FLASH_NSCR_OPTLOCK)) store(kOptr, value);
            return;
        default: store(offset, value); return;
        }
    }

    // A word written into the OTP area (offset from its base).
    void otp_write(uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> lk(m_);
        const uint32_t cr = load(kNscr);
        if(offset >= K47_OTP_SIZE) {
            error(FLASH_NSSR_WRPERR);  // the unique id and what follows are read-only
            return;
        }
        if((cr & FLASH_NSCR_LOCK) || !(cr & FLASH_NSCR_PG)) {
            error(FLASH_NSSR_PGSERR);
            return;
        }
        const uint32_t quad = offset & ~(K47_OTP_QUAD_WORD - 1u);
        if(buffered_ != 0 && quad != buffer_at_) {
            // A write outside the quad-word being collected drops the buffer.
            buffered_ = 0;
            error(FLASH_NSSR_PGAERR);
            return;
        }
        buffer_at_ = quad;
        buffer_[(offset - quad) / 4u] = value;
        buffered_ |= 1u << ((offset - quad) / 4u);
        if(buffered_ != 0xFu) return;
        buffered_ = 0;
        if(fail_next_ != 0) {
            error(fail_next_);
            fail_next_ = 0;
            return;
        }
        FlashState& s = flash_state();
        for(uint32_t i = 0; i < 4; i++) {
            uint32_t old = 0;
            std::memcpy(&old, &s.otp[quad + 4u * i], 4);
            const uint32_t programmed = old & buffer_[i];
            std::memcpy(&s.otp[quad + 4u * i], &programmed, 4);
        }
        programmed_++;
        if(cr & FLASH_NSCR_EOPIE) store(kNssr, load(kNssr) | FLASH_NSSR_EOP);
    }

    uint32_t option_bytes() {
        std::lock_guard<std::mutex> lk(m_);
        return programmed_optr();
    }

    void set_option_bytes(uint32_t v) {
        std::lock_guard<std::mutex> lk(m_);
        load_option_bytes();
        program_optr(v);
        store(kOptr, v);
    }

    void fail_next_program(uint32_t errors) {
        std::lock_guard<std::mutex> lk(m_);
        fail_next_ = errors & FLASH_NSSR_ERRORS;
    }

    uint32_t programmed() {
        std::lock_guard<std::mutex> lk(m_);
        return programmed_;
    }

private:
    void error(uint32_t flags) { store(kNssr, load(kNssr) | flags); }

    // OPTR starts from the backup domain, which is mapped on first use (the
    // address map itself may be made before the state folder is known).
    void load_option_bytes() {
        if(optr_loaded_) return;
        store(kOptr, programmed_optr());
        optr_loaded_ = true;
    }

    static uint32_t programmed_optr() {
        const BackupDomain& d = backup_domain();
        return d.flash_optr_set ? d.flash_optr : kFactoryOptr;
    }

    static void program_optr(uint32_t v) {
        BackupDomain& d = backup_domain();
        d.flash_optr = v;
        d.flash_optr_set = 1;
    }

    // Two keys in order unlock; anything else locks until reset, as on the chip.
    void key(uint32_t value, uint32_t first, uint32_t second, uint32_t lock_bit, int& step) {
        if(step == 0 && value == first) {
            step = 1;
            return;
        }
        if(step == 1 && value == second) {
            store(kNscr, load(kNscr) & ~lock_bit);
            step = 0;
            return;
        }
        step = 2;
    }

    void write_nscr(uint32_t value) {
        const uint32_t cr = load(kNscr);
        if(cr & FLASH_NSCR_LOCK) return;
        // Lock bits can only be set by software.
        uint32_t next = (value & ~(FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) | (cr & (FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK));
        if(value & FLASH_NSCR_LOCK) next |= FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
        if(value & FLASH_NSCR_OPTLOCK) next |= FLASH_NSCR_OPTLOCK;
        if((value & FLASH_NSCR_OPTSTRT) && !(cr & FLASH_NSCR_OPTLOCK)) {
            program_optr(load(kOptr));  // programmed at once: BSY never shows
            if(cr & FLASH_NSCR_EOPIE) store(kNssr, load(kNssr) | FLASH_NSSR_EOP);
        }
        next &= ~FLASH_NSCR_OPTSTRT;
        store(kNscr, next);
        if((value & FLASH_NSCR_OBL_LAUNCH) && !(cr & FLASH_NSCR_OPTLOCK)) process_end(K47ExitCodeReset);
    }

    std::mutex m_;
    uint32_t latency_ = 0;
    int key_step_ = 0;
    int opt_key_step_ = 0;
    uint32_t buffer_at_ = 0;
    uint32_t buffer_[4] = {};
    uint32_t buffered_ = 0;  // bit per word of the quad-word collected so far
    uint32_t fail_next_ = 0;
    uint32_t programmed_ = 0;
    bool optr_loaded_ = false;
};

Flash* flash_model = nullptr;

// The OTP area (0x0BFA0000, 512 bytes) and the unique id at 0x0BFA0700.
class OtpArea final : public Peripheral {
public:
    OtpArea() : Peripheral(K47_OTP_BASE, 0x800) {}

    uint32_t read(uint32_t offset) override {
        const FlashState& s = flash_state();
        uint32_t v = 0xFFFFFFFFu;
        if(offset < K47_OTP_SIZE) {
            std::lock_guard<std::mutex> lk(m_);
            std::memcpy(&v, &s.otp[offset], 4);
        } else if(offset >= K47_UID_BASE - K47_OTP_BASE && offset < K47_UID_BASE - K47_OTP_BASE + 12u) {
            v = s.uid[(offset - (K47_UID_BASE - K47_OTP_BASE)) / 4u];
        }
        return v;
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        flash_model->otp_write(offset, value);
    }

private:
    std::mutex m_;
};

}  // namespace

void add_flash_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    auto flash = std::make_unique<Flash>();
    flash_model = flash.get();
    blocks.push_back(std::move(flash));
    blocks.push_back(std::make_unique<OtpArea>());
}

uint32_t flash_option_bytes() {
    peripheral_at(FLASH_R_BASE);  // the map exists once any block is asked for
    return flash_model->option_bytes();
}

void flash_set_option_bytes(uint32_t optr) {
    peripheral_at(FLASH_R_BASE);
    flash_model->set_option_bytes(optr);
}

void flash_set_unique_id(uint32_t w0, uint32_t w1, uint32_t w2) {
    FlashState& s = flash_state();
    s.uid[0] = w0;
    s.uid[1] = w1;
    s.uid[2] = w2;
}

void flash_fail_next_program(uint32_t nssr_errors) {
    peripheral_at(FLASH_R_BASE);
    flash_model->fail_next_program(nssr_errors);
}

uint32_t flash_otp_quad_words_programmed() {
    peripheral_at(FLASH_R_BASE);
    return flash_model->programmed();
}

}  // namespace sim::chip
