// Rectangle drawing checked pixel by pixel on small frames, with values derived by hand.
#include "lv_test_env.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace lvtest;

namespace {

// Fixture with a 16 x 10 RGB888 display and an opaque black screen. Blending over black makes the
// expected values easy to work out, and the small frame can be compared pixel by pixel.
class DrawTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        rgb = std::make_unique<TestDisplay>(16, 10, LV_COLOR_FORMAT_RGB888);
        lv_obj_t * scr = rgb->screen();
        // Direct mode keeps old pixels, so tests that change or delete an object and refresh again
        // depend on this background to wipe what was there.
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_hex(0x000000), 0);
    }
    void TearDown() override
    {
        rgb.reset();
        LvTest::TearDown();
    }
    // Places a plain box on the screen, so x and y are display coordinates. The screen owns the
    // object; tests need not delete it unless they reuse the frame.
    lv_obj_t * rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, lv_opa_t opa = LV_OPA_COVER)
    {
        lv_obj_t * o = plain_obj(rgb->screen(), w, h, color, opa);
        lv_obj_set_pos(o, x, y);
        return o;
    }
    std::unique_ptr<TestDisplay> rgb;
};

// Spreads one level over red, green and blue: grey(80) is 0x505050.
uint32_t grey(uint32_t v)
{
    return v << 16 | v << 8 | v;
}

TEST_F(DrawTest, AFilledRectangleCoversExactlyItsArea)
{
    rect(2, 3, 5, 4, 0x102030);
    rgb->refresh();
    for(int32_t y = 0; y < 10; y++) {
        for(int32_t x = 0; x < 16; x++) {
            // Five columns from 2 end at 6, and four rows from 3 end at 6. Checking the whole
            // frame also catches pixels drawn outside the box.
            bool inside = x >= 2 && x <= 6 && y >= 3 && y <= 6;
            EXPECT_EQ(rgb->px(x, y), inside ? 0x102030u : 0u) << x << "," << y;
        }
    }
}

/* A parent that lets its children overflow still clips them, to itself plus its extra draw size
 * (here 2 pixels, from its own handler); a parent without the flag clips them to itself. */
TEST_F(DrawTest, OverflowingChildrenAreClippedToTheParentPlusItsExtraDrawSize)
{
    for(bool overflow : {true, false}) {
        SCOPED_TRACE(overflow ? "overflow visible" : "clipped");
        // Both rounds share one screen, so the first round's parent and child are removed before
        // the second.
        lv_obj_clean(rgb->screen());
        // The parent is transparent, so the pixels that light up come from the child alone and
        // show its clip area.
        lv_obj_t * parent = rect(5, 3, 4, 4, 0x000000, LV_OPA_TRANSP);
        if(overflow) lv_obj_add_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
        lv_obj_add_event_cb(
            parent, [](lv_event_t * e) { lv_event_set_ext_draw_size(e, 2); }, LV_EVENT_REFR_EXT_DRAW_SIZE, nullptr);
        // The handler was added after the object was made, so the size has to be asked for again
        // for the 2 pixels to take effect.
        lv_obj_refresh_ext_draw_size(parent);
        lv_obj_t * child = plain_obj(parent, 16, 10, 0x405060, LV_OPA_COVER);
        // Child positions count from the parent at (5, 3), which puts the child at (0, 0).
        lv_obj_set_pos(child, -5, -3);  // the whole display
        rgb->refresh();
        // With overflow the visible part is columns 3 to 10 and rows 1 to 8; without it, columns 5
        // to 8 and rows 3 to 6.
        int32_t grow = overflow ? 2 : 0;
        for(int32_t y = 0; y < 10; y++) {
            for(int32_t x = 0; x < 16; x++) {
                bool inside = x >= 5 - grow && x <= 8 + grow && y >= 3 - grow && y <= 6 + grow;
                EXPECT_EQ(rgb->px(x, y), inside ? 0x405060u : 0u) << x << "," << y;
            }
        }
    }
}

// Three white squares side by side: columns 0-3 use background opacity, 4-7 take opacity from the
// parent alone, and 8-11 combine the parent's with their own.
TEST_F(DrawTest, BackgroundOpacityAndObjectOpacityMultiply)
{
    rect(0, 0, 4, 4, 0xFFFFFF, 128);
    lv_obj_t * parent = rect(4, 0, 8, 8, 0, LV_OPA_TRANSP);
    lv_obj_set_style_opa(parent, 128, 0);
    lv_obj_t * child = plain_obj(parent, 4, 4, 0xFFFFFF, LV_OPA_COVER);
    lv_obj_t * child2 = plain_obj(parent, 4, 4, 0xFFFFFF, LV_OPA_COVER);
    lv_obj_set_pos(child2, 4, 0);
    lv_obj_set_style_opa(child2, 128, 0);
    (void)child;
    rgb->refresh();
    // 255 * 128 / 255 = 128 over black.
    EXPECT_EQ(rgb->px(1, 1), grey(128));
    // The parent's opacity reaches its children: 128, and 128 * 128 / 255 = 64 for the second.
    EXPECT_EQ(rgb->px(5, 1), grey(128));
    EXPECT_EQ(rgb->px(9, 1), grey(64));
}

TEST_F(DrawTest, BorderIsInsideTheBoxOnTheChosenSides)
{
    // A transparent box with a border one pixel wide, on columns 1 to 6 and rows 1 to 5. Its
    // outermost pixels must be green and the inside must stay black.
    lv_obj_t * o = rect(1, 1, 6, 5, 0, LV_OPA_TRANSP);
    lv_obj_set_style_border_width(o, 1, 0);
    lv_obj_set_style_border_color(o, lv_color_hex(0x00FF00), 0);
    lv_obj_t * p = rect(9, 1, 6, 5, 0, LV_OPA_TRANSP);
    lv_obj_set_style_border_width(p, 2, 0);
    lv_obj_set_style_border_color(p, lv_color_hex(0xFF0000), 0);
    // Just the bottom side is drawn, so the border's 2 pixels fill rows 4 and 5 of rows 1 to 5
    // across the full width.
    lv_obj_set_style_border_side(p, LV_BORDER_SIDE_BOTTOM, 0);
    rgb->refresh();
    for(int32_t y = 1; y <= 5; y++) {
        for(int32_t x = 1; x <= 6; x++) {
            bool edge = x == 1 || x == 6 || y == 1 || y == 5;
            EXPECT_EQ(rgb->px(x, y), edge ? 0x00FF00u : 0u) << x << "," << y;
        }
        for(int32_t x = 9; x <= 14; x++) {
            EXPECT_EQ(rgb->px(x, y), y >= 4 ? 0xFF0000u : 0u) << x << "," << y;
        }
    }
    // These pixels lie diagonally just outside the first box and would light up if the border grew
    // outwards.
    EXPECT_EQ(rgb->px(0, 0), 0u);
    EXPECT_EQ(rgb->px(7, 6), 0u);
}

TEST_F(DrawTest, RoundedCornersAreAntiAliasedByCoverage)
{
    // Radius 2, as upstream's renderer draws it: the corner pixel at 80, its neighbours at 224.
    lv_obj_t * o = rect(0, 0, 8, 8, 0xFFFFFF);
    lv_obj_set_style_radius(o, 2, 0);
    rgb->refresh();
    const uint32_t corner = 80, beside = 224;
    int32_t corners[4][2] = {{0, 0}, {7, 0}, {0, 7}, {7, 7}};
    for(auto & c : corners) {
        // Steps that point from a corner into the box, so one set of checks serves all four
        // corners: for (7, 0) they are -1 and +1.
        int32_t dx = c[0] == 0 ? 1 : -1, dy = c[1] == 0 ? 1 : -1;
        EXPECT_EQ(rgb->px(c[0], c[1]), grey(corner));
        EXPECT_EQ(rgb->px(c[0] + dx, c[1]), grey(beside));
        EXPECT_EQ(rgb->px(c[0], c[1] + dy), grey(beside));
        // One step in diagonally, or two along the edge, the box is already fully covered.
        EXPECT_EQ(rgb->px(c[0] + dx, c[1] + dy), grey(255));
        EXPECT_EQ(rgb->px(c[0] + 2 * dx, c[1]), grey(255));
    }
    // A radius larger than half the box is cut to half the shorter side.
    lv_obj_t * pill = rect(9, 0, 6, 4, 0xFFFFFF);
    // The box is 6 x 4, so the radius becomes 2 and the corner has the same coverage as above.
    // Column 12 on the top row is past the rounding.
    lv_obj_set_style_radius(pill, LV_RADIUS_CIRCLE, 0);
    rgb->refresh();
    EXPECT_EQ(rgb->px(9, 0), grey(corner));
    EXPECT_EQ(rgb->px(12, 0), grey(255));
}

/* What a display shows of one white object on black: its grey levels, row by row. */
std::vector<uint32_t> white_shape(TestDisplay & d, int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, int32_t border,
                                  lv_border_side_t side)
{
    // The display is reused for each shape, so the previous object goes first; the screen must be
    // opaque black for its pixels to vanish too.
    lv_obj_clean(d.screen());
    // With a border the background is transparent, so the ring is seen alone. Without one the
    // filled shape is seen, and the side argument plays no part.
    lv_obj_t * o = plain_obj(d.screen(), w, h, 0xFFFFFF, border ? LV_OPA_TRANSP : LV_OPA_COVER);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_style_radius(o, r, 0);
    if(border) {
        lv_obj_set_style_border_width(o, border, 0);
        lv_obj_set_style_border_color(o, lv_color_white(), 0);
        lv_obj_set_style_border_side(o, side, 0);
    }
    d.refresh();
    std::vector<uint32_t> px;
    for(int32_t yy = 0; yy < 32; yy++) {
        // White on black has equal channels, so the low byte is the coverage. The result holds 48
        // * 32 values, and pixel (x, y) is at y * 48 + x. The display must be at least that large.
        for(int32_t xx = 0; xx < 48; xx++) px.push_back(d.px(xx, yy) & 0xFF);
    }
    return px;
}

/* Backgrounds and borders of a table of sizes, radii, widths and sides, white on black. A
 * background's four corners are mirror images of each other and its coverage grows towards the
 * inside; a border's ring is the outer shape cut by the inner one (the inner edge pushed out of the
 * way on the sides without a border, its radius the outer one less the width), the two combined
 * as upstream's masks are: the outer coverage times what the inner one leaves. */
TEST_F(DrawTest, RoundedBackgroundsAndBordersAreTheOuterShapeCutByTheInner)
{
    TestDisplay d(48, 32, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    struct Case {
        int32_t w, h, r, border;  // border 0: the background alone
        lv_border_side_t side;
    };
    const lv_border_side_t sides[] = {LV_BORDER_SIDE_FULL, LV_BORDER_SIDE_TOP,
                                      (lv_border_side_t)(LV_BORDER_SIDE_LEFT | LV_BORDER_SIDE_TOP),
                                      (lv_border_side_t)(LV_BORDER_SIDE_BOTTOM | LV_BORDER_SIDE_RIGHT),
                                      (lv_border_side_t)(LV_BORDER_SIDE_LEFT | LV_BORDER_SIDE_RIGHT)};
    std::vector<Case> cases;
    for(int32_t r : {0, 1, 2, 3, 5, 8, 12}) {
        for(auto wh : {std::pair<int32_t, int32_t>{40, 24}, {9, 9}, {25, 7}}) {
            // Leaves out radii that would be cut to half the shorter side, as the prediction below
            // uses the radius unchanged. 40 x 24 keeps all seven radii; 9 x 9 and 25 x 7 keep 0 to
            // 3.
            if(2 * r > std::min(wh.first, wh.second)) continue;
            cases.push_back({wh.first, wh.second, r, 0, LV_BORDER_SIDE_FULL});
            for(int32_t bw : {1, 2, 4}) {
                // Together with the plain background this gives 1 + 3 * 5 = 16 cases for each size
                // and radius, 240 in all.
                for(lv_border_side_t side : sides) cases.push_back({wh.first, wh.second, r, bw, side});
            }
        }
    }
    // The offset leaves a margin around the largest box, which spans columns 4 to 43 and rows 3 to
    // 26, so stray pixels outside a shape can be seen.
    const int32_t ox = 4, oy = 3;
    // Reads 0 outside the frame. The mirrored lookups need this: with a 9 wide box, the partner of
    // column 47 is column -31.
    auto at = [](const std::vector<uint32_t> & px, int32_t x, int32_t y) {
        return x < 0 || x >= 48 || y < 0 || y >= 32 ? 0u : px[static_cast<size_t>(y * 48 + x)];
    };
    for(const Case & c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.r << " border " << c.border << " sides "
                                        << static_cast<int>(c.side));
        std::vector<uint32_t> shape = white_shape(d, ox, oy, c.w, c.h, c.r, c.border, c.side);
        // Counts the bad pixels of one case, so that at most three are reported and a broken shape
        // does not flood the output.
        int wrong = 0;
        if(c.border == 0) {
            const int32_t x2 = ox + c.w - 1, y2 = oy + c.h - 1;
            for(int32_t y = 0; y < 32; y++) {
                for(int32_t x = 0; x < 48; x++) {
                    uint32_t v = at(shape, x, y);
                    bool inside = x >= ox && x <= x2 && y >= oy && y <= y2;
                    // Mirroring swaps the box's edges: with ox = 4 and x2 = 43, column 4 is
                    // compared with column 43. Left-right and top-bottom are both checked, which
                    // ties the four corners together.
                    bool mirrored = v == at(shape, ox + x2 - x, y) && v == at(shape, x, oy + y2 - y);
                    // Tested on the left half: coverage must not fall from one pixel to the next
                    // towards the middle. The right half follows from the mirror check.
                    bool grows = !inside || x - ox >= c.w / 2 || v <= at(shape, x + 1, y);
                    if((!inside && v != 0) || !mirrored || !grows) {
                        if(wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " is " << v;
                    }
                }
            }
            continue;
        }
        // The same box filled and without a border gives the outer coverage, drawn by the
        // background path that the cases without a border check by themselves.
        std::vector<uint32_t> outer = white_shape(d, ox, oy, c.w, c.h, c.r, 0, c.side);
        // Far enough out that the inner shape's rounded corners fall outside the box on a side
        // without a border; otherwise they would leave marks in a corner where no border is drawn.
        const int32_t away = c.r + c.border + 1;
        // Example with a 40 x 24 box, radius 5, border 2 and the left and top sides: away is 8, so
        // the inner shape spans columns 6 to 51 and rows 5 to 34, with radius 3. What lies past
        // the frame is clipped.
        const int32_t ix1 = ox + ((c.side & LV_BORDER_SIDE_LEFT) ? c.border : -away);
        const int32_t ix2 = ox + c.w - 1 - ((c.side & LV_BORDER_SIDE_RIGHT) ? c.border : -away);
        const int32_t iy1 = oy + ((c.side & LV_BORDER_SIDE_TOP) ? c.border : -away);
        const int32_t iy2 = oy + c.h - 1 - ((c.side & LV_BORDER_SIDE_BOTTOM) ? c.border : -away);
        std::vector<uint32_t> inner(48 * 32, 0);
        // A border can use up the whole box: 25 x 7 with 4 on every side gives rows 7 to 5. The
        // inner shape then stays empty and the ring is the full outer shape. The inner radius
        // never goes below 0.
        if(ix1 <= ix2 && iy1 <= iy2) inner = white_shape(d, ix1, iy1, ix2 - ix1 + 1, iy2 - iy1 + 1, std::max(c.r - c.border, 0), 0, c.side);
        for(int32_t y = 0; y < 32; y++) {
            for(int32_t x = 0; x < 48; x++) {
                uint32_t keep = 255 - at(inner, x, y);
                uint32_t o = at(outer, x, y);
                // Nearly full and nearly empty masks count as full and empty; between them the two
                // are multiplied. An outer 224 over an inner 80 keeps 175, giving 224 * 175 / 255
                // = 153.
                uint32_t want = keep >= LV_OPA_MAX ? o : keep <= LV_OPA_MIN ? 0 : LV_UDIV255(o * keep);
                uint32_t got = at(shape, x, y);
                // One level of difference is allowed for rounding. The counter is reached just for
                // a real mismatch, because the test to its left comes first.
                if(std::abs(static_cast<int>(got) - static_cast<int>(want)) > 1 && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << ", outer " << o << ", inner " << 255 - keep;
                }
            }
        }
    }
}

TEST_F(DrawTest, HorizontalGradientStepsFromTheMainToTheGradientColour)
{
    lv_obj_t * o = rect(0, 0, 10, 2, 0x000000);
    lv_obj_set_style_bg_grad_color(o, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_HOR, 0);
    rgb->refresh();
    // Stops 0 and 255 of 10 pixels sit at 0 and 9: red = x * 255 / 9.
    for(int32_t x = 0; x < 10; x++) {
        // Red is the top byte of the colour, hence the shift; at x = 5 the level is 5 * 255 / 9 =
        // 141.
        EXPECT_EQ(rgb->px(x, 0), static_cast<uint32_t>(x * 255 / 9) << 16) << x;
        EXPECT_EQ(rgb->px(x, 1), rgb->px(x, 0));
    }
    // Moved stops: flat before the main stop and after the gradient stop.
    lv_obj_set_style_bg_main_stop(o, 128, 0);
    lv_obj_set_style_bg_grad_stop(o, 192, 0);
    rgb->refresh();
    // 128 * 10 / 256 = 5, 192 * 10 / 256 = 7.
    EXPECT_EQ(rgb->px(4, 0), 0u);
    EXPECT_EQ(rgb->px(5, 0), 0u);
    // Column 6 is halfway between the stops at 5 and 7: 255 / 2 = 127.
    EXPECT_EQ(rgb->px(6, 0), 127u << 16);
    EXPECT_EQ(rgb->px(7, 0), 0xFF0000u);
    EXPECT_EQ(rgb->px(9, 0), 0xFF0000u);
}

// Blue falls by 51 a row, 255, 204, 153, 102, 51, 0, so the last row reaches the gradient colour
// exactly.
TEST_F(DrawTest, VerticalGradientStepsDownTheRows)
{
    lv_obj_t * o = rect(0, 0, 2, 6, 0x0000FF);
    lv_obj_set_style_bg_grad_color(o, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_VER, 0);
    rgb->refresh();
    // 6 rows: the stops at 0 and 255 * 6 / 256 = 5; blue = 255 - y * 255 / 5.
    for(int32_t y = 0; y < 6; y++) EXPECT_EQ(rgb->px(1, y), static_cast<uint32_t>(255 - y * 51)) << y;
}

TEST_F(DrawTest, ChildrenAreClippedToTheParentAndToRoundedCornersWithClipCorner)
{
    // Transparent, so the corner pixels show how the child is clipped and not the parent's own
    // rounding.
    lv_obj_t * parent = rect(0, 0, 8, 8, 0, LV_OPA_TRANSP);
    lv_obj_set_style_radius(parent, 2, 0);
    // Larger than the parent on purpose: unclipped, it would reach (11, 11) and light up (8, 8).
    lv_obj_t * child = plain_obj(parent, 12, 12, 0xFFFFFF, LV_OPA_COVER);
    (void)child;
    rgb->refresh();
    // Square clipping without clip-corner.
    EXPECT_EQ(rgb->px(0, 0), grey(255));
    EXPECT_EQ(rgb->px(7, 7), grey(255));
    EXPECT_EQ(rgb->px(8, 8), 0u);
    // Drawn over the earlier square result, so the softer corners also depend on the black screen
    // being repainted below them.
    lv_obj_set_style_clip_corner(parent, true, 0);
    rgb->refresh();
    // The corners of radius 2 (80 at the corner, 224 beside it).
    EXPECT_EQ(rgb->px(0, 0), grey(80));
    EXPECT_EQ(rgb->px(1, 0), grey(224));
    EXPECT_EQ(rgb->px(7, 7), grey(80));
    EXPECT_EQ(rgb->px(3, 3), grey(255));
    EXPECT_EQ(rgb->px(8, 8), 0u);
}

// One row of the blend table: the colour below, the colour and opacity of the object above, and
// the mixed result, colours as 0xRRGGBB.
struct BlendCase {
    const char * what;
    lv_blend_mode_t mode;
    uint32_t below, above;
    lv_opa_t opa;
    uint32_t expected;
};

// The channels are worked out separately. In the saturating case 0xC0 + 0x80 and 0x80 + 0xA0 stop
// at 0xFF while 0x20 + 0x20 gives 0x40; in the subtractive one 0x80 - 0x90 stops at 0. Multiplying
// gives 128 * 128 / 255 = 64, which is 0x40.
TEST_F(DrawTest, BlendModesCombineWithWhatIsBelow)
{
    const BlendCase cases[] = {
        {"normal", LV_BLEND_MODE_NORMAL, 0x808080, 0x404040, LV_OPA_COVER, 0x404040},
        {"additive", LV_BLEND_MODE_ADDITIVE, 0x808080, 0x404040, LV_OPA_COVER, 0xC0C0C0},
        {"additive saturates", LV_BLEND_MODE_ADDITIVE, 0xC08020, 0x80A020, LV_OPA_COVER, 0xFFFF40},
        {"subtractive", LV_BLEND_MODE_SUBTRACTIVE, 0x808080, 0x903010, LV_OPA_COVER, 0x005070},
        {"multiply", LV_BLEND_MODE_MULTIPLY, 0x808080, 0x808080, LV_OPA_COVER, 0x404040},
        {"multiply by white keeps", LV_BLEND_MODE_MULTIPLY, 0x123456, 0xFFFFFF, LV_OPA_COVER, 0x123456},
        // Half of the sum mixed with half of what was there: (0x80 + 0x40) * 128 / 255 + 0x80 * 127 / 255.
        {"additive at half opacity", LV_BLEND_MODE_ADDITIVE, 0x808080, 0x404040, 128, 0xA0A0A0},
    };
    for(const BlendCase & c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_t * below = rect(0, 0, 16, 10, c.below);
        // Covers columns and rows 2 to 5, so (3, 3) is blended and (8, 8) must keep the colour
        // below.
        lv_obj_t * above = rect(2, 2, 4, 4, c.above);
        lv_obj_set_style_blend_mode(above, c.mode, 0);
        lv_obj_set_style_opa_layered(above, c.opa, 0);
        rgb->refresh();
        EXPECT_EQ(rgb->px(3, 3), c.expected);
        EXPECT_EQ(rgb->px(8, 8), c.below);
        // Both objects go, so the next case blends over its own background and not over this one.
        lv_obj_delete(above);
        lv_obj_delete(below);
    }
}

// Three strips two columns wide: white gives 255, red gives 255 * 77 / 256 = 76, and grey 0xAA at
// opacity 128 gives 170 * 128 / 255 = 85. Column 6 has no object and stays 0.
TEST_F(DrawTest, GreyPanelsTakeTheLuminance)
{
    TestDisplay l8(8, 4, LV_COLOR_FORMAT_L8);
    lv_obj_t * w = plain_obj(l8.screen(), 2, 4, 0xFFFFFF, LV_OPA_COVER);
    lv_obj_t * r = plain_obj(l8.screen(), 2, 4, 0xFF0000, LV_OPA_COVER);
    lv_obj_t * g = plain_obj(l8.screen(), 2, 4, 0xAAAAAA, 128);
    lv_obj_set_x(r, 2);
    lv_obj_set_x(g, 4);
    (void)w;
    l8.refresh();
    EXPECT_EQ(l8.px(0, 0), 255u);
    EXPECT_EQ(l8.px(2, 0), 255u * 77 / 256);
    EXPECT_EQ(l8.px(4, 0), 0xAAu * 128 / 255);
    EXPECT_EQ(l8.px(6, 0), 0u);
}

/* Golden frames: looked at once as PNG (LV_TEST_PNG_DIR=<folder>), then frozen by their CRC-32. */
uint32_t frame_crc(const TestDisplay & d)
{
    // Taken over every byte of the frame, so a change of one level in one channel of one pixel
    // already gives another number.
    return static_cast<uint32_t>(crc32(0, d.frame.data(), static_cast<uInt>(d.frame.size())));
}

// Like DrawTest but on a 72 x 16 display. Its tests check a few pixels by hand before the
// checksum: the checksum tells that something changed, the pixels help to tell what.
class GoldenTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        front = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_set_style_bg_opa(front->screen(), LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(front->screen(), lv_color_hex(0x000000), 0);
    }
    void TearDown() override
    {
        front.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> front;
};

TEST_F(GoldenTest, FlexRowOfRectangles)
{
    lv_obj_t * row = plain_obj(front->screen(), LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    const uint32_t colors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF};
    for(int i = 0; i < 5; i++) {
        // Heights run from 4 to 12 and radii from 0 to 4, so the radius never exceeds half the
        // shorter side and is not cut.
        lv_obj_t * r = plain_obj(row, 8, 4 + 2 * i, colors[i], LV_OPA_COVER);
        lv_obj_set_style_radius(r, i, 0);
    }
    front->refresh();
    // Comes before the checks, so the picture is written even when they fail and can be looked at.
    front->write_png("golden_flex_row");
    // Space evenly: 72 - 40 = 32 free, 5 pixels before each of the five.
    EXPECT_EQ(front->px(5, 8), 0xFF0000u);
    EXPECT_EQ(front->px(4, 8), 0u);
    // Each square starts 8 + 5 = 13 columns after the one before: 5, 18, 31, 44, 57.
    EXPECT_EQ(front->px(18, 8), 0x00FF00u);
    // The third square is 8 high and centred in 16 rows, so it fills rows 4 to 11 and row 3 is
    // still black.
    EXPECT_EQ(front->px(34, 4), 0x0000FFu);
    EXPECT_EQ(front->px(34, 3), 0u);
    EXPECT_EQ(frame_crc(*front), 3078841880u);
}

TEST_F(GoldenTest, BorderedRoundedRectangleWithAClippedChild)
{
    lv_obj_t * card = plain_obj(front->screen(), 40, 14, 0x203040, LV_OPA_COVER);
    // Centred, the 40 x 14 card spans columns 16 to 55 and rows 1 to 14.
    lv_obj_center(card);
    lv_obj_set_style_radius(card, 5, 0);
    lv_obj_set_style_border_width(card, 2, 0);
    lv_obj_set_style_border_color(card, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_clip_corner(card, true, 0);
    lv_obj_t * child = plain_obj(card, 20, 20, 0xFF8000, LV_OPA_COVER);
    // Starts above and to the left of the card's inside, so it would cover the rounded corner if
    // clip-corner did not hold it back. It covers column 20 and ends before column 36, where the
    // card's own colour shows.
    lv_obj_set_pos(child, -4, -4);
    front->refresh();
    front->write_png("golden_bordered_card");
    EXPECT_EQ(front->px(36, 8), 0x203040u);
    EXPECT_EQ(front->px(20, 8), 0xFF8000u);
    EXPECT_EQ(front->px(15, 1), 0u);
    EXPECT_EQ(frame_crc(*front), 3143983205u);
}

TEST_F(GoldenTest, Gradient)
{
    lv_obj_t * bar = plain_obj(front->screen(), 64, 8, 0x910000, LV_OPA_COVER);
    // Centred, the 64 x 8 bar spans columns 4 to 67 and rows 4 to 11.
    lv_obj_align(bar, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_bg_grad_color(bar, lv_color_make(255, 32, 32), 0);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_radius(bar, 2, 0);
    front->refresh();
    front->write_png("golden_gradient");
    // The first and last columns carry the two end colours unmixed. Row 8 is away from the rounded
    // corners, so coverage does not dim them.
    EXPECT_EQ(front->px(4, 8), 0x910000u);
    EXPECT_EQ(front->px(67, 8), 0xFF2020u);
    EXPECT_EQ(frame_crc(*front), 4066515768u);
}

}  // namespace
