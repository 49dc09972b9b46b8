/*
 * Draws a text label by cutting it into lines and blending each glyph into the target layer as an
 * A8 mask in one colour. lv_draw_sw_label works out the clip and the wrap width, skips lines above
 * the clip and stops below it. For the rest, line_x gives the start, draw_line walks the letters
 * and moves the pen, and draw_letter paints. One context, passed by reference, carries the task,
 * the clip and the reusable glyph buffer.
 */
#include "lv_draw_sw.h"

#include "../../misc/lv_assert.h"
#include "../lv_draw_label.h"

namespace {

/* A scratch A8 buffer for one glyph at a time, grown as glyphs need. */
struct GlyphBuf {
    // Null until the first visible glyph asks for room. The struct owns the buffer, so it must not
    // be copied: both copies would destroy it.
    lv_draw_buf_t * buf = nullptr;
    ~GlyphBuf()
    {
        if(buf) lv_draw_buf_destroy(buf);
    }
    // Gives a buffer of at least w by h. Growing drops the old contents and makes earlier pointers
    // into the buffer invalid.
    lv_draw_buf_t * fit(uint32_t w, uint32_t h)
    {
        if(buf && buf->header.w >= w && buf->header.h >= h) return buf;
        // Neither side shrinks: a 10x20 buffer asked for 15x8 becomes 15x20, so both shapes fit
        // from then on.
        uint32_t nw = buf ? LV_MAX(w, (uint32_t)buf->header.w) : w;
        uint32_t nh = buf ? LV_MAX(h, (uint32_t)buf->header.h) : h;
        if(buf) lv_draw_buf_destroy(buf);
        buf = lv_draw_buf_create(nw, nh, LV_COLOR_FORMAT_A8, 0);
        return buf;
    }
};

struct LabelCtx {
    lv_draw_task_t * t;
    const lv_draw_label_dsc_t * dsc;
    lv_area_t clip;
    GlyphBuf glyph;
};

// Other characters count as 0, so a malformed colour still yields a value.
uint8_t hex_digit(char c)
{
    if(c >= '0' && c <= '9') return (uint8_t)(c - '0');
    if(c >= 'a' && c <= 'f') return (uint8_t)(c - 'a' + 10);
    if(c >= 'A' && c <= 'F') return (uint8_t)(c - 'A' + 10);
    return 0;
}

/* A missing glyph shows as the outline of its box. */
void draw_placeholder(LabelCtx & c, const lv_area_t & box, lv_color_t color)
{
    // The side edges leave out the corner rows, which the top and bottom edges already cover; a
    // translucent colour would otherwise be blended twice there. In a box two rows high they come
    // out inverted and are skipped below.
    lv_area_t edges[4] = {
        {box.x1, box.y1, box.x2, box.y1},
        {box.x1, box.y2, box.x2, box.y2},
        {box.x1, box.y1 + 1, box.x1, box.y2 - 1},
        {box.x2, box.y1 + 1, box.x2, box.y2 - 1},
    };
    for(const lv_area_t & e : edges) {
        lv_area_t a;
        if(e.x1 > e.x2 || e.y1 > e.y2 || !lv_area_intersect(&a, &e, &c.clip)) continue;
        lv_draw_sw_blend_color_mask(c.t, &a, color, c.dsc->opa, nullptr, 0);
    }
}

/* The glyph's box: left edge at the pen plus ofs_x, bottom edge ofs_y above the base line, which
 * lies line_height - base_line below the top of the line (the label's font, also for glyphs that
 * come from a fallback). */
void draw_letter(LabelCtx & c, const lv_point_t & pos, uint32_t letter, lv_color_t color)
{
    if(lv_text_is_marker(letter)) return;
    const lv_font_t * font = c.dsc->font;
    lv_font_glyph_dsc_t g;
    bool found = lv_font_get_glyph_dsc(font, &g, letter, 0);
    // Comes before the missing-glyph test, so an empty box gets no placeholder either.
    if(g.box_w == 0 || g.box_h == 0) return;
    lv_area_t box;
    box.x1 = pos.x + g.ofs_x;
    box.x2 = box.x1 + g.box_w - 1;
    // With pos.y 100, line_height 20, base_line 4, box_h 10 and ofs_y -2 the top is 100 + 16 - 10
    // + 2 = 108, and the last two rows hang below the base line.
    box.y1 = pos.y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    box.y2 = box.y1 + g.box_h - 1;
    if(!found || g.resolved_font == NULL) {
        /* The stand-in box is as wide as the room the letter takes. */
        box.x2 = box.x1 + LV_MAX((int32_t)g.adv_w, 1) - 1;
        draw_placeholder(c, box, color);
        return;
    }
    lv_area_t vis;
    if(!lv_area_intersect(&vis, &box, &c.clip)) return;
    lv_draw_buf_t * buf = c.glyph.fit(g.box_w, g.box_h);
    const uint8_t * a8 = (const uint8_t *)lv_font_get_glyph_bitmap(&g, buf);
    if(a8 == nullptr) return;
    int32_t stride = (int32_t)buf->header.stride;
    // Steps to the first visible pixel, one byte each: 3 rows and 2 pixels clipped at a stride of
    // 16 give offset 50.
    const uint8_t * mask = a8 + (size_t)(vis.y1 - box.y1) * (size_t)stride + (size_t)(vis.x1 - box.x1);
    lv_draw_sw_blend_color_mask(c.t, &vis, color, c.dsc->opa, mask, stride);
    // Released only after the blend, which still reads the mask.
    lv_font_glyph_release_draw_data(&g);
}

// In an area 100 wide, a line of 60 starts 20 in when centred and 40 in when right-aligned. A line
// wider than the area gets a negative offset and sticks out on the left.
int32_t line_x(const LabelCtx & c, const lv_area_t & coords, const char * line, uint32_t len)
{
    const lv_draw_label_dsc_t * dsc = c.dsc;
    if(dsc->align != LV_TEXT_ALIGN_CENTER && dsc->align != LV_TEXT_ALIGN_RIGHT) return coords.x1;
    int32_t line_width = lv_text_get_width_with_flags(line, len, dsc->font, dsc->letter_space, dsc->flag);
    int32_t free_w = lv_area_get_width(&coords) - line_width;
    return coords.x1 + (dsc->align == LV_TEXT_ALIGN_CENTER ? free_w / 2 : free_w);
}

/* Draws one line; the recolour state starts afresh on every line. */
void draw_line(LabelCtx & c, lv_point_t pos, const char * line, uint32_t len)
{
    const lv_draw_label_dsc_t * dsc = c.dsc;
    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    lv_color_t recolor = dsc->color;
    uint32_t par_start = 0;
    uint32_t i = 0;
    while(i < len && line[i] != '\0') {
        uint32_t letter = lv_text_encoded_next(line, &i);
        // Peeks through a copy of the index, so i stays just past the current letter; the
        // following letter can affect the width through kerning.
        uint32_t j = i;
        uint32_t letter_next = lv_text_encoded_next(line, &j);
        if(dsc->flag & LV_TEXT_FLAG_RECOLOR) {
            if(letter == (uint32_t)LV_TXT_COLOR_CMD[0]) {
                if(cmd_state == LV_TEXT_CMD_STATE_WAIT) {
                    // The first byte after the '#', from which the length of the colour code is
                    // measured.
                    par_start = i;
                    cmd_state = LV_TEXT_CMD_STATE_PAR;
                    continue;
                }
                if(cmd_state == LV_TEXT_CMD_STATE_PAR) {
                    /* "##" is a plain '#'. */
                    cmd_state = LV_TEXT_CMD_STATE_WAIT;
                }
                else {
                    // A '#' inside coloured text ends the colour and is not drawn.
                    cmd_state = LV_TEXT_CMD_STATE_WAIT;
                    continue;
                }
            }
            if(cmd_state == LV_TEXT_CMD_STATE_PAR) {
                if(letter == ' ') {
                    /* Exactly six hex digits before the space name the colour; else the plain colour. */
                    if(i - par_start == 7) {
                        const char * p = &line[par_start];
                        recolor = lv_color_make((uint8_t)(hex_digit(p[0]) << 4 | hex_digit(p[1])),
                                                (uint8_t)(hex_digit(p[2]) << 4 | hex_digit(p[3])),
                                                (uint8_t)(hex_digit(p[4]) << 4 | hex_digit(p[5])));
                    }
                    else {
                        recolor = dsc->color;
                    }
                    cmd_state = LV_TEXT_CMD_STATE_IN;
                }
                // Letters of the colour code are neither drawn nor given any width.
                continue;
            }
        }
        lv_color_t color = cmd_state == LV_TEXT_CMD_STATE_IN ? recolor : dsc->color;
        int32_t letter_w = lv_font_get_glyph_width(dsc->font, letter, letter_next);
        draw_letter(c, pos, letter, color);
        // A letter without width adds no letter spacing either.
        if(letter_w > 0) pos.x += letter_w + dsc->letter_space;
    }
}
}

void lv_draw_sw_label(lv_draw_task_t * t)
{
    const lv_draw_label_dsc_t * dsc = (const lv_draw_label_dsc_t *)t->draw_dsc;
    LabelCtx c;
    c.t = t;
    c.dsc = dsc;
    /* Glyphs may reach out of the text's area: only the clip limits them. */
    if(!lv_area_intersect(&c.clip, &t->clip_area, &t->target_layer->buf_area)) return;
    const lv_font_t * font = dsc->font;
    const char * text = dsc->text;
    const lv_area_t & coords = t->area;
    int32_t w;
    // Expanding text is measured without a width limit, so its widest line becomes the wrap width.
    // Alignment still uses the task's area.
    if(dsc->flag & LV_TEXT_FLAG_EXPAND) {
        lv_point_t p;
        lv_text_get_size(&p, text, font, dsc->letter_space, dsc->line_space, LV_COORD_MAX, dsc->flag);
        w = p.x;
    }
    else {
        w = lv_area_get_width(&coords);
    }
    int32_t line_height_font = lv_font_get_line_height(font);
    int32_t line_height = line_height_font + dsc->line_space;
    lv_point_t pos = {coords.x1, coords.y1 + dsc->ofs_y};
    uint32_t line_start = 0;
    uint32_t line_end = lv_text_get_next_line(text, LV_TEXT_LEN_MAX, font, dsc->letter_space, w, NULL, dsc->flag);
    /* Skip the lines above the clip. */
    while(pos.y + line_height_font < c.clip.y1) {
        // With a font height of 20, a line_space of 4 and the clip starting 50 below the first
        // line, the lines at 0 and 24 are skipped and drawing starts at 48.
        line_start = line_end;
        if(text[line_start] == '\0') return;
        // The call returns a length from line_start, while line_end is an offset into the whole
        // text, so the length is added.
        line_end += lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, dsc->letter_space, w, NULL, dsc->flag);
        pos.y += line_height;
    }
    while(text[line_start] != '\0') {
        // Worked out afresh for each line, as alignment depends on the line's own width.
        pos.x = line_x(c, coords, &text[line_start], line_end - line_start) + dsc->ofs_x;
        draw_line(c, pos, &text[line_start], line_end - line_start);
        line_start = line_end;
        line_end += lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, dsc->letter_space, w, NULL, dsc->flag);
        pos.y += line_height;
        if(pos.y > c.clip.y2) break;
    }
}
