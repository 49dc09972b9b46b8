// anim_gen LIST FONT OUT_DIR: writes every animation of LIST under OUT_DIR.
#include "anim_gen.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The result tells whether the file opened. An empty file succeeds with empty text, since
// inserting nothing marks s as failed, not in.
bool read(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return bool(in);
}

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "anim_gen: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc != 4) return fail("usage: anim_gen LIST FONT OUT_DIR");
    std::string list_text, font_text, error;
    if(!read(argv[1], &list_text)) return fail(std::string("cannot read ") + argv[1]);
    if(!read(argv[2], &font_text)) return fail(std::string("cannot read ") + argv[2]);
    anim_gen::Font font;
    std::vector<anim_gen::Spec> specs;
    // The whole list is parsed before anything is written, so a malformed line produces no files.
    // Bad settings surface only in render, after earlier animations were written.
    if(!font.load(font_text, &error) || !anim_gen::parse_list(list_text, &specs, &error)) return fail(error);
    for(const anim_gen::Spec& spec : specs) {
        std::vector<anim_gen::Frame> frames;
        if(!anim_gen::render(spec, font, &frames, &error)) return fail(error);
        const std::filesystem::path path = std::filesystem::path(argv[3]) / spec.path;
        // The list's paths may name subdirectories, and opening a file does not create them.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string data = anim_gen::encode(spec, frames);
        out.write(data.data(), std::streamsize(data.size()));
        // A failed open shows here too, because the stream keeps its error state.
        if(!out) return fail("cannot write " + path.string());
    }
    std::printf("anim_gen: %zu animations in %s\n", specs.size(), argv[3]);
    return 0;
}
