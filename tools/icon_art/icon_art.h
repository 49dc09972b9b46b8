// Small icons drawn as text: one character a pixel, rows from the top, turned into the
// graphics library's binary image format (ARGB8888) with tools/image_conv's encoder.
#pragma once

#include <string>
#include <vector>

#include "image_conv.h"

namespace icon_art {

// '.' transparent, '#' white, '+' grey (50 %), 'o' dark grey (25 %), '@' black, 'r' red
// (0xFF2020); text after ';' and lines starting with ';' are ignored. Every row must be as wide as the first. False with a message
// naming the line on a fault.
bool parse(const std::string& text, image_conv::ImageConvRgba* image, std::string* error);

}  // namespace icon_art
