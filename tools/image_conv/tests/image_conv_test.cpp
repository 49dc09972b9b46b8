// The converter's files read back through the graphics library's own decoder, format by format.
#include "image_conv.h"
#include "lv_test_env.h"
#include "lv_test_fs.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace lvtest;

namespace {

// 5 x 3 pixels, R, G, B, A: opaque colours, half-transparent ones and a transparent one.
const uint8_t kFixture[5 * 3 * 4] = {
    255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255, 255, 255, 255, 255, 0,  0,   0,   255,
    200, 100, 50,  128, 10,  20,  30,  64,  255, 0,   255, 255, 0,   0,   0,   0,   90, 180, 45,  200,
    1,   2,   3,   255, 250, 251, 252, 255, 128, 128, 128, 1,   77,  77,  77,  254, 33, 66,  99,  255,
};

// Two colours: magenta and transparent, for the indexed formats of one bit.
const uint8_t kTwoColours[3 * 2 * 4] = {
    255, 0, 255, 255, 0, 0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 0, 255, 0, 255, 255, 9, 9, 9, 0,
};

// Gives each test a temporary directory that the tool reaches by path and the library as drive T.
// A test writes a PNG with png_write, runs the tool with conv, then checks the result as raw bytes
// through file_bytes or decoded under a T:/ name.
class ImageConvTest : public LvTest {
protected:
    std::string dir;

    void SetUp() override
    {
        // The base class is set up first and torn down last, so the drive is registered and
        // checked in between.
        LvTest::SetUp();
        char tmpl[] = "/tmp/image_conv_XXXXXX";
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        lv_test_fs_register('T', dir);
    }
    void TearDown() override
    {
        // Checked before the directory goes, so a decoder that was not closed shows up here.
        EXPECT_EQ(lv_test_fs_open_count('T'), 0) << "a decoder left a file open";
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        LvTest::TearDown();
    }

    // Takes straight RGBA rows without padding; the zero stride tells libpng so. A failure is only
    // an EXPECT, because an ASSERT cannot be used in a function that returns a value.
    std::string png_write(const std::string & name, const uint8_t * rgba, uint32_t w, uint32_t h)
    {
        png_image img;
        std::memset(&img, 0, sizeof(img));
        img.version = PNG_IMAGE_VERSION;
        img.width = w;
        img.height = h;
        img.format = PNG_FORMAT_RGBA;
        std::string path = dir + "/" + name;
        EXPECT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgba, 0, nullptr)) << img.message;
        return path;
    }

    // Runs the tool; its exit status, and its standard error in err.
    int conv(const std::string & args, std::string * err = nullptr)
    {
        std::string log = dir + "/stderr.txt";
        // Each run overwrites the log, so err holds the messages of this run alone.
        int rc = std::system((std::string(IMAGE_CONV_PATH) + " " + args + " 2>'" + log + "'").c_str());
        if(err) {
            std::ifstream f(log);
            err->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        // system returns a wait status, not the exit code; a tool ended by a signal gives -1.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::vector<uint8_t> file_bytes(const std::string & name)
    {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

// One run of the tool: its options, the format, flags and stride expected in the header, and the
// format the decoder should hand out, which differs from the file's for indexed images.
struct FormatCase {
    const char * args;
    lv_color_format_t cf;
    uint16_t flags;
    uint32_t stride;
    lv_color_format_t decoded_cf;
};

// Worked out here without image_conv_luminance, so a changed weight in the converter fails the
// test. The pixel 200, 100, 50 gives 31900 >> 8 = 124.
uint8_t luminance(const uint8_t * p)
{
    return static_cast<uint8_t>((p[0] * 77u + p[1] * 151u + p[2] * 28u) >> 8);
}

// Rounds to the nearest value: 128 at alpha 1 is (128 + 127) / 255 = 1, not 0.
uint8_t premul(uint8_t c, uint8_t a)
{
    return static_cast<uint8_t>((c * a + 127) / 255);
}

// The decoded pixel expected from source pixel s (R, G, B, A) in the decoded format's bytes.
std::vector<uint8_t> expected_px(const FormatCase & c, const uint8_t * s)
{
    switch(c.cf) {
        case LV_COLOR_FORMAT_L8: return {luminance(s)};
        case LV_COLOR_FORMAT_A8: return {s[3]};
        case LV_COLOR_FORMAT_RGB888: return {s[2], s[1], s[0]};
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8:
            // The converter folds transparent pixels into one palette entry, so their own RGB
            // cannot come back.
            if(s[3] == 0) return {0, 0, 0, 0};
            return {s[2], s[1], s[0], s[3]};
        default:
            // Either the flag or the format means multiplied colours: 200, 100, 50 at alpha 128 is
            // expected as the bytes 25, 50, 100, 128.
            if(c.flags || c.cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
                return {premul(s[2], s[3]), premul(s[1], s[3]), premul(s[0], s[3]), s[3]};
            }
            return {s[2], s[1], s[0], s[3]};
    }
}

}  // namespace

TEST_F(ImageConvTest, EveryFormatReadsBackThroughTheLibraryExactly)
{
    // The fixture's 15 pixels are 15 different colours, which fit the 16 entries of I4 but not I1
    // or I2. Strides follow from the width of 5: 20 bits round up to 3 bytes for I4, and RGB888
    // takes 15.
    const FormatCase cases[] = {
        {"--cf I4", LV_COLOR_FORMAT_I4, 0, 3, LV_COLOR_FORMAT_ARGB8888},
        {"--cf I8", LV_COLOR_FORMAT_I8, 0, 5, LV_COLOR_FORMAT_ARGB8888},
        {"--cf L8", LV_COLOR_FORMAT_L8, 0, 5, LV_COLOR_FORMAT_L8},
        {"--cf A8", LV_COLOR_FORMAT_A8, 0, 5, LV_COLOR_FORMAT_A8},
        {"--cf RGB888", LV_COLOR_FORMAT_RGB888, 0, 15, LV_COLOR_FORMAT_RGB888},
        {"", LV_COLOR_FORMAT_ARGB8888, 0, 20, LV_COLOR_FORMAT_ARGB8888},
        {"--cf ARGB8888 --premultiply", LV_COLOR_FORMAT_ARGB8888, LV_IMAGE_FLAGS_PREMULTIPLIED, 20, LV_COLOR_FORMAT_ARGB8888},
        {"--cf ARGB8888_PREMULTIPLIED", LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 0, 20,
         LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED},
    };
    png_write("in.png", kFixture, 5, 3);
    for(const FormatCase & c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(conv(std::string(c.args) + " '" + dir + "/in.png' '" + dir + "/out.bin'"), 0);
        std::vector<uint8_t> raw = file_bytes("out.bin");
        uint32_t palette = LV_COLOR_INDEXED_PALETTE_SIZE(c.cf) * 4;
        // For I4 this is 12 + 64 + 3 * 3 = 85 bytes; formats without a palette have only header
        // and rows.
        ASSERT_EQ(raw.size(), 12 + palette + c.stride * 3);
        // The header byte by byte: magic, format, flags, width, height, stride (little-endian), reserved.
        const uint8_t head[12] = {0x19, static_cast<uint8_t>(c.cf), static_cast<uint8_t>(c.flags), 0, 5, 0, 3, 0,
                                  static_cast<uint8_t>(c.stride), 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 12), std::vector<uint8_t>(head, head + 12));

        lv_image_header_t h;
        ASSERT_EQ(lv_image_decoder_get_info("T:/out.bin", &h), LV_RESULT_OK);
        EXPECT_EQ(h.cf, c.cf);
        EXPECT_EQ(h.w, 5u);
        EXPECT_EQ(h.h, 3u);
        EXPECT_EQ(h.stride, c.stride);
        EXPECT_EQ(h.flags, c.flags);

        lv_image_decoder_dsc_t dec;
        ASSERT_EQ(lv_image_decoder_open(&dec, "T:/out.bin", nullptr), LV_RESULT_OK);
        const lv_draw_buf_t * d = dec.decoded;
        // Stops here on a mismatch, since the pixel size used below comes from the expected
        // format.
        ASSERT_EQ(d->header.cf, c.decoded_cf);
        uint32_t size = lv_color_format_get_size(c.decoded_cf);
        for(uint32_t y = 0; y < 3; y++) {
            for(uint32_t x = 0; x < 5; x++) {
                // The library finds the pixel, so the test does not assume the row length of the
                // decoded buffer.
                const uint8_t * got = static_cast<const uint8_t *>(lv_draw_buf_goto_xy(d, x, y));
                EXPECT_EQ(std::vector<uint8_t>(got, got + size), expected_px(c, &kFixture[(y * 5 + x) * 4]))
                    << "pixel " << x << ", " << y;
            }
        }
        // Needed in every round: the file is written again for the next case, and TearDown expects
        // no open files.
        lv_image_decoder_close(&dec);
    }
}

TEST_F(ImageConvTest, OneBitIndexedKeepsThePaletteOrderGivenAndPacksTheLeftPixelHighest)
{
    png_write("two.png", kTwoColours, 3, 2);
    // The image starts with magenta, so without --palette magenta would be index 0; the given
    // order makes it 1.
    ASSERT_EQ(conv("--cf I1 --palette 00000000,FFFF00FF '" + dir + "/two.png' '" + dir + "/two.bin'"), 0);
    std::vector<uint8_t> raw = file_bytes("two.bin");
    // Header, palette (transparent, then magenta as B, G, R, A), rows of one byte.
    const uint8_t want[12 + 8 + 2] = {0x19, 0x07, 0, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 255,
                                      0xA0, 0x40};
    // Row one is magenta, transparent, magenta: bits 101 at the top of the byte, 0xA0. Row two is
    // 010, 0x40; its last pixel has RGB 9, 9, 9 but alpha 0 and so still maps to entry 0.
    EXPECT_EQ(raw, std::vector<uint8_t>(want, want + sizeof(want)));

    lv_image_decoder_dsc_t dec;
    ASSERT_EQ(lv_image_decoder_open(&dec, "T:/two.bin", nullptr), LV_RESULT_OK);
    const uint8_t * p = static_cast<const uint8_t *>(lv_draw_buf_goto_xy(dec.decoded, 1, 1));
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
    lv_image_decoder_close(&dec);
}

// Status 1 stands for an image that cannot be read or encoded, 2 for a command line that is
// refused before any file is opened.
TEST_F(ImageConvTest, ImagesThatDoNotFitTheFormatAreRefused)
{
    png_write("in.png", kFixture, 5, 3);
    std::string err;
    // Red and green fill the two entries, so blue, the third pixel, is refused.
    EXPECT_EQ(conv("--cf I1 '" + dir + "/in.png' '" + dir + "/x.bin'", &err), 1);
    EXPECT_NE(err.find("does not fit the 2-entry palette"), std::string::npos) << err;
    png_write("two.png", kTwoColours, 3, 2);
    // The format has room for a second entry, but a given palette is not extended.
    EXPECT_EQ(conv("--cf I1 --palette FFFF00FF '" + dir + "/two.png' '" + dir + "/x.bin'", &err), 1);
    EXPECT_NE(err.find("colour 0x00000000 does not fit"), std::string::npos) << err;
    EXPECT_EQ(conv("--cf RGB565 '" + dir + "/in.png' '" + dir + "/x.bin'", &err), 2);
    EXPECT_EQ(conv("--cf L8 --premultiply '" + dir + "/in.png' '" + dir + "/x.bin'", &err), 2);
    EXPECT_EQ(conv("'" + dir + "/missing.png' '" + dir + "/x.bin'", &err), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    // All the runs above name x.bin as output, and none may leave it behind.
    EXPECT_EQ(access((dir + "/x.bin").c_str(), F_OK), -1);
}
