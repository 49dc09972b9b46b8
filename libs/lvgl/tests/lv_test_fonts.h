// Small fonts in upstream's text font format, built in the tests, with widths easy to count.
#pragma once

#include "lvgl_private.h"

#include <vector>

namespace lvtest {

/** Every printable ASCII letter (and U+00E9, U+20AC) advances 5 pixels and draws a solid 4 x 6 box
 *  whose bottom sits on the base line; line height 8, base line 2. */
struct MonoFont {
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs;
    std::vector<lv_font_fmt_txt_cmap_t> cmaps;
    std::vector<uint16_t> sparse;
    std::vector<uint8_t> bitmap;
    lv_font_fmt_txt_dsc_t dsc{};
    lv_font_t font{};

    MonoFont()
    {
        bitmap = {0xFF, 0xFF, 0xFF};
        glyphs.resize(1 + 95 + 2);
        for(size_t i = 1; i < glyphs.size(); i++) {
            glyphs[i].bitmap_index = 0;
            glyphs[i].adv_w = 5 * 16;
            glyphs[i].box_w = 4;
            glyphs[i].box_h = 6;
        }
        /* The space draws nothing. */
        glyphs[1].box_w = 0;
        glyphs[1].box_h = 0;
        sparse = {0, 0x20AC - 0xE9};
        cmaps.resize(2);
        cmaps[0].range_start = 0x20;
        cmaps[0].range_length = 95;
        cmaps[0].glyph_id_start = 1;
        cmaps[0].type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY;
        cmaps[1].range_start = 0xE9;
        cmaps[1].range_length = (uint16_t)(0x20AC - 0xE9 + 1);
        cmaps[1].glyph_id_start = 96;
        cmaps[1].unicode_list = sparse.data();
        cmaps[1].list_length = 2;
        cmaps[1].type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY;
        dsc.glyph_bitmap = bitmap.data();
        dsc.glyph_dsc = glyphs.data();
        dsc.cmaps = cmaps.data();
        dsc.cmap_num = 2;
        dsc.bpp = 1;
        font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
        font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
        font.line_height = 8;
        font.base_line = 2;
        font.dsc = &dsc;
    }
    MonoFont(const MonoFont &) = delete;
    MonoFont & operator=(const MonoFont &) = delete;
};

}  // namespace lvtest
