// Bar: indicator geometry over a table of sizes, ranges, values, padding, orientations and modes;
// value clamping; radius clipping and the gradient over the whole inside.
#include "expect_crash.h"
#include "lv_test_env.h"
#include "lv_test_golden.h"

using namespace lvtest;

namespace {

class BarTest : public LvTest {};

// One table row: a bar's setup and the indicator expected from it. Rows are filled by position, so
// the order of the fields matters. The corners of want are inclusive: x 0 to 49 is 50 pixels.
struct GeomCase {
    const char * what;
    int32_t w, h;
    // min may be greater than max, which reverses the direction of growth.
    int32_t min, max, value;
    int32_t pad_left, pad_right, pad_top, pad_bottom;
    lv_bar_orientation_t orientation;
    lv_bar_mode_t mode;
    // Non-zero only in the range mode row, as the other modes do not use it.
    int32_t start;
    lv_area_t want;  // relative to the bar
};

}  // namespace

TEST_F(BarTest, IndicatorGeometryFollowsRangeValuePaddingAndShape)
{
    // Automatic orientation, not horizontal: the bar's shape decides, so the 10 x 100 bar with H
    // fills vertically.
    const auto H = LV_BAR_ORIENTATION_AUTO;
    const auto N = LV_BAR_MODE_NORMAL;
    // How some areas come about: value 10 in -20..40 is 30 of 60 steps, so 30 of 60 pixels, x 0 to
    // 29. With padding 2 on a 100 pixel bar the inside is 96 wide and half of it is 48, x 2 to 49.
    // The battery outline has 18 - 3 - 2 = 13 inner rows, 3 to 15; half is 6.5, cut to 6, and
    // these are the lowest rows, 10 to 15.
    const GeomCase cases[] = {
        {"half of a plain bar", 100, 10, 0, 100, 50, 0, 0, 0, 0, H, N, 0, {0, 0, 49, 9}},
        {"padding insets it", 100, 10, 0, 100, 50, 2, 2, 2, 2, H, N, 0, {2, 2, 49, 7}},
        {"full", 100, 10, 0, 100, 100, 3, 1, 0, 0, H, N, 0, {3, 0, 98, 9}},
        {"taller than wide grows upwards", 10, 100, 0, 100, 25, 0, 0, 0, 0, H, N, 0, {0, 75, 9, 99}},
        {"square counts as horizontal", 20, 20, 0, 100, 50, 0, 0, 0, 0, H, N, 0, {0, 0, 9, 19}},
        {"reversed range grows from the right", 100, 10, 100, 0, 25, 0, 0, 0, 0, H, N, 0, {75, 0, 99, 9}},
        {"reversed vertical grows downwards", 10, 100, 100, 0, 25, 0, 0, 0, 0, H, N, 0, {0, 0, 9, 24}},
        {"forced vertical on a wide bar", 100, 20, 0, 100, 50, 0, 0, 0, 0, LV_BAR_ORIENTATION_VERTICAL, N, 0, {0, 10, 99, 19}},
        {"forced horizontal on a tall bar", 10, 40, 0, 100, 50, 0, 0, 0, 0, LV_BAR_ORIENTATION_HORIZONTAL, N, 0, {0, 0, 4, 39}},
        {"other range", 60, 8, -20, 40, 10, 0, 0, 0, 0, H, N, 0, {0, 0, 29, 7}},
        {"thin inside widened about the middle", 100, 6, 0, 100, 40, 0, 0, 2, 2, H, N, 0, {0, 1, 39, 5}},
        {"range mode from the start value", 100, 10, 0, 100, 60, 0, 0, 0, 0, H, LV_BAR_MODE_RANGE, 20, {20, 0, 59, 9}},
        /* Below zero the value's pixel before and the zero pixel are taken too (upstream's frame of
         * -100..100 at -60 on a 100 pixel bar at x 2: x 21..52). */
        {"symmetrical below zero", 100, 10, -50, 50, -25, 0, 0, 0, 0, H, LV_BAR_MODE_SYMMETRICAL, 0, {24, 0, 50, 9}},
        {"symmetrical -100..100 at -60", 100, 10, -100, 100, -60, 0, 0, 0, 0, H, LV_BAR_MODE_SYMMETRICAL, 0, {19, 0, 50, 9}},
        {"symmetrical just above zero", 100, 10, -100, 100, 2, 0, 0, 0, 0, H, LV_BAR_MODE_SYMMETRICAL, 0, {50, 0, 50, 9}},
        {"symmetrical above zero", 100, 10, -50, 50, 30, 0, 0, 0, 0, H, LV_BAR_MODE_SYMMETRICAL, 0, {50, 0, 79, 9}},
        {"value clamped to the range", 100, 10, 0, 100, 150, 0, 0, 0, 0, H, N, 0, {0, 0, 99, 9}},
        {"battery outline", 8, 18, 0, 100, 50, 2, 2, 3, 2, H, N, 0, {2, 10, 5, 15}},
    };
    for(const GeomCase & c : cases) {
        SCOPED_TRACE(c.what);
        // A new display for each case keeps earlier drawing out of the pixel check. It has room
        // for the largest bar at the offset below and a one pixel ring around it: columns up to
        // 107, rows up to 103.
        TestDisplay d(120, 110, LV_COLOR_FORMAT_RGB888);
        lv_obj_t * bar = lv_bar_create(d.screen());
        // An offset from the origin shows up any mix of screen and bar coordinates, and leaves
        // room for the ring at -1.
        lv_obj_set_pos(bar, 7, 3);
        lv_obj_set_size(bar, c.w, c.h);
        lv_obj_set_style_pad_left(bar, c.pad_left, 0);
        lv_obj_set_style_pad_right(bar, c.pad_right, 0);
        lv_obj_set_style_pad_top(bar, c.pad_top, 0);
        lv_obj_set_style_pad_bottom(bar, c.pad_bottom, 0);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_bar_set_orientation(bar, c.orientation);
        // The order of these calls matters. A value is clamped to the range in force when it is
        // set, so -25 under the default 0..100 would become 0. The start value counts only in
        // range mode and cannot pass the value, so it goes last.
        lv_bar_set_mode(bar, c.mode);
        lv_bar_set_range(bar, c.min, c.max);
        lv_bar_set_value(bar, c.value, LV_ANIM_OFF);
        lv_bar_set_start_value(bar, c.start, LV_ANIM_OFF);
        d.refresh();
        lv_area_t a = reinterpret_cast<lv_bar_t *>(bar)->indic_area;
        // indic_area is in screen coordinates; taking off the position set above makes it
        // comparable with want.
        lv_area_move(&a, -7, -3);
        EXPECT_EQ(a.x1, c.want.x1);
        EXPECT_EQ(a.y1, c.want.y1);
        EXPECT_EQ(a.x2, c.want.x2);
        EXPECT_EQ(a.y2, c.want.y2);
        // The indicator is drawn exactly there (white on the black default frame).
        for(int32_t y = -1; y <= c.h; y++) {
            // The loops go one pixel past the bar on each side to catch drawing outside it.
            // ASSERT_EQ ends the whole test at the first wrong pixel instead of reporting
            // thousands.
            for(int32_t x = -1; x <= c.w; x++) {
                bool in = x >= c.want.x1 && x <= c.want.x2 && y >= c.want.y1 && y <= c.want.y2;
                ASSERT_EQ(d.px(7 + x, 3 + y), in ? 0xFFFFFFu : 0u) << x << ", " << y;
            }
        }
    }
}

// One bar carries its state through all the steps, so each expected number depends on the calls
// before it.
TEST_F(BarTest, RangeAndValueGettersAndClamping)
{
    TestDisplay d(40, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * bar = lv_bar_create(d.screen());
    EXPECT_EQ(lv_bar_get_min_value(bar), 0);
    EXPECT_EQ(lv_bar_get_max_value(bar), 100);
    EXPECT_EQ(lv_bar_get_value(bar), 0);
    lv_bar_set_value(bar, 70, LV_ANIM_OFF);
    // Narrowing the range pulls the stored value 70 down to 50.
    lv_bar_set_range(bar, 0, 50);
    EXPECT_EQ(lv_bar_get_value(bar), 50);
    lv_bar_set_value(bar, -5, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 0);
    // A reversed range is kept as given, not sorted. The value 0 is clamped to the nearer limit,
    // 10.
    lv_bar_set_range(bar, 30, 10);
    EXPECT_EQ(lv_bar_get_min_value(bar), 30);
    EXPECT_EQ(lv_bar_get_max_value(bar), 10);
    EXPECT_EQ(lv_bar_get_value(bar), 10);
    lv_bar_set_max_value(bar, 0);
    EXPECT_EQ(lv_bar_get_min_value(bar), 30);
    EXPECT_EQ(lv_bar_get_max_value(bar), 0);
    lv_bar_set_range(bar, 0, 100);
    // The value is still 10 here, so raising the minimum to 20 lifts it to 20.
    lv_bar_set_min_value(bar, 20);
    EXPECT_EQ(lv_bar_get_min_value(bar), 20);
    EXPECT_EQ(lv_bar_get_max_value(bar), 100);
    EXPECT_EQ(lv_bar_get_value(bar), 20);
    // Start values count only in range mode and stay below the value.
    lv_bar_set_start_value(bar, 50, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_start_value(bar), 20);
    lv_bar_set_mode(bar, LV_BAR_MODE_RANGE);
    lv_bar_set_value(bar, 60, LV_ANIM_OFF);
    lv_bar_set_start_value(bar, 80, LV_ANIM_OFF);
    // The start value 80 is above the value 60 and is cut to it.
    EXPECT_EQ(lv_bar_get_start_value(bar), 60);
    lv_bar_set_mode(bar, LV_BAR_MODE_SYMMETRICAL);
    // The mode alone is not enough: the range is still 20..100, which does not reach below zero.
    // It becomes symmetrical with -10..10.
    EXPECT_FALSE(lv_bar_is_symmetrical(bar));
    lv_bar_set_range(bar, -10, 10);
    EXPECT_TRUE(lv_bar_is_symmetrical(bar));
}

TEST_F(BarTest, AnIndicatorOfOnePixelOrLessIsNotDrawn)
{
    TestDisplay d(110, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * bar = lv_bar_create(d.screen());
    lv_obj_set_size(bar, 100, 10);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    // On 100 pixels with the default range 0..100, value 1 gives a one pixel indicator, which is
    // left out, and value 2 gives two pixels, which are drawn.
    for(int32_t v : {1, 2}) {
        lv_bar_set_value(bar, v, LV_ANIM_OFF);
        d.refresh();
        EXPECT_EQ(d.px(0, 5), v == 1 ? 0u : 0xFFFFFFu) << v;
    }
}

// The bar is 101 wide, so its columns 0 to 100 make 100 gradient steps and red at x 49 should be
// 49 * 255 / 100, about 125. A gradient squeezed into the half-full indicator would be almost 255
// there.
TEST_F(BarTest, TheGradientRunsOverTheWholeInsideNotJustTheIndicator)
{
    TestDisplay d(110, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * bar = lv_bar_create(d.screen());
    lv_obj_set_size(bar, 101, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x000000), LV_PART_INDICATOR);
    // Red runs from 0 to 255 along the bar, so the checks read only that channel by shifting the
    // pixel right by 16.
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0xFF00FF), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_obj_set_style_bg_main_stop(bar, 0, LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_stop(bar, 255, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    d.refresh();
    // At x 49 the colour is about 49/100 of the way, as on a full bar; nothing after the indicator.
    EXPECT_NEAR(double(d.px(49, 1) >> 16), 49 * 255.0 / 100, 3.0);
    EXPECT_EQ(d.px(51, 1), 0u);
    // Filling the bar must leave the colour at x 49 as it was and bring the far end to full red.
    lv_bar_set_value(bar, 100, LV_ANIM_OFF);
    d.refresh();
    EXPECT_NEAR(double(d.px(49, 1) >> 16), 49 * 255.0 / 100, 3.0);
    EXPECT_NEAR(double(d.px(100, 1) >> 16), 255, 3.0);
}

// Half of 30 pixels is filled, columns 0 to 14. The bar's radius of 6, half its height, must round
// the indicator's left end while the end inside the bar stays square.
TEST_F(BarTest, ARoundBackgroundCutsASquareIndicator)
{
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        SCOPED_TRACE(cf);
        TestDisplay d(40, 12, cf);
        lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x000000), 0);
        lv_obj_t * bar = lv_bar_create(d.screen());
        lv_obj_set_size(bar, 30, 12);
        lv_obj_set_style_radius(bar, 6, 0);
        // The background is not painted, yet its radius still has to clip the indicator.
        lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, 0);
        lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
        lv_bar_set_value(bar, 50, LV_ANIM_OFF);
        d.refresh();
        EXPECT_EQ(d.px(0, 0), 0u) << "the corner is cut";
        EXPECT_NE(d.px(0, 6), 0u);
        EXPECT_EQ(d.px(14, 0), cf == LV_COLOR_FORMAT_L8 ? 0xFFu : 0xFFFFFFu) << "the indicator's own end stays square";
        EXPECT_EQ(d.px(15, 6), 0u);
        // With the indicator as round as the background nothing needs cutting: its own corners are round.
        lv_obj_set_style_radius(bar, 6, LV_PART_INDICATOR);
        // Now the indicator's right end is rounded too, so (14, 0) is no longer fully white.
        d.refresh();
        EXPECT_EQ(d.px(0, 0), 0u);
        EXPECT_NE(d.px(14, 0), cf == LV_COLOR_FORMAT_L8 ? 0xFFu : 0xFFFFFFu);
    }
}

using BarDeathTest = BarTest;

// googletest runs suites whose names end in DeathTest before the others, which is why the same
// fixture has a second name.
TEST_F(BarDeathTest, AnimatedValuesAreRefused)
{
    TestDisplay d(40, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * bar = lv_bar_create(d.screen());
    EXPECT_CRASH(lv_bar_set_value(bar, 10, LV_ANIM_ON), "bar value animations are not supported");
}

// Freezes three differently styled bars in one picture, so a change in gradient, radius, border,
// padding or reversed range drawing shows as a pixel difference.
TEST_F(BarTest, GoldenFrameBarsOnTheFrontDisplay)
{
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x000000), 0);
    // A rounded slider bar with a gradient indicator.
    lv_obj_t * slider = lv_bar_create(d.screen());
    lv_obj_set_pos(slider, 2, 2);
    lv_obj_set_size(slider, 50, 12);
    lv_obj_set_style_radius(slider, 4, 0);
    lv_obj_set_style_bg_opa(slider, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(slider, lv_color_hex(0x444444), 0);
    lv_obj_set_style_bg_opa(slider, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(slider, lv_color_hex(0x910000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(slider, lv_color_make(255, 32, 32), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(slider, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_obj_set_style_bg_main_stop(slider, 0, LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_stop(slider, 255, LV_PART_INDICATOR);
    // 70 of 100 on 50 pixels is 35 columns, x 2 to 36 on the display.
    lv_bar_set_value(slider, 70, LV_ANIM_OFF);
    // A battery: vertical, inset by its padding, half full.
    lv_obj_t * battery = lv_bar_create(d.screen());
    lv_obj_set_pos(battery, 56, 0);
    lv_obj_set_size(battery, 8, 16);
    lv_obj_set_style_border_width(battery, 1, 0);
    lv_obj_set_style_border_color(battery, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_border_opa(battery, LV_OPA_COVER, 0);
    // The padding leaves 16 - 3 - 2 = 11 rows and 8 - 2 - 2 = 4 columns for the indicator.
    lv_obj_set_style_pad_top(battery, 3, 0);
    lv_obj_set_style_pad_bottom(battery, 2, 0);
    lv_obj_set_style_pad_left(battery, 2, 0);
    lv_obj_set_style_pad_right(battery, 2, 0);
    lv_obj_set_style_bg_opa(battery, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(battery, lv_color_hex(0x13F562), LV_PART_INDICATOR);
    lv_bar_set_value(battery, 50, LV_ANIM_OFF);
    // A reversed range on a thin vertical bar at the right edge.
    lv_obj_t * rev = lv_bar_create(d.screen());
    lv_obj_set_pos(rev, 66, 0);
    lv_obj_set_size(rev, 5, 16);
    lv_obj_set_style_bg_opa(rev, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(rev, lv_color_hex(0x202060), 0);
    lv_obj_set_style_bg_opa(rev, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(rev, lv_color_hex(0x40A0FF), LV_PART_INDICATOR);
    lv_obj_set_style_radius(rev, 2, LV_PART_INDICATOR);
    lv_bar_set_range(rev, 10, 0);
    // In the range 10..0 the indicator grows from the top, and 6 fills about six tenths of the 16
    // rows.
    lv_bar_set_value(rev, 6, LV_ANIM_OFF);
    // lv_test_display_render refreshes the display itself, so no d.refresh() is needed before it.
    EXPECT_TRUE(lv_test_golden_match(lv_test_display_render(d.disp), GOLDEN_DIR "/bar_front.png"));
}
