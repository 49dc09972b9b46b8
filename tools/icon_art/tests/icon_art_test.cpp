// Text icons: pixels and their faults, and every icon of the tree as wide and tall as its
// file name says, through to the binary image bytes.
#include "icon_art.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

TEST(IconArt, PixelsBecomeStraightRgbaRowsFromTheTop) {
    image_conv::ImageConvRgba image;
    std::string error;
    // The comment line gives no row, and the blank before ';' is dropped, so two rows of three
    // pixels remain.
    ASSERT_TRUE(icon_art::parse("; a comment\n#.+\no#. ; trailing\n", &image, &error)) << error;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    const std::vector<uint8_t> expected = {255, 255, 255, 255, 0,   0,   0,   0,   128, 128, 128, 255,
                                           64,  64,  64,  255, 255, 255, 255, 255, 0,   0,   0,   0};
    EXPECT_EQ(image.px, expected);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image_conv::image_conv_encode(image, {}, &bytes, &error)) << error;
    // The default options give ARGB8888 without a palette: 12 header bytes and 24 pixel bytes, 36
    // in all.
    EXPECT_EQ(bytes.size(), image_conv::kImageHeaderSize + 3 * 2 * 4);
    EXPECT_EQ(bytes[0], image_conv::kImageHeaderMagic);
}

TEST(IconArt, BlackAndRedPixelsAreOpaque) {
    image_conv::ImageConvRgba image;
    std::string error;
    ASSERT_TRUE(icon_art::parse("@r\n", &image, &error)) << error;
    const std::vector<uint8_t> expected = {0, 0, 0, 255, 255, 32, 32, 255};
    EXPECT_EQ(image.px, expected);
}

TEST(IconArt, FaultsNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"##\n#\n", "line 2: 1 pixels, not 2"},
        {"#x\n", "line 1: unknown pixel 'x'"},
        {"; nothing\n", "no pixels"},
    };
    for(const auto& c : cases) {
        image_conv::ImageConvRgba image;
        std::string error;
        EXPECT_FALSE(icon_art::parse(c.text, &image, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// A name ending in _16x12.txt, for example, asks for 16 columns and 12 rows. A .txt file below
// ICON_SOURCES that is no icon, or has no size in its name, fails the test.
TEST(IconArt, EveryIconOfTheTreeHasTheSizeItsNameSays) {
    const std::regex size_in_name(".*_([0-9]+)x([0-9]+)\\.txt");
    size_t count = 0;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(ICON_SOURCES)) {
        if(entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        image_conv::ImageConvRgba image;
        std::string error;
        ASSERT_TRUE(icon_art::parse(text, &image, &error)) << entry.path() << ": " << error;
        std::smatch m;
        // The match results point into this string, so it has to be a named one that outlives
        // their use.
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(std::regex_match(name, m, size_in_name)) << name;
        EXPECT_EQ(image.width, std::stoul(m[1])) << name;
        EXPECT_EQ(image.height, std::stoul(m[2])) << name;
        count++;
    }
    // With no icons found the loop would check nothing and pass; the lower bound makes that a
    // failure.
    EXPECT_GE(count, 8u);
}
