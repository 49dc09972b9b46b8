// Channel 6 of the emulator: the user-data store behind the firmware's crypto backup.
#include "sim/coprocessor/crypto.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "control.h"

namespace sim::coprocessor {

using k47sim::control_unsigned;

namespace {

// Reads byte by byte, so neither alignment nor the host's byte order matters: 00 02 00 00 gives
// 512. The casts come before the shifts because a promoted signed int could overflow at 24 bits.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The caller must provide four bytes from `at` on; the vector is not grown here.
void put32(std::vector<uint8_t>& e, size_t at, uint32_t v) {
    for(unsigned i = 0; i < 4; i++) e[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr const char* kUsage =
    "usage: crypto [status | fill <seed> | pacing <ms> | silence [on|off] | truncate <bytes> | nack-chunk <n> | clear]";

}  // namespace

// Every event has the full 524 bytes, unused ones zero. At most 512 data bytes are copied, though
// the size field carries `size` as given.
std::vector<uint8_t> crypto_event(CryptoCmd cmd, uint32_t address, const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> e(kCryptoEventSize, 0);
    put32(e, 0, static_cast<uint32_t>(cmd));
    put32(e, 4, address);
    put32(e, 8, size);
    for(uint32_t i = 0; i < size && i < kCryptoChunk; i++) e[12 + i] = data[i];
    return e;
}

// The two lists run in parallel: entry i of `times` is when entry i of `out` leaves, so both must
// grow together.
void CryptoService::answer(CryptoCmd cmd, uint64_t at, std::vector<std::vector<uint8_t>>& out,
                           std::vector<uint64_t>& times) {
    out.push_back(crypto_event(cmd));
    times.push_back(at);
}

// Decides the answers and their times under the lock, then hands them to the link after releasing
// it. The size check comes first because the field reads below rely on a full event.
void CryptoService::on_frame(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint64_t> times;
    {
        std::lock_guard<std::mutex> lk(m_);
        if(size != kCryptoEventSize) {
            malformed_++;
            return;
        }
        const uint32_t cmd = le32(data), address = le32(data + 4), length = le32(data + 8);
        if(cmd > static_cast<uint32_t>(CryptoCmd::UserDataWipe)) {
            malformed_++;
            return;
        }
        // Logged ahead of the silence check, so tests see commands that got no answer. A silenced
        // command changes nothing else: NwpInit leaves the flag off and a Write is not counted.
        commands_.push(static_cast<CryptoCmd>(cmd));
        if(knobs_.silence) return;
        const uint64_t now = coprocessor->now_ms();
        switch(static_cast<CryptoCmd>(cmd)) {
        case CryptoCmd::NwpInit:
            nwp_ = true;
            // Chunk numbers for the Nack knob start again with each NwpInit.
            writes_ = 0;
            answer(CryptoCmd::Ask, now, out, times);
            break;
        case CryptoCmd::NwpDeinit:
            // The answer depends on the old flag, so it must come before the flag is cleared; a
            // second NwpDeinit in a row gets a Nack.
            answer(nwp_ ? CryptoCmd::Ask : CryptoCmd::Nack, now, out, times);
            nwp_ = false;
            break;
        case CryptoCmd::UserDataWipe:
            if(!nwp_) {
                answer(CryptoCmd::Nack, now, out, times);
                break;
            }
            std::fill(store_.begin(), store_.end(), 0xFF);
            answer(CryptoCmd::Ask, now, out, times);
            break;
        case CryptoCmd::Write: {
            // Refused writes count too. With the knob at 3 the third Write gets a Nack, and a
            // repeat of it is the fourth and can pass.
            writes_++;
            write_addresses_.push(address);
            const bool bad = !nwp_ || length > kCryptoChunk || address + length > kCryptoStoreSize ||
                             (knobs_.nack_write_chunk != 0 && writes_ == knobs_.nack_write_chunk);
            // A refused Write leaves the store as it was.
            if(!bad) std::copy(data + 12, data + 12 + length, store_.begin() + address);
            answer(bad ? CryptoCmd::Nack : CryptoCmd::Ask, now, out, times);
            break;
        }
        case CryptoCmd::Read: {
            if(!nwp_) {
                answer(CryptoCmd::Nack, now, out, times);
                break;
            }
            answer(CryptoCmd::Ask, now, out, times);
            // A limit of 1000 gives two events, of 512 and 488 bytes; without one the store goes
            // out as 40 events.
            const size_t total = knobs_.truncate_at ? std::min(knobs_.truncate_at, kCryptoStoreSize) : kCryptoStoreSize;
            uint64_t at = now;
            for(size_t off = 0; off < total; off += kCryptoChunk) {
                // Added before the push, so the first chunk follows the Ask by one pacing step. At
                // 1 ms the fortieth is due at now + 40; at 0 all share the Ask's time.
                at += knobs_.pacing_ms;
                const uint32_t n = static_cast<uint32_t>(std::min(kCryptoChunk, total - off));
                out.push_back(crypto_event(CryptoCmd::Read, static_cast<uint32_t>(off), store_.data() + off, n));
                times.push_back(at);
            }
            break;
        }
        default: break;
        }
    }
    // The clock is read once for the whole list. Times never decrease along it, so what is sent
    // directly always precedes what is scheduled.
    const uint64_t now = coprocessor->now_ms();
    for(size_t i = 0; i < out.size(); i++) {
        if(times[i] <= now) coprocessor->send(channel(), out[i]);
        else coprocessor->send_at(times[i], channel(), out[i]);
    }
}

std::vector<uint8_t> CryptoService::store() {
    std::lock_guard<std::mutex> lk(m_);
    return store_;
}

// Shorter data is padded with zeros and longer data cut, because Read and Write index the store by
// its fixed size.
void CryptoService::set_store(const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lk(m_);
    store_ = data;
    store_.resize(kCryptoStoreSize);
}

std::vector<CryptoCmd> CryptoService::commands() {
    std::lock_guard<std::mutex> lk(m_);
    return commands_.snapshot();
}

std::vector<uint32_t> CryptoService::write_addresses() {
    std::lock_guard<std::mutex> lk(m_);
    return write_addresses_.snapshot();
}

uint64_t CryptoService::malformed() {
    std::lock_guard<std::mutex> lk(m_);
    return malformed_;
}

bool CryptoService::nwp_running() {
    std::lock_guard<std::mutex> lk(m_);
    return nwp_;
}

CryptoKnobs CryptoService::knobs() {
    std::lock_guard<std::mutex> lk(m_);
    return knobs_;
}

// Replaces all knobs together; to change one, start from a copy taken with knobs().
void CryptoService::set_knobs(const CryptoKnobs& knobs) {
    std::lock_guard<std::mutex> lk(m_);
    knobs_ = knobs;
}

// The handler captures `this`, so the service must outlive the registration. It takes no lock
// itself, since the accessors it calls each lock the mutex, which is not recursive.
void CryptoService::register_commands() {
    k47sim::control_register("crypto", "the co-processor's user-data store: status, fill, pacing, silence, truncate, "
                                       "nack-chunk, clear",
                             [this](const std::vector<std::string>& a) {
        if(a.size() == 1 || a[1] == "status") {
            // A digest of the store, never its bytes: it holds keys.
            const std::vector<uint8_t> s = store();
            uint32_t sum = 2166136261u;
            for(uint8_t b : s) sum = (sum ^ b) * 16777619u;
            const CryptoKnobs k = knobs();
            std::ostringstream o;
            o << "store " << s.size() << " bytes, fnv1a " << std::hex << sum << std::dec << "\n"
              << "nwp " << (nwp_running() ? "on" : "off") << "\ncommands " << commands().size()
              << "\nwrites " << write_addresses().size() << "\nmalformed " << malformed() << "\npacing "
              << k.pacing_ms << "\nsilence " << (k.silence ? "on" : "off") << "\ntruncate " << k.truncate_at
              << "\nnack_chunk " << k.nack_write_chunk << "\n";
            return o.str();
        }
        CryptoKnobs k = knobs();
        if(a[1] == "fill" && a.size() == 3) {
            // Made-up user data from a seed, so that a backup has something to keep.
            uint32_t x = static_cast<uint32_t>(control_unsigned(a[2], 0xFFFFFFFFu)) | 1u;
            std::vector<uint8_t> s(kCryptoStoreSize);
            for(auto& b : s) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                b = static_cast<uint8_t>(x);
            }
            set_store(s);
            return std::string();
        }
        if(a[1] == "pacing" && a.size() == 3) k.pacing_ms = static_cast<uint32_t>(control_unsigned(a[2], 10000));
        else if(a[1] == "silence") k.silence = a.size() < 3 || a[2] == "on";
        else if(a[1] == "truncate" && a.size() == 3) k.truncate_at = control_unsigned(a[2], kCryptoStoreSize);
        else if(a[1] == "nack-chunk" && a.size() == 3) k.nack_write_chunk = static_cast<unsigned>(control_unsigned(a[2], 40));
        else if(a[1] == "clear") k = CryptoKnobs{};
        else throw std::runtime_error(kUsage);
        set_knobs(k);
        return std::string();
    });
}

std::shared_ptr<CryptoService> crypto_service_make() { return std::make_shared<CryptoService>(); }

}  // namespace sim::coprocessor
