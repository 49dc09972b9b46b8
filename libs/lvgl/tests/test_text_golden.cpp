// Golden frames: a label in each firmware font on each display, the front's 72 x 16 RGB888 and the
// back's 160 x 80 L8 (frozen PNGs in golden/; K47_GOLDEN_UPDATE=1 rewrites them).
#include "lv_test_env.h"
#include "lv_test_golden.h"

#include <string>

using namespace lvtest;

namespace {

// Goes through one table of fonts twice, once per display size, drawing a single label on a new
// display and comparing the rendered frame with a stored image. golden_label makes the settings
// both passes share, and each test then adds its own position and style before rendering. A new
// row in the table therefore needs two new images.
struct GoldenFont {
    // Becomes part of the image's file name: tiny_6 is compared with text_front_tiny_6.png and
    // text_back_tiny_6.png.
    const char * name;
    const lv_font_t * font;
    const char * front_text;
    const char * back_text;
};

/* The numeral fonts have no space: their texts do without. */
const GoldenFont kFonts[] = {
    {"tiny5_8", &lv_font_tiny5_8, "Tiny5 \xE2\x88\x9E\xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83",
     "The quick brown fox jumps over the lazy dog. 0123456789 \xE2\x88\x9E \xE2\x96\xB6 \xE2\x96\xB9 \xE2\x97\x83 #ffffff recoloured# grey"},
    {"tiny_6", &lv_font_tiny_6, "TINY 6 abc!", "THE QUICK BROWN FOX jumps over the lazy dog. 0123456789 ?!%&"},
    {"cubic_12", &lv_font_cubic_12, "AVa \xE2\x88\x9E\xE2\x96\xB6",
     "Cubic: The quick brown fox jumps over the lazy dog. AV To \xE2\x88\x9E \xE2\x96\xB6"},
    {"ark_regular_10", &lv_font_ark_regular_10, "Ark \xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83",
     "Ark 10: The quick brown fox jumps over the lazy dog. \xE2\x96\xB6 \xE2\x96\xB9 \xE2\x97\x83"},
    {"ark_regular_20", &lv_font_ark_regular_20, "Ark20", "Ark 20 \xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83 quick brown fox"},
    {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, "12:34", "0123456789:hm1h25m"},
    {"ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10, "12:34:56", "0123456789:12:34:56"},
    {"ark_numerals_small_10", &lv_font_ark_numerals_small_10, "12:34:56", "0123456789:12:34:56"},
    {"somybmp_7", &lv_font_somybmp_7, "12/34/56", "0123456789/1/12"},
};

class TextGoldenTest : public LvTest {};

// Nothing is drawn until the frame is rendered, so the caller may still restyle the returned
// label; the back test replaces the white text colour this way.
lv_obj_t * golden_label(lv_obj_t * scr, const lv_font_t * font, const char * text)
{
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_t * l = lv_label_create(scr);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    return l;
}

TEST_F(TextGoldenTest, ALabelInEachFontOnTheFrontDisplay)
{
    for(const GoldenFont & f : kFonts) {
        SCOPED_TRACE(f.name);
        // Made inside the loop so that each font starts on an empty screen, without the label of
        // the row before.
        TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t * l = golden_label(d.screen(), f.font, f.front_text);
        lv_obj_set_pos(l, 1, 1);
        LvTestFrame frame = lv_test_display_render(d.disp);
        EXPECT_TRUE(lv_test_golden_match(frame, std::string(GOLDEN_DIR) + "/text_front_" + f.name + ".png"));
    }
}

TEST_F(TextGoldenTest, AWrappedCentredLabelInEachFontOnTheBackDisplay)
{
    for(const GoldenFont & f : kFonts) {
        SCOPED_TRACE(f.name);
        TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t * l = golden_label(d.screen(), f.font, f.back_text);
        // From x 5 a width of 150 leaves 5 pixels free on either side of the 160. The fixed width
        // is also what makes long texts wrap and gives the centring room to act in.
        lv_obj_set_width(l, 150);
        lv_obj_set_pos(l, 5, 2);
        lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
        lv_obj_set_style_text_color(l, lv_color_hex(0xAAAAAA), 0);
        lv_obj_set_style_text_line_space(l, 1, 0);
        // Lets the #ffffff command in the tiny5_8 text whiten its word against the grey; otherwise
        // the command itself would be drawn as letters.
        lv_label_set_recolor(l, true);
        LvTestFrame frame = lv_test_display_render(d.disp);
        EXPECT_TRUE(lv_test_golden_match(frame, std::string(GOLDEN_DIR) + "/text_back_" + f.name + ".png"));
    }
}

}  // namespace
