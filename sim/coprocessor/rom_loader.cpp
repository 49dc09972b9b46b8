// The co-processor's ROM boot loader on USART2: menu, baud change, Kermit
// receiving side, image check and verdict.
#include "sim/coprocessor/rom_loader.h"

#include <cstdio>

namespace sim::coprocessor {

namespace {

// The index is the typed digit minus '0', so the order must match kBaudList: '4' selects 921600.
constexpr uint32_t kRates[] = {9600, 38400, 230400, 460800, 921600, 115200};  // menu "0".."5"
// Counts the data plus its check byte. The S reply announces it as two base-95 digits, and
// kermit_byte_locked refuses anything longer.
constexpr uint32_t kMaxLx = 4096;  // the longest extended data field the loader takes
constexpr uint8_t kSoh = 0x01, kCr = 0x0D;

char tochar(unsigned x) { return static_cast<char>(x + 32); }
// A byte below 32 wraps to a huge unsigned value, so callers also test the raw byte against 32.
unsigned unchar(uint8_t c) { return static_cast<unsigned>(c) - 32u; }

// Kermit's one-character check: the top two bits of the low sum byte are folded into the low six.
// A sum of 197 has 3 in those bits, 197 + 3 = 200, its low six bits are 8, and the result is '('.
uint8_t check1(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for(size_t k = 0; k < n; k++) s += p[k];
    return static_cast<uint8_t>(tochar((s + ((s & 0xC0u) / 64u)) & 0x3Fu));
}

std::string main_menu(const std::string& version) {
    return "\r\nBootLoader Version " + version +
           "\r\n"
           "U Show this menu\r\n"
           "B Burn Wireless Image\r\n"
           "4 Burn M4 Image\r\n"
           "b Change UART Baud Rate\r\n"
           "Enter Next Command\r\n";
}

const char kBaudList[] =
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

// True when a lies within 3% of b, the bound included: for b = 115200 the difference may be 3456.
// The 64-bit product keeps d * 100 from overflowing at high rates.
bool near(uint32_t a, uint32_t b) {
    const uint64_t d = a > b ? a - b : b - a;
    return d * 100 <= static_cast<uint64_t>(b) * 3;
}

}  // namespace

// The reflected CRC-32, starting from all ones and inverted at the end, so empty input gives 0.
uint32_t rom_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for(size_t k = 0; k < size; k++) {
        crc ^= data[k];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // goes in without a branch.
        for(int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Layout: magic at 0, version at 4, payload size at 36, CRC at 40, payload from 44. Both numbers
// are little-endian and the CRC covers the payload alone. rom_image_check reads these same
// offsets.
std::vector<uint8_t> rom_image_build(const std::string& version, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> img{'K', '9', '1', '7'};
    // A longer version is cut to 32 characters and a shorter one is padded with zeros. One of
    // exactly 32 has no terminator, which is why the reader also stops at offset 36.
    for(size_t k = 0; k < 32; k++) img.push_back(k < version.size() ? static_cast<uint8_t>(version[k]) : 0);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    const uint32_t crc = rom_crc32(payload.data(), payload.size());
    for(int s = 0; s < 32; s += 8) img.push_back(static_cast<uint8_t>(size >> s));
    for(int s = 0; s < 32; s += 8) img.push_back(static_cast<uint8_t>(crc >> s));
    img.insert(img.end(), payload.begin(), payload.end());
    return img;
}

// Returns the version of a good image and an empty string for a refused one, so an image with an
// empty version counts as refused too.
std::string rom_image_check(const std::vector<uint8_t>& img) {
    if(img.size() < kRomImageHeader || img[0] != 'K' || img[1] != '9' || img[2] != '1' || img[3] != '7') return {};
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(img[at]) | static_cast<uint32_t>(img[at + 1]) << 8 |
               static_cast<uint32_t>(img[at + 2]) << 16 | static_cast<uint32_t>(img[at + 3]) << 24;
    };
    const uint32_t size = u32(36), crc = u32(40);
    // Must come before the CRC: once the sizes agree, the CRC loop cannot run past the end of img.
    if(size != img.size() - kRomImageHeader) return {};
    if(rom_crc32(img.data() + kRomImageHeader, size) != crc) return {};
    std::string version;
    for(size_t k = 4; k < 36 && img[k]; k++) {
        if(img[k] < 0x20 || img[k] > 0x7E) return {};
        version.push_back(static_cast<char>(img[k]));
    }
    return version.empty() ? std::string() : version;
}

const char* rom_loader_screen_name(RomLoader::Screen s) {
    switch(s) {
    case RomLoader::Screen::Start: return "start";
    case RomLoader::Screen::Menu: return "menu";
    case RomLoader::Screen::BaudList: return "baud list";
    case RomLoader::Screen::NewRate: return "new rate";
    case RomLoader::Screen::NewRateEchoed: return "new rate echoed";
    case RomLoader::Screen::ImageNo: return "image number";
    case RomLoader::Screen::Kermit: return "kermit";
    case RomLoader::Screen::Installing: return "installing";
    }
    return "?";
}

RomLoader::RomLoader(Options options) : opt_(std::move(options)) {
    running_ = opt_.running;
    // With defaults for log and now_ms the other methods call them without a test; send, host_baud
    // and installed may stay empty and are tested where used. The default clock stands at 0, so an
    // install with a nonzero time would not finish.
    if(!opt_.log) opt_.log = [](const std::string&) {};
    if(!opt_.now_ms) opt_.now_ms = [] { return uint64_t{0}; };
}

// A reset drops the dialogue, the rate and a half-received image, but keeps the faults, the
// counters, the running version and the last complete image.
void RomLoader::boot() {
    std::lock_guard<std::mutex> lk(m_);
    screen_ = Screen::Start;
    baud_ = 115200;
    auto_baud_ = false;
    in_packet_ = false;
    pkt_.clear();
    image_.clear();
    opt_.log("ROM boot loader started at 115200 baud");
}

// The _locked methods expect the caller to hold m_. A failing_baud of 0 means no such fault, and
// without a host_baud callback the rates count as equal.
bool RomLoader::same_rate_locked() {
    if(faults_.failing_baud && baud_ == faults_.failing_baud) return false;
    return !opt_.host_baud || near(opt_.host_baud(), baud_);
}

void RomLoader::answer_locked(const std::string& text) {
    if(faults_.silence || !opt_.send) return;
    if(same_rate_locked()) {
        // send runs with m_ held, so it must not call back into this object.
        opt_.send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return;
    }
    // At another rate the host reads noise.
    std::vector<uint8_t> noise(text.begin(), text.end());
    for(auto& b : noise) b = static_cast<uint8_t>(~b);
    opt_.send(noise.data(), noise.size());
}

void RomLoader::receive(uint8_t byte) {
    std::lock_guard<std::mutex> lk(m_);
    if(faults_.silence) return;
    if(!same_rate_locked()) return;  // a framing error: the loader drops it
    if(screen_ == Screen::Kermit) {
        kermit_byte_locked(byte);
        return;
    }
    menu_locked(static_cast<char>(byte));
}

void RomLoader::menu_locked(char c) {
    switch(screen_) {
    case Screen::Start:
        // Any other character gets the prompt, which lets the host find the loader with an
        // arbitrary byte.
        if(c == 'U') {
            screen_ = Screen::Menu;
            answer_locked(main_menu(opt_.version) + (faults_.burst ? kBaudList : ""));
        } else {
            answer_locked("\r\nEnter 'U' to continue\r\n");
        }
        break;
    case Screen::Menu:
        if(c == 'b') {
            screen_ = Screen::BaudList;
            answer_locked(kBaudList);
        } else if(c == 'B' || c == '4') {
            // Kept until the verdict, where poll uses it to decide whether the running version
            // changes.
            nwp_ = c == 'B';
            screen_ = Screen::ImageNo;
            answer_locked(nwp_ ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
        } else {
            answer_locked(main_menu(opt_.version) + (faults_.burst ? kBaudList : ""));
        }
        break;
    case Screen::BaudList:
        if(c >= '0' && c <= '5') {
            // The new rate holds from here on and nothing is answered: the host has to change its
            // own rate before it sends 'U'.
            baud_ = kRates[c - '0'];
            screen_ = Screen::NewRate;
            opt_.log("baud rate " + std::to_string(baud_) + " chosen");
        } else {
            screen_ = Screen::Menu;
            answer_locked(main_menu(opt_.version));
        }
        break;
    case Screen::NewRate:
        // receive drops bytes at a wrong rate, so a 'U' that gets this far shows that both ends
        // agree.
        if(c == 'U') {
            screen_ = Screen::NewRateEchoed;
            answer_locked("U");
            auto_baud_ = true;
        }
        break;
    case Screen::NewRateEchoed:
        if(c == 'U') {
            screen_ = Screen::Menu;
            answer_locked("\r\nBaud Rate was updated successfully!\r\n");
        }
        break;
    case Screen::ImageNo: {
        // The two kinds differ in slot 0, which is valid for a wireless image alone. Letters must
        // be lower case.
        const bool ok = nwp_ ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                             : ((c >= '1' && c <= '9') || (c >= 'a' && c <= 'f'));
        if(!ok) {
            screen_ = Screen::Menu;
            answer_locked(main_menu(opt_.version));
            break;
        }
        screen_ = Screen::Kermit;
        in_packet_ = false;
        pkt_.clear();
        image_.clear();
        // A transfer starts at sequence 0, whatever an earlier, broken one left behind.
        expect_seq_ = 0;
        packets_ = 0;
        answer_locked(nwp_ ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps) ");
        break;
    }
    default: break;
    }
}

// An error ends the transfer instead of asking for the packet again. The N reply carries the
// sequence number still expected, and later bytes are read as menu keys.
void RomLoader::kermit_fail_locked(const std::string& why) {
    opt_.log("kermit: " + why);
    kermit_reply_locked('N', expect_seq_, "");
    screen_ = Screen::Menu;
    in_packet_ = false;
    pkt_.clear();
}

void RomLoader::kermit_reply_locked(char type, uint8_t seq, const std::string& data) {
    // LEN counts SEQ, TYPE, the data and the check, hence size + 3. An empty Y reply to packet 0
    // is SOH, "# Y>", CR.
    std::vector<uint8_t> p{kSoh, static_cast<uint8_t>(tochar(static_cast<unsigned>(data.size()) + 3)),
                           static_cast<uint8_t>(tochar(seq)), static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    // The check leaves out the SOH at p[0] and itself.
    p.push_back(check1(p.data() + 1, p.size() - 1));
    p.push_back(kCr);
    answer_locked(std::string(p.begin(), p.end()));
}

// Gathers one packet in pkt_, without its SOH. pkt_need_ becomes known from the first byte of a
// normal packet, or from the sixth of an extended one.
void RomLoader::kermit_byte_locked(uint8_t c) {
    if(!in_packet_) {
        if(c == kSoh) {
            in_packet_ = true;
            pkt_.clear();
            pkt_need_ = 0;
        }
        return;
    }
    pkt_.push_back(c);
    if(pkt_.size() == 1) {
        // A space is an encoded length of 0, Kermit's mark for an extended packet.
        if(c == ' ') {
            pkt_need_ = 6;  // LEN SEQ TYPE LX1 LX2 HCHECK, then the rest is known
        } else {
            const unsigned n = unchar(c);
            if(c < 32 || n < 3 || n > 94) return kermit_fail_locked("bad packet length");
            // n leaves out LEN itself and the closing CR. For '#', n is 3 and five bytes are
            // needed: LEN, SEQ, TYPE, check, CR.
            pkt_need_ = 1 + n + 1;
        }
        return;
    }
    if(pkt_[0] == ' ' && pkt_.size() == 6) {
        // The header has its own check, tested before its length is used, so a damaged length
        // cannot make the loader wait for the wrong number of bytes.
        if(check1(pkt_.data(), 5) != pkt_[5]) return kermit_fail_locked("bad header check");
        // '!' and '%' stand for 1 and 5: 1 * 95 + 5 = 100, that is 99 data bytes and the check.
        // With the header and CR, pkt_need_ is 107.
        const unsigned lenx = unchar(pkt_[3]) * 95u + unchar(pkt_[4]);
        if(pkt_[3] < 32 || pkt_[4] < 32 || lenx < 1 || lenx > kMaxLx) return kermit_fail_locked("bad extended length");
        pkt_need_ = 6 + lenx + 1;
        return;
    }
    if(pkt_need_ && pkt_.size() == pkt_need_) {
        in_packet_ = false;
        kermit_packet_locked();
    }
}

void RomLoader::kermit_packet_locked() {
    const bool ext = pkt_[0] == ' ';
    const size_t head = ext ? 6 : 3;  // bytes before the data
    if(pkt_.back() != kCr) return kermit_fail_locked("packet does not end in CR");
    // The last two bytes are the check and CR, so the data runs from head up to check_at.
    const size_t check_at = pkt_.size() - 2;
    if(check1(pkt_.data(), check_at) != pkt_[check_at]) return kermit_fail_locked("bad packet check");
    const uint8_t seq = static_cast<uint8_t>(unchar(pkt_[1]));
    const char type = static_cast<char>(pkt_[2]);
    const std::vector<uint8_t> data(pkt_.begin() + static_cast<long>(head), pkt_.begin() + static_cast<long>(check_at));
    // A repeated packet fails here as well as a skipped one.
    if(seq != expect_seq_) return kermit_fail_locked("out of sequence");
    // Counts packets that passed the checks and came in sequence, S included; nak_at_packet refers
    // to this count.
    packets_++;
    if(faults_.nak_at_packet && packets_ == faults_.nak_at_packet) return kermit_fail_locked("NAK on purpose");
    switch(type) {
    // The answer states the loader's own parameters without reading the sender's: among them '#'
    // as control prefix, the one-character check and extended lengths.
    case 'S': {
        std::string params;
        params += tochar(94);
        params += tochar(5);
        params += tochar(0);
        params += static_cast<char>(0x40);
        params += tochar(13);
        params += '#';
        params += 'N';
        params += '1';
        params += ' ';
        params += tochar(2);
        params += tochar(0);
        // 4096 is 43 * 95 + 11, sent as 'K' and '+'.
        params += tochar(kMaxLx / 95);
        params += tochar(kMaxLx % 95);
        kermit_reply_locked('Y', seq, params);
        break;
    }
    case 'F': kermit_reply_locked('Y', seq, ""); break;
    case 'D':
        for(size_t k = 0; k < data.size(); k++) {
            uint8_t b = data[k];
            if(b == '#') {
                // A prefix and its character must be in the same packet, since no decoding state
                // is carried over.
                if(++k >= data.size()) return kermit_fail_locked("prefix at the end of the data");
                b = data[k];
                const uint8_t low = b & 0x7F;
                // "#M" gives 0x4D ^ 0x40 = 0x0D, while "##" stays '#'. The range test ignores the
                // top bit, and the XOR leaves it as it came.
                if(low >= 0x3F && low <= 0x5F) b ^= 0x40;
            }
            image_.push_back(b);
        }
        kermit_reply_locked('Y', seq, "");
        break;
    case 'Z': kermit_reply_locked('Y', seq, ""); break;
    case 'B':
        kermit_reply_locked('Y', seq, "");
        // A separate copy, so received() still returns this image after a reset or during the next
        // transfer.
        received_ = image_;
        screen_ = Screen::Installing;
        install_at_ = opt_.now_ms() + opt_.install_ms;
        opt_.log("received " + std::to_string(image_.size()) + " bytes; installing");
        return;
    default: return kermit_fail_locked(std::string("unexpected packet type ") + type);
    }
    // Sequence numbers are six bits wide: 0 follows 63.
    expect_seq_ = static_cast<uint8_t>((expect_seq_ + 1) % 64);
}

// Returns true just while an install still waits for its time. The call that gives the verdict
// returns false, as does a call with nothing to install.
bool RomLoader::poll() {
    std::lock_guard<std::mutex> lk(m_);
    if(screen_ != Screen::Installing || faults_.no_verdict) return false;
    if(opt_.now_ms() < install_at_) return true;
    screen_ = Screen::Menu;
    const std::string version = rom_image_check(received_);
    if(version.empty()) {
        failed_++;
        opt_.log("image refused");
        answer_locked("\r\nUpgradation Failed\r\n");
    } else {
        ok_++;
        if(!nwp_) {
            running_ = version;
            // Runs with m_ held, like send, and must not call back into the loader.
            if(opt_.installed) opt_.installed(version);
        }
        opt_.log("image " + version + " installed");
        answer_locked("\r\nUpgradation Successful\r\n");
    }
    return false;
}

// Tells whether poll would give the verdict now, without changing anything.
bool RomLoader::due() {
    std::lock_guard<std::mutex> lk(m_);
    return screen_ == Screen::Installing && !faults_.no_verdict && opt_.now_ms() >= install_at_;
}

// Reports a detection once and clears it. *ok is written only when the result is true, and
// reflects the rates and faults at this call, not at the echo.
bool RomLoader::take_auto_baud(bool* ok) {
    std::lock_guard<std::mutex> lk(m_);
    if(!auto_baud_) return false;
    auto_baud_ = false;
    *ok = same_rate_locked() && !faults_.silence;
    return true;
}

uint32_t RomLoader::baud() {
    std::lock_guard<std::mutex> lk(m_);
    return baud_;
}
RomLoader::Screen RomLoader::screen() {
    std::lock_guard<std::mutex> lk(m_);
    return screen_;
}
RomLoaderFaults RomLoader::faults() {
    std::lock_guard<std::mutex> lk(m_);
    return faults_;
}
void RomLoader::set_faults(const RomLoaderFaults& f) {
    std::lock_guard<std::mutex> lk(m_);
    faults_ = f;
}
// Takes effect at the next B packet; an install already running keeps its end time.
void RomLoader::set_install_ms(uint64_t ms) {
    std::lock_guard<std::mutex> lk(m_);
    opt_.install_ms = ms;
}
std::vector<uint8_t> RomLoader::received() {
    std::lock_guard<std::mutex> lk(m_);
    return received_;
}
std::string RomLoader::running_version() {
    std::lock_guard<std::mutex> lk(m_);
    return running_;
}
unsigned RomLoader::installs_ok() {
    std::lock_guard<std::mutex> lk(m_);
    return ok_;
}
unsigned RomLoader::installs_failed() {
    std::lock_guard<std::mutex> lk(m_);
    return failed_;
}

}  // namespace sim::coprocessor
