/*
 * Turns a letter into a glyph description by asking a font and then its chain of fallbacks, and
 * sends later requests to the font that answered. The descriptor links the calls:
 * lv_font_get_glyph_dsc stores resolved_font in it, and the bitmap and release functions call back
 * into that font, so a glyph must be described first.
 */
#include "lv_font.h"

#include "../misc/lv_assert.h"
#include "../misc/lv_text.h"
#include "../stdlib/lv_mem.h"

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter, uint32_t letter_next)
{
    LV_ASSERT_NULL(font);
    LV_ASSERT_NULL(dsc_out);
    lv_memzero(dsc_out, sizeof(*dsc_out));
    const lv_font_t * placeholder_font = NULL;
    for(const lv_font_t * f = font; f; f = f->fallback) {
        // A next letter of 0 has no glyph in the text format's lookup, so it adds no kerning.
        uint32_t next = f->kerning == LV_FONT_KERNING_NONE ? 0 : letter_next;
        if(!f->get_glyph_dsc(f, dsc_out, letter, next)) continue;
        if(!dsc_out->is_placeholder) {
            dsc_out->resolved_font = f;
            return true;
        }
        // The first placeholder is only remembered, because a later fallback may still have the
        // real glyph.
        if(placeholder_font == NULL) placeholder_font = f;
    }
    // Fonts asked later may have overwritten dsc_out, so the remembered font describes its
    // placeholder again.
    if(placeholder_font) {
        /* A font that draws its own stand-in wins over the generic box. */
        placeholder_font->get_glyph_dsc(placeholder_font, dsc_out, letter,
                                        placeholder_font->kerning == LV_FONT_KERNING_NONE ? 0 : letter_next);
        dsc_out->resolved_font = placeholder_font;
        return true;
    }
    /* Nobody has it: a box half a line wide marks the spot. */
    lv_memzero(dsc_out, sizeof(*dsc_out));
    // A line height of 8 gives a box 4 wide and an advance of 6. resolved_font stays NULL from the
    // clearing, so no bitmap is fetched.
    dsc_out->box_w = (uint16_t)(font->line_height / 2);
    dsc_out->adv_w = (uint16_t)(dsc_out->box_w + 2);
    dsc_out->box_h = (uint16_t)font->line_height;
    /* The box fills the line: its bottom edge is the line's, base_line below the base line. */
    dsc_out->ofs_y = (int16_t)-font->base_line;
    dsc_out->format = LV_FONT_GLYPH_FORMAT_A1;
    dsc_out->is_placeholder = 1;
    return false;
}

const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf)
{
    LV_ASSERT_NULL(g_dsc);
    const lv_font_t * f = g_dsc->resolved_font;
    if(f == NULL || f->get_glyph_bitmap == NULL) return NULL;
    return f->get_glyph_bitmap(g_dsc, draw_buf);
}

void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t * g_dsc)
{
    const lv_font_t * f = g_dsc->resolved_font;
    if(f && f->release_glyph) f->release_glyph(f, g_dsc);
}

uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next)
{
    LV_ASSERT_NULL(font);
    if(lv_text_is_marker(letter)) return 0;
    lv_font_glyph_dsc_t g;
    // The result is ignored because a placeholder's advance takes up room too.
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t * font)
{
    LV_ASSERT_NULL(font);
    return font->line_height;
}

void lv_font_set_kerning(lv_font_t * font, lv_font_kerning_t kerning)
{
    LV_ASSERT_NULL(font);
    font->kerning = kerning;
}

const lv_font_t * lv_font_get_default(void)
{
    return LV_FONT_DEFAULT;
}
