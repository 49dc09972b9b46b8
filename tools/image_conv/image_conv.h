// PNG to the graphics library's binary image format: the 12-byte image header (magic 0x19,
// colour format, flags, width, height, stride), then for indexed formats the palette (blue, green,
// red, alpha per entry), then the pixel rows of stride bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_conv {

// Colour format numbers of the library.
enum class ImageConvFormat : uint8_t {
    L8 = 0x06,
    I1 = 0x07,
    I2 = 0x08,
    I4 = 0x09,
    I8 = 0x0A,
    A8 = 0x0E,
    RGB888 = 0x0F,
    ARGB8888 = 0x10,
    ARGB8888Premultiplied = 0x1A,
};

constexpr uint8_t kImageHeaderMagic = 0x19;
constexpr uint16_t kImageFlagPremultiplied = 0x0001;
constexpr size_t kImageHeaderSize = 12;

// Straight (not premultiplied) RGBA pixels, rows from the top, no padding.
struct ImageConvRgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> px;  // R, G, B, A per pixel
};

struct ImageConvOptions {
    ImageConvFormat format = ImageConvFormat::ARGB8888;
    bool premultiply = false;  // ARGB8888: colour times alpha, flag set in the header
    // Indexed formats: palette entries as 0xAARRGGBB in index order; empty takes the image's colours
    // in order of first appearance (rows from the top). Either way every colour must fit the palette;
    // fully transparent pixels all count as 0x00000000.
    std::vector<uint32_t> palette;
};

bool image_conv_png_read(const std::string & path, ImageConvRgba * out, std::string * error);
// The binary file's bytes; false with a reason when the image does not fit the format (size above
// 65535, more colours than the palette holds).
bool image_conv_encode(const ImageConvRgba & img, const ImageConvOptions & opt, std::vector<uint8_t> * out,
                       std::string * error);
// Format by its name ("I1", "L8", "RGB888", "ARGB8888", "ARGB8888_PREMULTIPLIED", ...).
bool image_conv_format_parse(const std::string & name, ImageConvFormat * out);
// Grey level as the library computes it (weights 77, 151, 28 of 256).
uint8_t image_conv_luminance(uint8_t r, uint8_t g, uint8_t b);

}  // namespace image_conv
