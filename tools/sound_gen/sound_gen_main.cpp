// sound_gen <source.txt> <out.snd>: renders a sound source into a ".snd" file.
#include "sound_gen.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Returns 2 for a wrong argument count and 1 when reading, rendering or writing fails.
int main(int argc, char** argv) {
    if(argc != 3) {
        std::fprintf(stderr, "usage: sound_gen <source.txt> <out.snd>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if(!in) {
        std::fprintf(stderr, "sound_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    // `render` takes the whole text at once. An empty file gives an empty string, which it refuses
    // as having no sound.
    source << in.rdbuf();
    std::vector<int16_t> samples;
    std::string error;
    if(!sound_gen::render(source.str(), &samples, &error)) {
        std::fprintf(stderr, "sound_gen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string bytes = sound_gen::encode(samples);
    // Opened after rendering has succeeded, so a faulty source leaves an earlier output file
    // untouched.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open too, since writing to an unopened stream sets its error state.
    if(!out) {
        std::fprintf(stderr, "sound_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
