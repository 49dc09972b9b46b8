// The audio service end to end: files from the card through the audio interface and the
// amplifier to the speaker's WAV file, read back directly and by sox.
#include "audio_test_support.h"

#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include "core/semaphore.h"
#include "core/thread.h"

#include <sim/chip/sai.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace audio_test;

namespace {

constexpr double kRate = 44642.0;

std::vector<int16_t> tone(size_t count, double amplitude) {
    std::vector<int16_t> samples(count);
    for(size_t i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * i / kRate)));
    return samples;
}

bool log_has(const std::string& text) {
    return vexa_test_log_text().find(text) != std::string::npos;
}

} // namespace

// Scaling is one multiplication per sample, rounded half away from zero.
TEST(AudioVolume, ScalesRoundingHalvesAwayFromZero) {
    struct Case {
        float volume;
        int16_t in, out;
    };
    const Case cases[] = {
        {0.5f, 3, 2},       {0.5f, -3, -2},     {0.5f, 1, 1},          {0.5f, -1, -1},
        {0.5f, 32767, 16384}, {0.5f, -32768, -16384}, {1.0f, 32767, 32767}, {1.0f, -32768, -32768},
        {0.0f, 12345, 0},   {0.25f, 6, 2},      {0.25f, -6, -2},
    };
    for(const Case& c : cases) {
        int16_t sample = c.in;
        audio_adjust_volume(&sample, 1, c.volume);
        EXPECT_EQ(sample, c.out) << c.in << " at " << c.volume;
    }
}

// One tone at two volumes: the speaker hears exactly the file's samples (scaled the second
// time) followed by silence up to the stop, and the amplifier is on only while playing.
TEST(AudioService, AToneAtTwoVolumesReachesTheSpeakerWithItsSamplesAndLevels) {
    Folder folder;
    const std::vector<int16_t> samples = tone(10000, 20000);
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/tone.snd", snd(samples)}};
    const std::string loud = folder.file("loud.wav"), quiet = folder.file("quiet.wav");
    options.wav = loud;
    uint32_t loud_frames = 0, quiet_frames = 0;
    run(options, [&](Env& env) {
        EXPECT_FALSE(env.amplifier->on());
        EXPECT_FLOAT_EQ(audio_get_volume(env.audio), 1.0f);
        ASSERT_TRUE(env.play("/ext/tone.snd"));
        EXPECT_TRUE(env.amplifier->on());
        // The 65 Hz high-pass: four rises (edges, not the model's host-timed pulse count, which a
        // preempted 5 us low would split).
        EXPECT_EQ(env.amplifier->rising_edges(), 4u);
        loud_frames = env.play_out();

        env.speaker->close();
        ASSERT_TRUE(env.speaker->open(quiet));
        audio_set_volume(env.audio, 0.5f);
        ASSERT_TRUE(env.play("/ext/tone.snd"));
        EXPECT_TRUE(env.amplifier->on());
        quiet_frames = env.play_out();
        EXPECT_EQ(env.amplifier->gated(), 0u);  // nothing reached a switched-off amplifier
    });
    // 10000 samples: the whole buffer, then refills after the first and second halves (the
    // second one short), the third refill finds the end and the next half event stops: five
    // half events, the last one the FIFO's frames before the end of the fifth half.
    constexpr uint32_t kHeard = 5 * AUDIO_HALF_SAMPLES - Env::kFifoFrames;
    EXPECT_EQ(loud_frames, kHeard);
    EXPECT_EQ(quiet_frames, kHeard);
    const std::vector<int16_t> heard_loud = wav_samples(loud), heard_quiet = wav_samples(quiet);
    ASSERT_EQ(heard_loud.size(), kHeard);
    ASSERT_EQ(heard_quiet.size(), kHeard);
    for(size_t i = 0; i < heard_loud.size(); i++) {
        const int16_t expected = i < samples.size() ? samples[i] : 0;
        const int16_t expected_quiet =
            i < samples.size() ? static_cast<int16_t>(std::lround(samples[i] * 0.5)) : 0;
        ASSERT_EQ(heard_loud[i], expected) << "sample " << i;
        ASSERT_EQ(heard_quiet[i], expected_quiet) << "sample " << i;
    }
    EXPECT_NEAR(sox_stat(loud, "Length (seconds)"), kHeard / kRate, 0.0001);
    EXPECT_NEAR(sox_stat(quiet, "Length (seconds)"), kHeard / kRate, 0.0001);
    const double peak_loud = sox_stat(loud, "Maximum amplitude");
    const double peak_quiet = sox_stat(quiet, "Maximum amplitude");
    EXPECT_NEAR(peak_loud, 20000.0 / 32768, 0.001);
    EXPECT_NEAR(peak_quiet / peak_loud, 0.5, 0.001);
}

// Short files: whatever the length, the half that finds no data ends the sound at the next
// half event, and the silence after the data is zeros.
TEST(AudioService, ShortFilesPlayTheirSamplesThenSilenceAndStopAtTheNextHalf) {
    struct Case {
        size_t samples;
        uint32_t frames;
    };
    const Case cases[] = {{50, 4088}, {4096, 4088}, {4097, 6136}};
    Folder folder;
    Options options;
    options.card = folder.card();
    options.wav = folder.file("first.wav");
    for(const Case& c : cases)
        options.files.push_back({"/ext/" + std::to_string(c.samples) + ".snd", snd(tone(c.samples, 9000))});
    run(options, [&](Env& env) {
        for(const Case& c : cases) {
            const std::string wav = folder.file((std::to_string(c.samples) + ".wav").c_str());
            env.speaker->close();
            ASSERT_TRUE(env.speaker->open(wav));
            ASSERT_TRUE(env.play(("/ext/" + std::to_string(c.samples) + ".snd").c_str()));
            EXPECT_EQ(env.play_out(), c.frames) << c.samples << " samples";
            env.speaker->close();
            const std::vector<int16_t> samples = tone(c.samples, 9000);
            const std::vector<int16_t> heard = wav_samples(wav);
            ASSERT_EQ(heard.size(), c.frames);
            for(size_t i = 0; i < heard.size(); i++)
                ASSERT_EQ(heard[i], i < samples.size() ? samples[i] : 0) << c.samples << " samples, at " << i;
        }
    });
}

// Files that cannot play are refused with a line in the log, and nothing plays.
TEST(AudioService, MissingEmptyAndOddLengthFilesAreRefusedWithALogLine) {
    Folder folder;
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/empty.snd", ""}, {"/ext/odd.snd", std::string(101, '\x01')}};
    run(options, [&](Env& env) {
        struct Case {
            const char* path;
            const char* line;
        };
        const Case cases[] = {
            {"/ext/missing.snd", "Failed to open file: /ext/missing.snd"},
            {"/ext/empty.snd", "Failed to load file data: /ext/empty.snd"},
            {"/ext/odd.snd", "Odd sound file length: /ext/odd.snd"},
        };
        for(const Case& c : cases) {
            EXPECT_FALSE(env.play(c.path)) << c.path;
            EXPECT_TRUE(log_has(c.line)) << c.line;
            EXPECT_FALSE(env.amplifier->on()) << c.path;
        }
        // The service goes on: a good file plays after them.
        ASSERT_TRUE(env.write("/ext/good.snd", snd(tone(100, 1000))));
        EXPECT_TRUE(env.play("/ext/good.snd"));
        EXPECT_EQ(env.play_out(), 4088u);
    });
}

// Stop ends the sound at the next half event; a stop while idle is forgotten by the next play.
TEST(AudioService, StopEndsAtTheNextHalfAndAStopWhileIdleDoesNotCutTheNextSound) {
    Folder folder;
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/long.snd", snd(tone(40000, 5000))}};
    run(options, [&](Env& env) {
        audio_stop(env.audio);
        sim::kernel::time_settle();
        ASSERT_TRUE(env.play("/ext/long.snd"));
        env.clock(AUDIO_HALF_SAMPLES);
        env.clock(AUDIO_HALF_SAMPLES);
        EXPECT_TRUE(env.amplifier->on());
        audio_stop(env.audio);
        sim::kernel::time_settle();
        EXPECT_TRUE(env.amplifier->on());
        EXPECT_EQ(env.play_out(), 3 * AUDIO_HALF_SAMPLES - Env::kFifoFrames);
        // A new sound cuts the current one off and starts from its own beginning.
        ASSERT_TRUE(env.play("/ext/long.snd"));
        env.clock(100);
        ASSERT_TRUE(env.play("/ext/long.snd"));
        EXPECT_TRUE(env.amplifier->on());
    });
}

namespace {

// Keeps the service's thread in a volume subscriber until released: whatever the interface
// reports meanwhile waits for the loop, as it does behind a slow refill.
struct LoopHold {
    Audio* audio;
    VexaSemaphore* release = vexa_semaphore_alloc(1, 0);
    VexaPubSubSubscription* subscription;
    std::atomic<bool> holding{false};

    explicit LoopHold(Audio* a) : audio(a) {
        subscription = vexa_pubsub_subscribe(
            audio_get_pubsub(audio),
            [](const void*, void* context) {
                auto* hold = static_cast<LoopHold*>(context);
                if(hold->holding) vexa_semaphore_acquire(hold->release, VexaWaitForever);
            },
            this);
    }
    ~LoopHold() {
        vexa_pubsub_unsubscribe(audio_get_pubsub(audio), subscription);
        vexa_semaphore_free(release);
    }
    void hold() {
        holding = true;
        audio_set_volume(audio, audio_get_volume(audio));  // announced even when unchanged
        sim::kernel::time_settle();
    }
    void let_go() {
        holding = false;
        vexa_semaphore_release(release);
        sim::kernel::time_settle();
    }
};

struct PlayCall {
    const char* path;
    Audio* audio;
    bool result = false;
};

int32_t play_call_body(void* context) {
    auto* call = static_cast<PlayCall*>(context);
    call->result = audio_play_file(call->audio, call->path);
    return 0;
}

} // namespace

// A half of the old sound ends while the loop is busy, and the next sound's request comes
// before the loop takes that half's refill: the new sound starts with both halves its own, and
// the old request must not refill its first half before it plays.
TEST(AudioService, ARefillLeftFromTheLastSoundDoesNotOverwriteTheNextOne) {
    Folder folder;
    const std::vector<int16_t> first = tone(40000, 5000), next = tone(10000, 20000);
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/first.snd", snd(first)}, {"/ext/next.snd", snd(next)}};
    options.wav = folder.file("first.wav");
    const std::string heard_path = folder.file("next.wav");
    uint32_t frames = 0;
    run(options, [&](Env& env) {
        LoopHold loop(env.audio);
        ASSERT_TRUE(env.play("/ext/first.snd"));
        env.clock(1000);
        loop.hold();
        sim::chip::sai_clock(AUDIO_HALF_SAMPLES);  // past the first half's event
        PlayCall call{"/ext/next.snd", env.audio};
        VexaThread* caller = vexa_thread_alloc_ex("Caller", 2048, play_call_body, &call);
        vexa_thread_start(caller);
        sim::kernel::time_settle();  // its request waits in the queue
        loop.let_go();
        ASSERT_EQ(vexa_thread_get_state(caller), VexaThreadStateStopped);
        vexa_thread_join(caller);
        vexa_thread_free(caller);
        ASSERT_TRUE(call.result);
        env.speaker->close();
        ASSERT_TRUE(env.speaker->open(heard_path));
        env.played = 0;
        frames = env.play_out();
    });
    constexpr uint32_t kHeard = 5 * AUDIO_HALF_SAMPLES - Env::kFifoFrames;
    EXPECT_EQ(frames, kHeard);
    const std::vector<int16_t> heard = wav_samples(heard_path);
    ASSERT_EQ(heard.size(), kHeard);
    for(size_t i = 0; i < heard.size(); i++) ASSERT_EQ(heard[i], i < next.size() ? next[i] : 0) << "sample " << i;
}

// Both halves played before the loop came to refill either: "Possible SAI underrun", both
// halves are refilled from where the file stands, and the sound goes on to its end.
TEST(AudioService, AnUnderrunIsLoggedAndTheSoundGoesOnFromWhereTheFileStands) {
    Folder folder;
    const std::vector<int16_t> samples = tone(40000, 12000);
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/long.snd", snd(samples)}};
    const std::string wav = folder.file("long.wav");
    options.wav = wav;
    uint32_t frames = 0;
    run(options, [&](Env& env) {
        LoopHold loop(env.audio);
        ASSERT_TRUE(env.play("/ext/long.snd"));
        loop.hold();
        // Both half events, and two frames into the replay of the stale first half.
        sim::chip::sai_clock(2 * AUDIO_HALF_SAMPLES - Env::kFifoFrames + 2);
        env.played += 2 * AUDIO_HALF_SAMPLES - Env::kFifoFrames + 2;
        EXPECT_FALSE(log_has("Possible SAI underrun"));
        loop.let_go();
        EXPECT_TRUE(log_has("Possible SAI underrun"));
        EXPECT_TRUE(env.amplifier->on());
        frames = env.play_out();
    });
    // The file's 40000 samples fill 20 halves: none is lost to the underrun.
    constexpr uint32_t kHeard = 20 * AUDIO_HALF_SAMPLES - Env::kFifoFrames;
    EXPECT_EQ(frames, kHeard);
    const std::vector<int16_t> heard = wav_samples(wav);
    ASSERT_EQ(heard.size(), kHeard);
    // What the interface had taken before the refill is the stale first half (the FIFO's frames
    // and the two after); from there on the file's samples, from where the file stood.
    const size_t stale_end = 2 * AUDIO_HALF_SAMPLES + 2;
    for(size_t i = 0; i < 2 * AUDIO_HALF_SAMPLES; i++) ASSERT_EQ(heard[i], samples[i]) << "sample " << i;
    for(size_t i = 2 * AUDIO_HALF_SAMPLES; i < stale_end; i++)
        ASSERT_EQ(heard[i], samples[i - 2 * AUDIO_HALF_SAMPLES]) << "sample " << i;
    for(size_t i = stale_end; i < heard.size(); i++)
        ASSERT_EQ(heard[i], i < samples.size() ? samples[i] : 0) << "sample " << i;
}

// The volume is kept in the service's settings file, read at start and rewritten and
// announced on every change, even to the same value.
TEST(AudioService, VolumeIsReadFromItsSettingsFileAndEveryChangeIsStoredAndAnnounced) {
    Folder folder;
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/apps_data/audio/audio.json", "{\"volume\":0.25}"}};
    run(options, [&](Env& env) {
        EXPECT_FLOAT_EQ(audio_get_volume(env.audio), 0.25f);
        static int announced = 0;
        VexaPubSubSubscription* subscription = vexa_pubsub_subscribe(
            audio_get_pubsub(env.audio),
            [](const void* message, void*) {
                if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) announced++;
            },
            nullptr);
        ASSERT_TRUE(env.write("/ext/apps_data/audio/audio.json", "{}"));
        audio_set_volume(env.audio, 0.25f);
        EXPECT_FLOAT_EQ(audio_get_volume(env.audio), 0.25f);
        EXPECT_EQ(announced, 1);
        EXPECT_NE(env.read("/ext/apps_data/audio/audio.json").find("0.25"), std::string::npos)
            << env.read("/ext/apps_data/audio/audio.json");
        audio_set_volume(env.audio, 0.0f);
        EXPECT_FLOAT_EQ(audio_get_volume(env.audio), 0.0f);
        EXPECT_EQ(announced, 2);
        EXPECT_NE(env.read("/ext/apps_data/audio/audio.json").find("0"), std::string::npos);
        vexa_pubsub_unsubscribe(audio_get_pubsub(env.audio), subscription);
    });
}

// A settings file without the key gets the default stored; one out of range is clamped.
void expect_volume_with_stored(const char* stored, float volume) {
    Folder folder;
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/apps_data/audio/audio.json", stored}};
    run(options, [&](Env& env) { EXPECT_FLOAT_EQ(audio_get_volume(env.audio), volume) << stored; });
}

TEST(AudioService, AStoredVolumeWithoutTheKeyMeansFullVolume) {
    expect_volume_with_stored("{}", 1.0f);
}

TEST(AudioService, AStoredVolumeAboveOneIsFullVolume) {
    expect_volume_with_stored("{\"volume\":7}", 1.0f);
}

TEST(AudioService, AStoredVolumeBelowZeroIsSilence) {
    expect_volume_with_stored("{\"volume\":-2.5}", 0.0f);
}

TEST(AudioServiceDeath, AVolumeOutsideZeroToOneStopsTheSystem) {
    Folder folder;
    const std::string card = folder.card();
    const VexaTestChild child = vexa_test_child_run([&] {
        Options options;
        options.card = card;
        run(options, [](Env& env) { audio_set_volume(env.audio, 1.5f); });
    });
    EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
}

// In real time, a host that holds the refills back (every read of the card stalls for three
// half-buffer times of host time while the sound plays) holds the device with them: the
// interface's frames follow device time, which waits for each half event's handler and for
// the service to block again, so the speaker hears the whole file, nothing cut or replayed.
TEST(AudioService, InRealTimeRefillsTheHostHoldsBackHoldTheDeviceAndTheSoundPlaysWhole) {
    Folder folder;
    const std::vector<int16_t> samples = tone(12000, 15000);
    constexpr auto kStall = std::chrono::milliseconds(150);
    static std::atomic<bool> stalling{false};
    static std::atomic<unsigned> stalls{0};
    Options options;
    options.card = folder.card();
    options.files = {{"/ext/tone.snd", snd(samples)}};
    const std::string wav = folder.file("tone.wav");
    options.wav = wav;
    options.clock = sim::kernel::ClockMode::Real;
    options.card_read_hook = [kStall] {
        if(!stalling) return;
        stalls++;
        std::this_thread::sleep_for(kStall);
    };
    uint64_t underruns = 0;
    run(options, [&](Env& env) {
        const uint64_t before = sim::chip::sai_stats().underruns;
        ASSERT_TRUE(env.play("/ext/tone.snd"));
        stalling = true;
        // About 0.3 s of device time and the stalls; the bound only guards a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while(env.amplifier->on() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stalling = false;
        EXPECT_FALSE(env.amplifier->on());
        underruns = sim::chip::sai_stats().underruns - before;
        EXPECT_FALSE(log_has("Possible SAI underrun"));
    });
    EXPECT_GE(stalls.load(), 3u);  // each refill after the first two halves read the card
    EXPECT_EQ(underruns, 0u);
    // Six halves hold the file; the refill after the fifth finds its end and the event after
    // the sixth stops the sound, as on the chip: nothing of a stale half follows.
    const std::vector<int16_t> heard = wav_samples(wav);
    for(size_t i = 0; i < heard.size(); i++) ASSERT_EQ(heard[i], i < samples.size() ? samples[i] : 0) << "sample " << i;
    EXPECT_EQ(heard.size(), 6 * AUDIO_HALF_SAMPLES - Env::kFifoFrames);
}
