// The amplifier and the speaker. The control line is watched through the pin
// model; a low that lasts 100 us or more turns the chip off, and the rising
// edges after it count the high-pass setting. Audio passes while the line is
// high.
#include "sim/board/audio.h"

#include <cstring>

#include "sim/chip/gpio.h"
#include "sim/chip/sai.h"

namespace sim::board {
namespace {

// Turns control-line edges and SAI samples into a WAV file. The pin listener drives level(), which
// keeps the on/off state and the pulse count; sample() reads that state and either drops a sample
// or hands it to AudioSink::play(). Dropped samples are not written as silence, so the file holds
// only the time the amplifier was on. Each class guards its state with its own mutex, and the
// _locked method expects the caller to hold it.
constexpr unsigned kEnablePort = 2, kEnablePin = 7;  // PC7
constexpr auto kOffTime = std::chrono::microseconds(100);

void put32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

AudioSink::~AudioSink() { close(); }

bool AudioSink::open(const std::string& path) {
    std::lock_guard<std::mutex> lk(m_);
    if(file_ != nullptr) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "wb+");
    // Both are cleared before the header is written, so a new file starts as a valid WAV with no
    // data.
    samples_ = 0;
    rate_ = 0;
    if(file_ == nullptr) return false;
    header_locked();
    return true;
}

void AudioSink::close() {
    std::lock_guard<std::mutex> lk(m_);
    if(file_ == nullptr) return;
    header_locked();
    std::fclose(file_);
    file_ = nullptr;
}

// RIFF/WAVE with a 16-byte PCM format chunk: mono, 16 bits.
void AudioSink::header_locked() {
    uint8_t h[44];
    // Until the first sample sets the rate, 44100 stands in. After 4096 samples at that rate, data
    // is 8192, the RIFF size 8228 and the byte rate 88200.
    const uint32_t rate = rate_ != 0 ? rate_ : 44100;
    const uint32_t data = static_cast<uint32_t>(samples_ * 2);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, rate);
    put32(h + 28, rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof(h), file_);
    // Back to the end, or the next sample would overwrite the audio just after the header.
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
}

void AudioSink::play(int16_t sample, uint32_t sample_rate) {
    std::lock_guard<std::mutex> lk(m_);
    if(file_ == nullptr) return;
    // The first sample fixes the rate for the whole file; later rates are ignored.
    if(rate_ == 0) rate_ = sample_rate;
    uint8_t b[2];
    put16(b, static_cast<uint16_t>(sample));
    std::fwrite(b, 1, 2, file_);
    // The header follows the data every tenth of a second or so.
    if(++samples_ % 4096 == 0) header_locked();
}

void AudioSink::sync() {
    std::lock_guard<std::mutex> lk(m_);
    if(file_ != nullptr) header_locked();
}

uint64_t AudioSink::samples() {
    std::lock_guard<std::mutex> lk(m_);
    return samples_;
}

Amplifier::Amplifier(AudioSink* sink) : sink_(sink) {
    // Backdated by the off time, so the first rising edge starts a new count even with no low seen
    // before it.
    fell_ = std::chrono::steady_clock::now() - kOffTime;
    sim::chip::pin_set_listener(kEnablePort, kEnablePin, [this](bool high) { level(high); });
    high_ = sim::chip::pin_wire_level(kEnablePort, kEnablePin);
    rising_ = 0;
    pulses_ = 0;
}

Amplifier::~Amplifier() { sim::chip::pin_set_listener(kEnablePort, kEnablePin, nullptr); }

void Amplifier::connect_sai() {
    sim::chip::sai_set_sink([this](int16_t s, uint32_t rate) { sample(s, rate); });
}

void Amplifier::level(bool high) {
    std::lock_guard<std::mutex> lk(m_);
    const auto now = std::chrono::steady_clock::now();
    if(high && !high_) {
        rising_++;
        // A low of 120 us restarts the count, so this edge is pulse 1; a further rise after a 2 us
        // low makes it 2. A repeated level changes no count.
        if(now - fell_ >= kOffTime) pulses_ = 0;
        pulses_++;
    }
    if(!high && high_) fell_ = now;
    high_ = high;
}

void Amplifier::sample(int16_t s, uint32_t rate) {
    AudioSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_);
        if(!high_) {
            gated_++;
            return;
        }
        passed_++;
        sink = sink_;
    }
    // Called after the lock is released, so file writes do not hold up level().
    if(sink != nullptr) sink->play(s, rate);
}

bool Amplifier::on() {
    std::lock_guard<std::mutex> lk(m_);
    return high_;
}
unsigned Amplifier::rising_edges() {
    std::lock_guard<std::mutex> lk(m_);
    return rising_;
}
unsigned Amplifier::pulses() {
    std::lock_guard<std::mutex> lk(m_);
    return pulses_;
}
uint64_t Amplifier::passed() {
    std::lock_guard<std::mutex> lk(m_);
    return passed_;
}
uint64_t Amplifier::gated() {
    std::lock_guard<std::mutex> lk(m_);
    return gated_;
}

AudioSink& board_audio_sink() {
    // Never deleted, so the destructor does not run at exit; close() or sync() brings the header
    // up to date.
    static AudioSink* s = new AudioSink;
    return *s;
}

Amplifier& board_amplifier() {
    static Amplifier* a = new Amplifier(&board_audio_sink());
    return *a;
}

}  // namespace sim::board
