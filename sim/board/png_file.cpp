/*
 * Writes a tightly packed 8-bit pixel buffer to disk as a PNG through libpng, with false for every
 * failure.
 */
#include "sim/board/png_file.h"

#include <png.h>

#include <cstdio>

namespace sim::board {

bool png_file_write(const std::string& path, unsigned width, unsigned height, unsigned channels,
                    const std::vector<uint8_t>& pixels) {
    // Rows are unpadded and run top to bottom: a 4 x 2 RGB image needs exactly 24 bytes.
    if(pixels.size() != size_t{width} * height * channels) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if(f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back here, so a failure in the calls below lands in this
    // one cleanup path.
    if(png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(unsigned y = 0; y < height; y++) png_write_row(png, &pixels[size_t{y} * width * channels]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace sim::board
