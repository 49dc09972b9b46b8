// The window's legend under the panels: the mode switch's five positions, the one it stands at
// lit, and the keys that work the device. Drawn with a small bitmap font of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k47sim {

constexpr const char* kFaceSwitchNames[5] = {"ZOLT", "STATUS", "OFF", "APPS", "SETTINGS"};

// Draws the legend: the switch's line ("SWITCH:  1 ZOLT  2 STATUS ...", the position it stands
// at lit, -1 for none) and the keys' line, from (x, y); the height it takes.
unsigned face_draw_legend(std::vector<uint8_t>& rgb, unsigned image_w, unsigned image_h, unsigned x, unsigned y,
                          int switch_position);
// The legend's size at the face's scale.
unsigned face_legend_width();
unsigned face_legend_height();

// Draws `text` into an RGB image of width `image_w` at (x, y), each font pixel a square of
// `scale`; characters the font lacks are left blank. Returns the width drawn.
unsigned face_draw_text(std::vector<uint8_t>& rgb, unsigned image_w, unsigned image_h, unsigned x, unsigned y,
                        const std::string& text, unsigned scale, const uint8_t colour[3]);
// The width `text` takes.
unsigned face_text_width(const std::string& text, unsigned scale);
constexpr unsigned kFaceGlyphW = 5, kFaceGlyphH = 7, kFaceGlyphAdvance = 6;

}  // namespace k47sim
