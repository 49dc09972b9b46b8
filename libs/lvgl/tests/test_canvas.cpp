// Canvas: pixel writes in every buffer format, fill, drawing rectangles through a layer, and the
// canvas shown on the display.
#include "expect_crash.h"
#include "lv_test_env.h"

#include <memory>

using namespace lvtest;

namespace {

class CanvasTest : public LvTest {};

// One pixel write in row 0 of a 10 x 2 buffer and the bytes it must leave. Rows are filled by
// position, so the order of the fields matters.
struct PxCase {
    lv_color_format_t cf;
    int32_t x;
    lv_color_t color;
    lv_opa_t opa;
    uint32_t byte_at;                // offset of the pixel's first byte in a 10 x 2 buffer (after any palette)
    std::vector<uint8_t> bytes;      // what the write leaves there
};

}  // namespace

TEST_F(CanvasTest, PixelWritesPackTheColourInTheBuffersFormat)
{
    const lv_color_t c = lv_color_make(0x12, 0x34, 0x56);
    // The weights add up to 256, so the shift by 8 keeps the result within 0..255. Here (1386 +
    // 7852 + 2408) >> 8 is 45, or 0x2D.
    const uint8_t l = static_cast<uint8_t>((0x12 * 77 + 0x34 * 151 + 0x56 * 28) >> 8);
    // Indexed formats take the index from the blue channel, and alpha-only formats store just the
    // opacity. I2 at x 5: four pixels share a byte, so it is the second pair of bits in byte 1,
    // and 3 << 4 is 0x30. XRGB8888 ignores the opacity 10 and stores 0xFF. RGB565 magenta is
    // 0xF81F, low byte first.
    const PxCase cases[] = {
        {LV_COLOR_FORMAT_RGB888, 3, c, 255, 9, {0x56, 0x34, 0x12}},
        {LV_COLOR_FORMAT_XRGB8888, 2, c, 10, 8, {0x56, 0x34, 0x12, 0xFF}},
        {LV_COLOR_FORMAT_ARGB8888, 1, c, 0x80, 4, {0x56, 0x34, 0x12, 0x80}},
        {LV_COLOR_FORMAT_L8, 4, c, 255, 4, {l}},
        {LV_COLOR_FORMAT_AL88, 1, c, 0x40, 2, {l, 0x40}},
        {LV_COLOR_FORMAT_A8, 5, c, 0x77, 5, {0x77}},
        {LV_COLOR_FORMAT_RGB565, 1, lv_color_make(0xFF, 0x00, 0xFF), 255, 2, {0x1F, 0xF8}},
        // Sub-byte formats: the leftmost pixel in the highest bits of its byte.
        {LV_COLOR_FORMAT_I1, 9, lv_color_make(0, 0, 1), 255, 1, {0x40}},
        {LV_COLOR_FORMAT_I2, 5, lv_color_make(0, 0, 3), 255, 1, {0x30}},
        {LV_COLOR_FORMAT_I4, 3, lv_color_make(0, 0, 0xA), 255, 1, {0x0A}},
        {LV_COLOR_FORMAT_I8, 7, lv_color_make(0, 0, 0xC8), 255, 7, {0xC8}},
        {LV_COLOR_FORMAT_A4, 0, c, 0xF0, 0, {0xF0}},
        {LV_COLOR_FORMAT_A1, 7, c, 0x80, 0, {0x01}},
    };
    for(const PxCase & t : cases) {
        SCOPED_TRACE(t.cf);
        TestDisplay d(20, 10, LV_COLOR_FORMAT_RGB888);
        // The palette, four bytes an entry, comes before the two pixel rows. Starting from zeros
        // lets the count below find each non-zero byte that was written.
        std::vector<uint8_t> mem(LV_COLOR_INDEXED_PALETTE_SIZE(t.cf) * 4 + lv_draw_buf_width_to_stride(10, t.cf) * 2, 0);
        lv_obj_t * canvas = lv_canvas_create(d.screen());
        lv_canvas_set_buffer(canvas, mem.data(), 10, 2, t.cf);
        lv_canvas_set_px(canvas, t.x, 0, t.color, t.opa);
        // Goes to the first pixel, past any palette, which is where byte_at counts from.
        const uint8_t * px = static_cast<const uint8_t *>(lv_draw_buf_goto_xy(lv_canvas_get_draw_buf(canvas), 0, 0));
        std::vector<uint8_t> got(px + t.byte_at, px + t.byte_at + t.bytes.size());
        EXPECT_EQ(got, t.bytes);
        size_t written = 0;
        for(uint8_t b : mem) written += b != 0;
        // Counts non-zero bytes in the whole buffer, palette included, so a stray non-zero write
        // to a neighbour fails even when the pixel itself is right.
        EXPECT_EQ(written, std::count_if(t.bytes.begin(), t.bytes.end(), [](uint8_t b) { return b != 0; }))
            << "only the pixel changes";
    }
}

TEST_F(CanvasTest, PixelsReadBackAsWrittenAndIndexedOnesThroughThePalette)
{
    TestDisplay d(20, 10, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> argb(4 * 4 * 2);
    lv_obj_t * canvas = lv_canvas_create(d.screen());
    lv_canvas_set_buffer(canvas, argb.data(), 4, 2, LV_COLOR_FORMAT_ARGB8888);
    lv_canvas_set_px(canvas, 3, 1, lv_color_hex(0xA0B0C0), 0x55);
    lv_color32_t c = lv_canvas_get_px(canvas, 3, 1);
    // Packs the four channels into one 0xAARRGGBB number so that a single check covers them.
    EXPECT_EQ((uint32_t(c.alpha) << 24) | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue, 0x55A0B0C0u);

    // Four palette entries of four bytes, then two rows of one byte each, as four 2-bit pixels
    // fill a byte.
    std::vector<uint8_t> i2(4 * 4 + 2);
    lv_canvas_set_buffer(canvas, i2.data(), 4, 2, LV_COLOR_FORMAT_I2);
    // The arguments are red, green, blue, alpha, so entry 2 reads back as 0x04010203.
    lv_canvas_set_palette(canvas, 2, lv_color32_make(1, 2, 3, 4));
    lv_canvas_set_px(canvas, 2, 1, lv_color_make(0, 0, 2), 255);
    c = lv_canvas_get_px(canvas, 2, 1);
    EXPECT_EQ((uint32_t(c.alpha) << 24) | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue, 0x04010203u);
    // Row 1 is the second byte after the 16 palette bytes. Pixel 2 sits in bits 3 and 2, and 2 <<
    // 2 is 0x08.
    EXPECT_EQ(i2[16 + 1], 0x08);
}

TEST_F(CanvasTest, OnlyTheInvalidatingWriteAsksForARedraw)
{
    TestDisplay d(20, 10, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> mem(3 * 4 * 4);
    lv_obj_t * canvas = lv_canvas_create(d.screen());
    lv_canvas_set_buffer(canvas, mem.data(), 4, 4, LV_COLOR_FORMAT_RGB888);
    // Clears the redraw requests left by creating the canvas, so that inv_p counts only what the
    // writes below add.
    d.refresh();
    lv_canvas_set_px_no_invalidate(canvas, 1, 1, lv_color_hex(0xFFFFFF), 255);
    EXPECT_EQ(d.disp->inv_p, 0u);
    // Pixel (1, 1) in a buffer 4 wide is pixel 5, at byte 15: the write did happen, only without a
    // redraw request.
    EXPECT_EQ(mem[3 * 5], 0xFF);
    lv_canvas_set_px(canvas, 2, 2, lv_color_hex(0xFFFFFF), 255);
    EXPECT_EQ(d.disp->inv_p, 1u);
    d.refresh();
    // The quiet write shows once anything redraws the canvas.
    EXPECT_EQ(d.px(1, 1), 0xFFFFFFu);
    EXPECT_EQ(d.px(2, 2), 0xFFFFFFu);
}

TEST_F(CanvasTest, FillSetsEveryPixelAsAPixelWriteWould)
{
    TestDisplay d(20, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * canvas = lv_canvas_create(d.screen());
    std::vector<uint8_t> rgb(3 * 5 * 3), argb(4 * 5 * 3), l8(5 * 3);
    // The opacity 0x99 is kept only by ARGB8888. The L8 byte is (16 * 77 + 32 * 151 + 48 * 28) >>
    // 8 = 28, or 0x1C.
    for(auto [mem, cf, want] : {std::tuple{&rgb, LV_COLOR_FORMAT_RGB888, std::vector<uint8_t>{0x30, 0x20, 0x10}},
                                std::tuple{&argb, LV_COLOR_FORMAT_ARGB8888, std::vector<uint8_t>{0x30, 0x20, 0x10, 0x99}},
                                std::tuple{&l8, LV_COLOR_FORMAT_L8, std::vector<uint8_t>{0x1C}}}) {
        lv_canvas_set_buffer(canvas, mem->data(), 5, 3, cf);
        lv_canvas_fill_bg(canvas, lv_color_hex(0x102030), 0x99);
        // The pattern repeats through the whole buffer without a break, which holds because the
        // rows have no padding.
        for(size_t i = 0; i < mem->size(); i++) EXPECT_EQ((*mem)[i], want[i % want.size()]) << "byte " << i;
    }
}

TEST_F(CanvasTest, RectanglesDrawnThroughTheLayerLandInTheBuffer)
{
    TestDisplay d(20, 12, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> mem(3 * 12 * 8);
    lv_obj_t * canvas = lv_canvas_create(d.screen());
    lv_canvas_set_buffer(canvas, mem.data(), 12, 8, LV_COLOR_FORMAT_RGB888);
    // The canvas is moved off the origin to show that layer coordinates count from the buffer's
    // corner, not the display's.
    lv_obj_set_pos(canvas, 4, 2);
    d.refresh();

    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    // Finishing an empty layer changes nothing and asks for no redraw.
    lv_canvas_finish_layer(canvas, &layer);
    // Relies on the refresh above having emptied the list of redraw areas.
    EXPECT_EQ(d.disp->inv_p, 0u);

    lv_draw_rect_dsc_t r;
    lv_draw_rect_dsc_init(&r);
    r.bg_color = lv_color_hex(0x0000FF);
    r.border_color = lv_color_hex(0xFF0000);
    r.border_width = 1;
    r.radius = 0;
    // Corners are inclusive: 6 x 5 pixels, with the one pixel border inside them.
    lv_area_t a = {2, 1, 7, 5};
    lv_draw_rect(&layer, &r, &a);
    // Border only, reaching past the buffer: clipped to it.
    r.bg_opa = LV_OPA_TRANSP;
    r.border_color = lv_color_hex(0x00FF00);
    // Reaches to x 14 and y 10 while the buffer ends at x 11 and y 7, so only the top edge, x 9 to
    // 11, and the left edge, y 4 to 7, remain.
    lv_area_t b = {9, 4, 14, 10};
    lv_draw_rect(&layer, &r, &b);
    lv_canvas_finish_layer(canvas, &layer);
    // Both rectangles together cause one redraw request, made on finishing the layer.
    EXPECT_EQ(d.disp->inv_p, 1u);

    // Reads the B, G, R bytes of a 12 pixel wide row as 0xRRGGBB.
    auto buf_px = [&](int x, int y) {
        const uint8_t * p = &mem[3 * (y * 12 + x)];
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    for(int y = 0; y < 8; y++) {
        for(int x = 0; x < 12; x++) {
            uint32_t want = 0;
            if(x >= 2 && x <= 7 && y >= 1 && y <= 5) want = (x == 2 || x == 7 || y == 1 || y == 5) ? 0xFF0000 : 0x0000FF;
            if(x >= 9 && y >= 4 && (x == 9 || y == 4)) want = 0x00FF00;
            EXPECT_EQ(buf_px(x, y), want) << x << ", " << y;
        }
    }
    d.refresh();
    // Buffer pixel (3, 2) appears on the display shifted by the canvas position.
    EXPECT_EQ(d.px(4 + 3, 2 + 2), 0x0000FFu);
    EXPECT_EQ(d.px(4 + 9, 2 + 4), 0x00FF00u);
}

// Three 2 x 1 canvases lie side by side from x 0, each with a white pixel and then a grey one
// written at opacity 128. Only ARGB8888 keeps that opacity, so just its grey is blended with the
// black screen.
TEST_F(CanvasTest, CanvasesOfEachFormatShowOnBothDisplays)
{
    for(lv_color_format_t disp_cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        SCOPED_TRACE(disp_cf);
        TestDisplay d(8, 4, disp_cf);
        lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x000000), 0);
        std::vector<uint8_t> l8(2), rgb(6), argb(8);
        int x = 0;
        for(auto [mem, cf] : {std::pair{&l8, LV_COLOR_FORMAT_L8}, std::pair{&rgb, LV_COLOR_FORMAT_RGB888},
                              std::pair{&argb, LV_COLOR_FORMAT_ARGB8888}}) {
            lv_obj_t * canvas = lv_canvas_create(d.screen());
            lv_canvas_set_buffer(canvas, mem->data(), 2, 1, cf);
            lv_obj_set_pos(canvas, x, 0);
            lv_canvas_set_px(canvas, 0, 0, lv_color_hex(0xFFFFFF), 255);
            lv_canvas_set_px(canvas, 1, 0, lv_color_hex(0x808080), 128);
            x += 2;
        }
        d.refresh();
        uint32_t white = disp_cf == LV_COLOR_FORMAT_L8 ? 0xFF : 0xFFFFFF;
        uint32_t grey = disp_cf == LV_COLOR_FORMAT_L8 ? 0x80 : 0x808080;
        // 0x80 at opacity 128 over black is 128 * 128 / 255, about 64 or 0x40. The check below
        // allows a rounding difference of 1.
        uint32_t half = disp_cf == LV_COLOR_FORMAT_L8 ? 0x40 : 0x404040;
        for(int i = 0; i < 3; i++) EXPECT_EQ(d.px(2 * i, 0), white) << i;
        EXPECT_EQ(d.px(1, 0), grey);
        EXPECT_EQ(d.px(3, 0), grey);
        EXPECT_NEAR(double(d.px(5, 0) & 0xFF), double(half & 0xFF), 1.0);
    }
}

using CanvasDeathTest = CanvasTest;

// Both write functions must stop on a bad coordinate: x 4 is one past the last column of a buffer
// 4 wide, and y -1 is just above the first row.
TEST_F(CanvasDeathTest, APixelOutsideTheBufferIsAContractViolation)
{
    TestDisplay d(8, 4, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> mem(3 * 4 * 2);
    lv_obj_t * canvas = lv_canvas_create(d.screen());
    lv_canvas_set_buffer(canvas, mem.data(), 4, 2, LV_COLOR_FORMAT_RGB888);
    EXPECT_CRASH(lv_canvas_set_px_no_invalidate(canvas, 4, 0, lv_color_white(), 255), "canvas pixel outside the buffer");
    EXPECT_CRASH(lv_canvas_set_px(canvas, 0, -1, lv_color_white(), 255), "canvas pixel outside the buffer");
}
