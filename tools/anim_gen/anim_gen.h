// Raw-frame animations (".anim") made from a list of descriptions and a hand-drawn pixel
// font: each line of the list names a file, a kind of picture, its size, rate and length,
// and the kind's settings; the kinds are small programs that draw each frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace anim_gen {

// The 28-byte header of a ".anim" file (little-endian words), followed by the frames.
constexpr uint32_t kMagic = 105;
constexpr uint32_t kFormatVersion = 0;
constexpr uint32_t kHeaderBytes = 28;

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// Five by seven glyphs, a row a byte (bit 4 the leftmost pixel).
class Font {
public:
    static constexpr int kWidth = 5;
    static constexpr int kHeight = 7;
    static constexpr int kAdvance = 6;  // a dark column between glyphs

    bool load(const std::string& text, std::string* error);
    // Null for a character the font does not have.
    const std::array<uint8_t, kHeight>* glyph(char c) const;

private:
    std::map<char, std::array<uint8_t, kHeight>> glyphs_;
};

struct Spec {
    std::string path;  // under the card's "/ext"
    std::string kind;
    uint32_t width = 0, height = 0, fps = 0, frames = 0;
    std::map<std::string, std::string> settings;
    int line = 0;
};

// Every description of `text`; false with the line's number on the first bad one.
bool parse_list(const std::string& text, std::vector<Spec>* specs, std::string* error);

class Frame {
public:
    Frame(uint32_t width, uint32_t height) : width_(width), height_(height), px_(size_t{width} * height) {}
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    Rgb& at(int x, int y) { return px_[static_cast<size_t>(y) * width_ + static_cast<size_t>(x)]; }
    const Rgb& at(int x, int y) const { return px_[static_cast<size_t>(y) * width_ + static_cast<size_t>(x)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < int(width_) && y < int(height_); }

private:
    uint32_t width_, height_;
    std::vector<Rgb> px_;
};

// The frames of one description; false for an unknown kind or a missing or bad setting.
bool render(const Spec& spec, const Font& font, std::vector<Frame>* frames, std::string* error);

// The file: the header, then every frame's pixels as blue, green, red bytes, rows from the top.
std::string encode(const Spec& spec, const std::vector<Frame>& frames);

}  // namespace anim_gen
