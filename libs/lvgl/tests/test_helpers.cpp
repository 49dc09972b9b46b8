// Small core helpers: percent sizes, the palette, printing and its length macros, the plain log
// line, area alignment, square roots, symbol names, the animation style properties, and a few
// screens written the way the library's own examples write them.
#include "lv_test_env.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

// Checks small helpers mostly by calling them and comparing with values worked out by hand or by
// the C library, and then builds and draws whole screens from them. The fixture's display gives
// percent sizes and styles something to resolve against. Log lines are captured as shared state:
// the registered callback reaches the running case's log through a static pointer, and cases use
// it both to read the text and to prove that no warning was given. The callback is removed before
// that log is destroyed.
class HelperTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_RGB888);
        // A lambda with a capture cannot become the plain function pointer the library takes, so
        // the callback finds this case's log through the static pointer. It is set before the
        // callback is registered.
        lines = &log;
        lv_log_register_print_cb([](lv_log_level_t level, const char * line) {
            // The level goes in front as a number, so a case can compare level and text together,
            // as in "4:value 5" with its line end.
            lines->push_back(std::to_string(level) + ":" + line);
        });
    }
    void TearDown() override
    {
        lv_log_register_print_cb(nullptr);
        display.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
    std::vector<std::string> log;
    static std::vector<std::string> * lines;
};

std::vector<std::string> * HelperTest::lines;

TEST_F(HelperTest, PercentSizesThroughTheFunction)
{
    // The function must encode a percentage just as the macro does, negative values included.
    EXPECT_EQ(lv_pct(50), LV_PCT(50));
    EXPECT_EQ(lv_pct(-20), LV_PCT(-20));
    lv_obj_t * o = plain_obj(display->screen(), lv_pct(50), lv_pct(25));
    // Half of the display's width of 160 is 80, and a quarter of its height of 80 is 20.
    EXPECT_EQ(lv_obj_get_width(o), 80);
    EXPECT_EQ(lv_obj_get_height(o), 20);
}

TEST_F(HelperTest, ThePaletteHasItsMainLighterAndDarkerShades)
{
    struct Shade {
        lv_color_t got;
        uint32_t want;
    };
    const Shade shades[] = {
        {lv_palette_main(LV_PALETTE_RED), 0xF44336},         {lv_palette_main(LV_PALETTE_BLUE), 0x2196F3},
        {lv_palette_main(LV_PALETTE_GREY), 0x9E9E9E},        {lv_palette_main(LV_PALETTE_AMBER), 0xFFC107},
        {lv_palette_darken(LV_PALETTE_RED, 1), 0xE53935},    {lv_palette_darken(LV_PALETTE_RED, 4), 0xB71C1C},
        {lv_palette_darken(LV_PALETTE_TEAL, 2), 0x00796B},   {lv_palette_lighten(LV_PALETTE_GREY, 5), 0xFAFAFA},
        {lv_palette_lighten(LV_PALETTE_GREEN, 1), 0x66BB6A}, {lv_palette_lighten(LV_PALETTE_BLUE_GREY, 3), 0xB0BEC5},
    };
    // The mask drops the top byte, leaving red, green and blue to compare.
    for(const Shade & s : shades) EXPECT_EQ(lv_color_to_u32(s.got) & 0xFFFFFF, s.want);
    // Each hex digit is doubled: 1 becomes 11, A becomes AA and 5 becomes 55.
    EXPECT_EQ(lv_color_to_u32(lv_color_hex3(0x1A5)) & 0xFFFFFF, 0x11AA55u);
    // The two ends of lightening: full opacity gives white, and zero leaves the colour as it was.
    EXPECT_EQ(lv_color_to_u32(lv_color_lighten(lv_color_hex(0x000000), LV_OPA_COVER)) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(lv_color_to_u32(lv_color_lighten(lv_color_hex(0x204060), LV_OPA_TRANSP)) & 0xFFFFFF, 0x204060u);
    // Checked before the bad requests, so that the count of three below belongs to them alone.
    EXPECT_TRUE(log.empty());
    // Outside the palette or its levels: black, and a warning.
    EXPECT_EQ(lv_color_to_u32(lv_palette_main(LV_PALETTE_NONE)) & 0xFFFFFF, 0u);
    EXPECT_EQ(lv_color_to_u32(lv_palette_darken(LV_PALETTE_RED, 5)) & 0xFFFFFF, 0u);
    EXPECT_EQ(lv_color_to_u32(lv_palette_lighten(LV_PALETTE_RED, 0)) & 0xFFFFFF, 0u);
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(HelperTest, SnprintfFollowsTheCLibraryWithTheLengthMacros)
{
    char buf[64];
    int32_t neg = INT32_MIN;
    uint32_t big = UINT32_MAX;
    // 11 characters for the lowest int32, 10 for the highest uint32, 4 for beef and two spaces
    // make 27.
    EXPECT_EQ(lv_snprintf(buf, sizeof(buf), "%" LV_PRId32 " %" LV_PRIu32 " %" LV_PRIx32, neg, big, (uint32_t)0xBEEF), 27);
    EXPECT_STREQ(buf, "-2147483648 4294967295 beef");
    // Cut to the buffer, but the length of the whole text is returned.
    char small[6];
    // Nine letters are needed, but six bytes hold five of them and the terminating zero.
    EXPECT_EQ(lv_snprintf(small, sizeof(small), "%s", "truncated"), 9);
    EXPECT_STREQ(small, "trunc");
}

TEST_F(HelperTest, TheLogMacroPrintsThePlainTextAsAUserLine)
{
    // The macro adds the line end when the text has none; the next call brings its own and must
    // not get a second.
    LV_LOG("value %d", 5);
    LV_LOG("own end\n");
    // The tagged macro puts more than the text on the line, so this one is searched for its parts
    // and not compared whole.
    LV_LOG_USER("tagged");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "4:value 5\n");
    EXPECT_EQ(log[1], "4:own end\n");
    EXPECT_NE(log[2].find("tagged\n"), std::string::npos);
    EXPECT_NE(log[2].find("[User]"), std::string::npos);
    // A line longer than the buffer still ends the line.
    std::string longer(400, 'x');
    LV_LOG("%s", longer.c_str());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].back(), '\n');
}

TEST_F(HelperTest, AreasAlignInsideAndNextToABase)
{
    struct AlignCase {
        lv_align_t align;
        int32_t x1, y1;
    };
    const lv_area_t base = {10, 20, 29, 29};  // 20 x 10
    // The moved area is 6 x 4. Centred inside, x is 10 + (20 - 6) / 2 = 17 and y is 20 + (10 - 4)
    // / 2 = 23. Flush right is 10 + 20 - 6 = 24 and flush bottom 20 + 10 - 4 = 26. Outside, it
    // ends just before the base, at x 4 or y 16, or starts just after it, at 30.
    const AlignCase cases[] = {
        {LV_ALIGN_DEFAULT, 10, 20},          {LV_ALIGN_TOP_LEFT, 10, 20},        {LV_ALIGN_TOP_MID, 17, 20},
        {LV_ALIGN_TOP_RIGHT, 24, 20},        {LV_ALIGN_BOTTOM_LEFT, 10, 26},     {LV_ALIGN_BOTTOM_MID, 17, 26},
        {LV_ALIGN_BOTTOM_RIGHT, 24, 26},     {LV_ALIGN_LEFT_MID, 10, 23},        {LV_ALIGN_RIGHT_MID, 24, 23},
        {LV_ALIGN_CENTER, 17, 23},           {LV_ALIGN_OUT_TOP_LEFT, 10, 16},    {LV_ALIGN_OUT_TOP_MID, 17, 16},
        {LV_ALIGN_OUT_TOP_RIGHT, 24, 16},    {LV_ALIGN_OUT_BOTTOM_LEFT, 10, 30}, {LV_ALIGN_OUT_BOTTOM_MID, 17, 30},
        {LV_ALIGN_OUT_BOTTOM_RIGHT, 24, 30}, {LV_ALIGN_OUT_LEFT_TOP, 4, 20},     {LV_ALIGN_OUT_LEFT_MID, 4, 23},
        {LV_ALIGN_OUT_LEFT_BOTTOM, 4, 26},   {LV_ALIGN_OUT_RIGHT_TOP, 30, 20},   {LV_ALIGN_OUT_RIGHT_MID, 30, 23},
        {LV_ALIGN_OUT_RIGHT_BOTTOM, 30, 26},
    };
    for(const AlignCase & c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        // Starts far from the base, so a result that still depended on the old position would
        // show.
        lv_area_t a = {100, 100, 105, 103};  // 6 x 4
        lv_area_align(&base, &a, c.align, 0, 0);
        EXPECT_EQ(a.x1, c.x1);
        EXPECT_EQ(a.y1, c.y1);
        EXPECT_EQ(lv_area_get_width(&a), 6);
        EXPECT_EQ(lv_area_get_height(&a), 4);
        // The area is already aligned here. The offset counts from the base, so a second call must
        // not add to the first position.
        lv_area_align(&base, &a, c.align, 3, -2);
        EXPECT_EQ(a.x1, c.x1 + 3);
        EXPECT_EQ(a.y1, c.y1 - 2);
    }
}

TEST_F(HelperTest, SquareRootsToASixteenthAndWhole)
{
    for(uint32_t x : {0u, 1u, 2u, 3u, 4u, 10u, 99u, 100u, 255u, 1000u, 16383u, 65535u, 1000000u, 16777215u}) {
        SCOPED_TRACE(x);
        // The root of x * 256, rounded down, is the root of x in sixteenths.
        uint64_t sixteenths = static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(x) * 256.0)));
        lv_sqrt_res_t q;
        lv_sqrt(x, &q, 0x8000);
        EXPECT_EQ(q.i, sixteenths >> 4);
        EXPECT_EQ(q.f, (sixteenths & 0xF) << 4);
        // For these values the smaller mask has to give the same root as the larger one.
        if(x < 16384) {
            lv_sqrt_res_t small;
            lv_sqrt(x, &small, 0x800);
            EXPECT_EQ(small.i, q.i);
            EXPECT_EQ(small.f, q.f);
        }
        EXPECT_EQ(lv_sqrt32(x), static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(x)))));
    }
    // The true root is just under 65536, so rounding to the nearest would give 65536. The result
    // must be rounded down.
    EXPECT_EQ(lv_sqrt32(UINT32_MAX), 65535);
    // The product is 4294901760, which still fits 32 bits and lies between the squares of 65535
    // and 65536.
    EXPECT_EQ(lv_sqrt32(65536u * 65535u), 65535);
}

TEST_F(HelperTest, SymbolNamesAreGlyphsOfTheFontsThatCarryThem)
{
    for(const lv_font_t * font : {&lv_font_tiny5_8, &lv_font_cubic_12, &lv_font_ark_regular_10, &lv_font_ark_regular_20}) {
        for(const char * symbol : {LV_SYMBOL_PLAY, LV_SYMBOL_LEFT, LV_SYMBOL_RIGHT}) {
            uint32_t i = 0;
            // Decoding moves i past one character. Ending at the string's length shows that the
            // symbol is a single character.
            uint32_t letter = lv_text_encoded_next(symbol, &i);
            EXPECT_EQ(i, std::strlen(symbol));
            lv_font_glyph_dsc_t g;
            EXPECT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0)) << std::hex << letter;
            // A lookup can succeed with a placeholder, so the result alone does not show that the
            // font has the glyph.
            EXPECT_FALSE(g.is_placeholder);
        }
    }
}

TEST_F(HelperTest, AnimationStylePropertiesCascadeLikeTheOthers)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_duration(&a, 300);
    lv_style_t style;
    lv_style_init(&style);
    lv_style_set_anim(&style, &a);
    // Differs from the 300 inside the animation, which shows that the duration property is read on
    // its own and not taken from the animation.
    lv_style_set_anim_duration(&style, 250);
    lv_obj_t * o = plain_obj(display->screen(), 10, 10);
    EXPECT_EQ(lv_obj_get_style_anim(o, LV_PART_MAIN), nullptr);
    EXPECT_EQ(lv_obj_get_style_anim_duration(o, LV_PART_MAIN), 0u);
    lv_obj_add_style(o, &style, 0);
    EXPECT_EQ(lv_obj_get_style_anim(o, LV_PART_MAIN), &a);
    EXPECT_EQ(lv_obj_get_style_anim_duration(o, LV_PART_MAIN), 250u);
    // A local style for the focused state. It has no effect until the state is set, and then its
    // 40 wins over the added style's 250.
    lv_obj_set_style_anim_duration(o, 40, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_anim_duration(o, LV_PART_MAIN), 250u);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_anim_duration(o, LV_PART_MAIN), 40u);
    // Not inherited.
    lv_obj_t * child = plain_obj(o, 4, 4);
    EXPECT_EQ(lv_obj_get_style_anim_duration(child, LV_PART_MAIN), 0u);
    // The object refers to the style, so it goes first and the style is reset afterwards.
    lv_obj_delete(o);
    lv_style_reset(&style);
}

/* Screens in the manner of the library's examples: labels, a bar, a flex row, styles from the
 * palette, a turned image. They use only the interface the firmware uses. */
void example_labels(void)
{
    lv_obj_t * label1 = lv_label_create(lv_screen_active());
    lv_label_set_long_mode(label1, LV_LABEL_LONG_MODE_WRAP);
    // Recolouring has to be on for "#0000ff Re-color#" to be read as a colour and its words
    // instead of plain text.
    lv_label_set_recolor(label1, true);
    lv_label_set_text(label1, "#0000ff Re-color# #ff00ff words# of a label, " LV_SYMBOL_PLAY " wrap long text");
    lv_obj_set_width(label1, lv_pct(90));
    lv_obj_set_style_text_align(label1, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(label1, LV_ALIGN_CENTER, 0, -20);

    lv_obj_t * label2 = lv_label_create(lv_screen_active());
    lv_label_set_long_mode(label2, LV_LABEL_LONG_MODE_CLIP);
    lv_obj_set_width(label2, 60);
    char buf[32];
    lv_snprintf(buf, sizeof(buf), "Value: %" LV_PRId32, (int32_t)-42);
    lv_label_set_text(label2, buf);
    // Placed relative to where label1 is now, so label1 must have its text, width and position
    // first.
    lv_obj_align_to(label2, label1, LV_ALIGN_OUT_BOTTOM_MID, 0, 4);
}

void example_bar(void)
{
    // Static because the bar keeps pointers to its styles and goes on using them after this
    // function returns.
    static lv_style_t style_bg;
    static lv_style_t style_indic;
    lv_style_init(&style_bg);
    lv_style_set_border_color(&style_bg, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_border_width(&style_bg, 1);
    lv_style_set_pad_all(&style_bg, 2);
    lv_style_set_radius(&style_bg, 3);
    lv_style_set_anim_duration(&style_bg, 1000);
    lv_style_init(&style_indic);
    lv_style_set_bg_opa(&style_indic, LV_OPA_COVER);
    lv_style_set_bg_color(&style_indic, lv_palette_main(LV_PALETTE_BLUE));
    lv_style_set_bg_grad_color(&style_indic, lv_palette_darken(LV_PALETTE_BLUE, 3));
    lv_style_set_bg_grad_dir(&style_indic, LV_GRAD_DIR_HOR);
    lv_style_set_radius(&style_indic, 2);

    lv_obj_t * bar = lv_bar_create(lv_screen_active());
    // Comes before the styles are added, as it would take those off again too.
    lv_obj_remove_style_all(bar);
    lv_obj_add_style(bar, &style_bg, 0);
    lv_obj_add_style(bar, &style_indic, LV_PART_INDICATOR);
    lv_obj_set_size(bar, 100, 10);
    lv_obj_align(bar, LV_ALIGN_BOTTOM_MID, 0, -4);
    // Sets the value without animation, so the line logged below can be checked at once despite
    // the style's duration of 1000.
    lv_bar_set_value(bar, 70, LV_ANIM_OFF);
    // The calling case expects this to be the one line in the log.
    LV_LOG_USER("bar at %" LV_PRId32, lv_bar_get_value(bar));
}

void example_flex_row(void)
{
    lv_obj_t * cont = lv_obj_create(lv_screen_active());
    lv_obj_set_size(cont, lv_pct(100), 20);
    lv_obj_align(cont, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_flex_flow(cont, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(cont, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    for(uint32_t i = 0; i < 4; i++) {
        lv_obj_t * obj = lv_obj_create(cont);
        lv_obj_set_size(obj, 20, LV_PCT(100));
        // Lighter shades are counted from 1, and level 0 would give black and a warning, hence i +
        // 1.
        lv_obj_set_style_bg_color(obj, lv_palette_lighten(LV_PALETTE_GREEN, (uint8_t)(i + 1)), 0);
        lv_obj_t * label = lv_label_create(obj);
        lv_label_set_text_fmt(label, "%" LV_PRIu32, i);
        lv_obj_center(label);
    }
}

void example_image(const lv_image_dsc_t * src)
{
    lv_obj_t * img = lv_image_create(lv_screen_active());
    lv_image_set_src(img, src);
    lv_obj_align(img, LV_ALIGN_LEFT_MID, 20, 0);
    // Rotation and scale work about the pivot, here the image's top left corner. Rotation is in
    // tenths of a degree, so 450 is 45 degrees; scale is in 256ths, so 384 is one and a half
    // times.
    lv_image_set_pivot(img, 0, 0);
    lv_image_set_rotation(img, 450);
    lv_image_set_scale(img, 384);
}

TEST_F(HelperTest, ExampleStyleScreensBuildAndDraw)
{
    // An 8 x 8 image of one grey, three equal bytes a pixel. The image uses this buffer and the
    // descriptor in place, so both must still exist when the display is refreshed.
    std::vector<uint8_t> px(8 * 8 * 3, 0xC0);
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = 8;
    dsc.header.h = 8;
    // Bytes in a row: 8 pixels of 3 bytes.
    dsc.header.stride = 24;
    dsc.data = px.data();
    dsc.data_size = static_cast<uint32_t>(px.size());
    example_labels();
    example_bar();
    example_flex_row();
    example_image(&dsc);
    display->refresh();
    // One line means that building and drawing the screens logged no warning besides the bar's own
    // message.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bar at 70"), std::string::npos);
    // The bar's border has the palette's blue.
    lv_obj_t * bar = lv_obj_get_child(lv_screen_active(), 2);
    lv_area_t c;
    lv_obj_get_coords(bar, &c);
    // The middle of the top edge is on the one-pixel border and clear of the rounded corners,
    // where the colour would be blended.
    EXPECT_EQ(display->px((c.x1 + c.x2) / 2, c.y1), 0x2196F3u);
}

}  // namespace
