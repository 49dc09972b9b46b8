/*
 * Reads glyphs from the constant tables of a converted font. A letter goes through the character
 * maps to a glyph id, which indexes the metrics, the kerning tables and the start of the bitmap.
 * The descriptor function stores that id in gid.index, and the bitmap function reads it back
 * together with resolved_font, which the caller fills in between. Glyph id 0 means "not found"
 * throughout, so a failed lookup makes the descriptor function return false.
 */
#include "lv_font_fmt_txt.h"

#include "../misc/lv_assert.h"

namespace {

const lv_font_fmt_txt_dsc_t * fmt_dsc(const lv_font_t * font)
{
    return (const lv_font_fmt_txt_dsc_t *)font->dsc;
}

/* Index of key in a sorted list, or -1. */
int32_t find_u16(const uint16_t * list, uint32_t n, uint32_t key)
{
    // Narrows [lo, hi) to the first entry not below key. An empty list leaves lo equal to n and
    // gives -1.
    uint32_t lo = 0, hi = n;
    while(lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if(list[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    return (lo < n && list[lo] == key) ? (int32_t)lo : -1;
}

uint32_t cmap_lookup(const lv_font_fmt_txt_cmap_t & cmap, uint32_t letter)
{
    if(letter < cmap.range_start) return 0;
    // The sparse lists and offset tables are relative to range_start, so the lookups below use rcp
    // and not the letter itself.
    uint32_t rcp = letter - cmap.range_start;
    if(rcp >= cmap.range_length) return 0;
    switch(cmap.type) {
        // With range_start 32 and glyph_id_start 1, letter 65 gives rcp 33 and glyph id 34.
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cmap.glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            const uint8_t * ofs = (const uint8_t *)cmap.glyph_id_ofs_list;
            return cmap.glyph_id_start + ofs[rcp];
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
            int32_t i = find_u16(cmap.unicode_list, cmap.list_length, rcp);
            return i < 0 ? 0 : cmap.glyph_id_start + (uint32_t)i;
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            int32_t i = find_u16(cmap.unicode_list, cmap.list_length, rcp);
            const uint16_t * ofs = (const uint16_t *)cmap.glyph_id_ofs_list;
            return i < 0 ? 0 : cmap.glyph_id_start + ofs[i];
        }
    }
    return 0;
}

/* Glyph id of the letter, 0 when the font has none. */
uint32_t glyph_id(const lv_font_t * font, uint32_t letter)
{
    if(letter == 0) return 0;
    const lv_font_fmt_txt_dsc_t * fdsc = fmt_dsc(font);
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        uint32_t gid = cmap_lookup(fdsc->cmaps[i], letter);
        // The first map that yields a nonzero id wins, so the order of the maps matters where
        // ranges overlap.
        if(gid) return gid;
    }
    return 0;
}

int8_t kern_pair_value(const lv_font_fmt_txt_kern_pair_t * kp, uint32_t left, uint32_t right)
{
    // With the left id in the high half, comparing keys follows the table's (left, right) order,
    // which the binary search depends on. Left 3 and right 5 give 0x30005.
    uint32_t key = left << 16 | right;
    uint32_t lo = 0, hi = kp->pair_cnt;
    while(lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t l, r;
        if(kp->glyph_ids_size == 0) {
            const uint8_t * ids = (const uint8_t *)kp->glyph_ids;
            l = ids[mid * 2];
            r = ids[mid * 2 + 1];
        }
        else {
            const uint16_t * ids = (const uint16_t *)kp->glyph_ids;
            l = ids[mid * 2];
            r = ids[mid * 2 + 1];
        }
        uint32_t k = l << 16 | r;
        if(k == key) return kp->values[mid];
        if(k < key) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

int8_t kern_value(const lv_font_t * font, uint32_t left, uint32_t right)
{
    const lv_font_fmt_txt_dsc_t * fdsc = fmt_dsc(font);
    if(!fdsc->kern_classes) {
        const lv_font_fmt_txt_kern_pair_t * kp = (const lv_font_fmt_txt_kern_pair_t *)fdsc->kern_dsc;
        /* Pairs of 8-bit ids cannot name larger glyphs. */
        if(kp->glyph_ids_size == 0 && (left > 0xFF || right > 0xFF)) return 0;
        return kern_pair_value(kp, left, right);
    }
    const lv_font_fmt_txt_kern_classes_t * kc = (const lv_font_fmt_txt_kern_classes_t *)fdsc->kern_dsc;
    uint8_t lc = kc->left_class_mapping[left];
    uint8_t rc = kc->right_class_mapping[right];
    if(lc == 0 || rc == 0) return 0;
    // Classes count from 1 and the table is stored row by row for the left class. Left class 2 and
    // right class 3 with 10 right classes read index 1 * 10 + 2 = 12.
    return kc->class_pair_values[(uint32_t)(lc - 1) * kc->right_class_cnt + (rc - 1)];
}

// Maps a pixel value to opacity, spreading the levels evenly over 0 to 255: at 3 bpp, value 2
// becomes 2 * 255 / 7, rounded to 73. There is no table for 8 bpp, whose pixels are copied as they
// are.
const uint8_t * opa_table(uint32_t bpp)
{
    static const uint8_t opa1[2] = {0, 255};
    static const uint8_t opa2[4] = {0, 85, 170, 255};
    static const uint8_t opa3[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    static const uint8_t opa4[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};
    switch(bpp) {
        case 1: return opa1;
        case 2: return opa2;
        case 3: return opa3;
        case 4: return opa4;
        default: return nullptr;
    }
}
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next)
{
    /* A tab is a space of twice the width. */
    bool is_tab = unicode_letter == '\t';
    if(is_tab) unicode_letter = ' ';
    const lv_font_fmt_txt_dsc_t * fdsc = fmt_dsc(font);
    uint32_t gid = glyph_id(font, unicode_letter);
    // Returning false lets lv_font_get_glyph_dsc go on to the fallback font.
    if(gid == 0) return false;

    int32_t kvalue = 0;
    if(fdsc->kern_dsc) {
        uint32_t gid_next = glyph_id(font, unicode_letter_next);
        if(gid_next) kvalue = kern_value(font, gid, gid_next);
    }
    const lv_font_fmt_txt_glyph_dsc_t & g = fdsc->glyph_dsc[gid];
    /* Advance and kerning add up in 1/16 pixel and round to whole pixels once. */
    int32_t kv = (kvalue * (int32_t)fdsc->kern_scale) >> 4;
    // An advance of 100 with a kerning of -16 makes 84 sixteenths; adding 8 before the shift
    // rounds that to 5 pixels.
    int32_t adv_w = (int32_t)g.adv_w * (is_tab ? 2 : 1) + kv;
    adv_w = (adv_w + (1 << 3)) >> 4;
    // Strong negative kerning could take the sum below zero, which would wrap to a huge advance in
    // the unsigned field.
    dsc_out->adv_w = (uint16_t)LV_MAX(adv_w, 0);
    dsc_out->box_w = (uint16_t)(g.box_w * (is_tab ? 2 : 1));
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    // The format constants equal their bits per pixel, so bpp converts directly.
    dsc_out->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc_out->stride = 0;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf)
{
    const lv_font_t * font = g_dsc->resolved_font;
    LV_ASSERT_NULL(font);
    const lv_font_fmt_txt_dsc_t * fdsc = fmt_dsc(font);
    LV_ASSERT_MSG(fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN, "compressed font bitmaps are not supported");
    uint32_t gid = g_dsc->gid.index;
    if(gid == 0) return NULL;
    const lv_font_fmt_txt_glyph_dsc_t & g = fdsc->glyph_dsc[gid];
    const uint8_t * src = &fdsc->glyph_bitmap[g.bitmap_index];
    // Raw data is returned before draw_buf is looked at, so such a request needs no buffer.
    if(g_dsc->req_raw_bitmap) return src;
    LV_ASSERT_NULL(draw_buf);
    /* The glyph's own box (a tab's widened box has no more pixels than the space). */
    uint32_t w = g.box_w, h = g.box_h;
    if(w == 0 || h == 0) return NULL;
    LV_ASSERT_MSG(draw_buf->header.w >= w && draw_buf->header.h >= h, "glyph buffer too small");
    uint32_t stride = draw_buf->header.stride;
    uint32_t bpp = fdsc->bpp;
    const uint8_t * table = opa_table(bpp);
    /* Rows follow each other without padding: pixel i of the glyph is bit i * bpp. */
    uint32_t bit = 0;
    for(uint32_t y = 0; y < h; y++) {
        // Only the destination has a row stride; the source position runs on in bit from one row
        // to the next.
        uint8_t * dst = draw_buf->data + (size_t)y * stride;
        for(uint32_t x = 0; x < w; x++, bit += bpp) {
            if(bpp == 8) {
                dst[x] = src[bit >> 3];
                continue;
            }
            uint32_t byte = src[bit >> 3];
            /* Pixels can straddle bytes at 3 bpp: read two bytes. */
            uint32_t next = (bit & 7) + bpp > 8 ? src[(bit >> 3) + 1] : 0;
            uint32_t word = byte << 8 | next;
            // The two bytes form a 16-bit window with the pixel shifted down to its low end. At 3
            // bpp, pixel 2 starts at bit 6, so it needs the second byte and is shifted by 16 - 6 -
            // 3 = 7.
            uint32_t v = (word >> (16 - (bit & 7) - bpp)) & ((1u << bpp) - 1);
            dst[x] = table[v];
        }
    }
    return draw_buf->data;
}
