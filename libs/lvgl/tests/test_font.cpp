// Fonts: upstream's text font format read from hand-made tables (character maps, kerning,
// bitmaps of every depth), then the nine firmware fonts: metrics, coverage, fallback, kerning and
// where their glyphs land when drawn.
#include "lv_test_env.h"
#include "lv_test_fonts.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace lvtest;

namespace {

/* A font over the given tables: every glyph 10 pixels wide unless the glyph table says so. */
lv_font_t make_font(const lv_font_fmt_txt_dsc_t * dsc, int32_t line_height = 10, int32_t base_line = 2)
{
    // Zeroed first, so a font starts without a fallback until a test gives it one.
    lv_font_t f{};
    f.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    f.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    f.line_height = line_height;
    f.base_line = base_line;
    // Just the pointer is kept: the tables must live as long as the font is used.
    f.dsc = dsc;
    return f;
}

// Glyph 0 is left all zero, as the format uses that number for "not found". The advance is in
// sixteenths of a pixel, so 10 * 16 is 10 pixels. The caller must keep the vector alive while a
// font points at it.
std::vector<lv_font_fmt_txt_glyph_dsc_t> plain_glyphs(size_t n)
{
    std::vector<lv_font_fmt_txt_glyph_dsc_t> g(n);
    for(size_t i = 1; i < n; i++) {
        g[i].adv_w = 10 * 16;
        g[i].box_w = 1;
        g[i].box_h = 1;
    }
    return g;
}

// Asks the format's reader directly, so neither a fallback nor a placeholder can hide a missing
// letter. The last argument, 0, means no next letter and so no kerning.
uint32_t gid_of(const lv_font_t & f, uint32_t letter)
{
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc_fmt_txt(&f, &g, letter, 0) ? g.gid.index : 0;
}

TEST(FontFormatTest, CharacterMapsOfEveryTypeFindTheirGlyphs)
{
    // Glyph numbers counted from the map's first glyph, one for each letter in the range: 'b' is
    // the second, so it becomes 10 + 2 = 12.
    static const uint8_t full8[] = {0, 2, 1, 3};
    // Distances from the start of the range, in rising order because they are searched by halving.
    // The position found is added to the first glyph: 0x420 is 0x20 from 0x400, at position 2,
    // giving 20 + 2 = 22.
    static const uint16_t sparse_tiny[] = {0, 5, 0x20};
    static const uint16_t sparse_full[] = {1, 0x100};
    // Here the position picks an entry of this second list: 0x2100 is at position 1, which gives
    // 30 + 7 = 37.
    static const uint16_t sparse_full_ofs[] = {3, 7};
    lv_font_fmt_txt_cmap_t cmaps[4] = {};
    cmaps[0] = {0x41, 3, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
    cmaps[1] = {0x61, 4, 10, nullptr, full8, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL};
    cmaps[2] = {0x400, 0x100, 20, sparse_tiny, nullptr, 3, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY};
    cmaps[3] = {0x2000, 0x1000, 30, sparse_full, sparse_full_ofs, 2, LV_FONT_FMT_TXT_CMAP_SPARSE_FULL};
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs = plain_glyphs(40);
    lv_font_fmt_txt_dsc_t dsc{};
    dsc.glyph_dsc = glyphs.data();
    dsc.cmaps = cmaps;
    dsc.cmap_num = 4;
    dsc.bpp = 1;
    lv_font_t f = make_font(&dsc);
    // Besides letters that exist, the list tries the ones just before and after a range ('@', 'D',
    // 'e', 0x3000) and ones inside a sparse range that are not listed (0x401, 0x2002). These must
    // give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {'A', 1},     {'C', 3},      {'D', 0},      {'@', 0},      {'a', 10},     {'b', 12},
        {'c', 11},    {'d', 13},     {'e', 0},      {0x400, 20},   {0x405, 21},   {0x420, 22},
        {0x401, 0},   {0x2001, 33},  {0x2100, 37},  {0x2002, 0},   {0x3000, 0},   {0, 0},
    };
    for(const auto & c : cases) EXPECT_EQ(gid_of(f, c.first), c.second) << std::hex << c.first;
}

// A font of three letters, A, B and C, as glyphs 1, 2 and 3, with the kerning table passed in. The
// descriptor points at this object's own members, so it must not be copied or moved while a font
// uses it.
struct KernFixture {
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs = plain_glyphs(4);
    lv_font_fmt_txt_cmap_t cmap{0x41, 3, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
    lv_font_fmt_txt_dsc_t dsc{};
    KernFixture(const void * kern, bool classes, uint16_t scale)
    {
        dsc.glyph_dsc = glyphs.data();
        dsc.cmaps = &cmap;
        dsc.cmap_num = 1;
        dsc.bpp = 1;
        dsc.kern_dsc = kern;
        dsc.kern_classes = classes;
        dsc.kern_scale = scale;
    }
};

TEST(FontFormatTest, KerningByPairsAndByClassesScalesAndRoundsTheAdvance)
{
    // Pairs of left and right glyph: A B, A C and C A, sorted because the table is searched by
    // halving. B A is left out and must not kern.
    static const uint8_t ids8[] = {1, 2, 1, 3, 3, 1};
    static const uint16_t ids16[] = {1, 2, 1, 3, 3, 1};
    // Sixteenths of a pixel at scale 16, added to an advance of 160. A B: 144 / 16 = 9. A C: 184 /
    // 16 = 11.5, rounded to 12. C A: 120 / 16 = 7.5, rounded to 8. Scale 32 doubles the value, so
    // A B becomes 128 / 16 = 8.
    static const int8_t pair_values[] = {-16, 24, -40};
    // The last field tells the width of the glyph numbers, 0 for 8 bits and 1 for 16; both tables
    // hold the same pairs and must give the same widths.
    lv_font_fmt_txt_kern_pair_t pairs8{ids8, pair_values, 3, 0};
    lv_font_fmt_txt_kern_pair_t pairs16{ids16, pair_values, 3, 1};
    // Two rows of two, a row for each left class. Classes count from 1: B on the left is class 2
    // and C on the right is class 2, so the entry is (2 - 1) * 2 + (2 - 1) = 3, which is 32 or two
    // pixels more.
    static const int8_t class_values[] = {-16, 0, 0, 32};
    // Indexed by glyph number. Class 0 means no kerning, so C on the left never kerns, whatever
    // follows.
    static const uint8_t left_map[] = {0, 1, 2, 0};
    static const uint8_t right_map[] = {0, 1, 1, 2};
    lv_font_fmt_txt_kern_classes_t classes{class_values, left_map, right_map, 2, 2};
    struct Case {
        const char * what;
        const void * kern;
        bool classes;
        uint16_t scale;
        uint32_t left, right;
        uint16_t width;
    };
    const Case cases[] = {
        {"8-bit pair", &pairs8, false, 16, 'A', 'B', 9},
        {"8-bit pair", &pairs8, false, 16, 'A', 'C', 12},
        {"8-bit pair, half pixel rounds up", &pairs8, false, 16, 'C', 'A', 8},
        {"8-bit pair, absent", &pairs8, false, 16, 'B', 'A', 10},
        {"16-bit pair", &pairs16, false, 16, 'A', 'B', 9},
        {"16-bit pair", &pairs16, false, 16, 'C', 'A', 8},
        {"scaled pair", &pairs8, false, 32, 'A', 'B', 8},
        {"no next letter", &pairs8, false, 16, 'A', 0, 10},
        {"classes", &classes, true, 16, 'A', 'B', 9},
        {"classes, zero value", &classes, true, 16, 'A', 'C', 10},
        {"classes", &classes, true, 16, 'B', 'C', 12},
        {"classes, class 0", &classes, true, 16, 'C', 'A', 10},
    };
    for(const Case & c : cases) {
        SCOPED_TRACE(c.what);
        KernFixture k(c.kern, c.classes, c.scale);
        lv_font_t f = make_font(&k.dsc);
        EXPECT_EQ(lv_font_get_glyph_width(&f, c.left, c.right), c.width) << (char)c.left << (char)c.right;
        /* A font set not to kern keeps the plain advance. */
        lv_font_set_kerning(&f, LV_FONT_KERNING_NONE);
        EXPECT_EQ(lv_font_get_glyph_width(&f, c.left, c.right), 10);
    }
}

TEST(FontFormatTest, BitmapsOfEveryDepthBecomeA8Coverage)
{
    struct Case {
        uint8_t bpp;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> a8;
    };
    /* A 3 x 2 glyph, rows packed one after the other without padding. */
    const Case cases[] = {
        {1, {0xAC}, {255, 0, 255, 0, 255, 255}},
        {2, {0x1B, 0x90}, {0, 85, 170, 255, 170, 85}},
        {3, {0x05, 0x39, 0xC0}, {0, 36, 73, 109, 146, 255}},
        {4, {0x05, 0xAF, 0x3C}, {0, 85, 170, 255, 51, 204}},
        {8, {0, 10, 20, 30, 40, 250}, {0, 10, 20, 30, 40, 250}},
    };
    for(const Case & c : cases) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp));
        // Two filler bytes come before the glyph, whose bitmap_index is 2. A reader that ignored
        // the index would return values made from 0xEE.
        std::vector<uint8_t> bitmap(2, 0xEE);
        bitmap.insert(bitmap.end(), c.packed.begin(), c.packed.end());
        std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs(2);
        glyphs[1].bitmap_index = 2;
        glyphs[1].adv_w = 4 * 16;
        glyphs[1].box_w = 3;
        glyphs[1].box_h = 2;
        glyphs[1].ofs_x = 1;
        glyphs[1].ofs_y = -1;
        lv_font_fmt_txt_cmap_t cmap{'x', 1, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
        lv_font_fmt_txt_dsc_t dsc{};
        dsc.glyph_bitmap = bitmap.data();
        dsc.glyph_dsc = glyphs.data();
        dsc.cmaps = &cmap;
        dsc.cmap_num = 1;
        dsc.bpp = c.bpp;
        lv_font_t f = make_font(&dsc);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&f, &g, 'x', 0));
        EXPECT_EQ(g.resolved_font, &f);
        // The format's number is the depth itself, which is what makes this cast work.
        EXPECT_EQ(g.format, (lv_font_glyph_format_t)c.bpp);
        EXPECT_EQ(g.ofs_x, 1);
        EXPECT_EQ(g.ofs_y, -1);
        // Wider and higher than the glyph, so its rows need not be packed tightly; the loop below
        // therefore steps by the stride and not by the box width.
        lv_draw_buf_t * buf = lv_draw_buf_create(8, 4, LV_COLOR_FORMAT_A8, 0);
        const uint8_t * out = (const uint8_t *)lv_font_get_glyph_bitmap(&g, buf);
        ASSERT_NE(out, nullptr);
        std::vector<uint8_t> got;
        for(int y = 0; y < 2; y++) {
            for(int x = 0; x < 3; x++) got.push_back(out[y * buf->header.stride + x]);
        }
        EXPECT_EQ(got, c.a8);
        // A raw request returns the packed bits where they lie in the font, so no buffer is needed
        // and the pointer must be the glyph's first byte after the filler.
        g.req_raw_bitmap = 1;
        EXPECT_EQ(lv_font_get_glyph_bitmap(&g, nullptr), bitmap.data() + 2);
        // Freed last, as the coverage read through out may lie in this buffer.
        lv_draw_buf_destroy(buf);
    }
}

TEST(FontFormatTest, FallbacksAreAskedInTurnAndAPlaceholderStandsInForMissingGlyphs)
{
    MonoFont first, second;
    /* The first font lacks the euro sign; the second has it. */
    first.cmaps[1].list_length = 1;
    first.font.fallback = &second.font;
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&first.font, &g, 0x20AC, 0));
    EXPECT_EQ(g.resolved_font, &second.font);
    // A letter the first font has must come from it, even though a fallback is set.
    ASSERT_TRUE(lv_font_get_glyph_dsc(&first.font, &g, 'a', 0));
    EXPECT_EQ(g.resolved_font, &first.font);
    // Neither font has this character: the call reports failure but still fills in the description
    // of an empty box to draw.
    EXPECT_FALSE(lv_font_get_glyph_dsc(&first.font, &g, 0x221E, 0));
    EXPECT_EQ(g.resolved_font, nullptr);
    EXPECT_TRUE(g.is_placeholder);
    // The box is half the 8 pixel line height wide, and the advance leaves two more pixels.
    EXPECT_EQ(g.box_w, 4);
    EXPECT_EQ(g.box_h, 8);
    EXPECT_EQ(g.ofs_y, -first.font.base_line);  // the box fills the line
    EXPECT_EQ(g.adv_w, 6);
    EXPECT_EQ(lv_font_get_line_height(&first.font), 8);
}

/* ---- the firmware's fonts ---- */

class FirmwareFontTest : public LvTest {};

// A run of characters; both ends belong to it.
struct Range {
    uint32_t first, last;
};

// What one firmware font is expected to be. The coverage lists the font's own characters, not
// those its fallback adds.
struct FontSpec {
    const char * name;
    const lv_font_t * font;
    int32_t line_height;
    int32_t base_line;
    std::vector<Range> coverage;
    const lv_font_t * fallback;
    bool kerning;
};

const std::vector<FontSpec> & font_specs()
{
    // Built once and shared, so the references handed out stay valid. The base line is counted up
    // from the bottom of the line; a negative value puts it below the line. '0' to ':' is the ten
    // digits and the colon, '/' to '9' the slash and the digits.
    static const std::vector<FontSpec> specs = {
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, {{0x20, 0x7E}, {0x221E, 0x221E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}, nullptr, false},
        {"tiny_6", &lv_font_tiny_6, 5, 1, {{0x20, 0x7F}}, nullptr, false},
        {"cubic_12", &lv_font_cubic_12, 13, 4, {{0x20, 0x7E}, {0x221E, 0x221E}}, &lv_font_tiny5_8, true},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}, nullptr, false},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}, nullptr, false},
        {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, {{'0', ':'}, {'h', 'h'}, {'m', 'm'}}, nullptr, false},
        {"ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10, 7, 0, {{'0', ':'}}, nullptr, false},
        {"ark_numerals_small_10", &lv_font_ark_numerals_small_10, 5, -2, {{'0', ':'}}, nullptr, false},
        {"somybmp_7", &lv_font_somybmp_7, 5, -1, {{'/', '9'}}, nullptr, false},
    };
    return specs;
}

// Looks at the font's own ranges; a character found just in the fallback is not covered.
bool covered(const FontSpec & s, uint32_t c)
{
    for(const Range & r : s.coverage) {
        if(c >= r.first && c <= r.last) return true;
    }
    return false;
}

TEST_F(FirmwareFontTest, LineHeightBaseLineFallbackAndDepthAreTheFirmwaresOwn)
{
    for(const FontSpec & s : font_specs()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.font->line_height, s.line_height);
        EXPECT_EQ(s.font->base_line, s.base_line);
        EXPECT_EQ(s.font->fallback, s.fallback);
        // The font holds its descriptor as an untyped pointer, so this cast is valid just for
        // fonts in the text format.
        const lv_font_fmt_txt_dsc_t * dsc = (const lv_font_fmt_txt_dsc_t *)s.font->dsc;
        EXPECT_EQ(dsc->bpp, 1);
        EXPECT_EQ(dsc->bitmap_format, LV_FONT_FMT_TXT_PLAIN);
        EXPECT_EQ(dsc->kern_dsc != nullptr, s.kerning);
    }
}

TEST_F(FirmwareFontTest, EachFontHasExactlyItsCharacters)
{
    std::vector<uint32_t> probe;
    /* (The format itself reads a tab as a wide space.) */
    for(uint32_t c = 0; c < 0x180; c++) {
        if(c != '\t') probe.push_back(c);
    }
    // Symbols some fonts have, mixed with close neighbours such as 0x25B7 and 0x25C0 that none of
    // them lists.
    for(uint32_t c : {0x2022u, 0x2190u, 0x221Eu, 0x25B2u, 0x25B6u, 0x25B7u, 0x25B9u, 0x25C0u, 0x25C3u, 0xFFFDu}) {
        probe.push_back(c);
    }
    for(const FontSpec & s : font_specs()) {
        SCOPED_TRACE(s.name);
        for(uint32_t c : probe) {
            lv_font_glyph_dsc_t g;
            // The format's own reader does not follow fallbacks; otherwise cubic_12 would seem to
            // have the arrows of tiny5_8.
            bool has = lv_font_get_glyph_dsc_fmt_txt(s.font, &g, c, 0);
            EXPECT_EQ(has, covered(s, c)) << "U+" << std::hex << c;
        }
    }
}

TEST_F(FirmwareFontTest, CubicKernsAndFallsBackToTiny5ForWhatItLacks)
{
    /* Some pair of capitals moves closer than the plain advances. */
    bool kerned = false;
    for(uint32_t a = 'A'; a <= 'Z' && !kerned; a++) {
        for(uint32_t b = 'A'; b <= 'Z' && !kerned; b++) {
            // A next letter of 0 gives the plain advance to compare with. Both loops stop at the
            // first pair that is narrower.
            kerned = lv_font_get_glyph_width(&lv_font_cubic_12, a, b) < lv_font_get_glyph_width(&lv_font_cubic_12, a, 0);
        }
    }
    EXPECT_TRUE(kerned);
    // The three arrows are in tiny5_8 and not in cubic_12, so the lookup has to pass on to the
    // fallback.
    for(uint32_t c : {0x25B6u, 0x25B9u, 0x25C3u}) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_cubic_12, &g, c, 0));
        EXPECT_EQ(g.resolved_font, &lv_font_tiny5_8);
    }
}

/* Draws one letter with a label at (10, 10) and compares the whole frame with the glyph's own
 * bitmap placed by the rule: left edge at the pen plus ofs_x, top edge at
 * line_height - base_line - box_h - ofs_y below the top of the line. */
void expect_glyph_placed(const lv_font_t * font, uint32_t letter, const char * utf8)
{
    TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t * scr = d.screen();
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_t * label = lv_label_create(scr);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_pos(label, 10, 10);
    lv_label_set_text(label, utf8);
    d.refresh();

    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0));
    const lv_font_fmt_txt_dsc_t * fdsc = (const lv_font_fmt_txt_dsc_t *)g.resolved_font->dsc;
    // The bit arithmetic below, and the expectation that pixels are either 0 or 255, hold for one
    // bit a pixel only.
    ASSERT_EQ(fdsc->bpp, 1);
    g.req_raw_bitmap = 1;
    const uint8_t * bits = (const uint8_t *)lv_font_get_glyph_bitmap(&g, nullptr);
    int32_t x0 = 10 + g.ofs_x;
    int32_t y0 = 10 + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    int lit = 0;
    for(int32_t y = 0; y < 80; y++) {
        for(int32_t x = 0; x < 160; x++) {
            bool in_box = x >= x0 && x < x0 + g.box_w && y >= y0 && y < y0 + g.box_h;
            // Rows follow one another without padding, so the bit number runs on across them. The
            // highest bit of a byte comes first: bit 8 is 0x80 of the second byte.
            uint32_t bit = in_box ? (uint32_t)((y - y0) * g.box_w + (x - x0)) : 0;
            bool on = in_box && (bits[bit >> 3] & (0x80 >> (bit & 7)));
            lit += on;
            // Stops at the first wrong pixel, which spares up to 12800 messages for one misplaced
            // glyph.
            ASSERT_EQ(d.px(x, y), on ? 255u : 0u) << "at " << x << "," << y;
        }
    }
    // An empty glyph would match a black frame, so at least one pixel must be lit.
    EXPECT_GT(lit, 0);
}

TEST_F(FirmwareFontTest, GlyphsOfEveryFontSitOnTheBaseLineInsideTheLine)
{
    for(const FontSpec & s : font_specs()) {
        SCOPED_TRACE(s.name);
        const char * digit = s.font == &lv_font_somybmp_7 ? "7" : "0";
        expect_glyph_placed(s.font, (uint32_t)digit[0], digit);
        /* A digit lies within its line, also where the base line is below it. */
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(s.font, &g, (uint32_t)digit[0], 0));
        // With line height 5 and base line -2, a digit 5 rows high fits only when ofs_y is 2: 5 +
        // 2 - 5 - 2 = 0.
        int32_t top = s.line_height - s.base_line - g.box_h - g.ofs_y;
        EXPECT_GE(top, 0);
        EXPECT_LE(top + g.box_h, s.line_height);
        // One sample from each range outside ASCII, its first character; the ASCII ranges are left
        // to the digit above.
        for(const Range & r : s.coverage) {
            if(r.first < 0x80) continue;
            char utf8[5] = {};
            uint32_t c = r.first;
            // The three-byte form of UTF-8, right for 0x800 to 0xFFFF, where these symbols lie:
            // 0x25B6 becomes E2 96 B6. The zeroed array supplies the end of the string.
            utf8[0] = (char)(0xE0 | (c >> 12));
            utf8[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            utf8[2] = (char)(0x80 | (c & 0x3F));
            SCOPED_TRACE(utf8);
            expect_glyph_placed(s.font, c, utf8);
        }
    }
    /* A fallback's glyph sits on the base line of the label's own font. */
    expect_glyph_placed(&lv_font_cubic_12, 0x25B6, "\xE2\x96\xB6");
}

}  // namespace
