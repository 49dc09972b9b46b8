/*
 * Arranges the children of a container in rows or columns, called tracks, that may wrap.
 * flex_update is the layout callback: it reads the container's styles, then lets find_track_end
 * cut off one track at a time and children_repos size and move that track's items. When the tracks
 * are not simply packed at the start, a measuring pass over all of them comes first, since their
 * total cross size decides where the first one goes. Track carries the results from the cutting
 * step to the placing step. lv_flex_init has to register the callback under the id that the
 * setters at the end store in the style.
 */
#include "lv_flex.h"

#include "../../core/lv_obj_event.h"
#include "../../core/lv_obj_pos.h"
#include "../../core/lv_obj_scroll.h"
#include "../../core/lv_obj_private.h"
#include "../../core/lv_obj_style.h"
#include "../../core/lv_obj_tree.h"
#include "../../misc/lv_assert.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_layout.h"

namespace {

// The container's flow and alignment, read once per layout run. find_track_end may clear wrap, so
// it takes this by mutable reference.
struct Flex {
    bool row;
    bool wrap;
    bool rev;
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
};

// One growing item while the free space is shared out. Once clamped is set, final_size is settled
// at the item's limit and the item takes no further part in the sharing.
struct GrowDsc {
    lv_obj_t * item;
    int32_t min_size;
    int32_t max_size;
    int32_t final_size;
    uint32_t grow_value;
    bool clamped;
};

// Filled by find_track_end for one track. track_fix_main_size covers the items that do not grow
// plus the gaps between all items, so what remains of the main size belongs to the growing ones.
// grow_dsc is a heap array that flex_update frees after placing the track.
struct Track {
    int32_t track_main_size;
    int32_t track_fix_main_size;
    int32_t track_cross_size;
    uint32_t item_cnt;
    uint32_t grow_item_cnt;
    GrowDsc * grow_dsc;
    // Set by the caller before the search: the measuring pass leaves it false and so allocates
    // nothing.
    bool grow_dsc_calc;
};

int32_t obj_w(const lv_obj_t * o)
{
    return lv_area_get_width(&o->coords);
}

int32_t obj_h(const lv_obj_t * o)
{
    return lv_area_get_height(&o->coords);
}

/* Sizes along the axes, margins included. */
int32_t main_size(const Flex & f, const lv_obj_t * item)
{
    if(f.row) return lv_obj_get_style_margin_left(item, LV_PART_MAIN) + obj_w(item) + lv_obj_get_style_margin_right(item, LV_PART_MAIN);
    return lv_obj_get_style_margin_top(item, LV_PART_MAIN) + obj_h(item) + lv_obj_get_style_margin_bottom(item, LV_PART_MAIN);
}

int32_t cross_size(const Flex & f, const lv_obj_t * item)
{
    if(!f.row) return lv_obj_get_style_margin_left(item, LV_PART_MAIN) + obj_w(item) + lv_obj_get_style_margin_right(item, LV_PART_MAIN);
    return lv_obj_get_style_margin_top(item, LV_PART_MAIN) + obj_h(item) + lv_obj_get_style_margin_bottom(item, LV_PART_MAIN);
}

// Such children take no room in a track and are not moved, but they still use up a child id, so
// the loops must step over them.
bool item_skipped(const lv_obj_t * item)
{
    return lv_obj_has_flag_any(item, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

// Gathers items from item_start_id on and returns the id where the next track starts. That id
// becomes the child count after the last child, or -1 when walking in reverse, and either value
// ends the loops in flex_update.
int32_t find_track_end(lv_obj_t * cont, Flex & f, int32_t item_start_id, int32_t max_main_size, int32_t item_gap, Track * t)
{
    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    /* A container sized by its children cannot wrap them. */
    if(f.wrap && ((f.row && w_set == LV_SIZE_CONTENT) || (!f.row && h_set == LV_SIZE_CONTENT))) f.wrap = false;
    t->track_main_size = 0;
    t->track_fix_main_size = 0;
    t->grow_item_cnt = 0;
    t->track_cross_size = 0;
    t->item_cnt = 0;
    t->grow_dsc = NULL;
    int32_t item_id = item_start_id;
    lv_obj_t * item = lv_obj_get_child(cont, item_id);
    while(item) {
        // The flag is ignored on the track's own first item, which already starts a track;
        // stopping there would cut the track down to that single item.
        if(item_id != item_start_id && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!item_skipped(item)) {
            uint8_t grow_value = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow_value) {
                t->grow_item_cnt++;
                // A growing item adds just its gap here, as its size comes from the free space
                // later. It therefore never causes a wrap by itself.
                t->track_fix_main_size += item_gap;
                if(t->grow_dsc_calc) {
                    t->grow_dsc = (GrowDsc *)lv_realloc(t->grow_dsc, sizeof(GrowDsc) * t->grow_item_cnt);
                    GrowDsc & g = t->grow_dsc[t->grow_item_cnt - 1];
                    g.item = item;
                    g.min_size = f.row ? lv_obj_get_style_min_width(item, LV_PART_MAIN) : lv_obj_get_style_min_height(item, LV_PART_MAIN);
                    g.max_size = f.row ? lv_obj_get_style_max_width(item, LV_PART_MAIN) : lv_obj_get_style_max_height(item, LV_PART_MAIN);
                    g.grow_value = grow_value;
                    g.clamped = false;
                    g.final_size = 0;
                }
            }
            else {
                int32_t item_size = main_size(f, item);
                // The sum already holds a gap after each earlier item. With a main size of 100, a
                // gap of 10 and items of 40, the second reaches 50 + 40 = 90 and fits, while the
                // third would reach 140 and starts a new track.
                if(f.wrap && t->track_fix_main_size + item_size > max_main_size) break;
                t->track_fix_main_size += item_size + item_gap;
            }
            t->track_cross_size = LV_MAX(cross_size(f, item), t->track_cross_size);
            t->item_cnt++;
        }
        item_id += f.rev ? -1 : +1;
        // LVGL counts negative child ids from the end, so looking up -1 would start over at the
        // last child.
        if(item_id < 0) break;
        item = lv_obj_get_child(cont, item_id);
    }
    // The last item has no gap after it; in the example above 100 becomes 90.
    if(t->track_fix_main_size > 0) t->track_fix_main_size -= item_gap;
    /* With a growing item the track takes the whole main size. */
    t->track_main_size = t->grow_item_cnt ? max_main_size : t->track_fix_main_size;
    /* At least one item per track, even if it does not fit. */
    if(item && item_id == item_start_id) {
        t->track_cross_size = cross_size(f, item);
        t->track_main_size = main_size(f, item);
        t->item_cnt = 1;
        item_id += f.rev ? -1 : +1;
    }
    return item_id;
}

// Turns leftover space into a shift of start_pos and an extra gap, which callers add on top of the
// normal gap already counted in content_size. Both callers pass a gap of 0, which the space-around
// case adds to. Content larger than the space gives a negative leftover, so centred or end-aligned
// content then starts before the edge.
void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, uint32_t item_cnt, int32_t * start_pos,
                   int32_t * gap)
{
    // A single item has no neighbour to be spaced from, and the divisions below would divide by
    // zero for one item (between) or none (around). These modes therefore fall back to centring.
    if(item_cnt <= 1) {
        switch(place) {
            case LV_FLEX_ALIGN_SPACE_BETWEEN:
            case LV_FLEX_ALIGN_SPACE_AROUND:
            case LV_FLEX_ALIGN_SPACE_EVENLY: place = LV_FLEX_ALIGN_CENTER; break;
            default: break;
        }
    }
    switch(place) {
        case LV_FLEX_ALIGN_CENTER:
            *gap = 0;
            *start_pos += (max_size - content_size) / 2;
            break;
        case LV_FLEX_ALIGN_END:
            *gap = 0;
            *start_pos += max_size - content_size;
            break;
        // With 30 pixels left over and 3 items, this mode adds 15 between neighbours.
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            *gap = (max_size - content_size) / (int32_t)(item_cnt - 1);
            break;
        // The same 30 pixels give a gap of 10 and half of it, 5, before the first item.
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap += (max_size - content_size) / (int32_t)item_cnt;
            *start_pos += *gap / 2;
            break;
        // There is one more space than there are items, so 30 pixels over 4 spaces give 7 each
        // after integer division.
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = (max_size - content_size) / (int32_t)(item_cnt + 1);
            *start_pos += *gap;
            break;
        default:
            *gap = 0;
            break;
    }
}

void children_repos(lv_obj_t * cont, const Flex & f, int32_t item_first_id, int32_t item_last_id, int32_t abs_x, int32_t abs_y,
                    int32_t max_main_size, int32_t item_gap, Track * t)
{
    /* Grow items share the free space; those hitting their min or max are fixed and the rest share again. */
    bool grow_reiterate = true;
    // Each repeat follows the clamping of at least one more item, so the loop ends. With 100
    // pixels and two items of grow 1, the second limited to 30, the first round gives 50 and 30;
    // the next shares the remaining 70 and gives it all to the first.
    while(grow_reiterate && t->grow_item_cnt) {
        grow_reiterate = false;
        int32_t grow_value_sum = 0;
        int32_t grow_max_size = t->track_main_size - t->track_fix_main_size;
        for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
            if(!t->grow_dsc[i].clamped) grow_value_sum += (int32_t)t->grow_dsc[i].grow_value;
            else grow_max_size -= t->grow_dsc[i].final_size;
        }
        for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
            GrowDsc & g = t->grow_dsc[i];
            if(g.clamped) continue;
            // Only items with a nonzero grow value are in the list, and each unclamped one is
            // still part of the sum when its turn comes.
            LV_ASSERT(grow_value_sum != 0);
            // Taking each item's share out of both totals hands the rounding remainder to later
            // items: 100 pixels over three equal items become 33, 33 and 34.
            int32_t grow_unit = grow_max_size / grow_value_sum;
            int32_t size = grow_unit * (int32_t)g.grow_value;
            int32_t size_clamp = LV_CLAMP(g.min_size, size, g.max_size);
            if(size_clamp != size) {
                g.clamped = true;
                grow_reiterate = true;
            }
            g.final_size = size_clamp;
            grow_value_sum -= (int32_t)g.grow_value;
            grow_max_size -= g.final_size;
        }
    }

    int32_t main_pos = 0;
    int32_t place_gap = 0;
    // With growing items the track size equals max_main_size, so nothing is left over and the main
    // alignment has no effect.
    place_content(f.main_place, max_main_size, t->track_main_size, t->item_cnt, &main_pos, &place_gap);

    lv_obj_t * item = lv_obj_get_child(cont, item_first_id);
    // item_last_id is exclusive: it is the first item of the next track.
    while(item && item_first_id != item_last_id) {
        if(!item_skipped(item)) {
            if(lv_obj_get_style_flex_grow(item, LV_PART_MAIN)) {
                int32_t s = 0;
                for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
                    if(t->grow_dsc[i].item == item) {
                        s = t->grow_dsc[i].final_size;
                        break;
                    }
                }
                /* The layout owns this size now. */
                item->w_layout = f.row ? 1 : 0;
                item->h_layout = f.row ? 0 : 1;
                int32_t cur = f.row ? obj_w(item) : obj_h(item);
                if(s != cur) {
                    lv_obj_invalidate(item);
                    // Keep the old area before resizing, because the size-changed event passes it
                    // to its handlers.
                    lv_area_t old_coords = item->coords;
                    if(f.row) lv_area_set_width(&item->coords, s);
                    else lv_area_set_height(&item->coords, s);
                    lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old_coords);
                    lv_obj_send_event(cont, LV_EVENT_CHILD_CHANGED, item);
                    lv_obj_invalidate(item);
                }
            }
            else {
                // The item may have been growing in an earlier run; clearing the marks gives its
                // size back to its own styles.
                item->w_layout = 0;
                item->h_layout = 0;
            }
            int32_t m_main_start = f.row ? lv_obj_get_style_margin_left(item, LV_PART_MAIN) : lv_obj_get_style_margin_top(item, LV_PART_MAIN);
            int32_t m_main_end = f.row ? lv_obj_get_style_margin_right(item, LV_PART_MAIN) : lv_obj_get_style_margin_bottom(item, LV_PART_MAIN);
            int32_t m_cross_start = f.row ? lv_obj_get_style_margin_top(item, LV_PART_MAIN) : lv_obj_get_style_margin_left(item, LV_PART_MAIN);
            int32_t item_cross = cross_size(f, item);
            int32_t cross_pos = 0;
            switch(f.cross_place) {
                case LV_FLEX_ALIGN_CENTER:
                    /* Rounded up to even so that a size change by one does not shift the item. */
                    cross_pos = (((t->track_cross_size + 1) & (~1)) - item_cross) / 2;
                    break;
                case LV_FLEX_ALIGN_END:
                    cross_pos = t->track_cross_size - item_cross;
                    break;
                default:
                    break;
            }
            int32_t tr_x = lv_obj_get_style_translate_x(item, LV_PART_MAIN);
            int32_t tr_y = lv_obj_get_style_translate_y(item, LV_PART_MAIN);
            // Percentages refer to the item's own size, so this has to follow the resizing above.
            if(LV_COORD_IS_PCT(tr_x)) tr_x = (obj_w(item) * LV_COORD_GET_PCT(tr_x)) / 100;
            if(LV_COORD_IS_PCT(tr_y)) tr_y = (obj_h(item) * LV_COORD_GET_PCT(tr_y)) / 100;
            // The differences run from the current place to the target, so an item already in
            // place gives zero for both and is neither moved nor redrawn.
            int32_t diff_x = abs_x - item->coords.x1 + tr_x;
            int32_t diff_y = abs_y - item->coords.y1 + tr_y;
            diff_x += f.row ? main_pos + m_main_start : cross_pos + m_cross_start;
            diff_y += f.row ? cross_pos + m_cross_start : main_pos + m_main_start;
            if(diff_x || diff_y) {
                lv_obj_invalidate(item);
                lv_area_move(&item->coords, diff_x, diff_y);
                lv_obj_invalidate(item);
                // Coordinates are absolute, so the item's descendants have to be shifted by the
                // same amount.
                lv_obj_move_children_by(item, diff_x, diff_y, false);
            }
            // The translation is left out here: it shifts the item without pushing its neighbours.
            main_pos += (f.row ? obj_w(item) : obj_h(item)) + m_main_start + m_main_end + item_gap + place_gap;
        }
        item_first_id += f.rev ? -1 : +1;
        if(item_first_id < 0) break;
        item = lv_obj_get_child(cont, item_first_id);
    }
}

void flex_update(lv_obj_t * cont, void * user_data)
{
    (void)user_data;
    Flex f;
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    f.row = !(flow & LV_FLEX_COLUMN);
    f.wrap = (flow & LV_FLEX_WRAP) != 0;
    f.rev = (flow & LV_FLEX_REVERSE) != 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);

    // The gap between tracks lies across the flow: rows are separated by the row padding, columns
    // by the column padding.
    int32_t track_gap = !f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t space_left = lv_obj_get_style_space_left(cont, LV_PART_MAIN);
    int32_t space_top = lv_obj_get_style_space_top(cont, LV_PART_MAIN);
    int32_t content_w = obj_w(cont) - space_left - lv_obj_get_style_space_right(cont, LV_PART_MAIN);
    int32_t content_h = obj_h(cont) - space_top - lv_obj_get_style_space_bottom(cont, LV_PART_MAIN);
    int32_t max_main_size = f.row ? content_w : content_h;
    // Both origins are absolute positions of the content area's corner, shifted back by the scroll
    // offset so that a new layout keeps the scroll position.
    int32_t abs_y = cont->coords.y1 + space_top - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + space_left - lv_obj_get_scroll_x(cont);
    lv_flex_align_t track_cross_place = f.track_place;
    // Points at the coordinate that runs across the tracks. place_content and the loop below
    // advance abs_y or abs_x through it, while the other one stays at the start of the main axis.
    int32_t * cross_pos = f.row ? &abs_y : &abs_x;
    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    /* Sized by the children across: there is no free space to place the tracks in. */
    if((f.row && h_set == LV_SIZE_CONTENT && cont->h_layout == 0) || (!f.row && w_set == LV_SIZE_CONTENT && cont->w_layout == 0)) {
        track_cross_place = LV_FLEX_ALIGN_START;
    }
    int32_t child_cnt = (int32_t)lv_obj_get_child_count(cont);
    int32_t gap = 0;
    // Tracks packed at the start need no total, so the measuring pass is skipped for them.
    if(track_cross_place != LV_FLEX_ALIGN_START) {
        int32_t total_track_cross_size = 0;
        uint32_t track_cnt = 0;
        int32_t track_first_item = f.rev ? child_cnt - 1 : 0;
        while(track_first_item < child_cnt && track_first_item >= 0) {
            Track t = {};
            t.grow_dsc_calc = false;
            int32_t next = find_track_end(cont, f, track_first_item, max_main_size, item_gap, &t);
            total_track_cross_size += t.track_cross_size + track_gap;
            track_cnt++;
            track_first_item = next;
        }
        // Each track added a gap after itself; the last one has no successor.
        if(track_cnt) total_track_cross_size -= track_gap;
        int32_t max_cross_size = f.row ? content_h : content_w;
        place_content(track_cross_place, max_cross_size, total_track_cross_size, track_cnt, cross_pos, &gap);
    }
    int32_t track_first_item = f.rev ? child_cnt - 1 : 0;
    while(track_first_item < child_cnt && track_first_item >= 0) {
        Track t = {};
        // Placing needs the list of growing items, so this time the search builds it.
        t.grow_dsc_calc = true;
        int32_t next = find_track_end(cont, f, track_first_item, max_main_size, item_gap, &t);
        children_repos(cont, f, track_first_item, next, abs_x, abs_y, max_main_size, item_gap, &t);
        track_first_item = next;
        lv_free(t.grow_dsc);
        *cross_pos += t.track_cross_size + gap + track_gap;
    }
    /* A container sized by its children measures them where they stand now, as upstream does;
     * a new size lays it (and, through the child-changed event, its parent) out once more. */
    if((w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) && lv_obj_refr_size(cont)) {
        lv_obj_mark_layout_as_dirty(cont);
    }
}

uint32_t s_flex_layout_id;
}

// Objects choose their layout by the constant LV_LAYOUT_FLEX, so the id handed out by the
// registration must match it; the assertion catches a wrong order of registrations.
void lv_flex_init(void)
{
    s_flex_layout_id = lv_layout_register(flex_update, NULL);
    LV_ASSERT(s_flex_layout_id == LV_LAYOUT_FLEX);
}

// Sets the layout as well as the flow, so this call alone makes the object a flex container.
void lv_obj_set_flex_flow(lv_obj_t * obj, lv_flex_flow_t flow)
{
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

// Stores just the three alignments and does not switch the layout on; that takes
// lv_obj_set_flex_flow or the layout style.
void lv_obj_set_flex_align(lv_obj_t * obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place)
{
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
}

void lv_obj_set_flex_grow(lv_obj_t * obj, uint8_t grow)
{
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The grow value is stored on the item but used by its parent's layout, so the parent is the
    // one to lay out again. An object without a parent has nothing to update.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}
