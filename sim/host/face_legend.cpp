/*
 * Draws the two-line legend, the switch's positions above the list of keys, into a caller's RGB
 * image with a small built-in bitmap font. The width and height functions let the caller size its
 * image before anything is drawn. Drawing goes through face_draw_text(), which looks up each
 * character's glyph and returns the width it covered, and face_draw_legend() uses that to place
 * the next word. The glyph table is the only shared state and is not changed once built.
 */
#include "face_legend.h"

#include <array>
#include <map>

namespace k47sim {
namespace {

using Glyph = std::array<const char*, kFaceGlyphH>;

// Upper-case letters, digits and the few signs the legend uses, 5 x 7, '#' lit.
const std::map<char, Glyph>& glyphs() {
    // Only characters listed here are visible: lower-case letters, J, Q, V, X and the digits 0 and
    // 6 to 9 have no glyph and leave a gap, so new legend text may need new entries.
    static const std::map<char, Glyph> g = {
        {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
        {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
        {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
        {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
        {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
        {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
        {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
        {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
        {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
        {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
        {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
        {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
        {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
        {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
        {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
        {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
        {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
        {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
        {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
        {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
        {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
        {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
        {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
        {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
        {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
        {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
        {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
        {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
        {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
        {':', {"     ", "  #  ", "  #  ", "     ", "  #  ", "  #  ", "     "}},
    };
    return g;
}

}  // namespace

// The scale turns each font dot into a 2 by 2 square; the gap is in image pixels and is not
// scaled.
constexpr unsigned kLegendScale = 2, kLineGap = 6;
constexpr const char* kKeysLine = "RETURN OK   ESC BACK   SPACE START   UP DOWN ENCODER   1-5 SWITCH";
constexpr uint8_t kDim[3] = {110, 110, 110}, kLit[3] = {255, 255, 255};

// Measures the keys' line alone. Should the switch's line be longer, it is cut only at the image's
// edge.
unsigned face_legend_width() { return face_text_width(kKeysLine, kLegendScale); }

// Two rows of 7 dots at scale 2 and the gap: 2 * 7 * 2 + 6 = 34 pixels.
unsigned face_legend_height() { return 2 * kFaceGlyphH * kLegendScale + kLineGap; }

unsigned face_draw_legend(std::vector<uint8_t>& rgb, unsigned image_w, unsigned image_h, unsigned x, unsigned y,
                          int switch_position) {
    unsigned at = x + face_draw_text(rgb, image_w, image_h, x, y, "SWITCH:", kLegendScale, kDim);
    // The position counts from 0 but is shown from 1, so 2 lights the word starting with "3"; a
    // value outside 0 to 4 lights none. kFaceSwitchNames must have an entry for each of the five.
    for(int i = 0; i < 5; i++) {
        const std::string word = "  " + std::to_string(i + 1) + " " + kFaceSwitchNames[i];
        at += face_draw_text(rgb, image_w, image_h, at, y, word, kLegendScale, i == switch_position ? kLit : kDim);
    }
    // The second line starts 20 pixels below the first: 14 for the scaled glyphs and 6 for the
    // gap.
    face_draw_text(rgb, image_w, image_h, x, y + kFaceGlyphH * kLegendScale + kLineGap, kKeysLine, kLegendScale,
                   kDim);
    return face_legend_height();
}

unsigned face_text_width(const std::string& text, unsigned scale) {
    // Each character takes the same advance whether it has a glyph or not, which must match the
    // step in face_draw_text().
    return static_cast<unsigned>(text.size()) * kFaceGlyphAdvance * scale;
}

// Paints only the lit dots and leaves the background as it is. The returned width counts clipped
// characters too.
unsigned face_draw_text(std::vector<uint8_t>& rgb, unsigned image_w, unsigned image_h, unsigned x, unsigned y,
                        const std::string& text, unsigned scale, const uint8_t colour[3]) {
    unsigned at = x;
    for(char c : text) {
        const auto g = glyphs().find(c);
        if(g != glyphs().end()) {
            for(unsigned gy = 0; gy < kFaceGlyphH; gy++)
                for(unsigned gx = 0; gx < kFaceGlyphW; gx++) {
                    if(g->second[gy][gx] != '#') continue;
                    for(unsigned sy = 0; sy < scale; sy++)
                        for(unsigned sx = 0; sx < scale; sx++) {
                            // At scale 2, the dot in column 3 covers the pixels at + 6 and at + 7.
                            const unsigned px = at + gx * scale + sx, py = y + gy * scale + sy;
                            // Clips each pixel by itself: a px past the width would wrap into the
                            // next row, and a py past the height would write beyond the buffer.
                            if(px >= image_w || py >= image_h) continue;
                            uint8_t* p = &rgb[(size_t{py} * image_w + px) * 3];
                            for(unsigned ch = 0; ch < 3; ch++) p[ch] = colour[ch];
                        }
                }
        }
        // Outside the glyph test, so that spaces, which have no glyph, still move the text on.
        at += kFaceGlyphAdvance * scale;
    }
    return at - x;
}

}  // namespace k47sim
