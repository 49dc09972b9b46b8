// The board's sound path: the NS4168 amplifier on its control line (PC7),
// which counts its enable pulses and passes the SAI's samples only while it
// is on, and the speaker as an audio sink that writes what it hears to a WAV
// file (16-bit mono PCM at the interface's sample rate) that any reader,
// sox among them, can open.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace sim::board {

// The speaker: samples to a WAV file, its header kept up to date so the file
// is readable at any moment.
class AudioSink {
public:
    AudioSink() = default;
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    // Starts a new file (replacing one open before); false when it cannot be made.
    bool open(const std::string& path);
    void close();
    void play(int16_t sample, uint32_t sample_rate);
    uint64_t samples();
    // Brings the file up to date (header and every sample so far), for a reader now.
    void sync();

private:
    void header_locked();

    std::mutex m_;
    std::FILE* file_ = nullptr;
    uint32_t rate_ = 0;
    uint64_t samples_ = 0;
};

class Amplifier {
public:
    // Watches the control line; samples reach `sink` (may be null) while on.
    explicit Amplifier(AudioSink* sink);
    ~Amplifier();
    Amplifier(const Amplifier&) = delete;
    Amplifier& operator=(const Amplifier&) = delete;

    // Takes the SAI's samples (sim::chip::sai_set_sink).
    void connect_sai();
    void sample(int16_t sample, uint32_t sample_rate);

    bool on();
    // Rising edges of the control line since start.
    unsigned rising_edges();
    // Pulses of the last power-on sequence: rising edges since the line was
    // last low for 100 us or more (the chip's off time; the sequence's lead
    // is 120 us).
    unsigned pulses();
    // Samples passed on and samples the amplifier held back while off.
    uint64_t passed();
    uint64_t gated();

private:
    void level(bool high);

    std::mutex m_;
    AudioSink* sink_;
    bool high_ = false;
    unsigned rising_ = 0;
    unsigned pulses_ = 0;
    uint64_t passed_ = 0, gated_ = 0;
    std::chrono::steady_clock::time_point fell_{};
};

AudioSink& board_audio_sink();
Amplifier& board_amplifier();

}  // namespace sim::board
