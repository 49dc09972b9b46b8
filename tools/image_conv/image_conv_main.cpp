// image_conv: PNG to the graphics library's binary image format (see README.md).
#include "image_conv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: image_conv [--cf FORMAT] [--premultiply] [--palette AARRGGBB,...] in.png out.bin\n"
                 "  FORMAT: I1 I2 I4 I8 L8 A8 RGB888 ARGB8888 ARGB8888_PREMULTIPLIED (default ARGB8888)\n");
    return 2;
}

// Entries are appended to out, also those read before a faulty one. An empty text is refused, as
// is a trailing comma, because the loop still looks at the empty item after it.
bool palette_parse(const char * text, std::vector<uint32_t> * out)
{
    std::string s(text);
    size_t at = 0;
    while(at <= s.size()) {
        size_t comma = s.find(',', at);
        std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Checked before the conversion, since strtoul alone would accept signs, blanks and
        // shorter numbers. Eight digits fill exactly 32 bits.
        if(item.size() != 8 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        out->push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 16)));
        if(comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char ** argv)
{
    image_conv::ImageConvOptions opt;
    const char * in = nullptr;
    const char * out = nullptr;
    for(int i = 1; i < argc; i++) {
        // When --cf or --palette is the last argument, its branch is passed over and the '-' test
        // below answers with the usage text.
        if(std::strcmp(argv[i], "--cf") == 0 && i + 1 < argc) {
            if(!image_conv::image_conv_format_parse(argv[++i], &opt.format)) {
                std::fprintf(stderr, "image_conv: unknown colour format %s\n", argv[i]);
                return 2;
            }
        }
        else if(std::strcmp(argv[i], "--premultiply") == 0) {
            opt.premultiply = true;
        }
        else if(std::strcmp(argv[i], "--palette") == 0 && i + 1 < argc) {
            if(!palette_parse(argv[++i], &opt.palette)) {
                std::fprintf(stderr, "image_conv: palette entries are AARRGGBB, separated by commas\n");
                return 2;
            }
        }
        else if(argv[i][0] == '-') {
            return usage();
        }
        else if(in == nullptr) {
            in = argv[i];
        }
        else if(out == nullptr) {
            out = argv[i];
        }
        else {
            return usage();
        }
    }
    if(in == nullptr || out == nullptr) return usage();
    // Tested after the loop, so the order of --cf and --premultiply does not matter.
    if(opt.premultiply && opt.format != image_conv::ImageConvFormat::ARGB8888) {
        std::fprintf(stderr, "image_conv: --premultiply is for ARGB8888\n");
        return 2;
    }
    image_conv::ImageConvRgba img;
    std::string error;
    std::vector<uint8_t> bytes;
    if(!image_conv::image_conv_png_read(in, &img, &error) || !image_conv::image_conv_encode(img, opt, &bytes, &error)) {
        std::fprintf(stderr, "image_conv: %s\n", error.c_str());
        return 1;
    }
    // Opened only after a successful encode, so a refused image neither creates nor empties the
    // output file.
    FILE * f = std::fopen(out, "wb");
    if(f == nullptr) {
        std::fprintf(stderr, "image_conv: cannot write %s\n", out);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes and can fail too. It stands first in the condition so the
    // file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if(!ok) {
        std::fprintf(stderr, "image_conv: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
