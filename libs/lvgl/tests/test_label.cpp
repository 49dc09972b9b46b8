// The label widget: content size, wrapping and clipping, its text buffers, and how its text is
// drawn (alignment, spacing, recolour, opacity, both colour formats).
#include "expect_crash.h"
#include "lv_test_env.h"
#include "lv_test_fonts.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace lvtest;

namespace {

class LabelTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        disp = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t * scr = disp->screen();
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    }
    void TearDown() override
    {
        disp.reset();
        LvTest::TearDown();
    }
    /* A white label in the counting font (letters 5 wide, 4 x 6 boxes, lines 8 high). */
    lv_obj_t * label(const char * text, lv_obj_t * parent = nullptr)
    {
        lv_obj_t * l = lv_label_create(parent ? parent : disp->screen());
        lv_obj_set_style_text_font(l, &mono.font, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_label_set_text(l, text);
        return l;
    }
    /* Columns of the frame's row y that are lit. */
    std::string row(const TestDisplay & d, int32_t y, int32_t w)
    {
        std::string s;
        for(int32_t x = 0; x < w; x++) s += d.px(x, y) ? '#' : '.';
        return s;
    }
    MonoFont mono;
    std::unique_ptr<TestDisplay> disp;
};

TEST_F(LabelTest, AContentSizedLabelIsAsLargeAsItsText)
{
    lv_obj_t * l = label("abc");
    EXPECT_EQ(lv_obj_get_width(l), 15);
    EXPECT_EQ(lv_obj_get_height(l), 8);
    lv_label_set_text(l, "abcdef\nx");
    EXPECT_EQ(lv_obj_get_width(l), 30);
    EXPECT_EQ(lv_obj_get_height(l), 16);
    /* Padding adds to the text's size. */
    lv_obj_set_style_pad_all(l, 2, 0);
    EXPECT_EQ(lv_obj_get_width(l), 34);
    EXPECT_EQ(lv_obj_get_height(l), 20);
    /* A new font or line spacing sizes it anew. */
    lv_obj_set_style_text_line_space(l, 3, 0);
    EXPECT_EQ(lv_obj_get_height(l), 23);
}

TEST_F(LabelTest, FontAndLineSpacingInheritedFromTheParentSizeTheLabel)
{
    lv_obj_t * parent = plain_obj(disp->screen(), 100, 60);
    lv_obj_t * l = lv_label_create(parent);
    lv_label_set_text(l, "ab\ncd");
    lv_obj_set_style_text_font(parent, &mono.font, 0);
    EXPECT_EQ(lv_obj_get_width(l), 10);
    EXPECT_EQ(lv_obj_get_height(l), 16);
    lv_obj_set_style_text_line_space(parent, 4, 0);
    EXPECT_EQ(lv_obj_get_height(l), 20);
}

TEST_F(LabelTest, AGivenWidthWrapsTheTextAndTheHeightFollows)
{
    lv_obj_t * box = plain_obj(disp->screen(), 30, 60);
    lv_obj_t * l = label("hello world", box);
    lv_obj_set_width(l, LV_PCT(100));
    EXPECT_EQ(lv_obj_get_width(l), 30);
    EXPECT_EQ(lv_obj_get_height(l), 16);
    lv_label_set_text(l, "hello world again");
    EXPECT_EQ(lv_obj_get_height(l), 24);
    /* A content-sized label with a maximum width wraps at that width. */
    lv_obj_t * m = label("abc defgh");
    lv_obj_set_style_max_width(m, 26, 0);
    EXPECT_EQ(lv_obj_get_width(m), 25);
    EXPECT_EQ(lv_obj_get_height(m), 16);
}

TEST_F(LabelTest, ClipModeKeepsOneLineAndCutsTheTextAtTheEdge)
{
    lv_obj_t * l = label("abcdefgh");
    lv_obj_set_width(l, 22);
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_CLIP);
    EXPECT_EQ(lv_label_get_long_mode(l), LV_LABEL_LONG_MODE_CLIP);
    EXPECT_EQ(lv_obj_get_height(l), 8);
    disp->refresh();
    EXPECT_EQ(row(*disp, 3, 30), "####.####.####.####.##........");
    /* Wrapping again gives two lines. */
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_WRAP);
    EXPECT_EQ(lv_obj_get_height(l), 16);
}

TEST_F(LabelTest, AWrappedLabelCutsGlyphRowsBelowItsBottomEdge)
{
    // The 'g' of the smallest font reaches a row below its line.
    const lv_font_t * font = &lv_font_tiny_6;
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'g', 0));
    int32_t glyph_bottom = (font->line_height - font->base_line) - g.ofs_y - 1;
    ASSERT_GE(glyph_bottom, font->line_height);
    auto lit_rows_from = [this](int32_t y0) {
        int lit = 0;
        for(int32_t y = y0; y < 80; y++) {
            for(int32_t x = 0; x < 160; x++) lit += disp->px(x, y) != 0;
        }
        return lit;
    };
    lv_obj_t * l = lv_label_create(disp->screen());
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, "gg");
    lv_obj_set_pos(l, 10, 10);
    EXPECT_EQ(lv_obj_get_height(l), font->line_height);
    disp->refresh();
    EXPECT_GT(lit_rows_from(0), 0);
    EXPECT_EQ(lit_rows_from(10 + font->line_height), 0);
    // A taller label shows the whole glyph.
    lv_obj_set_height(l, font->line_height + 2);
    disp->refresh();
    EXPECT_GT(lit_rows_from(10 + font->line_height), 0);
    EXPECT_EQ(lit_rows_from(10 + glyph_bottom + 1), 0);
}

TEST_F(LabelTest, TextIsCopiedUnlessStaticAndFormattedByPrintfRules)
{
    char buf[16] = "first";
    lv_obj_t * l = label(buf);
    EXPECT_NE(lv_label_get_text(l), buf);
    buf[0] = 'F';
    EXPECT_STREQ(lv_label_get_text(l), "first");

    lv_label_set_text_static(l, buf);
    EXPECT_EQ(lv_label_get_text(l), buf);
    EXPECT_EQ(lv_obj_get_width(l), 25);

    lv_label_set_text_fmt(l, "%d:%02d %s %5.1f", 5, 7, "min", 2.25);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d:%02d %s %5.1f", 5, 7, "min", 2.25);
    EXPECT_STREQ(lv_label_get_text(l), expected);
    EXPECT_EQ(lv_obj_get_width(l), 5 * (int32_t)std::string(expected).size());

    /* Its own text, or a part of it, may be set again. */
    lv_label_set_text(l, lv_label_get_text(l) + 2);
    EXPECT_STREQ(lv_label_get_text(l), expected + 2);
    lv_label_set_text(l, nullptr);
    EXPECT_STREQ(lv_label_get_text(l), expected + 2);
}

TEST_F(LabelTest, LinesAlignLeftCentreAndRight)
{
    struct Case {
        lv_text_align_t align;
        int32_t first_x;
    };
    for(Case c : {Case{LV_TEXT_ALIGN_AUTO, 0}, Case{LV_TEXT_ALIGN_LEFT, 0}, Case{LV_TEXT_ALIGN_CENTER, 15},
                  Case{LV_TEXT_ALIGN_RIGHT, 30}}) {
        SCOPED_TRACE(c.align);
        lv_obj_t * l = label("ab\nabcd");
        lv_obj_set_width(l, 40);
        lv_obj_set_style_text_align(l, c.align, 0);
        disp->refresh();
        std::string want(40, '.');
        for(int k = 0; k < 2; k++) want.replace((size_t)(c.first_x + 5 * k), 4, "####");
        EXPECT_EQ(row(*disp, 0, 40), want);
        /* The second line is aligned on its own width. */
        int32_t second_x = c.align == LV_TEXT_ALIGN_CENTER ? 10 : (c.align == LV_TEXT_ALIGN_RIGHT ? 20 : 0);
        EXPECT_EQ(row(*disp, 8, 40).find('#'), (size_t)second_x);
        lv_obj_delete(l);
    }
}

TEST_F(LabelTest, LetterAndLineSpacingMoveTheGlyphs)
{
    lv_obj_t * l = label("ab\ncd");
    lv_obj_set_pos(l, 3, 2);
    lv_obj_set_style_text_letter_space(l, 2, 0);
    lv_obj_set_style_text_line_space(l, 3, 0);
    disp->refresh();
    /* Boxes 4 x 6, the bottom on the base line: rows 0 to 5 of each 8-pixel line. */
    for(int32_t y = 0; y < 24; y++) {
        bool line1 = y >= 2 && y <= 7;
        bool line2 = y >= 13 && y <= 18;
        std::string want = (line1 || line2) ? "...####...####......" : "....................";
        EXPECT_EQ(row(*disp, y, 20), want) << "row " << y;
    }
}

TEST_F(LabelTest, RecolourCommandsPaintTheirTextOnlyWhenEnabled)
{
    TestDisplay front(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t * scr = front.screen();
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_t * l = lv_label_create(scr);
    lv_obj_set_style_text_font(l, &mono.font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(0x0000FF), 0);
    lv_label_set_text(l, "#ff8000 a# b #12 c# d");
    lv_label_set_recolor(l, true);
    EXPECT_TRUE(lv_label_get_recolor(l));
    front.refresh();
    /* a in the command's colour; b plain; a colour that is not six digits gives the plain colour. */
    EXPECT_EQ(front.px(0, 2), 0xFF8000u);
    EXPECT_EQ(front.px(10, 2), 0x0000FFu);
    EXPECT_EQ(front.px(20, 2), 0x0000FFu);
    EXPECT_EQ(front.px(30, 2), 0x0000FFu);
    EXPECT_EQ(front.px(35, 2), 0u);
    EXPECT_EQ(lv_obj_get_width(l), 35);
    /* Disabled, the commands are plain letters. */
    lv_label_set_recolor(l, false);
    front.refresh();
    EXPECT_EQ(front.px(0, 2), 0x0000FFu);
    EXPECT_EQ(lv_obj_get_width(l), 5 * 21);
}

TEST_F(LabelTest, TextColourAndOpacityBlendOntoGrey)
{
    lv_obj_t * grey = label("a");
    lv_obj_set_style_text_color(grey, lv_color_hex(0xAAAAAA), 0);
    lv_obj_t * half = label("a");
    lv_obj_set_pos(half, 10, 0);
    lv_obj_set_style_text_opa(half, 128, 0);
    lv_obj_t * hidden = label("a");
    lv_obj_set_pos(hidden, 20, 0);
    lv_obj_set_style_text_opa(hidden, LV_OPA_TRANSP, 0);
    disp->refresh();
    EXPECT_EQ(disp->px(0, 0), 170u);
    EXPECT_EQ(disp->px(10, 0), 128u);
    EXPECT_EQ(disp->px(20, 0), 0u);
}

TEST_F(LabelTest, ALetterNoFontHasShowsAsTheOutlineOfABox)
{
    lv_obj_t * l = label("\xE2\x88\x9E");
    lv_obj_set_pos(l, 0, 4);
    disp->refresh();
    /* As wide as the room the letter takes (half the line height plus two: 6) and a line high (8),
     * filling the label's line (rows 4 to 11), whatever the font's base line (2). */
    for(int32_t y = 0; y < 14; y++) {
        std::string want = y == 4 || y == 11 ? "######.." : (y > 4 && y < 11 ? "#....#.." : "........");
        EXPECT_EQ(row(*disp, y, 8), want) << "row " << y;
    }
    EXPECT_EQ(lv_obj_get_width(l), 6);
}

TEST_F(LabelTest, ANewLabelReadsTextAndIsNotClickable)
{
    lv_obj_t * l = lv_label_create(disp->screen());
    EXPECT_STREQ(lv_label_get_text(l), "Text");
    EXPECT_FALSE(lv_obj_has_flag(l, LV_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(lv_label_get_long_mode(l), LV_LABEL_LONG_MODE_WRAP);
    EXPECT_EQ(lv_obj_get_style_text_font(l, LV_PART_MAIN), LV_FONT_DEFAULT);
}

using LabelDeathTest = LabelTest;

TEST_F(LabelDeathTest, LongModesBeyondWrapAndClipAreRefused)
{
    lv_obj_t * l = label("x");
    EXPECT_CRASH(lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_DOTS), "label long mode not supported");
    EXPECT_CRASH(lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL), "label long mode not supported");
    EXPECT_CRASH(lv_label_set_text(disp->screen(), "x"), "not a label");
}

}  // namespace
