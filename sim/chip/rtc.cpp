// RTC and TAMP over the backup-domain state file. The calendar runs on host
// time (a battery-backed clock keeps running while the device is off), so it
// is kept as its value when last set plus the host seconds since.
#include <ctime>
#include <mutex>

#include "k47_pwr.h"
#include "k47_rtc.h"
#include "models_i.h"
#include "sim/chip/backup.h"

namespace sim::chip {
namespace {

// Models two register blocks whose lasting state lives in the shared backup domain. A calendar
// read adds the stored offset to host time and encodes the result as BCD registers. To set it,
// firmware enables backup-domain writes, writes the two keys, enters initialisation mode, writes
// time and date, then leaves that mode, which turns the shadow registers back into an offset. The
// second block serves the backup registers and needs only the write enable.
constexpr uint32_t kTr = 0x00, kDr = 0x04, kSsr = 0x08, kIcsr = 0x0C, kPrer = 0x10, kCr = 0x18, kWpr = 0x24;

bool backup_writable() {
    Peripheral* pwr = peripheral_at(PWR_BASE);
    return pwr != nullptr && (pwr->read(0x28) & PWR_DBPR_DBP);
}

int64_t host_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Two-digit BCD, for values 0 to 99: 59 gives (5 << 4) | 9 = 0x59, and from_bcd turns 0x59 back
// into 5 * 10 + 9.
uint32_t bcd(uint32_t v) { return ((v / 10u) << 4) | (v % 10u); }
uint32_t from_bcd(uint32_t v) { return (v >> 4) * 10u + (v & 0xFu); }

// The calendar's seconds since 2000-01-01 (as UTC arithmetic; the clock
// holds local time and never converts).
int64_t calendar_now(const BackupDomain& d) { return d.rtc_offset_s + host_seconds(); }

// The backup-domain words the RTC model keeps beside the RCC's.
struct RtcState {
    uint32_t weekday_at_set;  // 1..7
    int64_t days_at_set;      // calendar day number when set
};
static_assert(sizeof(RtcState) <= sizeof(BackupDomain::reserved), "the RTC state fits the file");
// The struct is laid directly over the reserved bytes, so changing its fields or their order
// changes how state already stored there is read.
RtcState& rtc_state() { return *reinterpret_cast<RtcState*>(backup_domain().reserved); }

std::tm to_tm(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    return tm;
}

class Rtc final : public Peripheral {
public:
    Rtc() : Peripheral(RTC_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        std::lock_guard<std::mutex> lk(m_);
        BackupDomain& d = backup_domain();
        switch(offset) {
        case kTr: return init_ ? tr_ : time_register(d);
        case kDr: return init_ ? dr_ : date_register(d);
        case kSsr: return 0;
        case kIcsr: {
            // RSF is always set, so firmware polling for synchronisation goes on at once.
            uint32_t v = RTC_ICSR_RSF;
            if(init_) v |= RTC_ICSR_INIT | RTC_ICSR_INITF;
            if(d.rtc_valid) v |= RTC_ICSR_INITS;
            return v;
        }
        case kPrer: return d.rtc_prer ? d.rtc_prer : (127u << 16) | 255u;
        case kCr: return d.rtc_cr;
        case kWpr: return 0;
        default: return load(offset);
        }
    }

    void write(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> lk(m_);
        // This gate comes before the key check: keys written while DBP is clear are dropped and do
        // not advance the unlock sequence.
        if(!backup_writable()) return;
        BackupDomain& d = backup_domain();
        if(offset == kWpr) {
            value &= 0xFFu;
            if(key_step_ == 0 && value == RTC_WPR_KEY1) {
                key_step_ = 1;
            } else if(key_step_ == 1 && value == RTC_WPR_KEY2) {
                // Step 2 lasts until the next write to WPR, whatever its value, which falls to the
                // branch below and locks.
                key_step_ = 2;
            } else {
                key_step_ = 0;  // a wrong key locks again
            }
            return;
        }
        if(key_step_ != 2) return;  // write protected
        switch(offset) {
        case kIcsr: {
            const bool init = value & RTC_ICSR_INIT;
            // Entry takes a snapshot of the running calendar, so firmware that writes only the
            // time keeps the date. Setting INIT again while in the mode leaves values already
            // written alone.
            if(init && !init_) {
                tr_ = time_register(d);
                dr_ = date_register(d);
            }
            if(!init && init_) commit(d);
            init_ = init;
            return;
        }
        case kTr:
            if(init_) tr_ = value & 0x007F7F7Fu;
            return;
        case kDr:
            if(init_) dr_ = value & 0x00FFFF3Fu;
            return;
        case kPrer:
            // Unlike time and date, the prescaler goes straight to the backup domain and does not
            // wait for the commit.
            if(init_) d.rtc_prer = value & 0x007F7FFFu;
            return;
        case kCr: d.rtc_cr = value; return;
        default: store(offset, value); return;
        }
    }

private:
    static uint32_t time_register(const BackupDomain& d) {
        if(!d.rtc_valid) return 0;
        const std::tm tm = to_tm(calendar_now(d));
        return (bcd(static_cast<uint32_t>(tm.tm_hour)) << RTC_TR_HU_Pos) |
               (bcd(static_cast<uint32_t>(tm.tm_min)) << RTC_TR_MNU_Pos) |
               (bcd(static_cast<uint32_t>(tm.tm_sec)) << RTC_TR_SU_Pos);
    }

    static uint32_t date_register(const BackupDomain& d) {
        if(!d.rtc_valid) return (1u << RTC_DR_WDU_Pos) | (1u << RTC_DR_MU_Pos) | 1u;  // reset value: 2000-01-01, Monday
        const int64_t now = calendar_now(d);
        const std::tm tm = to_tm(now);
        const RtcState& s = rtc_state();
        const int64_t days = now / 86400 - s.days_at_set;
        // The inner % 7 can be negative when the day count is, so 7 is added before the second
        // one. Saturday (6) read three days later: (6 - 1 + 3) % 7 = 1, plus 1 gives 2, Tuesday.
        const uint32_t weekday = static_cast<uint32_t>(((static_cast<int64_t>(s.weekday_at_set) - 1 + days) % 7 + 7) % 7) + 1u;
        const uint32_t year = static_cast<uint32_t>(tm.tm_year + 1900 - 2000) % 100u;
        return (bcd(year) << RTC_DR_YU_Pos) | (weekday << RTC_DR_WDU_Pos) |
               (bcd(static_cast<uint32_t>(tm.tm_mon + 1)) << RTC_DR_MU_Pos) |
               (bcd(static_cast<uint32_t>(tm.tm_mday)) << RTC_DR_DU_Pos);
    }

    // Leaving initialisation mode starts the calendar from the written values.
    void commit(BackupDomain& d) {
        std::tm tm {};
        tm.tm_year = static_cast<int>(from_bcd((dr_ >> RTC_DR_YU_Pos) & 0xFFu)) + 2000 - 1900;
        tm.tm_mon = static_cast<int>(from_bcd((dr_ >> RTC_DR_MU_Pos) & 0x1Fu)) - 1;
        tm.tm_mday = static_cast<int>(from_bcd(dr_ & 0x3Fu));
        tm.tm_hour = static_cast<int>(from_bcd((tr_ >> RTC_TR_HU_Pos) & 0x3Fu));
        tm.tm_min = static_cast<int>(from_bcd((tr_ >> RTC_TR_MNU_Pos) & 0x7Fu));
        tm.tm_sec = static_cast<int>(from_bcd(tr_ & 0x7Fu));
        const int64_t calendar = static_cast<int64_t>(timegm(&tm));
        // Only the difference is kept: a calendar set to 1000 at host second 900 stores 100, and
        // reads 1060 at host second 960. Both sides count from 1970, as timegm and gmtime_r do.
        d.rtc_offset_s = calendar - host_seconds();
        // The weekday is taken as written, not derived from the date, and later reads count on
        // from it.
        rtc_state().weekday_at_set = (dr_ & RTC_DR_WDU_Msk) >> RTC_DR_WDU_Pos;
        rtc_state().days_at_set = calendar / 86400;
        d.rtc_valid = 1;
    }

    // Held by read and write around the private helpers, which must not lock it again.
    std::mutex m_;
    bool init_ = false;
    int key_step_ = 0;
    uint32_t tr_ = 0;
    uint32_t dr_ = 0;
};

class Tamp final : public Peripheral {
public:
    Tamp() : Peripheral(TAMP_BASE, 0x400) {}

    uint32_t read(uint32_t offset) override {
        // Byte offsets map to words: 0x108 gives index 2, and the range holds 32 words.
        if(offset >= 0x100 && offset < 0x180) return backup_domain().tamp_backup[(offset - 0x100) / 4];
        return load(offset);
    }

    void write(uint32_t offset, uint32_t value) override {
        if(!backup_writable()) return;
        if(offset >= 0x100 && offset < 0x180) {
            backup_domain().tamp_backup[(offset - 0x100) / 4] = value;
            return;
        }
        store(offset, value);
    }
};

}  // namespace

// With rtc_valid cleared, time reads as zero and the date as its reset value; the zeroed prescaler
// reads as its default.
void backup_domain_reset() {
    BackupDomain& d = backup_domain();
    for(uint32_t& r : d.tamp_backup) r = 0;
    d.rcc_bdcr = 0;
    d.rtc_valid = 0;
    d.rtc_offset_s = 0;
    d.rtc_cr = 0;
    d.rtc_prer = 0;
    rtc_state() = RtcState{};
}

void add_rtc_models(std::vector<std::unique_ptr<Peripheral>>& blocks) {
    blocks.push_back(std::make_unique<Rtc>());
    blocks.push_back(std::make_unique<Tamp>());
}

}  // namespace sim::chip
