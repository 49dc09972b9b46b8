// The sound generator: its pieces measured by sox (length, frequency, level), the faults it
// names, and every source of the tree rendering.
#include "sound_gen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of its own for each test, removed with its contents when the object goes out of scope,
// also after a failed assertion.
struct Temp {
    std::string dir;
    Temp() {
        // A writable array, because `mkdtemp` replaces the X characters in place.
        char pattern[] = "/tmp/sound_gen_test_XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~Temp() { std::filesystem::remove_all(dir); }
};

// Joins standard error to the output because sox prints its statistics there. A command that
// cannot be started gives an empty string, which `stat` then reports as a missing key.
std::string run(const std::string& command) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char line[256];
    while(p && std::fgets(line, sizeof(line), p)) out += line;
    if(p) ::pclose(p);
    return out;
}

// Finds the key and reads the number after the next colon, skipping the padding. A missing key
// fails the test and gives -1.
double stat(const std::string& out, const char* key) {
    const size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? -1 : std::atof(out.c_str() + out.find(':', at) + 1);
}

// sox reads the raw samples as what they are: 16-bit signed little-endian mono.
std::string sox_stat(const std::string& snd, uint32_t rate) {
    // Raw samples carry no header, so rate, sign, width, channels and byte order are all spelled
    // out.
    return run("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 1 -L '" + snd + "' -n stat");
}

void write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool reads it.
    std::ofstream(path) << text;
}

}  // namespace

// Runs the built program and lets sox, which shares no code with it, measure the result.
TEST(SoundGen, ATonesLengthFrequencyAndLevelAreWhatTheSourceSays) {
    Temp t;
    write(t.dir + "/a.txt", "# a test\nrate 44642\ntone 1000 500 0.5\nsilence 250\n");
    ASSERT_EQ(std::system((std::string(SOUND_GEN_PATH) + " " + t.dir + "/a.txt " + t.dir + "/a.snd").c_str()), 0);
    // 500 ms is 22321 samples and 250 ms is 11160.5, rounded up to 11161, at two bytes each.
    EXPECT_EQ(std::filesystem::file_size(t.dir + "/a.snd"), 2u * (22321 + 11161));
    const std::string out = sox_stat(t.dir + "/a.snd", 44642);
    EXPECT_NEAR(stat(out, "Length (seconds)"), 0.75, 0.0001) << out;
    EXPECT_NEAR(stat(out, "Maximum amplitude"), 0.5, 0.001) << out;
    // The wide tolerance allows for sox giving a rough estimate.
    EXPECT_NEAR(stat(out, "Rough   frequency"), 1000.0, 20) << out;
}

// A loud, high tone makes a missing fade plain. At sample 43 the gain is about 0.09, or some 2900
// of 32767, below the limit of 4000 that is checked for the first 44 samples.
TEST(SoundGen, PiecesRiseAndFallWithoutAClick) {
    std::vector<int16_t> s;
    std::string error;
    ASSERT_TRUE(sound_gen::render("tone 3000 100 1\n", &s, &error)) << error;
    // 100 ms at the default rate is 4464.2 samples, rounded down.
    ASSERT_EQ(s.size(), 4464u);
    EXPECT_EQ(s.front(), 0);
    EXPECT_LE(std::abs(s.back()), 2);
    // Within the first millisecond the level stays low.
    for(size_t i = 0; i < 44; i++) EXPECT_LT(std::abs(s[i]), 4000) << i;
    int peak = 0;
    for(int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // Between the fades the tone must come close to the full 32767, so a gain held low throughout
    // fails here.
    EXPECT_GE(peak, 32000);
}

// Tests the louder level, 0.7, against both pieces: 0.7 * 32767 is 22936.9, and the added 1 allows
// for rounding up to 22937.
TEST(SoundGen, SweepsAndChordsStayWithinTheirLevel) {
    std::vector<int16_t> s;
    std::string error;
    ASSERT_TRUE(sound_gen::render("sweep 200 4000 300 0.7\nchord 300 0.6 440 550 660\n", &s, &error)) << error;
    for(int16_t v : s) ASSERT_LE(std::abs(static_cast<int>(v)), static_cast<int>(0.7 * 32767) + 1);
    const std::string bytes = sound_gen::encode(s);
    ASSERT_EQ(bytes.size(), s.size() * 2);
    // Sample 1 occupies bytes 2 and 3. The casts to `uint8_t` keep a negative char from spreading
    // its sign over the high byte.
    EXPECT_EQ(static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8, static_cast<uint16_t>(s[1]));
}

// Compares full messages, so wording and line number are both fixed. The blank lines before "beep"
// show that they count, and the source with a comment alone shows where "no sound" is placed.
TEST(SoundGen, FaultsNameTheirLine) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"tone 440 100\n", "line 1: tone <Hz> <ms> <level>"},
        {"\n\nbeep 1\n", "line 3: unknown word \"beep\""},
        {"tone 440 100 1.5\n", "line 1: level 0 to 1"},
        {"tone 30000 100 0.5\n", "line 1: frequency above 0 and below half the rate"},
        {"silence 0\n", "line 1: duration 0 to 60000 ms"},
        {"tone 440 100 0.5 7\n", "line 1: unexpected \"7\""},
        {"silence 10\nrate 8000\n", "line 2: rate comes before any sound"},
        {"# nothing\n", "line 1: no sound"},
        {"chord 100 0.5\n", "line 1: chord needs a frequency"},
    };
    for(const auto& c : cases) {
        std::vector<int16_t> s;
        std::string error;
        EXPECT_FALSE(sound_gen::render(c.source, &s, &error)) << c.source;
        EXPECT_EQ(error, c.error) << c.source;
    }
}

// Renders the real sources through the library, so a faulty one fails here and is named with its
// line.
TEST(SoundGen, EverySourceOfTheTreeRenders) {
    size_t count = 0;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(SOUND_SOURCES)) {
        if(entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s;
        std::string error;
        EXPECT_TRUE(sound_gen::render(text, &s, &error)) << entry.path() << ": " << error;
        // Three seconds at the default rate, 133926 samples.
        EXPECT_LT(s.size(), 44642u * 3) << entry.path();  // every sound is short
        count++;
    }
    // Without this a wrong or empty folder would pass, having rendered nothing.
    EXPECT_GE(count, 5u);
}
