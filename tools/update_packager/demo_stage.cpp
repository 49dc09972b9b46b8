// Writes a small demonstration update stage: an image in the shape the boot-time update
// stage is started in (the initial stack pointer and the entry address, as the chip's vector
// table has them, then the code), carrying a line of text behind the marker "K47-SAYS". The
// simulated core does not run stage code; it prints that line when it starts the image, so a
// person walking the update road sees which stage ran.
//
//   demo_stage <output.bin> [text]

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t sram_base = 0x20000000u;
constexpr uint32_t stack_top = sram_base + 0x00008000u;  // 32 KiB of stack above the image
constexpr uint32_t code_offset = 8;                      // right after the two vector words

void put_word(std::vector<uint8_t>& out, uint32_t word) {
    for(int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 2 || argc > 3) {
        std::fputs("usage: demo_stage <output.bin> [text]\n", stderr);
        return 1;
    }
    const std::string text = argc == 3 ? argv[2] : "demonstration update stage ran: a real stage would apply the package now";
    std::vector<uint8_t> image;
    put_word(image, stack_top);
    put_word(image, (sram_base + code_offset) | 1u);  // Thumb entry
    image.push_back(0xFE);                           // b . (the stage would work here)
    image.push_back(0xE7);
    image.push_back(0x00);                           // padding to a word
    image.push_back(0xBF);                           // nop
    const std::string marker = "K47-SAYS";
    image.insert(image.end(), marker.begin(), marker.end());
    image.insert(image.end(), text.begin(), text.end());
    image.push_back(0);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if(!out.flush()) {
        std::fprintf(stderr, "demo_stage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
