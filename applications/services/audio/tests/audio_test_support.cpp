/*
 * Boots a simulated device, runs the storage and audio services on it and hands the test body an
 * `Env` to drive them. `run` fixes the order: HAL, speaker and amplifier, storage over a card
 * image, the test's files, then the audio service. The card callbacks get the image path and read
 * hook through file-level variables, which `run` sets before storage starts. `Env` counts frames
 * in `played`, from which `play_out` works out the next half event. The other helpers encode sound
 * files and measure the WAV output.
 */
#include "audio_test_support.h"

#include "storage_ext.h"

#include "core/record.h"
#include "core/thread.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_sai.h"

#include "vexa_test_boot.h"

#include "fatfs_disk.h"
#include "fatfs_image.h"
#include "sdimage.h"

#include <sim/chip/sai.h>
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace audio_test {

namespace {

std::string card_path;
FatfsImage* card_image = nullptr;
std::function<void()> card_read_hook;
FatfsBlockDevice card_device;
FatfsBlockDeviceApi card_device_api;

bool card_read(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count) {
    if(card_read_hook) card_read_hook();
    return card_device.api->read(ctx, buf, sector, count);
}

bool card_init(void*) {
    card_image = fatfs_image_open(card_path.c_str(), false);
    if(!card_image) return false;
    card_device = fatfs_image_device(card_image);
    // The table is copied so that only `read` is replaced. `card_device` keeps the original, which
    // `card_read` calls with the same context; redirecting that one too would make `card_read`
    // call itself.
    card_device_api = *card_device.api;
    card_device_api.read = card_read;
    const FatfsBlockDevice device = {&card_device_api, card_device.ctx};
    fatfs_disk_attach(0, &device);
    return true;
}

void card_info(void*, StorageCardInfo* info) {
    *info = {};
}

uint32_t card_timestamp(void*) {
    return 1700000000;
}

const StorageBoardApi card_api = {card_init, card_info, card_timestamp};

// The appid is set before the thread starts, so the service has it from its first file access: the
// tests find the audio service's "/data/audio.json" under "/ext/apps_data/audio".
void service_start(const char* name, const char* appid, uint32_t stack, int32_t (*entry)(void*)) {
    VexaThread* thread = vexa_thread_alloc_service(name, stack, entry, nullptr);
    vexa_thread_set_appid(thread, appid);
    vexa_thread_start(thread);
}

void audio_hal_init(sim::kernel::ClockMode clock) {
    vexa_hal_cortex_init_early();
    vexa_hal_clock_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_dma_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_clock_init();
    sim::chip::sai_set_clock_mode(clock == sim::kernel::ClockMode::Manual ? sim::chip::SaiClockMode::Manual
                                                                         : sim::chip::SaiClockMode::Real);
    ASSERT_TRUE(vexa_hal_sai_init());
}

} // namespace

bool Env::play(const char* path) {
    // Reset even when the file is then refused, so `played` is 0 after a failed call.
    played = 0;
    return audio_play_file(audio, path);
}

void Env::clock(uint32_t frames) {
    sim::chip::sai_clock(frames);
    played += frames;
    sim::kernel::time_settle();
}

// The limit is tested before each step, so the count can pass it by less than one half; a sound
// still on then fails the test.
uint32_t Env::play_out(uint32_t limit) {
    while(amplifier->on() && played < limit) {
        // Half events lie at multiples of 2048 frames less the FIFO's 8. From 0 the next is 2040;
        // from 2040, (2040 + 8) / 2048 + 1 = 2 gives 4088, so standing on an event moves to the
        // following one.
        const uint32_t next = ((played + kFifoFrames) / AUDIO_HALF_SAMPLES + 1) * AUDIO_HALF_SAMPLES - kFifoFrames;
        clock(next - played);
    }
    EXPECT_FALSE(amplifier->on()) << "still playing after " << played << " frames";
    return played;
}

bool Env::write(const char* path, const std::string& bytes) const {
    // The folders on the way: each one may be there already.
    const std::string text = path;
    // The search starts at 1 to skip the leading slash: "/ext/a/b.snd" makes "/ext", then
    // "/ext/a". Results are ignored.
    for(size_t at = text.find('/', 1); at != std::string::npos; at = text.find('/', at + 1))
        storage_common_mkdir(storage, text.substr(0, at).c_str());
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
    // Close comes first in the expression so that it runs even after a failed open or write.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Env::read(const char* path) const {
    File* file = storage_file_alloc(storage);
    std::string data;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[512];
        size_t n = 0;
        while((n = storage_file_read(file, buffer, sizeof(buffer))) > 0) data.append(buffer, n);
    }
    storage_file_close(file);
    storage_file_free(file);
    return data;
}

Folder::Folder() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's. On failure
    // `dir_` stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/audio_test_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if(dir) dir_ = dir;
    else ADD_FAILURE() << "no temporary folder";
}

Folder::~Folder() {
    std::error_code ignored;
    if(!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string Folder::card() const {
    const std::string path = file("card.img");
    sdimage::Layout layout;
    layout.card_bytes = uint64_t{1200000} * 512;
    layout.first_sectors = 524288;
    sdimage::Card card;
    std::string error;
    if(!card.create(path, layout, &error)) ADD_FAILURE() << "image: " << error;
    card.close();
    return path;
}

void run(const Options& options, const std::function<void(Env&)>& body) {
    VexaTestBoot boot;
    boot.clock = options.clock;
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        audio_hal_init(options.clock);
        sim::board::AudioSink speaker;
        if(!options.wav.empty()) {
            ASSERT_TRUE(speaker.open(options.wav));
        }
        sim::board::Amplifier amplifier(options.wav.empty() ? nullptr : &speaker);
        amplifier.connect_sai();
        card_path = options.card;
        card_read_hook = options.card_read_hook;
        const StorageBoard board = {&card_api, nullptr};
        storage_board_set(&board);
        service_start("StorageSrv", "storage", 8192, storage_srv);
        Env env;
        env.storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
        env.speaker = &speaker;
        env.amplifier = &amplifier;
        // Written before the audio service starts, so a settings file among them is there when the
        // service reads its volume.
        for(const auto& [path, contents] : options.files) ASSERT_TRUE(env.write(path.c_str(), contents)) << path;
        service_start("AudioSrv", "audio", 2048, audio_srv);
        env.audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
        sim::kernel::time_settle();
        body(env);
        audio_stop(env.audio);
        // A stop takes effect only at a half event, and in manual mode none comes unless frames
        // are clocked. With the amplifier already off this returns at once.
        if(options.clock == sim::kernel::ClockMode::Manual) env.play_out();
        // The sink is detached while the speaker and amplifier, both locals here, still exist.
        sim::chip::sai_set_sink(nullptr);
        speaker.close();
    });
}

std::string snd(const std::vector<int16_t>& samples) {
    std::string bytes;
    for(int16_t s : samples) {
        // Unsigned, so the shift brings in no sign bits: -2 becomes 0xFFFE, stored as FE FF.
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::vector<int16_t> wav_samples(const std::string& path) {
    std::vector<int16_t> samples;
    FILE* file = std::fopen(path.c_str(), "rb");
    if(!file) return samples;
    // Skips the 44-byte header of a plain PCM WAV file; what follows is read as little-endian
    // pairs.
    std::fseek(file, 44, SEEK_SET);
    uint8_t b[2];
    while(std::fread(b, 1, 2, file) == 2) samples.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
    std::fclose(file);
    return samples;
}

double sox_stat(const std::string& path, const char* key) {
    // sox prints its statistics on stderr, hence the redirect into the pipe; `-n` means no output
    // file.
    const std::string command = "sox '" + path + "' -n stat 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if(!p) return -1;
    std::string out;
    char line[256];
    while(std::fgets(line, sizeof(line), p) != nullptr) out += line;
    ::pclose(p);
    const size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    // The number is parsed from after the first colon that follows the key; -1 stands for a
    // missing key or a command that did not start.
    return at == std::string::npos ? -1 : std::atof(out.c_str() + out.find(':', at) + 1);
}

} // namespace audio_test
