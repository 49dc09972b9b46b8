#pragma once

// The audio service on the simulated kernel (manual clock, or real time for the cases that
// concern the host's timing) over the real storage service on a card image, the audio
// interface against the SAI and DMA models (clocked by hand, or in device time), and the
// board's amplifier feeding a speaker that writes a WAV file.

#include "audio_i.h"

#include <sim/board/audio.h>
#include <sim/kernel/time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace audio_test {

struct Env {
    Audio* audio = nullptr;
    Storage* storage = nullptr;
    sim::board::AudioSink* speaker = nullptr;
    sim::board::Amplifier* amplifier = nullptr;

    /** Frames clocked out since the last `play`. */
    uint32_t played = 0;

    /** audio_play_file, counting frames from its start. */
    bool play(const char* path);
    /** Clocks `frames` samples out of the interface and lets the service react. */
    void clock(uint32_t frames);
    /** Clocks from one half event to the next (so the service reacts to each before another
     *  frame leaves) until the amplifier is off; the frames since the start of the sound. */
    uint32_t play_out(uint32_t limit = 100000);
    bool write(const char* path, const std::string& bytes) const;
    /** A half event comes once a half has left memory: the FIFO's frames before its end. */
    static constexpr uint32_t kFifoFrames = 8;
    std::string read(const char* path) const;
};

/** A folder for one test's card image and WAV files, removed afterwards. */
class Folder {
public:
    Folder();
    ~Folder();
    std::string file(const char* name) const { return dir_ + "/" + name; }
    /** A formatted card image in the folder. */
    std::string card() const;

private:
    std::string dir_;
};

struct Options {
    std::string card;
    std::string wav;
    /** Files written before the audio service starts (path, contents). */
    std::vector<std::pair<std::string, std::string>> files;
    /** Manual: the kernel's clock and the interface's frames move only when a test says so.
     *  Real: SysTick runs in host time and the frames follow it. */
    sim::kernel::ClockMode clock = sim::kernel::ClockMode::Manual;
    /** Runs on the storage service's thread before each read of the card (a slow host). */
    std::function<void()> card_read_hook;
};

/** Boots the core and the HAL's audio path, starts storage and audio and runs `body`. */
void run(const Options& options, const std::function<void(Env&)>& body);

/** Samples as the bytes of a ".snd" file. */
std::string snd(const std::vector<int16_t>& samples);
/** A WAV file's samples (16-bit mono). */
std::vector<int16_t> wav_samples(const std::string& path);
/** What `sox <file> -n stat` says of `key` ("Length (seconds)", "Maximum amplitude" ...). */
double sox_stat(const std::string& path, const char* key);

} // namespace audio_test
