/*
 * Stores the styles attached to an object and resolves property values from them. Each object
 * holds one array with its local styles in front and the added styles behind, newest first, and
 * lookups rely on that order. Changes to the array or to a local style end in
 * lv_obj_refresh_style, which decides how much layout, drawing and inheritance work the change
 * needs. Lookups cache nothing: each walks the array, and for inheritable properties the parents
 * too. Added styles are borrowed from the caller, while local styles are allocated and freed here.
 */
#include "lv_obj_style.h"

#include "../display/lv_display_private.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_draw.h"
#include "lv_obj_event.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"

// Shared by all objects. While false, lv_obj_refresh_style does nothing, and skipped refreshes are
// not made up for later.
static bool s_style_refr = true;

// A selector packs the part into bits 16 to 23 and the state into the low 16 bits: 0x020004 splits
// into part 0x020000 and state 0x0004.
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector)
{
    return selector & 0xFF0000;
}

lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector)
{
    return (lv_state_t)(selector & 0xFFFF);
}

uint32_t lv_obj_get_style_count(const lv_obj_t * obj)
{
    return obj->style_cnt;
}

// Opens a gap at index and fills it. The caller picks the index and must keep local styles ahead
// of added ones, and it also does the refresh.
static void obj_styles_insert(lv_obj_t * obj, uint32_t index, const lv_style_t * style, lv_style_selector_t selector,
                              bool is_local)
{
    // The counter is a 6-bit field, so one more than 63 would wrap it to 0 and lose track of the
    // array.
    LV_ASSERT_MSG(obj->style_cnt < 63, "too many styles on one object");
    obj->styles = (lv_obj_style_t *)lv_realloc(obj->styles, (obj->style_cnt + 1u) * sizeof(lv_obj_style_t));
    // Runs from the end so that no entry is overwritten before it has been copied: with 3 entries
    // and index 1, entry 2 goes to 3, then 1 to 2.
    for(uint32_t i = obj->style_cnt; i > index; i--) obj->styles[i] = obj->styles[i - 1];
    obj->styles[index].style = style;
    obj->styles[index].selector = selector;
    obj->styles[index].is_local = is_local ? 1 : 0;
    obj->style_cnt++;
}

// Keeps the pointer, not a copy, so the style must outlive its use by the object. Nothing checks
// for duplicates: adding the same style twice makes two entries.
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    LV_ASSERT_NULL(style);
    /* After the local styles, before every style added earlier. */
    uint32_t i = 0;
    while(i < obj->style_cnt && obj->styles[i].is_local) i++;
    obj_styles_insert(obj, i, style, selector, false);
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

// Removes each matching entry, not just the first. LV_STATE_ANY, LV_PART_ANY and a NULL style act
// as wildcards; otherwise the state must be equal, so asking for state 0 leaves entries for other
// states alone.
bool lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    lv_state_t selector_state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool deleted = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        lv_state_t state_act = lv_obj_style_get_selector_state(obj->styles[i].selector);
        lv_part_t part_act = lv_obj_style_get_selector_part(obj->styles[i].selector);
        if((state_act != selector_state && selector_state != LV_STATE_ANY) || (part_act != part && part != LV_PART_ANY) ||
           (style && style != obj->styles[i].style)) {
            i++;
            continue;
        }
        // Local styles belong to the object, so both their property storage and the style itself
        // are released. An added style is only unlinked, as the caller owns it.
        if(obj->styles[i].is_local) {
            lv_style_t * local = (lv_style_t *)obj->styles[i].style;
            lv_style_reset(local);
            lv_free(local);
        }
        // Closing the gap puts the next entry at i, which is why i does not advance after a
        // removal.
        for(uint32_t j = i; j + 1 < obj->style_cnt; j++) obj->styles[j] = obj->styles[j + 1];
        obj->style_cnt--;
        deleted = true;
    }
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = NULL;
    }
    // One refresh after the loop covers all removals, and none is done when nothing matched.
    if(deleted) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
    return deleted;
}

// Matches local and added styles alike, which also releases the array.
void lv_obj_remove_style_all(lv_obj_t * obj)
{
    lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY);
}

// Walks the whole subtree. One refresh per object is enough however many of its entries use the
// style, hence the break; the children are visited whether or not the object matched. With NULL,
// any object that has at least one style is refreshed.
static void report_style_change_core(const lv_style_t * style, lv_obj_t * obj)
{
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(style == NULL || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) report_style_change_core(style, obj->spec_attr->children[i]);
}

// Needed after editing a shared style, since a style holds no list of its users: every screen of
// every display is searched.
void lv_obj_report_style_change(lv_style_t * style)
{
    for(lv_display_t * d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_style_change_core(style, d->screens[i]);
    }
}

// Descendants may show inherited values, so all of them are told, at any depth. Invalidating on
// both sides of the event covers a drawing area that a handler changes.
static void refresh_children_style(lv_obj_t * obj)
{
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t * child = obj->spec_attr->children[i];
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, NULL);
        lv_obj_mark_layout_as_dirty(child);
        lv_obj_invalidate(child);
        refresh_children_style(child);
    }
}

// LV_STYLE_PROP_ANY means an unknown set of properties, so it counts as having whichever flag is
// asked for.
static bool prop_has_flag(lv_style_prop_t prop, uint8_t flag)
{
    return prop == LV_STYLE_PROP_ANY || lv_style_prop_has_flag(prop, flag);
}

// Called after the styles have changed. A property that affects neither layout nor inheritance
// costs just the redraw and the extra draw size; the other steps depend on its flags.
void lv_obj_refresh_style(lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    if(!s_style_refr) return;
    lv_obj_invalidate(obj);
    // Callers may pass a full selector, so the state bits are stripped before the part is
    // compared.
    part = lv_obj_style_get_selector_part(part);
    bool is_layout_refr = prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool is_inheritable = prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    if(is_layout_refr) {
        // The main part determines the object's size directly. Another part matters to the layout
        // only when width or height follows the content.
        if(part == LV_PART_ANY || part == LV_PART_MAIN || lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
           lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT) {
            lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, NULL);
            lv_obj_mark_layout_as_dirty(obj);
        }
    }
    // The object's size or margins can shift its siblings, so the parent has to be laid out again
    // as well. A screen has no parent.
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && is_layout_refr && obj->parent) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
    // Done between the two invalidations: the first covers the old drawing reach and this one lets
    // the second cover the new, so a shrinking shadow, for example, leaves nothing behind.
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    // Children inherit from the main part, so a change on the scrollbar part cannot reach them.
    if(is_inheritable && part != LV_PART_SCROLLBAR) refresh_children_style(obj);
}

void lv_obj_enable_style_refresh(bool en)
{
    s_style_refr = en;
}

/* The cascade: local styles, then added styles newest first; a style for states the object lacks
 * is skipped; an exact state match ends the search, otherwise the greatest matching state wins. */
static lv_style_res_t get_prop_core(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t * v)
{
    // Starts below 0 so that a style for state 0, the default, can still match.
    int32_t weight = -1;
    lv_state_t state = obj->state;
    lv_state_t state_inv = (lv_state_t)~state;
    lv_style_value_t value_tmp;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t * os = &obj->styles[i];
        if(lv_obj_style_get_selector_part(os->selector) != part) continue;
        lv_state_t state_act = lv_obj_style_get_selector_state(os->selector);
        // One state bit that the object lacks is enough to rule the entry out: for state 0x0022,
        // an entry for 0x0002 stays and one for 0x0006 is skipped.
        if(state_act & state_inv) continue;
        // With equal states the earlier entry wins, which gives local styles and newer added ones
        // their precedence. A greater state still beats position: for state 0x0022, an added style
        // for 0x0020 overrides a local one for 0.
        if((int32_t)state_act <= weight) continue;
        /* lv_style_get_prop, inline: this is the library's most frequent loop. */
        const lv_style_t * st = os->style;
        bool has = false;
        for(uint8_t k = 0; k < st->prop_cnt; k++) {
            if(st->props[k].prop == prop) {
                value_tmp = st->props[k].value;
                has = true;
                break;
            }
        }
        if(has) {
            // A matching state is a subset of the object's, so it cannot be numerically greater
            // than it. Nothing later could win, and the search can stop.
            if(state_act == state) {
                *v = value_tmp;
                return LV_STYLE_RES_FOUND;
            }
            // Raised only when the style has the property, so an entry without it does not hide
            // weaker ones.
            weight = state_act;
            *v = value_tmp;
        }
    }
    // When nothing is found, the caller's value is left unchanged.
    return weight >= 0 ? LV_STYLE_RES_FOUND : LV_STYLE_RES_NOT_FOUND;
}

// Tries in turn the part itself, inheritance where the property allows it, the class default for
// the main part's width and height, and last the property's general default. It therefore gives a
// usable value even for an object without styles.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    lv_style_value_t value_act;
    value_act.num = 0;
    part = lv_obj_style_get_selector_part(part);
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    lv_style_res_t found = get_prop_core(obj, part, prop, &value_act);
    if(inheritable) {
        /* Not set on this part: look at the main part, then up the parents. */
        const lv_obj_t * o = obj;
        lv_part_t p = part;
        // A property unset on the scrollbar part is looked up on the same object's main part, then
        // on the main part of each ancestor in turn. Every ancestor is matched against its own
        // state, not that of obj.
        while(found != LV_STYLE_RES_FOUND) {
            if(p != LV_PART_MAIN) {
                p = LV_PART_MAIN;
            }
            else {
                o = o->parent;
                if(o == NULL) break;
            }
            found = get_prop_core(o, p, prop, &value_act);
        }
    }
    if(found == LV_STYLE_RES_FOUND) return value_act;
    // Reached only when no style sets the size. The nearest class with a nonzero default decides,
    // and if the whole chain has 0, the size is 0.
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        /* The class's default size, 0 meaning "ask the base class". */
        const lv_obj_class_t * cls = obj->class_p;
        while(cls) {
            int32_t def = prop == LV_STYLE_WIDTH ? cls->width_def : cls->height_def;
            if(def != 0) {
                value_act.num = def;
                return value_act;
            }
            cls = cls->base_class;
        }
        value_act.num = 0;
        return value_act;
    }
    return lv_style_prop_get_default(prop);
}

// Keeps one local style per selector and creates it on first use, so setting several properties
// for the same selector adds one entry.
void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    lv_style_t * style = NULL;
    uint32_t i = 0;
    // Local styles are at the front, so the loop can stop at the first added one. Without a match,
    // i is then the number of local styles, which is the insertion index used below.
    for(; i < obj->style_cnt && obj->styles[i].is_local; i++) {
        if(obj->styles[i].selector == selector) {
            style = (lv_style_t *)obj->styles[i].style;
            break;
        }
    }
    if(style == NULL) {
        style = (lv_style_t *)lv_malloc(sizeof(lv_style_t));
        lv_style_init(style);
        /* A new local style goes after the existing local ones. */
        obj_styles_insert(obj, i, style, selector, true);
    }
    lv_style_set_prop(style, prop, value);
    // Must follow the store, as the refresh reads the styles again. Passing the property keeps the
    // refresh as small as its flags allow.
    lv_obj_refresh_style(obj, selector, prop);
}

// Returns whether something was removed. The local style stays in the array even if it is now
// empty, and a later set for that selector reuses it.
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    for(uint32_t i = 0; i < obj->style_cnt && obj->styles[i].is_local; i++) {
        if(obj->styles[i].selector == selector) {
            bool res = lv_style_remove_prop((lv_style_t *)obj->styles[i].style, prop);
            if(res) lv_obj_refresh_style(obj, selector, prop);
            return res;
        }
    }
    return false;
}

// Multiplies the opacities along the chain: 128 on the object and 128 on its parent give 128 * 128
// / 255 = 64. Nearly transparent anywhere ends the walk with full transparency, and nearly opaque
// values are left out of the product.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part)
{
    uint32_t opa_final = LV_OPA_COVER;
    lv_part_t p = lv_obj_style_get_selector_part(part);
    const lv_obj_t * o = obj;
    while(o) {
        lv_opa_t opa_obj = lv_obj_get_style_opa(o, p);
        if(opa_obj <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(opa_obj < LV_OPA_MAX) opa_final = LV_UDIV255(opa_final * opa_obj);
        /* A part's opacity applies on top of its own object's, then every ancestor's main part. */
        if(p != LV_PART_MAIN) p = LV_PART_MAIN;
        else o = o->parent;
    }
    if(opa_final <= LV_OPA_MIN) return LV_OPA_TRANSP;
    if(opa_final >= LV_OPA_MAX) return LV_OPA_COVER;
    return (lv_opa_t)opa_final;
}

// Generates one typed setter per property. The value is zeroed first because the member written
// may be narrower than the whole, which would leave the remaining bytes undefined.
#define LV_OBJ_STYLE_SETTER_DEF(UP, low, type, member, flags)                                \
    void lv_obj_set_style_##low(lv_obj_t * obj, type value, lv_style_selector_t selector)   \
    {                                                                                         \
        lv_style_value_t v;                                                                   \
        v.num = 0;                                                                            \
        v.member = value;                                                                     \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##UP, v, selector);                         \
    }
// Expands the shared property list, so a property added there gets its setter without a change
// here.
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_SETTER_DEF)
#undef LV_OBJ_STYLE_SETTER_DEF

void lv_obj_set_style_size(lv_obj_t * obj, int32_t width, int32_t height, lv_style_selector_t selector)
{
    // The combined setters below are plain sequences of single ones, so each property stored
    // triggers its own refresh.
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}

void lv_obj_set_style_pad_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

// The gap lies between children, in rows and columns, and does not affect the padding at the
// edges.
void lv_obj_set_style_pad_gap(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_style_margin_all(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_margin_hor(obj, value, selector);
    lv_obj_set_style_margin_ver(obj, value, selector);
}

void lv_obj_set_style_margin_hor(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}

void lv_obj_set_style_margin_ver(lv_obj_t * obj, int32_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

// Distance from the outer edge to the content on one side. The border counts only where it is
// drawn: with padding 10 and a border of 2 on the left side alone, left is 12 and right is 10.
static int32_t space(const lv_obj_t * obj, lv_part_t part, int32_t pad, lv_border_side_t side)
{
    int32_t bw = lv_obj_get_style_border_width(obj, part);
    if(bw == 0) return pad;
    return (lv_obj_get_style_border_side(obj, part) & side) ? pad + bw : pad;
}

// The four side functions define the content box that the scrolling code measures against, so a
// change here shifts the scroll limits too.
int32_t lv_obj_get_style_space_left(const lv_obj_t * obj, lv_part_t part)
{
    return space(obj, part, lv_obj_get_style_pad_left(obj, part), LV_BORDER_SIDE_LEFT);
}

int32_t lv_obj_get_style_space_right(const lv_obj_t * obj, lv_part_t part)
{
    return space(obj, part, lv_obj_get_style_pad_right(obj, part), LV_BORDER_SIDE_RIGHT);
}

int32_t lv_obj_get_style_space_top(const lv_obj_t * obj, lv_part_t part)
{
    return space(obj, part, lv_obj_get_style_pad_top(obj, part), LV_BORDER_SIDE_TOP);
}

int32_t lv_obj_get_style_space_bottom(const lv_obj_t * obj, lv_part_t part)
{
    return space(obj, part, lv_obj_get_style_pad_bottom(obj, part), LV_BORDER_SIDE_BOTTOM);
}
