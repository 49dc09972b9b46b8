// Images: sources (memory, files, PNG, none), nearest-neighbour scaling, recolour, opacity and
// blend modes, drawn onto RGB888 and L8 frames; expected pixels from independent arithmetic.
#include "lv_test_env.h"
#include "lv_test_fs.h"
#include "lv_test_golden.h"

#include <png.h>
#include <zlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace lvtest;

namespace {

/* The heap as the image decoders see it: nothing reported (the C library's), unless a test sets
 * the largest free block. */
size_t heap_biggest_free;

}  // namespace

// Hook by which the library asks about its heap. It has C linkage and sits outside the unnamed
// namespace so that the library's call links to it.
extern "C" void lv_mem_monitor_core(lv_mem_monitor_t * mon_p)
{
    // With nothing set, the struct is left as the caller passed it, which is how a test gets the
    // "not reported" case.
    if(heap_biggest_free == 0) return;
    // Total is twice the free size, so the made-up heap looks half used and its free part looks
    // like one unbroken block.
    mon_p->total_size = 2 * heap_biggest_free;
    mon_p->free_size = heap_biggest_free;
    mon_p->free_biggest_size = heap_biggest_free;
}

namespace {

/* An lv_image_dsc_t over bytes the test owns. */
struct MemImage {
    // Owns the pixels that dsc.data points at. A copied MemImage would still point at the first
    // one's buffer; a moved one keeps the buffer and stays valid. The object must outlive any
    // widget or decoder using &dsc.
    std::vector<uint8_t> data;
    lv_image_dsc_t dsc{};
    // The bytes must be laid out for the stride computed below. Raw PNG data is passed with w and
    // h of 0, because the PNG carries its own size.
    MemImage(lv_color_format_t cf, uint32_t w, uint32_t h, std::vector<uint8_t> bytes, uint16_t flags = 0)
        : data(std::move(bytes))
    {
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = cf;
        dsc.header.flags = flags;
        dsc.header.w = w;
        dsc.header.h = h;
        // Derived from the width and format, so callers never pass a stride. rgb_at() in turn
        // counts on RGB888 rows having no padding.
        dsc.header.stride = lv_draw_buf_width_to_stride(w, cf);
        dsc.data = data.data();
        dsc.data_size = static_cast<uint32_t>(data.size());
    }
};

/* w x h RGB888 (bytes B, G, R) with a distinct colour per pixel. */
MemImage rgb_pattern(uint32_t w, uint32_t h)
{
    // At (5, 3) the bytes are B 45, G 140, R 209. Blue starts at 10, so at the sizes used here no
    // pixel is black and a drawn pixel can be told from a black screen. In an 8 pixel wide pattern
    // red passes 255 and wraps (x = 7, y = 0 gives 280, stored as 24), but blue still keeps the
    // columns apart.
    std::vector<uint8_t> b;
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            b.push_back(static_cast<uint8_t>(10 + 7 * x));
            b.push_back(static_cast<uint8_t>(200 - 20 * y));
            b.push_back(static_cast<uint8_t>(40 * x + 3 * y));
        }
    }
    return MemImage(LV_COLOR_FORMAT_RGB888, w, h, b);
}

// Returns 0xRRGGBB, the form that px() results are compared with on RGB888 displays. Rows are
// taken as exactly w * 3 bytes; the header's stride is not consulted.
uint32_t rgb_at(const MemImage & m, uint32_t x, uint32_t y)
{
    const uint8_t * p = &m.data[(y * m.dsc.header.w + x) * 3];
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// The weights add up to 256, so the shift by 8 brings white back to 255. The fraction is dropped:
// magenta gives 255 * 105 / 256 = 104.6, so 104.
uint32_t lum(uint32_t rgb)
{
    return ((rgb >> 16 & 0xFF) * 77 + (rgb >> 8 & 0xFF) * 151 + (rgb & 0xFF) * 28) >> 8;
}

/* a * m + b * (255 - m), divided by 255. */
double mix(double a, double b, double m)
{
    // The result is left unrounded, and callers choose to truncate or to add 0.5. For example,
    // mix(200, 100, 128) is 150.2.
    return (a * m + b * (255 - m)) / 255;
}

// Gives each test an empty temporary directory reachable as drive T and a list of the log lines
// printed so far. Tests clear the list just before the step whose messages they check.
class ImageTest : public LvTest {
protected:
    std::string dir;
    std::vector<std::string> log;

    void SetUp() override
    {
        LvTest::SetUp();
        // mkdtemp() writes the final name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/lv_image_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        lv_test_fs_register('T', dir);
        // Set before the callback is registered, since the callback dereferences it on the first
        // message.
        log_target = &log;
        // The C callback takes no user pointer and a capturing lambda does not convert to a
        // function pointer, hence the static log_target. push_back() copies the line into a string
        // of its own.
        lv_log_register_print_cb([](lv_log_level_t, const char * line) { log_target->push_back(line); });
    }
    void TearDown() override
    {
        // Unregistered first: log dies with the fixture, and a later message would be written
        // through a dangling log_target.
        lv_log_register_print_cb(nullptr);
        // Checked after the test body, when its displays and widgets are gone, so a file handle
        // held by a decoder shows up here for each test of this fixture.
        EXPECT_EQ(lv_test_fs_open_count('T'), 0) << "a decoder left a file open";
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        LvTest::TearDown();
    }

    // Points at the running test's log. It is static so that the captureless callback can reach
    // it.
    static std::vector<std::string> * log_target;

    // Plain substring search over the lines since the last clear, so a message's prefix and suffix
    // do not matter.
    bool logged(const std::string & part) const
    {
        for(const std::string & l : log) {
            if(l.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Returns void because the ASSERT macros need it. A failure here leaves this helper but not
    // the calling test, which carries on.
    void file_write(const std::string & name, const std::vector<uint8_t> & bytes)
    {
        FILE * f = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }

    // Encodes tightly packed RGBA rows with libpng's simplified interface. EXPECT is used in place
    // of ASSERT because the function returns a value.
    std::vector<uint8_t> png_bytes(const uint8_t * rgba, uint32_t w, uint32_t h)
    {
        png_image img;
        // libpng requires the opaque pointer and the unused fields to be zero before the version
        // is filled in.
        std::memset(&img, 0, sizeof(img));
        img.version = PNG_IMAGE_VERSION;
        img.width = w;
        img.height = h;
        img.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // First pass with no buffer: it only reports the memory needed in size. The stride
        // argument of 0 means rows of w pixels without gaps.
        EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba, 0, nullptr));
        std::vector<uint8_t> out(size);
        EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba, 0, nullptr));
        // The second pass sets size to the bytes really written, so the vector is trimmed to the
        // true length of the PNG.
        out.resize(size);
        return out;
    }
};

// Defined at namespace scope as a static member needs. It is null until the first SetUp() and is
// set anew for each test.
std::vector<std::string> * ImageTest::log_target;

void screen_fill(TestDisplay & d, uint32_t rgb)
{
    // Full opacity makes the background exactly rgb, so tests can use that value as proof that
    // nothing was drawn over a pixel.
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_hex(rgb), 0);
}

// The source may be a path or a descriptor. If it cannot be taken the widget is still created and
// returned, just without a source, and the failure tests rely on that.
lv_obj_t * image_at(TestDisplay & d, const void * src, int32_t x, int32_t y)
{
    lv_obj_t * img = lv_image_create(d.screen());
    lv_image_set_src(img, src);
    lv_obj_set_pos(img, x, y);
    return img;
}

// 3 x 2 RGBA: opaque colours and a half-transparent and a transparent pixel.
const uint8_t kPngPixels[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                       255, 255, 255, 128, 0, 0, 0, 0, 17, 34, 51, 255};

}  // namespace

// The same PNG goes through a path and through a descriptor and must give the same header and
// pixels both ways.
TEST_F(ImageTest, PngFilesAndPngInMemoryDecodeToArgb8888)
{
    std::vector<uint8_t> png = png_bytes(kPngPixels, 3, 2);
    file_write("p.png", png);
    // Width and height of 0 show that the 3 x 2 reported below comes from the PNG data and not
    // from the descriptor.
    MemImage raw(LV_COLOR_FORMAT_RAW_ALPHA, 0, 0, png);
    // The casts give both sources one type, which the braced list needs to deduce its element
    // type.
    for(const void * src : {static_cast<const void *>("T:/p.png"), static_cast<const void *>(&raw.dsc)}) {
        lv_image_header_t h;
        ASSERT_EQ(lv_image_decoder_get_info(src, &h), LV_RESULT_OK);
        EXPECT_EQ(h.cf, LV_COLOR_FORMAT_ARGB8888);
        EXPECT_EQ(h.w, 3u);
        EXPECT_EQ(h.h, 2u);
        lv_image_decoder_dsc_t dec;
        ASSERT_EQ(lv_image_decoder_open(&dec, src, nullptr), LV_RESULT_OK);
        EXPECT_STREQ(dec.decoder->name, "libpng");
        for(uint32_t i = 0; i < 6; i++) {
            // i runs row by row: i = 4 is column 1, row 1, the fully transparent pixel.
            const uint8_t * p = static_cast<const uint8_t *>(lv_draw_buf_goto_xy(dec.decoded, i % 3, i / 3));
            const uint8_t * s = &kPngPixels[i * 4];
            // ARGB8888 lies in memory as B, G, R, A while the PNG input is R, G, B, A, so bytes 0
            // and 2 trade places. Red {255, 0, 0, 255} is expected as {0, 0, 255, 255}.
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{s[2], s[1], s[0], s[3]})) << "pixel " << i;
        }
        // Ends the open session before the next source reuses dec; TearDown() then checks that no
        // file stayed open.
        lv_image_decoder_close(&dec);
    }
}

TEST_F(ImageTest, AMissingOrBrokenFileLeavesNoSourceAndIsLogged)
{
    TestDisplay d(16, 8, LV_COLOR_FORMAT_RGB888);
    // A colour other than black, so that an image painted as zeros would also be caught by the
    // pixel check below.
    screen_fill(d, 0x102030);
    // Magic wrong; header promising more bytes than follow; PNG cut short after its header.
    file_write("bad_magic.bin", {0x18, 0x0F, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The header says RGB888, 2 x 2, stride 6, which calls for 12 bytes of pixels; 3 follow.
    file_write("short.bin", {0x19, 0x0F, 0, 0, 2, 0, 2, 0, 6, 0, 0, 0, 1, 2, 3});
    std::vector<uint8_t> png = png_bytes(kPngPixels, 3, 2);
    // A PNG starts with an 8 byte signature and a 25 byte IHDR chunk. At 40 bytes those 33
    // survive, so the size can be read, but the chunk after them is broken.
    png.resize(40);
    file_write("cut.png", png);
    // Three ways to fail at the info step: absent from a known drive, a path without a drive
    // letter, and a file that opens but has the wrong first byte.
    for(const char * path : {"T:/missing.png", "/ext/missing.bin", "T:/bad_magic.bin"}) {
        SCOPED_TRACE(path);
        // Cleared per path so that a message from the previous path cannot satisfy the checks.
        log.clear();
        lv_obj_t * img = image_at(d, path, 0, 0);
        EXPECT_EQ(lv_image_get_src(img), nullptr);
        EXPECT_TRUE(logged(std::string("failed to get image info: ") + path));
        d.refresh();
        // Read after the refresh, when the layout is settled: a widget without a source has no
        // content and so no width.
        EXPECT_EQ(lv_obj_get_width(img), 0);
        lv_obj_delete(img);
    }
    // The log still holds just the bad_magic.bin round, the last of the loop. That file opened
    // without trouble and was turned down for its content, so no open error may be reported.
    EXPECT_TRUE(logged("can't open T:/bad_magic.bin") == false);
    // The header reads fine, so the source is kept; drawing finds the pixels missing and draws nothing.
    for(const char * path : {"T:/short.bin", "T:/cut.png"}) {
        SCOPED_TRACE(path);
        log.clear();
        lv_obj_t * img = image_at(d, path, 0, 0);
        EXPECT_NE(lv_image_get_src(img), nullptr);
        d.refresh();
        EXPECT_TRUE(logged("image not drawn: it cannot be decoded"));
        // The background at the image's own corner shows that not even a partly decoded picture
        // was painted.
        EXPECT_EQ(d.px(0, 0), 0x102030u);
        lv_obj_delete(img);
    }
}

// A picture whose pixels would pass the decode limit, or leave the heap less than its reserve,
// is refused by the decoders' info step before anything is allocated: the widget is left
// without it, and nothing is decoded when it draws. PNG from a file and from memory, and the
// binary format from a file.
TEST_F(ImageTest, PicturesPastTheDecodeLimitOrTheFreeHeapAreRefusedBeforeDecoding)
{
    TestDisplay d(16, 8, LV_COLOR_FORMAT_RGB888);
    // Sized for the largest picture. Smaller ones read the leading w * h * 4 bytes, which works
    // because png_bytes() uses packed rows.
    std::vector<uint8_t> blank(1100 * 1100 * 4, 0);
    file_write("xga.png", png_bytes(blank.data(), 1024, 768));
    file_write("big.png", png_bytes(blank.data(), 1100, 1100));
    // 256 x 256 pixels of 4 bytes are 262144 bytes and must be taken; the 257 wide one beside it
    // needs 263168 and must not. The two pin the limit to within one column of pixels.
    file_write("limit.png", png_bytes(blank.data(), 256, 256));
    file_write("over.png", png_bytes(blank.data(), 257, 256));
    // Width, height and stride are each 0x0258 = 600, low byte first. At one byte a pixel that is
    // 360000 bytes.
    std::vector<uint8_t> l8 = {0x19, (uint8_t)LV_COLOR_FORMAT_L8, 0, 0, 0x58, 0x02, 0x58, 0x02, 0x58, 0x02, 0, 0};
    // The pixel data is complete, so the size is the one reason left to refuse this file.
    l8.resize(l8.size() + 600 * 600, 0x80);
    file_write("big_l8.bin", l8);
    MemImage xga(LV_COLOR_FORMAT_RAW_ALPHA, 0, 0, png_bytes(blank.data(), 1024, 768));
    // Each case is tried through the decoder directly and through a widget, and both must agree
    // with taken.
    struct Case {
        const void * src;
        const char * what;
        size_t heap;  // the largest free block, 0: not reported
        bool taken;
    } cases[] = {
        {"T:/xga.png", "1024 x 768 PNG", 0, false},
        {&xga.dsc, "1024 x 768 PNG in memory", 0, false},
        {"T:/big.png", "1100 x 1100 PNG", 0, false},
        {"T:/over.png", "257 x 256 PNG", 0, false},
        {"T:/big_l8.bin", "600 x 600 L8", 0, false},
        {"T:/limit.png", "256 x 256 PNG", 0, true},
        {"T:/limit.png", "256 x 256 PNG with room", 256 * 1024 + LV_IMAGE_DECODE_HEAP_RESERVE, true},
        {"T:/limit.png", "256 x 256 PNG, the reserve short by a byte", 256 * 1024 + LV_IMAGE_DECODE_HEAP_RESERVE - 1,
         false},
    };
    // The limit.png cases differ only in the heap reported. The picture needs 256 * 1024 bytes
    // plus the reserve: exactly that much is enough, and one byte less is not.
    for(const Case & c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the first decoder call, as the info step already asks for the free heap.
        heap_biggest_free = c.heap;
        log.clear();
        lv_image_header_t h;
        EXPECT_EQ(lv_image_decoder_get_info(c.src, &h) == LV_RESULT_OK, c.taken);
        lv_obj_t * img = image_at(d, c.src, 0, 0);
        EXPECT_EQ(lv_image_get_src(img) != nullptr, c.taken);
        if(!c.taken) EXPECT_TRUE(logged("refused: no room to decode it"));
        d.refresh();
        lv_obj_delete(img);
    }
    // The variable outlives the test, so it must go back to 0 or later tests would decode against
    // a tiny heap.
    heap_biggest_free = 0;
    // The heap may shrink between setting the source and drawing it: the drawing's decode asks
    // again, and the image is not drawn.
    lv_obj_t * img = image_at(d, "T:/limit.png", 0, 0);
    // The source has to be accepted while the heap is unreported, otherwise the drawing below
    // would have nothing to decode.
    ASSERT_NE(lv_image_get_src(img), nullptr);
    // 1024 bytes cannot hold the 262144 byte picture, whatever the reserve is.
    heap_biggest_free = 1024;
    log.clear();
    lv_image_decoder_dsc_t dec;
    // Asks for a full decode directly; the refresh that follows goes the way a widget's drawing
    // does.
    EXPECT_NE(lv_image_decoder_open(&dec, "T:/limit.png", nullptr), LV_RESULT_OK);
    d.refresh();
    EXPECT_TRUE(logged("refused: no room to decode it"));
    heap_biggest_free = 0;
    lv_obj_delete(img);
}

// Goes through a good source, a failing one and null on a single widget, checking source and size
// after each step with no refresh in between.
TEST_F(ImageTest, AFailedSourceKeepsThePreviousOneAndNullClearsIt)
{
    MemImage a = rgb_pattern(4, 3);
    TestDisplay d(16, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * img = image_at(d, &a.dsc, 0, 0);
    lv_image_set_src(img, "T:/missing.bin");
    // Compares pointers: for a source in memory the widget hands back the very descriptor it was
    // given, not a copy.
    EXPECT_EQ(lv_image_get_src(img), &a.dsc);
    EXPECT_EQ(lv_obj_get_width(img), 4);
    // Null is a request to clear and not a failed load, so here the old source is dropped and the
    // size falls to 0 x 0.
    lv_image_set_src(img, nullptr);
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    EXPECT_EQ(lv_obj_get_width(img), 0);
    EXPECT_EQ(lv_obj_get_height(img), 0);
}

TEST_F(ImageTest, ABinaryFileIsShownPixelForPixelAndTheWidgetTakesItsSize)
{
    MemImage a = rgb_pattern(5, 3);
    // The binary format is the 12 byte image header followed directly by the pixel rows, so the
    // in-memory header can be copied out as it is.
    std::vector<uint8_t> file(12);
    std::memcpy(file.data(), &a.dsc.header, 12);
    file.insert(file.end(), a.data.begin(), a.data.end());
    file_write("a.bin", file);
    TestDisplay d(16, 8, LV_COLOR_FORMAT_RGB888);
    // Placed away from the origin so that a mix-up of screen and image coordinates would show.
    lv_obj_t * img = image_at(d, "T:/a.bin", 2, 1);
    d.refresh();
    EXPECT_EQ(lv_obj_get_width(img), 5);
    EXPECT_EQ(lv_obj_get_height(img), 3);
    for(uint32_t y = 0; y < 3; y++) {
        for(uint32_t x = 0; x < 5; x++) EXPECT_EQ(d.px(2 + x, 1 + y), rgb_at(a, x, y)) << x << ", " << y;
    }
}

/* Whether a source coordinate lies near a pixel's edge (within 0.2: the renderer works in 1/256 and in 1/1024 for the sine) or in the image's first or last
 * pixel, where the renderer may round either way or fades the pixel out. */
bool near_edge(double s, int32_t size)
{
    // floor() keeps the fraction right for negative values too: -0.3 gives 0.7. With size 6, 2.5
    // is checked, 3.1 is skipped as too close to an edge, 0.5 and 5.5 are skipped as end pixels,
    // and -0.5 is checked and must be background.
    double f = s - std::floor(s);
    return f < 0.2 || f > 0.8 || (s >= 0 && s < 1) || (s >= size - 1 && s < size);
}

// Scales are in 1/256: 512 doubles, 128 halves and 256 leaves the size alone. The pivot is in
// source pixels from the image's top left.
struct ScaleCase {
    uint32_t scale_x, scale_y;
    int32_t pivot_x, pivot_y;
    lv_color_format_t display_cf;
};

TEST_F(ImageTest, NearestNeighbourScalingAboutThePivotOnBothFormats)
{
    const ScaleCase cases[] = {
        {512, 512, 0, 0, LV_COLOR_FORMAT_RGB888},  {512, 513, 0, 0, LV_COLOR_FORMAT_L8},
        {384, 384, 0, 0, LV_COLOR_FORMAT_RGB888},  {128, 128, 0, 0, LV_COLOR_FORMAT_L8},
        {300, 700, 3, 2, LV_COLOR_FORMAT_RGB888},  {200, 128, 6, 4, LV_COLOR_FORMAT_L8},
        {256, 256, 0, 0, LV_COLOR_FORMAT_L8},
    };
    MemImage src = rgb_pattern(6, 4);
    for(const ScaleCase & c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale_x << " x " << c.scale_y << " about " << c.pivot_x << ", " << c.pivot_y);
        TestDisplay d(40, 30, c.display_cf);
        screen_fill(d, 0x000000);
        lv_obj_t * img = image_at(d, &src.dsc, 5, 3);
        // Larger than the 6 x 4 source, so the widget no longer takes its size from the image.
        lv_obj_set_size(img, 30, 25);
        // Puts the image's corner on the widget's corner (5, 3), which is the origin the formulas
        // below subtract.
        lv_image_set_inner_align(img, LV_IMAGE_ALIGN_TOP_LEFT);
        lv_image_set_scale_x(img, c.scale_x);
        lv_image_set_scale_y(img, c.scale_y);
        lv_image_set_pivot(img, c.pivot_x, c.pivot_y);
        // With the filter on, pixels would be mixtures and could not be matched to a single source
        // pixel.
        lv_image_set_antialias(img, false);
        d.refresh();
        int wrong = 0;
        for(int32_t y = 0; y < 30; y++) {
            for(int32_t x = 0; x < 40; x++) {
                // The source pixel that the point half a source pixel on from the destination pixel's
                // corner falls in, in floating point; the scaled image is drawn whole, also where it
                // leaves the widget. Pixels near a source pixel's edge (the renderer steps along the
                // row in 1/256) and edge pixels of the image (which fade out) are not checked.
                double sx = c.pivot_x + (x - 5 - c.pivot_x) * 256.0 / c.scale_x + 0.5;
                // Undoes the scaling. At scale 512 about 0, row y = 7 gives (7 - 3) / 2 + 0.5 =
                // 2.5, so source row 2. Row 8 gives 3.0, which is on an edge and skipped.
                double sy = c.pivot_y + (y - 3 - c.pivot_y) * 256.0 / c.scale_y + 0.5;
                // Rows of an enlarged image step a little short of this (see the renderer): up to one
                // source pixel less by their end.
                bool enlarged = c.scale_x > 256;
                // The last condition drops the first source pixel's worth of columns past the
                // right end: an enlarged row that steps short may still show the last column
                // there.
                if(near_edge(sx, 6) || near_edge(sy, 4) || (enlarged && sx >= 6 && sx < 7)) continue;
                // Expected colour for a source x at the current sy: black outside the image, as
                // the screen is, and the grey level when the display is L8.
                auto at = [&](double fx) {
                    bool inside = fx >= 0 && fx < 6 && sy >= 0 && sy < 4;
                    if(!inside) return 0u;
                    uint32_t rgb = rgb_at(src, static_cast<uint32_t>(std::floor(fx)), static_cast<uint32_t>(std::floor(sy)));
                    return c.display_cf == LV_COLOR_FORMAT_L8 ? lum(rgb) : rgb;
                };
                uint32_t got = d.px(x, y);
                // Enlarged rows may also match the source pixel one to the left, which absorbs the
                // short stepping.
                bool ok = got == at(sx) || (enlarged && got == at(sx - 1));
                // The count goes up for each mismatch, but just the first three are printed, which
                // keeps a broken case readable.
                if(!ok && wrong++ < 3) ADD_FAILURE() << "at " << x << ", " << y << ": " << got << ", want " << at(sx);
            }
        }
    }
}

/* Every pixel of a display against the floating-point reference of an image turned by angle and
 * scaled by scale about pivot (relative to the image at (ix, iy)), inside clip only: the source
 * pixel that the point half a source pixel on from the destination pixel's corner falls in (see
 * near_edge for what is not checked). Returns the number of wrong pixels. */
int transformed_mismatches(const TestDisplay & d, const MemImage & src, int32_t ix, int32_t iy, int32_t angle, uint32_t scale,
                           double pivot_x, double pivot_y, const lv_area_t & clip)
{
    // Angles are in tenths of a degree, so 1800 is half a turn, or pi.
    double rad = angle * M_PI / 1800;
    int wrong = 0;
    for(int32_t y = 0; y < lv_display_get_vertical_resolution(d.disp); y++) {
        for(int32_t x = 0; x < lv_display_get_horizontal_resolution(d.disp); x++) {
            double dx = x - ix - pivot_x, dy = y - iy - pivot_y;
            // Turns the destination point back into the source. For the 8 x 2 bar at (11, 14)
            // turned by 900 about (4, 1), pixel (15, 12) has dx 0 and dy -3, giving sx = 4 - 3 +
            // 0.5 = 1.5 and sy = 1 + 0.5 = 1.5: source pixel (1, 1).
            double sx = pivot_x + (dx * std::cos(rad) + dy * std::sin(rad)) * 256 / scale + 0.5;
            double sy = pivot_y + (dy * std::cos(rad) - dx * std::sin(rad)) * 256 / scale + 0.5;
            if(near_edge(sx, src.dsc.header.w) || near_edge(sy, src.dsc.header.h)) continue;
            bool in_clip = x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2;
            bool inside = in_clip && sx >= 0 && sx < src.dsc.header.w && sy >= 0 && sy < src.dsc.header.h;
            // The casts act as floor() because inside has already ruled out negative values.
            // Outside the image or the clip the expected value is 0, so callers need a black
            // screen.
            uint32_t want = inside ? rgb_at(src, uint32_t(sx), uint32_t(sy)) : 0;
            if(d.px(x, y) != want) wrong++;
        }
    }
    return wrong;
}

TEST_F(ImageTest, AnImageScaledByTwoIsDrawnWholeOutsideItsWidget)
{
    MemImage src = rgb_pattern(4, 4);
    TestDisplay d(20, 20, LV_COLOR_FORMAT_RGB888);
    screen_fill(d, 0x000000);
    lv_obj_t * img = image_at(d, &src.dsc, 8, 8);
    lv_image_set_scale(img, 512);
    lv_image_set_antialias(img, false);
    d.refresh();
    lv_point_t p;
    // No pivot was set, so this reads the default, the centre of the 4 x 4 image.
    lv_image_get_pivot(img, &p);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 2);
    // Scaled about (2, 2) the image covers 6..13 while the widget stays 8..11.
    EXPECT_EQ(lv_obj_get_width(img), 4);
    // The scaled image reaches from 6 to 13 and the widget from 8 to 11, so 2 pixels stick out on
    // each side.
    EXPECT_EQ(lv_obj_get_ext_draw_size(img), 2);
    // Samples source (0.5, 0.5), an end pixel that transformed_mismatches() skips, so the corner
    // is tested by hand here.
    EXPECT_EQ(d.px(6, 6), rgb_at(src, 0, 0));
    EXPECT_NE(d.px(13, 6), 0u);
    EXPECT_NE(d.px(6, 12), 0u);
    EXPECT_EQ(d.px(14, 14), 0u);
    EXPECT_EQ(transformed_mismatches(d, src, 8, 8, 0, 512, 2, 2, {0, 0, 19, 19}), 0);
    // Back to its own size: the overflow is redrawn, so nothing of it stays.
    lv_image_set_scale(img, LV_SCALE_NONE);
    // The extra draw size must shrink at once, yet the refresh has to repaint the larger area the
    // image used to cover.
    EXPECT_EQ(lv_obj_get_ext_draw_size(img), 0);
    d.refresh();
    EXPECT_EQ(d.px(6, 6), 0u);
    EXPECT_EQ(d.px(13, 13), 0u);
    EXPECT_EQ(d.px(8, 8), rgb_at(src, 0, 0));
}

TEST_F(ImageTest, ATurnedImageReachesOutOfItsWidgetAndItsParentClipsIt)
{
    MemImage src = rgb_pattern(8, 2);
    for(bool clipped : {false, true}) {
        SCOPED_TRACE(clipped ? "in a smaller parent" : "on the screen");
        TestDisplay d(30, 30, LV_COLOR_FORMAT_RGB888);
        screen_fill(d, 0x000000);
        // Holds the image in both rounds. At 30 x 30 it fills the screen and cuts nothing off that
        // the display would not.
        lv_obj_t * parent = plain_obj(d.screen(), 30, 30);
        if(clipped) {
            // A parent 15 wide covers columns 0 to 14, matching the clip handed to the reference
            // below.
            lv_obj_set_size(parent, 15, 30);
        }
        lv_obj_t * img = lv_image_create(parent);
        lv_image_set_src(img, &src.dsc);
        lv_obj_set_pos(img, 11, 14);
        lv_image_set_antialias(img, false);
        // A quarter turn about the centre (4, 1) stands the 8 x 2 bar upright: it spans 14..15
        // across and 11..18 down, the widget 11..18 across and 14..15 down.
        lv_image_set_rotation(img, 900);
        d.refresh();
        lv_area_t clip = {0, 0, clipped ? 14 : 29, 29};
        EXPECT_EQ(transformed_mismatches(d, src, 11, 14, 900, 256, 4, 1, clip), 0);
        // By the reference this pixel shows source (1, 1); in the narrow parent, column 15 is just
        // past the clip and stays black.
        EXPECT_EQ(d.px(15, 12), clipped ? 0u : rgb_at(src, 1, 1));
        // Samples source row 1 + 1 + 0.5 = 2.5, past the two rows of the bar, so it is black with
        // and without the clip.
        EXPECT_EQ(d.px(14, 12), 0u);
        // A turn by 30 degrees at 1.5 times its size, about its left end.
        lv_image_set_pivot(img, 0, 1);
        // The source and widget stay the same; only the transform changes, so this also covers
        // redrawing after the turned image moves.
        lv_image_set_rotation(img, 300);
        lv_image_set_scale(img, 384);
        d.refresh();
        EXPECT_GT(lv_obj_get_ext_draw_size(img), 0);
        EXPECT_EQ(transformed_mismatches(d, src, 11, 14, 300, 384, 0, 1, clip), 0);
        // Pixels below the widget's box (14..15) are drawn.
        int below = 0;
        // Counts pixels that are not black. The pattern has no black pixels, so each one counted
        // was painted by the image.
        for(int32_t y = 16; y < 30; y++) {
            for(int32_t x = 0; x <= clip.x2; x++) below += d.px(x, y) != 0;
        }
        // The narrow parent leaves just columns 11 to 14 of the image's side, so there any painted
        // pixel will do.
        EXPECT_GT(below, clipped ? 0 : 10);
    }
}

TEST_F(ImageTest, InnerAlignmentAndOffsetPlaceTheImageInALargerWidget)
{
    struct AlignCase {
        lv_image_align_t align;
        int32_t ox, oy;
        int32_t x, y;  // where the image's top left lands in the 10 x 8 widget
    };
    // Centre leaves (10 - 4) / 2 = 3 across and (8 - 4) / 2 = 2 down. Offsets are added after
    // aligning: top middle starts at (3, 0) and (1, 2) moves it to (4, 2). An x of -1 pushes the
    // first column out of the widget.
    const AlignCase cases[] = {
        {LV_IMAGE_ALIGN_TOP_LEFT, 0, 0, 0, 0},      {LV_IMAGE_ALIGN_CENTER, 0, 0, 3, 2},
        {LV_IMAGE_ALIGN_BOTTOM_RIGHT, 0, 0, 6, 4},  {LV_IMAGE_ALIGN_TOP_MID, 1, 2, 4, 2},
        {LV_IMAGE_ALIGN_LEFT_MID, -1, 0, -1, 2},     {LV_IMAGE_ALIGN_DEFAULT, 2, 1, 2, 1},
    };
    MemImage src = rgb_pattern(4, 4);
    for(const AlignCase & c : cases) {
        SCOPED_TRACE(c.align);
        TestDisplay d(20, 20, LV_COLOR_FORMAT_RGB888);
        screen_fill(d, 0x000000);
        lv_obj_t * img = image_at(d, &src.dsc, 5, 5);
        lv_obj_set_size(img, 10, 8);
        lv_image_set_inner_align(img, c.align);
        lv_image_set_offset_x(img, c.ox);
        lv_image_set_offset_y(img, c.oy);
        d.refresh();
        for(int32_t y = 0; y < 8; y++) {
            for(int32_t x = 0; x < 10; x++) {
                int32_t sx = x - c.x, sy = y - c.y;
                uint32_t want = sx >= 0 && sx < 4 && sy >= 0 && sy < 4 ? rgb_at(src, sx, sy) : 0;
                // ASSERT stops the test at the first wrong pixel, since one misplaced image would
                // otherwise fail at nearly each position.
                ASSERT_EQ(d.px(5 + x, 5 + y), want) << x << ", " << y;
            }
        }
    }
}

TEST_F(ImageTest, StretchScalesTheImageToTheWidget)
{
    MemImage src = rgb_pattern(4, 4);
    TestDisplay d(20, 20, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * img = image_at(d, &src.dsc, 0, 0);
    // Twice the 4 x 4 source in both directions, so stretching has to come out as a scale of 512.
    lv_obj_set_size(img, 8, 8);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(img, false);
    d.refresh();
    // Doubled about the top left, each row sampled half a source pixel on (rows 1 and 2 from row 1);
    // the last row samples past the image and stays empty, as upstream's does.
    EXPECT_EQ(d.px(1, 1), rgb_at(src, 0, 1));
    // Both coordinates work out to 2.0. The row reads 2, while the column reads 1 because enlarged
    // rows step slightly short.
    EXPECT_EQ(d.px(3, 3), rgb_at(src, 1, 2));
    EXPECT_EQ(d.px(5, 5), rgb_at(src, 2, 3));
    // Row 7 samples 7 / 2 + 0.5 = 4.0, one past the last source row 3. The screen is not filled in
    // this test, so the default background must read as 0.
    EXPECT_EQ(d.px(3, 7), 0u);
}

// recolor_opa is the weight of the recolour: 0 keeps the picture and 255 replaces its colour
// entirely. image_opa then fades the blended result against the background.
struct StyleCase {
    lv_color_format_t display_cf;
    uint32_t background;
    uint32_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t image_opa;
    lv_blend_mode_t mode;
};

TEST_F(ImageTest, RecolourOpacityAndBlendModesOnBothFormats)
{
    const StyleCase cases[] = {
        {LV_COLOR_FORMAT_RGB888, 0x000000, 0xFF0000, 255, 255, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_RGB888, 0x000000, 0x00FF80, 128, 255, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_RGB888, 0x406080, 0x000000, 0, 100, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_RGB888, 0x406080, 0x000000, 0, 255, LV_BLEND_MODE_ADDITIVE},
        {LV_COLOR_FORMAT_RGB888, 0x406080, 0x000000, 0, 255, LV_BLEND_MODE_SUBTRACTIVE},
        {LV_COLOR_FORMAT_RGB888, 0x406080, 0x000000, 0, 255, LV_BLEND_MODE_MULTIPLY},
        {LV_COLOR_FORMAT_L8, 0x000000, 0xFFFFFF, 255, 255, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_L8, 0x000000, 0x2040FF, 200, 255, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_L8, 0x505050, 0x000000, 0, 60, LV_BLEND_MODE_NORMAL},
        {LV_COLOR_FORMAT_L8, 0x505050, 0x000000, 0, 255, LV_BLEND_MODE_ADDITIVE},
        {LV_COLOR_FORMAT_L8, 0x505050, 0x000000, 0, 255, LV_BLEND_MODE_MULTIPLY},
    };
    MemImage src = rgb_pattern(6, 4);
    for(const StyleCase & c : cases) {
        SCOPED_TRACE(testing::Message() << (c.display_cf == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888") << " recolour "
                                        << int(c.recolor_opa) << " opa " << int(c.image_opa) << " mode " << c.mode);
        TestDisplay d(8, 6, c.display_cf);
        screen_fill(d, c.background);
        lv_obj_t * img = image_at(d, &src.dsc, 1, 1);
        lv_obj_set_style_image_recolor(img, lv_color_hex(c.recolor), 0);
        lv_obj_set_style_image_recolor_opa(img, c.recolor_opa, 0);
        lv_obj_set_style_image_opa(img, c.image_opa, 0);
        lv_image_set_blend_mode(img, c.mode);
        d.refresh();
        for(uint32_t y = 0; y < 4; y++) {
            for(uint32_t x = 0; x < 6; x++) {
                uint32_t s = rgb_at(src, x, y);
                double ch[3], bg[3];
                for(int i = 0; i < 3; i++) {
                    int shift = 16 - 8 * i;
                    // Channel 0 is red, 1 green and 2 blue. Recolouring comes first because the
                    // blend modes work on the recoloured value.
                    ch[i] = mix(c.recolor >> shift & 0xFF, s >> shift & 0xFF, c.recolor_opa);
                    bg[i] = c.background >> shift & 0xFF;
                }
                if(c.display_cf == LV_COLOR_FORMAT_L8) {
                    // The panel takes the grey level of the (recoloured) colour, then blends in grey.
                    uint32_t rc = (uint32_t(ch[0]) << 16) | (uint32_t(ch[1]) << 8) | uint32_t(ch[2]);
                    // The grey display needs one value, so channel 0 is reused for the grey level
                    // and the other two are ignored from here on.
                    ch[0] = lum(rc);
                    bg[0] = lum(c.background);
                }
                int n = c.display_cf == LV_COLOR_FORMAT_L8 ? 1 : 3;
                uint32_t want = 0;
                for(int i = 0; i < n; i++) {
                    double v = ch[i];
                    // At pixel (5, 3) red is 209 over a background of 64: additive gives 273,
                    // clamped to 255. Subtractive takes the image from the background, so green
                    // 140 over 96 clamps to 0.
                    if(c.mode == LV_BLEND_MODE_ADDITIVE) v = std::min(255.0, v + bg[i]);
                    if(c.mode == LV_BLEND_MODE_SUBTRACTIVE) v = std::max(0.0, bg[i] - v);
                    if(c.mode == LV_BLEND_MODE_MULTIPLY) v = v * bg[i] / 255;
                    // Opacity is applied after the mode. At 255 the mode's result stands; at 100
                    // the background keeps 155 parts of 255.
                    v = mix(v, bg[i], c.image_opa);
                    // Shifting in from the right leaves channel 0 on top, so three channels form
                    // 0xRRGGBB. The fraction is cut off, which is one reason for the tolerance of
                    // 1 below.
                    want = want << 8 | static_cast<uint32_t>(v);
                }
                uint32_t got = d.px(1 + x, 1 + y);
                for(int i = 0; i < n; i++) {
                    // Here i counts from the lowest byte, so in the failure message channel 0 is
                    // blue, the reverse of the loops above.
                    int shift = 8 * i;
                    EXPECT_NEAR(double(got >> shift & 0xFF), double(want >> shift & 0xFF), 1.0)
                        << "pixel " << x << ", " << y << " channel " << i;
                }
            }
        }
    }
}

TEST_F(ImageTest, AlphaFormatsBlendByTheirAlphaAndPremultipliedMatchesStraight)
{
    // One row of four: alpha 255, 128, 0, 64 over a grey background.
    std::vector<uint8_t> straight = {0, 0, 255, 255, 0, 255, 0, 128, 255, 255, 255, 0, 200, 100, 50, 64};
    std::vector<uint8_t> premul = straight;
    for(size_t i = 0; i < premul.size(); i += 4) {
        // Rounds to nearest; alpha itself is not touched. The last pixel 200, 100, 50 at alpha 64
        // becomes 50, 25, 13.
        for(int c = 0; c < 3; c++) premul[i + c] = static_cast<uint8_t>((premul[i + c] * premul[i + 3] + 127) / 255);
    }
    MemImage a(LV_COLOR_FORMAT_ARGB8888, 4, 1, straight);
    // Premultiplied data can be declared by a flag on the plain format or by a format of its own;
    // both must draw like the straight pixels.
    MemImage p(LV_COLOR_FORMAT_ARGB8888, 4, 1, premul, LV_IMAGE_FLAGS_PREMULTIPLIED);
    MemImage p2(LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 4, 1, premul);
    // Holds just the alpha of the same four pixels. The colour comes from the recolour style set
    // on its widget.
    MemImage a8(LV_COLOR_FORMAT_A8, 4, 1, {255, 128, 0, 64});
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        SCOPED_TRACE(cf);
        TestDisplay d(4, 4, cf);
        screen_fill(d, 0x808080);
        // One source per display row, so rows 0 to 2 can share a single expected value per column.
        image_at(d, &a.dsc, 0, 0);
        image_at(d, &p.dsc, 0, 1);
        image_at(d, &p2.dsc, 0, 2);
        lv_obj_t * alpha = image_at(d, &a8.dsc, 0, 3);
        lv_obj_set_style_image_recolor(alpha, lv_color_hex(0x0000FF), 0);
        d.refresh();
        for(int x = 0; x < 4; x++) {
            const uint8_t * s = &straight[4 * x];
            uint32_t want = 0;
            // The bytes are B, G, R, so counting down puts red on top. Blue of the last pixel is
            // (200 * 64 + 128 * 191) / 255 = 146.
            for(int i = 2; i >= 0; i--) want = want << 8 | static_cast<uint32_t>(mix(s[i], 128, s[3]) + 0.5);
            // For grey the colour is reduced to its grey level first and blended afterwards,
            // against 128, the grey level of 0x808080.
            if(cf == LV_COLOR_FORMAT_L8) want = static_cast<uint32_t>(mix(lum((s[2] << 16) | (s[1] << 8) | s[0]), 128, s[3]) + 0.5);
            for(int row = 0; row < 3; row++) {
                uint32_t got = d.px(x, row);
                for(int sh = 0; sh < (cf == LV_COLOR_FORMAT_L8 ? 8 : 24); sh += 8) {
                    // A tolerance of 2, wider than for the A8 row, as premultiplied colours have
                    // already been rounded once before blending.
                    EXPECT_NEAR(double(got >> sh & 0xFF), double(want >> sh & 0xFF), 2.0) << "x " << x << " row " << row;
                }
            }
            // Red and green start from 0 and are equal, so one value times 0x010100 fills both
            // bytes. At alpha 64 they become 96 and blue 160, which makes 0x6060A0.
            uint32_t blue = cf == LV_COLOR_FORMAT_L8 ? static_cast<uint32_t>(mix(lum(0x0000FF), 128, s[3]) + 0.5)
                                                     : (static_cast<uint32_t>(mix(0, 128, s[3]) + 0.5) * 0x010100u) |
                                                           static_cast<uint32_t>(mix(255, 128, s[3]) + 0.5);
            uint32_t got = d.px(x, 3);
            for(int sh = 0; sh < (cf == LV_COLOR_FORMAT_L8 ? 8 : 24); sh += 8) {
                EXPECT_NEAR(double(got >> sh & 0xFF), double(blue >> sh & 0xFF), 1.0) << "A8 x " << x;
            }
        }
    }
}

TEST_F(ImageTest, OneBitIndexedImagesShowTheirPaletteWithATransparentIndex)
{
    // 9 x 2: index 1 magenta and opaque, index 0 transparent; rows 0b101010101 and 0b010101010.
    std::vector<uint8_t> bytes = {0, 0, 0, 0, 255, 0, 255, 255, 0xAA, 0x80, 0x55, 0x00};
    // The data opens with two palette entries of four bytes (B, G, R, A), then the rows. Nine
    // one-bit pixels take two bytes with the leftmost in the top bit: 0xAA, 0x80 reads 10101010 1.
    MemImage i1(LV_COLOR_FORMAT_I1, 9, 2, bytes);
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        SCOPED_TRACE(cf);
        TestDisplay d(10, 3, cf);
        screen_fill(d, 0x204060);
        image_at(d, &i1.dsc, 0, 0);
        d.refresh();
        // Palette colours go to the L8 display as grey levels: 104 for magenta and 57 for the
        // background.
        uint32_t magenta = cf == LV_COLOR_FORMAT_L8 ? lum(0xFF00FF) : 0xFF00FF;
        uint32_t back = cf == LV_COLOR_FORMAT_L8 ? lum(0x204060) : 0x204060;
        for(int x = 0; x < 9; x++) {
            EXPECT_EQ(d.px(x, 0), x % 2 == 0 ? magenta : back) << x;
            EXPECT_EQ(d.px(x, 1), x % 2 == 1 ? magenta : back) << x;
        }
    }
}

TEST_F(ImageTest, ADrawBufferIsAnImageSourceAndItsChangesShowOnRedraw)
{
    // The mirror of one display's frame on another, scaled 2.0 x 513/256 from the top left.
    TestDisplay front(8, 4, LV_COLOR_FORMAT_RGB888);
    screen_fill(front, 0x000000);
    // Covers columns 1 to 3 and rows 1 to 2 of the front display.
    lv_obj_t * o = plain_obj(front.screen(), 3, 2, 0xFF8000, LV_OPA_COVER);
    lv_obj_set_pos(o, 1, 1);
    // The front display must be rendered first, since the mirror reads whatever its buffer holds.
    front.refresh();
    TestDisplay back(20, 10, LV_COLOR_FORMAT_L8);
    screen_fill(back, 0x000000);
    // The live buffer itself becomes the source, so front has to exist for as long as the mirror
    // draws.
    lv_draw_buf_t * fb = lv_display_get_buf_active(front.disp);
    lv_obj_t * mirror = image_at(back, fb, 0, 0);
    lv_obj_set_size(mirror, 16, 8);
    lv_image_set_inner_align(mirror, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_pivot(mirror, 0, 0);
    lv_image_set_scale_x(mirror, 512);
    lv_image_set_scale_y(mirror, 513);
    lv_image_set_antialias(mirror, false);
    back.refresh();
    // Column 2 samples source 1.5, inside the orange block. Column 7 works out to 4.0 but falls
    // just short, so it still shows source column 3. Column 8 samples 4.5, past the block.
    EXPECT_EQ(back.px(2, 2), lum(0xFF8000));
    EXPECT_EQ(back.px(7, 3), lum(0xFF8000));
    EXPECT_EQ(back.px(8, 2), 0u);
    EXPECT_EQ(back.px(1, 2), 0u);
    lv_obj_set_x(o, 4);
    front.refresh();
    // The mirror cannot tell that the pixels behind its source changed. Without this call the back
    // display would have nothing to redraw and would keep the old picture.
    lv_obj_invalidate(mirror);
    back.refresh();
    EXPECT_EQ(back.px(2, 2), 0u);
    // The block now covers source columns 4 to 6, so column 8 of the mirror, which samples 4.5,
    // turns orange and column 2 goes black.
    EXPECT_EQ(back.px(8, 2), lum(0xFF8000));
}

TEST_F(ImageTest, GoldenFrameImagesScaledOntoTheBackDisplay)
{
    // A 16 x 8 picture with colour ramps and a transparent diagonal, from a PNG file.
    std::vector<uint8_t> rgba;
    for(uint32_t y = 0; y < 8; y++) {
        for(uint32_t x = 0; x < 16; x++) {
            // Four transparent pixels per row that move two to the right with each row: columns 0
            // to 3 in row 0, 2 to 5 in row 1. In row 7 just columns 14 and 15 are left.
            bool hole = x / 2 == y || x / 2 == y + 1;
            rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 17), static_cast<uint8_t>(255 - y * 32),
                                     static_cast<uint8_t>(128 + y * 16), static_cast<uint8_t>(hole ? 0 : 255)});
        }
    }
    file_write("ramp.png", png_bytes(rgba.data(), 16, 8));
    // The 9 x 9 "cannot load" mark: a square outline with an X, index 1 magenta, index 0 transparent.
    std::vector<uint8_t> mark = {0, 0, 0, 0, 255, 0, 255, 255};
    for(int y = 0; y < 9; y++) {
        uint16_t row = 0;
        for(int x = 0; x < 9; x++) {
            bool on = x == 0 || y == 0 || x == 8 || y == 8 || x == y || x == 8 - y;
            // Column 0 is bit 15 and column 8 is bit 7, the top bit of the second byte. The solid
            // top row comes out as 0xFF80.
            if(on) row |= static_cast<uint16_t>(1u << (15 - x));
        }
        // High byte first, written out by hand so that the order does not depend on the host.
        mark.push_back(static_cast<uint8_t>(row >> 8));
        mark.push_back(static_cast<uint8_t>(row & 0xFF));
    }
    MemImage err(LV_COLOR_FORMAT_I1, 9, 9, mark);

    TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    screen_fill(d, 0x303030);
    lv_obj_t * big = image_at(d, "T:/ramp.png", 4, 4);
    lv_obj_set_size(big, 64, 32);
    lv_image_set_inner_align(big, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_pivot(big, 0, 0);
    // Four times the 16 x 8 picture fills the 64 x 32 widget exactly.
    lv_image_set_scale(big, 1024);
    lv_obj_t * small = image_at(d, "T:/ramp.png", 76, 4);
    lv_obj_set_size(small, 32, 24);
    lv_image_set_inner_align(small, LV_IMAGE_ALIGN_CENTER);
    // 1.5 times across and twice down gives 24 x 16, centred with a margin of 4 on each side of
    // the 32 x 24 widget.
    lv_image_set_scale_x(small, 384);
    lv_image_set_scale_y(small, 512);
    lv_obj_t * tinted = image_at(d, "T:/ramp.png", 116, 4);
    lv_obj_set_style_image_recolor(tinted, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_image_recolor_opa(tinted, LV_OPA_50, 0);
    lv_obj_t * faded = image_at(d, "T:/ramp.png", 116, 16);
    lv_obj_set_style_image_opa(faded, LV_OPA_40, 0);
    lv_obj_t * mark_big = image_at(d, &err.dsc, 4, 42);
    lv_obj_set_size(mark_big, 36, 36);
    // Stretching 9 pixels to 36 is four times the size; the same mark is drawn unscaled beside it.
    lv_image_set_inner_align(mark_big, LV_IMAGE_ALIGN_STRETCH);
    image_at(d, &err.dsc, 48, 50);
    // Antialiasing is not set on these widgets, so the stored frame also depends on the widget's
    // default for it.
    EXPECT_TRUE(lv_test_golden_match(lv_test_display_render(d.disp), GOLDEN_DIR "/image_scaled_back.png"));
}

TEST_F(ImageTest, RotationTurnsClockwiseAboutThePivot)
{
    struct RotCase {
        int32_t angle;
        uint32_t scale;
    };
    MemImage src = rgb_pattern(6, 4);
    // Covers quarter, half and eighth turns, a negative angle, and turning combined with
    // enlarging; the reference handles them with one formula.
    for(RotCase c : {RotCase{900, 256}, RotCase{1800, 256}, RotCase{-900, 512}, RotCase{450, 256}, RotCase{300, 384}}) {
        SCOPED_TRACE(testing::Message() << c.angle << " at " << c.scale);
        TestDisplay d(30, 30, LV_COLOR_FORMAT_RGB888);
        screen_fill(d, 0x000000);
        lv_obj_t * img = image_at(d, &src.dsc, 10, 10);
        lv_obj_set_size(img, 20, 20);
        lv_image_set_inner_align(img, LV_IMAGE_ALIGN_TOP_LEFT);
        lv_image_set_pivot(img, 3, 2);
        lv_image_set_rotation(img, c.angle);
        lv_image_set_scale(img, c.scale);
        lv_image_set_antialias(img, false);
        d.refresh();
        EXPECT_EQ(transformed_mismatches(d, src, 10, 10, c.angle, c.scale, 3, 2, {0, 0, 29, 29}), 0);
    }
    // A quarter turn clockwise about the corner point (3, 2): pixels right of it go below it.
    TestDisplay d(30, 30, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * img = image_at(d, &src.dsc, 10, 10);
    lv_obj_set_size(img, 20, 20);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_pivot(img, 3, 2);
    lv_image_set_rotation(img, 900);
    lv_image_set_antialias(img, false);
    EXPECT_EQ(lv_image_get_rotation(img), 900);
    d.refresh();
    // The pixel at the pivot samples half a pixel on; what lay left of it is now above it, what lay
    // above it is now right of it.
    EXPECT_EQ(d.px(10 + 3, 10 + 2), rgb_at(src, 3, 2));
    // dx is 0 and dy is -1, so the source point is (3 - 1 + 0.5, 2.5), pixel (2, 2). On the next
    // line dx is 1 and dy is 0, giving (3.5, 1.5), pixel (3, 1).
    EXPECT_EQ(d.px(10 + 3, 10 + 1), rgb_at(src, 2, 2));
    EXPECT_EQ(d.px(10 + 4, 10 + 2), rgb_at(src, 3, 1));
}

/* Every source format turned and scaled onto every target format, with and without the filter, at
 * full and part opacity, recoloured and blended: each frame is frozen by its CRC-32, so a change to
 * the turned-image walk that moves a single pixel shows here. The source has runs of equal pixels
 * (where the filter mixes nothing), a gradient, transparent and part-transparent pixels, and the
 * images reach past the canvas. */
TEST_F(ImageTest, TurnedAndScaledImagesKeepEveryPixel)
{
    // Rotation is in tenths of a degree and scale in 1/256, so 307 is about 1.2 times. x and y
    // place the unturned image's top left on the canvas.
    struct Transform {
        int32_t rotation, scale_x, scale_y;
        bool aa;
        lv_opa_t opa, recolor_opa;
        lv_blend_mode_t mode;
        lv_point_t pivot;
        int32_t x, y;
    };
    // The frames of one source and target feed a single running checksum, so adding, removing or
    // reordering an entry changes the expected values of the whole table. The first two entries
    // differ just in the filter.
    const Transform transforms[] = {
        {300, 307, 307, true, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 8, 6},
        {300, 307, 307, false, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 8, 6},
        {-1234, 200, 200, true, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {0, 0}, -3, -2},
        {0, 512, 384, true, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {0, 0}, 2, 1},
        {0, 180, 180, true, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 20, 3},
        {900, 256, 256, true, LV_OPA_COVER, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 30, 20},
        {450, 256, 256, true, 128, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 12, 10},
        {300, 307, 307, true, LV_OPA_COVER, 100, LV_BLEND_MODE_NORMAL, {6, 4}, 14, 8},
        {2900, 300, 300, true, 200, 0, LV_BLEND_MODE_ADDITIVE, {3, 7}, 10, 12},
        {1800, 300, 300, false, 150, 0, LV_BLEND_MODE_NORMAL, {6, 4}, 16, 14},
    };
    struct Source {
        lv_color_format_t cf;
        uint16_t flags;
        uint32_t want_rgb, want_l8, want_argb;
    };
    // XRGB8888 shares RGB888's values because the colour bytes are filled alike and the fourth
    // byte must not affect drawing. The two ways of marking premultiplied data must also give the
    // same frames.
    const Source sources[] = {
        {LV_COLOR_FORMAT_L8, 0, 2144926659u, 3771189691u, 3506643236u},
        {LV_COLOR_FORMAT_A8, 0, 2500783143u, 1173181539u, 3608268036u},
        {LV_COLOR_FORMAT_RGB888, 0, 2307256587u, 31630858u, 1058060428u},
        {LV_COLOR_FORMAT_XRGB8888, 0, 2307256587u, 31630858u, 1058060428u},
        {LV_COLOR_FORMAT_ARGB8888, 0, 943254868u, 3342286249u, 435694537u},
        {LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 0, 216520679u, 2275520508u, 981203560u},
        {LV_COLOR_FORMAT_ARGB8888, LV_IMAGE_FLAGS_PREMULTIPLIED, 216520679u, 2275520508u, 981203560u},
    };
    const uint32_t w = 13, h = 9;
    for(const Source & s : sources) {
        uint32_t px = lv_color_format_get_size(s.cf);
        uint32_t stride = lv_draw_buf_width_to_stride(w, s.cf);
        std::vector<uint8_t> bytes(stride * h);
        for(uint32_t y = 0; y < h; y++) {
            for(uint32_t x = 0; x < w; x++) {
                uint8_t * p = &bytes[y * stride + x * px];
                bool run = x < 4 && y < 5;
                // The top left 4 x 5 block is one flat colour. Elsewhere the sum may pass 255 and
                // wraps: (12, 8) with c = 2 gives 490, stored as 234, which adds sharp jumps to
                // the gradient.
                for(uint32_t c = 0; c < px; c++) p[c] = static_cast<uint8_t>(run ? 90 + 50 * c : 20 + 17 * x + 23 * y + 41 * c);
                if(px == 4) {
                    // Outside the flat block alpha is 0, 96 or 255: (5, 0) is transparent, (6, 0)
                    // gets 96 and (4, 0) is opaque. The test for 0 comes first and wins where both
                    // match.
                    uint8_t a = run ? 255 : static_cast<uint8_t>((x + y) % 5 == 0 ? 0 : (x * 7 + y) % 3 == 0 ? 96 : 255);
                    p[3] = a;
                    if(s.cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED || s.flags) {
                        // Done after alpha is known, and truncated, not rounded: 122 at alpha 96
                        // becomes 45. The checksums depend on this.
                        for(uint32_t c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(p[c] * a / 255);
                    }
                }
            }
        }
        MemImage src(s.cf, w, h, bytes, s.flags);
        for(lv_color_format_t target : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_ARGB8888}) {
            SCOPED_TRACE(testing::Message() << "source format " << int(s.cf) << " flags " << s.flags << " onto " << int(target));
            const int32_t cw = 40, ch = 30;
            // Declared before the display so that it is destroyed after it; the canvas on that
            // display draws into this memory.
            std::vector<uint8_t> mem(lv_draw_buf_width_to_stride(cw, target) * ch);
            TestDisplay d(cw, ch, LV_COLOR_FORMAT_RGB888);
            lv_obj_t * canvas = lv_canvas_create(d.screen());
            lv_canvas_set_buffer(canvas, mem.data(), cw, ch, target);
            uLong crc = crc32(0, nullptr, 0);
            for(const Transform & t : transforms) {
                // Repainted before each transform so that a frame holds one image. For the ARGB
                // target the background is part transparent, which makes the blending of
                // destination alpha count too.
                lv_canvas_fill_bg(canvas, lv_color_hex(0x304050), target == LV_COLOR_FORMAT_ARGB8888 ? 0x90 : LV_OPA_COVER);
                lv_layer_t layer;
                lv_canvas_init_layer(canvas, &layer);
                lv_draw_image_dsc_t dsc;
                lv_draw_image_dsc_init(&dsc);
                dsc.src = &src.dsc;
                dsc.rotation = t.rotation;
                dsc.scale_x = t.scale_x;
                dsc.scale_y = t.scale_y;
                dsc.antialias = t.aa;
                dsc.opa = t.opa;
                dsc.recolor = lv_color_hex(0xC08020);
                // A8 has no colour of its own, so it takes the recolour in full whatever the
                // transform asks for.
                dsc.recolor_opa = s.cf == LV_COLOR_FORMAT_A8 ? LV_OPA_COVER : t.recolor_opa;
                dsc.blend_mode = t.mode;
                dsc.pivot = t.pivot;
                // Area corners are inclusive, hence the -1: 13 pixels from x = 8 end at 20.
                lv_area_t a = {t.x, t.y, t.x + int32_t(w) - 1, t.y + int32_t(h) - 1};
                lv_draw_image(&layer, &dsc, &a);
                // Completes the drawing begun with lv_canvas_init_layer(). The checksum is taken
                // after this, when the pixels are in mem.
                lv_canvas_finish_layer(canvas, &layer);
                // Covers the whole buffer, background and any row padding included. mem starts
                // zeroed, so bytes that no drawing touches are the same on each run.
                crc = crc32(crc, mem.data(), static_cast<uInt>(mem.size()));
            }
            uint32_t want = target == LV_COLOR_FORMAT_RGB888 ? s.want_rgb : target == LV_COLOR_FORMAT_L8 ? s.want_l8 : s.want_argb;
            EXPECT_EQ(static_cast<uint32_t>(crc), want);
        }
    }
}
