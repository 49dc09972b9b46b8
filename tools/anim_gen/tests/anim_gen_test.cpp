// The animation generator: its font and list parsing, the file it writes, and drawing.
#include "anim_gen.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace anim_gen;

namespace {

const char* kFont =
    "# two glyphs\n"
    "A .###. #...# #...# ##### #...# #...# #...#\n"
    "SP ..... ..... ..... ..... ..... ..... .....\n";

uint32_t word(const std::string& data, size_t index) {
    uint32_t v = 0;
    for(int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(data[index * 4 + size_t(i)]);
    return v;
}

Spec one(const std::string& line) {
    std::vector<Spec> specs;
    std::string error;
    EXPECT_TRUE(parse_list(line, &specs, &error)) << error;
    return specs.empty() ? Spec{} : specs[0];
}

}  // namespace

TEST(AnimGen, FontGlyphs) {
    Font font;
    std::string error;
    ASSERT_TRUE(font.load(kFont, &error)) << error;
    ASSERT_NE(font.glyph('A'), nullptr);
    EXPECT_EQ((*font.glyph('A'))[0], 0b01110);
    EXPECT_EQ((*font.glyph('A'))[3], 0b11111);
    EXPECT_EQ((*font.glyph(' '))[3], 0);
    EXPECT_EQ(font.glyph('B'), nullptr);
    for(const char* bad : {"A .###. #...#\n", "AB ..... ..... ..... ..... ..... ..... .....\n",
                           "A ..... ..... ..x.. ..... ..... ..... .....\n"}) {
        EXPECT_FALSE(Font().load(bad, &error)) << bad;
        EXPECT_NE(error.find("font line 1"), std::string::npos);
    }
}

TEST(AnimGen, ListLines) {
    std::vector<Spec> specs;
    std::string error;
    ASSERT_TRUE(parse_list("# comment\n\n  a/b.anim flash 8 4 30 5 color=FF0000 rise=2\n", &specs, &error)) << error;
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].path, "a/b.anim");
    EXPECT_EQ(specs[0].kind, "flash");
    EXPECT_EQ(specs[0].width, 8u);
    EXPECT_EQ(specs[0].frames, 5u);
    EXPECT_EQ(specs[0].settings.at("rise"), "2");
    EXPECT_EQ(specs[0].line, 3);
    // Fields missing, a rate above 100, no frames, a path leaving the tree, a setting without "=".
    for(const char* bad : {"a.anim flash 8 4\n", "a.anim flash 8 4 101 5\n", "a.anim flash 8 4 30 0\n",
                           "../a.anim flash 8 4 30 5\n", "/a.anim flash 8 4 30 5\n", "a.anim flash 8 4 30 5 rise\n"}) {
        specs.clear();
        EXPECT_FALSE(parse_list(bad, &specs, &error)) << bad;
    }
}

// The header's words and the pixels' byte order (blue, green, red), rows from the top.
TEST(AnimGen, FileLayout) {
    const Spec spec = one("x.anim flash 3 2 25 2 color=FF8000 rise=1\n");
    Font font;
    std::string error;
    std::vector<Frame> frames;
    ASSERT_TRUE(render(spec, font, &frames, &error)) << error;
    frames[0].at(1, 1) = Rgb{1, 0.5f, 0};
    const std::string data = encode(spec, frames);
    ASSERT_EQ(data.size(), 28u + 2 * 3 * 2 * 3);
    const uint32_t header[7] = {105, 0, 25, 3, 3, 2, 2};
    for(size_t i = 0; i < 7; i++) EXPECT_EQ(word(data, i), header[i]) << i;
    const size_t pixel = 28 + (1 * 3 + 1) * 3;
    EXPECT_EQ(static_cast<uint8_t>(data[pixel]), 0);
    EXPECT_EQ(static_cast<uint8_t>(data[pixel + 1]), 128);
    EXPECT_EQ(static_cast<uint8_t>(data[pixel + 2]), 255);
    // The flash's last frame has faded out.
    EXPECT_EQ(data.substr(28 + 18), std::string(18, '\0'));
}

// Text lands where the font puts it; the menu's frame count must hold both items.
TEST(AnimGen, Drawing) {
    Font font;
    std::string error;
    ASSERT_TRUE(font.load(kFont, &error));
    std::vector<Frame> frames;
    ASSERT_TRUE(render(one("l.anim pulse 40 14 30 4 color=FFFFFF text=A sx=1 sy=2\n"), font, &frames, &error)) << error;
    // "A" at (1, 0), each font row two pixels high: the top row's middle three lit, its corners dark.
    EXPECT_EQ(frames[0].at(1, 0).r, 0);
    EXPECT_EQ(frames[0].at(2, 0).r, 1);
    EXPECT_EQ(frames[0].at(2, 1).r, 1);
    EXPECT_EQ(frames[0].at(1, 6).r, 1);  // the bar of row 3
    EXPECT_EQ(frames[0].at(34, 7).r, 1);  // the dot, at full at the loop's start
    EXPECT_LT(frames[2].at(34, 7).r, 0.5f);

    EXPECT_FALSE(render(one("m.anim menu 31 16 30 100 color=FFFFFF text=A text2=A idle=40 trans=5\n"), font, &frames, &error));
    EXPECT_NE(error.find("frame count"), std::string::npos);
    EXPECT_FALSE(render(one("m.anim flash 8 4 30 5 rise=2\n"), font, &frames, &error));
    EXPECT_NE(error.find("color"), std::string::npos);
    EXPECT_FALSE(render(one("m.anim spiral 8 4 30 5\n"), font, &frames, &error));
    EXPECT_NE(error.find("unknown kind"), std::string::npos);
}
