/*
 * Reads PNG files into straight RGBA pixels and packs such pixels into the library's binary image
 * layout. The two steps are separate, so the encoder also takes pixels from other sources. It
 * first checks sizes and format, then settles the palette for indexed formats, and only then
 * writes header, palette and rows. One table of formats serves both the lookup by name and the
 * bits per pixel from which stride and palette size follow.
 */
#include "image_conv.h"

#include <png.h>

#include <cstring>

namespace image_conv {

namespace {

struct FormatName {
    const char * name;
    ImageConvFormat format;
    uint32_t bpp;
};

constexpr FormatName kFormats[] = {
    {"L8", ImageConvFormat::L8, 8},
    {"I1", ImageConvFormat::I1, 1},
    {"I2", ImageConvFormat::I2, 2},
    {"I4", ImageConvFormat::I4, 4},
    {"I8", ImageConvFormat::I8, 8},
    {"A8", ImageConvFormat::A8, 8},
    {"RGB888", ImageConvFormat::RGB888, 24},
    {"ARGB8888", ImageConvFormat::ARGB8888, 32},
    {"ARGB8888_PREMULTIPLIED", ImageConvFormat::ARGB8888Premultiplied, 32},
};

// Zero means the format is not in the table, which image_conv_encode turns into an error.
uint32_t format_bpp(ImageConvFormat f)
{
    for(const FormatName & n : kFormats) {
        if(n.format == f) return n.bpp;
    }
    return 0;
}

bool format_indexed(ImageConvFormat f)
{
    return f == ImageConvFormat::I1 || f == ImageConvFormat::I2 || f == ImageConvFormat::I4 || f == ImageConvFormat::I8;
}

// Low byte first, into bytes that must already exist. The value must fit 16 bits; the encoder's
// size and stride checks see to that.
void put_le16(std::vector<uint8_t> * out, size_t at, uint32_t v)
{
    (*out)[at] = static_cast<uint8_t>(v & 0xFF);
    (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Adding 127 rounds to the nearest value: 10 at alpha 64 is 767 / 255 = 3, where plain division of
// 640 would give 2.
uint8_t premultiplied(uint8_t c, uint8_t a)
{
    // c * a / 255, rounded as the library rounds it.
    return static_cast<uint8_t>((static_cast<uint32_t>(c) * a + 127) / 255);
}

// Fully transparent pixels are one colour whatever RGB the PNG keeps for them.
uint32_t index_colour_of(const uint8_t * p)
{
    if(p[3] == 0) return 0;
    // Packed as 0xAARRGGBB, like the palette option, so the two compare directly.
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) |
           p[2];
}

}  // namespace

uint8_t image_conv_luminance(uint8_t r, uint8_t g, uint8_t b)
{
    // The weights add up to 256, so white stays 255; pure red gives 19635 >> 8 = 76.
    return static_cast<uint8_t>((r * 77u + g * 151u + b * 28u) >> 8);
}

bool image_conv_format_parse(const std::string & name, ImageConvFormat * out)
{
    for(const FormatName & n : kFormats) {
        if(name == n.name) {
            *out = n.format;
            return true;
        }
    }
    return false;
}

bool image_conv_png_read(const std::string & path, ImageConvRgba * out, std::string * error)
{
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, path.c_str())) {
        *error = std::string("cannot read ") + path + ": " + img.message;
        return false;
    }
    // Set between the two libpng calls: the size macro below depends on it, and the read converts
    // whatever the PNG holds to these four bytes a pixel.
    img.format = PNG_FORMAT_RGBA;
    out->width = img.width;
    out->height = img.height;
    out->px.assign(PNG_IMAGE_SIZE(img), 0);
    if(!png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr)) {
        *error = std::string("cannot decode ") + path + ": " + img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

bool image_conv_encode(const ImageConvRgba & img, const ImageConvOptions & opt, std::vector<uint8_t> * out,
                       std::string * error)
{
    // The header keeps width and height in 16 bits each.
    if(img.width == 0 || img.height == 0 || img.width > 0xFFFF || img.height > 0xFFFF) {
        *error = "image size must be 1 to 65535 pixels each way";
        return false;
    }
    uint32_t bpp = format_bpp(opt.format);
    if(bpp == 0) {
        *error = "unknown colour format";
        return false;
    }
    // Rows round up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
    uint32_t stride = (img.width * bpp + 7) / 8;
    // This can refuse a width that passed above: at 4 bytes a pixel the widest row is 16383
    // pixels.
    if(stride > 0xFFFF) {
        *error = "row too long for the header's stride";
        return false;
    }
    bool premul = opt.format == ImageConvFormat::ARGB8888Premultiplied ||
                  (opt.format == ImageConvFormat::ARGB8888 && opt.premultiply);
    // Only ARGB8888 needs the flag; the premultiplied format says it by its own number.
    uint16_t flags = opt.format == ImageConvFormat::ARGB8888 && opt.premultiply ? kImageFlagPremultiplied : 0;

    std::vector<uint32_t> palette;
    if(format_indexed(opt.format)) {
        size_t max = size_t{1} << bpp;
        palette = opt.palette;
        if(palette.size() > max) {
            *error = "palette longer than the format holds";
            return false;
        }
        // A palette given by the caller is closed, even when shorter than the format allows; an
        // empty one grows as new colours turn up.
        bool fixed = !palette.empty();
        for(size_t i = 0; i < img.px.size(); i += 4) {
            uint32_t c = index_colour_of(&img.px[i]);
            bool known = false;
            for(uint32_t p : palette) known = known || p == c;
            if(known) continue;
            if(fixed || palette.size() == max) {
                char msg[96];
                std::snprintf(msg, sizeof(msg), "colour 0x%08x does not fit the %zu-entry palette", static_cast<unsigned>(c), max);
                *error = msg;
                return false;
            }
            palette.push_back(c);
        }
        // The file holds the full palette whatever the image uses, so I4 has 16 entries, 64 bytes,
        // before the rows.
        palette.resize(max, 0);
    }

    // The output is first touched here, so a refused image leaves it unchanged.
    out->assign(kImageHeaderSize, 0);
    (*out)[0] = kImageHeaderMagic;
    (*out)[1] = static_cast<uint8_t>(opt.format);
    put_le16(out, 2, flags);
    put_le16(out, 4, img.width);
    put_le16(out, 6, img.height);
    put_le16(out, 8, stride);
    for(uint32_t c : palette) {
        const uint8_t entry[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                                  static_cast<uint8_t>(c >> 24)};
        out->insert(out->end(), entry, entry + 4);
    }
    size_t rows_at = out->size();
    out->resize(rows_at + static_cast<size_t>(stride) * img.height, 0);
    for(uint32_t y = 0; y < img.height; y++) {
        uint8_t * row = out->data() + rows_at + static_cast<size_t>(y) * stride;
        for(uint32_t x = 0; x < img.width; x++) {
            const uint8_t * s = &img.px[(static_cast<size_t>(y) * img.width + x) * 4];
            switch(opt.format) {
                case ImageConvFormat::L8: row[x] = image_conv_luminance(s[0], s[1], s[2]); break;
                case ImageConvFormat::A8: row[x] = s[3]; break;
                case ImageConvFormat::RGB888:
                    row[3 * x] = s[2];
                    row[3 * x + 1] = s[1];
                    row[3 * x + 2] = s[0];
                    break;
                case ImageConvFormat::ARGB8888:
                case ImageConvFormat::ARGB8888Premultiplied:
                    row[4 * x] = premul ? premultiplied(s[2], s[3]) : s[2];
                    row[4 * x + 1] = premul ? premultiplied(s[1], s[3]) : s[1];
                    row[4 * x + 2] = premul ? premultiplied(s[0], s[3]) : s[0];
                    row[4 * x + 3] = s[3];
                    break;
                default: {
                    uint32_t c = index_colour_of(s);
                    // The search has no end check: it relies on the palette pass above having seen
                    // every pixel, and so on px holding width x height x 4 bytes.
                    uint32_t index = 0;
                    while(palette[index] != c) index++;
                    uint32_t per_byte = 8 / bpp;
                    // The leftmost pixel takes the highest bits: with I2, pixel 1 is shifted by (4
                    // - 1 - 1) * 2 = 4. The OR below needs the row bytes to start at zero.
                    uint32_t shift = (per_byte - 1 - x % per_byte) * bpp;
                    row[x / per_byte] = static_cast<uint8_t>(row[x / per_byte] | (index << shift));
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace image_conv
