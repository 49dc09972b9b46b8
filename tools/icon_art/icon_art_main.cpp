// icon_art <icon.txt> <out.bin>: a text icon as a binary image file (ARGB8888).
#include "icon_art.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Exit status 2 means wrong usage, 1 a file or icon fault.
int main(int argc, char** argv) {
    if(argc != 3) {
        std::fprintf(stderr, "usage: icon_art <icon.txt> <out.bin>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if(!in) {
        std::fprintf(stderr, "icon_art: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    image_conv::ImageConvRgba image;
    std::vector<uint8_t> bytes;
    std::string error;
    // Encoding runs only on a parsed image; both steps report through the same error string.
    if(!icon_art::parse(text.str(), &image, &error) ||
       !image_conv::image_conv_encode(image, image_conv::ImageConvOptions{}, &bytes, &error)) {
        std::fprintf(stderr, "icon_art: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Opened, and so emptied, only once the bytes exist: a faulty icon leaves an earlier output
    // file as it was.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // This catches a failed open as well, since a write leaves a failed stream failed.
    if(!out) {
        std::fprintf(stderr, "icon_art: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
