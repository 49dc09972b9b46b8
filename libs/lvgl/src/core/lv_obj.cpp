/*
 * Creates, deletes and changes the base objects of the widget tree. Creation allocates an object
 * and links it into its parent or a display, then runs the theme and the constructors from the
 * base class up. Deletion reverses this: event, children, group, destructors, unlinking, free.
 * Parent, child array and screen list must agree at all times, because lookups and validity checks
 * walk them. Changes to flags, states or the tree invalidate the affected area and mark layouts
 * dirty, and parents hear of child changes through events that lv_obj_event answers.
 */
#include "lv_obj.h"

#include "../display/lv_display_private.h"
#include "../misc/lv_anim.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "../themes/lv_theme.h"
#include "lv_group.h"
#include "lv_obj_event.h"
#include "lv_obj_internal.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_obj_tree.h"
#include "lv_refr.h"

static void lv_obj_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_event(const lv_obj_class_t * class_p, lv_event_t * e);

// The end of every inheritance walk: base_class is NULL, and editable and group_def are an
// explicit FALSE instead of INHERIT, so those searches stop here at the latest.
const lv_obj_class_t lv_obj_class = {
    .base_class = NULL,
    .constructor_cb = lv_obj_constructor,
    .destructor_cb = lv_obj_destructor,
    .event_cb = lv_obj_event,
    .name = "obj",
    .width_def = LV_DPX_CALC(LV_DPI_DEF, 100),
    .height_def = LV_DPX_CALC(LV_DPI_DEF, 50),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

/* ---- class machinery ---- */

lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent)
{
    LV_ASSERT_NULL(class_p);
    LV_ASSERT_MSG(class_p->instance_size >= sizeof(lv_obj_t), "class instance too small");
    // The whole instance is zeroed, including the fields a derived class adds after lv_obj_t, so
    // constructors may rely on zero for whatever they don't set.
    lv_obj_t * obj = (lv_obj_t *)lv_malloc_zeroed(class_p->instance_size);
    obj->class_p = class_p;
    // Set before construction, because lv_obj_constructor reads obj->parent to choose position and
    // flags.
    obj->parent = parent;
    // Done for each object at creation, so the code below and the tree functions can use
    // parent->spec_attr without a check.
    lv_obj_allocate_spec_attr(obj);
    // Without a parent the object becomes a screen: it joins the default display's list and covers
    // the full resolution. Corners are inclusive, so a width of 320 gives x1 = 0 and x2 = 319.
    if(parent == NULL) {
        lv_display_t * disp = lv_display_get_default();
        LV_ASSERT_MSG(disp != NULL, "no display to create a screen on");
        disp->screens = (lv_obj_t **)lv_realloc(disp->screens, sizeof(lv_obj_t *) * (disp->screen_cnt + 1));
        disp->screens[disp->screen_cnt++] = obj;
        obj->coords.x1 = 0;
        obj->coords.y1 = 0;
        obj->coords.x2 = lv_display_get_horizontal_resolution(disp) - 1;
        obj->coords.y2 = lv_display_get_vertical_resolution(disp) - 1;
    }
    else {
        lv_obj_spec_attr_t * pa = parent->spec_attr;
        // The array grows by one slot per child. A new child goes last, and its place in the array
        // is its index.
        pa->children = (lv_obj_t **)lv_realloc(pa->children, sizeof(lv_obj_t *) * (pa->child_cnt + 1));
        pa->children[pa->child_cnt++] = obj;
    }
    return obj;
}

// Recurses to the root class before calling anything, so a constructor finds its base part ready.
// Each callback gets the class it belongs to, not obj->class_p, and a class without a constructor
// is passed over.
static void obj_construct(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    if(class_p->base_class) obj_construct(class_p->base_class, obj);
    if(class_p->constructor_cb) class_p->constructor_cb(class_p, obj);
}

// Second half of creation, run on an object that lv_obj_class_create_obj has already linked into
// the tree.
void lv_obj_class_init_obj(lv_obj_t * obj)
{
    lv_obj_core_construct_enter();
    lv_obj_mark_layout_as_dirty(obj);
    // Theme and constructors may add many styles. With refreshing off they cause no work one by
    // one, and the single lv_obj_refresh_style below covers all parts and properties. The switch
    // takes no object, so it must be turned on again for the others.
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    obj_construct(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_obj_core_construct_leave();
    // Joining the group waits until construction is over, since the first object of a group is
    // focused at once and must be able to handle that event.
    lv_group_t * def_group = lv_group_get_default();
    if(def_group && lv_obj_is_group_def(obj)) lv_group_add_obj(def_group, obj);
    lv_obj_t * parent = obj->parent;
    // The parent is told last, when its handlers can use a complete child. Screens have nobody to
    // tell.
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

static void obj_destruct(lv_obj_t * obj)
{
    /* Most derived first; each destructor sees its base part still intact. */
    const lv_obj_class_t * cls = obj->class_p;
    while(cls) {
        if(cls->destructor_cb) cls->destructor_cb(cls, obj);
        cls = cls->base_class;
    }
}

// The nearest class that doesn't say INHERIT decides. INHERIT is zero, so a class record that
// leaves the field out takes its base's answer.
bool lv_obj_is_editable(lv_obj_t * obj)
{
    const lv_obj_class_t * cls = obj->class_p;
    while(cls && cls->editable == LV_OBJ_CLASS_EDITABLE_INHERIT) cls = cls->base_class;
    return cls && cls->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
}

// Same walk as lv_obj_is_editable. lv_obj_class_init_obj uses the answer to decide whether a new
// object joins the default group.
bool lv_obj_is_group_def(lv_obj_t * obj)
{
    const lv_obj_class_t * cls = obj->class_p;
    while(cls && cls->group_def == LV_OBJ_CLASS_GROUP_DEF_INHERIT) cls = cls->base_class;
    return cls && cls->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
}

void lv_obj_allocate_spec_attr(lv_obj_t * obj)
{
    // A second call keeps the existing attributes, so children and handlers are not lost.
    if(obj->spec_attr) return;
    obj->spec_attr = (lv_obj_spec_attr_t *)lv_malloc_zeroed(sizeof(lv_obj_spec_attr_t));
    obj->spec_attr->scroll_dir = LV_DIR_ALL;
    obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
}

/* ---- the base class ---- */

static void lv_obj_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    (void)class_p;
    // A child starts at the parent's content corner, moved by the scroll offset. With parent y1 =
    // 100, top space 10 and scroll 30, y1 becomes 80.
    lv_obj_t * parent = obj->parent;
    if(parent) {
        int32_t sl = lv_obj_get_scroll_left(parent);
        int32_t st = lv_obj_get_scroll_top(parent);
        obj->coords.y1 = parent->coords.y1 + lv_obj_get_style_space_top(parent, LV_PART_MAIN) - st;
        // One less than y1 means height 0, as areas include both corners; x2 does the same for the
        // width.
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = parent->coords.x1 + lv_obj_get_style_space_left(parent, LV_PART_MAIN) - sl;
        obj->coords.x2 = obj->coords.x1 - 1;
    }
    // Assigned, not OR-ed: these are the defaults, and derived constructors, which run later, can
    // adjust them.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // These flags concern handing things on to a parent or holding a press, and screens start
    // without them.
    if(parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

static void lv_obj_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    (void)class_p;
    // Comes first, so that event processing still under way for this object can notice that it is
    // going away.
    lv_event_mark_deleted(obj);
    // Removing the styles would otherwise refresh an object that is being torn down.
    lv_obj_enable_style_refresh(false);
    lv_obj_remove_style_all(obj);
    lv_obj_enable_style_refresh(true);
    // A NULL callback matches every animation of obj; one left running would write to freed
    // memory.
    lv_anim_delete(obj, NULL);
    if(obj->spec_attr) {
        // Only the pointer array is freed here. The children themselves were deleted by
        // obj_delete_core before the destructors ran.
        lv_free(obj->spec_attr->children);
        lv_event_remove_all(&obj->spec_attr->event_list);
        lv_free(obj->spec_attr);
        obj->spec_attr = NULL;
    }
}

static void lv_obj_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    (void)class_p;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    switch(code) {
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_POST:
            lv_obj_core_draw(e);
            break;
        case LV_EVENT_CHILD_CHANGED: {
            /* Content-sized objects and layouts depend on their children. */
            int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
            int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
            uint32_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
            // A parent with fixed size and no layout doesn't depend on its children, so it is
            // spared the recalculation.
            if(w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT || layout) lv_obj_mark_layout_as_dirty(obj);
            break;
        }
        // Marked without the checks used for CHILD_CHANGED; deletion and reparenting send both
        // events.
        case LV_EVENT_CHILD_DELETED:
            lv_obj_mark_layout_as_dirty(obj);
            break;
        case LV_EVENT_SIZE_CHANGED: {
            uint32_t layout = lv_obj_get_style_layout(obj, LV_PART_MAIN);
            lv_align_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
            if(layout || align != LV_ALIGN_DEFAULT) lv_obj_mark_layout_as_dirty(obj);
            // Children may be sized or aligned relative to this object, so a new size here
            // concerns them whether or not a layout is set.
            for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
                lv_obj_mark_layout_as_dirty(obj->spec_attr->children[i]);
            }
            break;
        }
        case LV_EVENT_STYLE_CHANGED:
            lv_obj_refresh_ext_draw_size(obj);
            break;
        case LV_EVENT_FOCUSED:
            if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            /* Without input devices focus never comes from keys (no FOCUS_KEY) and groups never edit. */
            lv_obj_add_state(obj, LV_STATE_FOCUSED);
            lv_obj_remove_state(obj, LV_STATE_EDITED);
            break;
        case LV_EVENT_SCROLL_BEGIN:
            lv_obj_add_state(obj, LV_STATE_SCROLLED);
            break;
        case LV_EVENT_SCROLL_END:
            lv_obj_remove_state(obj, LV_STATE_SCROLLED);
            break;
        // Clears the three focus bits in one call, so there is one style refresh and at most one
        // STATE_CHANGED event.
        case LV_EVENT_DEFOCUSED:
            lv_obj_remove_state(obj, (lv_state_t)(LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY));
            break;
        default:
            break;
    }
}

/* ---- creation and deletion ---- */

lv_obj_t * lv_obj_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Unlinks obj from its parent, or from its display if it is a screen. It reads obj->parent, so
// callers must not change that beforehand.
static void obj_remove_from_parent(lv_obj_t * obj)
{
    lv_obj_t * parent = obj->parent;
    if(parent) {
        lv_obj_spec_attr_t * pa = parent->spec_attr;
        uint32_t i = 0;
        while(i < pa->child_cnt && pa->children[i] != obj) i++;
        LV_ASSERT(i < pa->child_cnt);
        // Closes the gap and keeps the order: removing B from A, B, C copies C to slot 1 and
        // leaves a count of 2.
        for(; i + 1 < pa->child_cnt; i++) pa->children[i] = pa->children[i + 1];
        pa->child_cnt--;
        if(pa->child_cnt == 0) {
            lv_free(pa->children);
            // The pointer must not dangle, since the next added child passes it to lv_realloc and
            // the destructor passes it to lv_free.
            pa->children = NULL;
        }
        return;
    }
    // Screens hold no link to their display, so it is found by searching the screen lists.
    lv_display_t * disp = lv_obj_core_screen_display(obj);
    if(disp == NULL) return;
    uint32_t i = 0;
    while(i < disp->screen_cnt && disp->screens[i] != obj) i++;
    for(; i + 1 < disp->screen_cnt; i++) disp->screens[i] = disp->screens[i + 1];
    disp->screen_cnt--;
    // A deleted screen may also be the active one or a layer; clearing these pointers keeps the
    // display from using freed memory.
    if(disp->act_scr == obj) disp->act_scr = NULL;
    if(disp->bottom_layer == obj) disp->bottom_layer = NULL;
    if(disp->top_layer == obj) disp->top_layer = NULL;
    if(disp->sys_layer == obj) disp->sys_layer = NULL;
}

static void obj_delete_core(lv_obj_t * obj)
{
    // A DELETE handler may call lv_obj_delete on the same object; the flag, set before the event
    // is sent, turns that into a no-op.
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    /* The object itself hears of its deletion first, then its children go, then it is destructed. */
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_DELETE, NULL);
    if(res == LV_RESULT_INVALID) return;
    // The added handlers go now, after they have seen DELETE, so later steps such as defocusing no
    // longer reach them.
    lv_event_remove_all(&obj->spec_attr->event_list);
    while(obj->spec_attr->child_cnt > 0) obj_delete_core(obj->spec_attr->children[0]);
    /* Leaving the group may move the focus; the object is still whole while it is defocused. */
    lv_group_remove_obj(obj);
    // Frees spec_attr, so the children must be gone by now. Unlinking afterwards needs only the
    // parent's spec_attr, which still exists because a parent deletes its children before
    // destructing itself.
    obj_destruct(obj);
    obj_remove_from_parent(obj);
    lv_free(obj->styles);
    lv_free(obj);
}

void lv_obj_delete(lv_obj_t * obj)
{
    LV_ASSERT_NULL(obj);
    if(obj->is_deleting) return;
    // Must happen while the object still has its place in the tree and its coordinates.
    lv_obj_invalidate(obj);
    // Saved because obj is freed before the parent is told.
    lv_obj_t * par = obj->parent;
    obj_delete_core(obj);
    // A parent that is itself being deleted gets no events about its children and no redraw.
    if(par && !par->is_deleting) {
        lv_obj_scrollbar_invalidate(par);
        lv_obj_send_event(par, LV_EVENT_CHILD_CHANGED, NULL);
        lv_obj_send_event(par, LV_EVENT_CHILD_DELETED, NULL);
    }
}

// Uses lv_obj_delete, not obj_delete_core, so obj is notified as its children go.
void lv_obj_clean(lv_obj_t * obj)
{
    LV_ASSERT_NULL(obj);
    lv_obj_invalidate(obj);
    while(obj->spec_attr->child_cnt > 0) lv_obj_delete(obj->spec_attr->children[0]);
    // With no content left, an old offset would shift children added later.
    obj->spec_attr->scroll.x = 0;
    obj->spec_attr->scroll.y = 0;
}

/* ---- flags and states ---- */

void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    // Remembered so that a change in whether the layout places this object can be detected after
    // the flags are set.
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    /* Invalidate before hiding: hidden objects invalidate nothing. */
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    lv_obj_flag_t old = obj->flags;
    obj->flags |= f;
    // The XOR keeps only bits that really changed: hiding an object that is already hidden yields
    // 0 and triggers no new layout.
    if(was_on_layout != lv_obj_is_layout_positioned(obj) ||
       ((old ^ obj->flags) & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
}

void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // The scrollbars are invalidated while SCROLLABLE is still set, and the object only after
    // HIDDEN is cleared; each needs the state in which there is something visible to redraw.
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
    lv_obj_flag_t old = obj->flags;
    obj->flags &= ~f;
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if(was_on_layout != lv_obj_is_layout_positioned(obj) ||
       ((old ^ obj->flags) & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_set_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v)
{
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}

bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f)
{
    // Every bit of f must be set: LV_OBJ_FLAG_SCROLL_CHAIN is true only with both its HOR and VER
    // bits. An f of 0 gives true.
    return (obj->flags & f) == f;
}

bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f)
{
    // One common bit is enough, so SCROLL_CHAIN matches with HOR alone; an f of 0 gives false.
    return (obj->flags & f) != 0;
}

// The single place where states change. An equal state returns early, so repeated calls cost no
// refresh and send no event.
static void obj_update_state(lv_obj_t * obj, lv_state_t new_state)
{
    if(obj->state == new_state) return;
    lv_state_t prev_state = obj->state;
    obj->state = new_state;
    /* Any property may differ in the new state. */
    lv_obj_invalidate(obj);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    // Invalidated a second time because the new style may cover a different area than the old one.
    lv_obj_invalidate(obj);
    // Handlers get a pointer to the previous state, a local variable that is valid only during the
    // event; the new state is already in obj.
    lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, &prev_state);
}

void lv_obj_add_state(lv_obj_t * obj, lv_state_t state)
{
    obj_update_state(obj, (lv_state_t)(obj->state | state));
}

void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state)
{
    obj_update_state(obj, (lv_state_t)(obj->state & ~state));
}

void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v)
{
    if(v) lv_obj_add_state(obj, state);
    else lv_obj_remove_state(obj, state);
}

lv_state_t lv_obj_get_state(const lv_obj_t * obj)
{
    return obj->state;
}

bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state)
{
    return (obj->state & state) == state;
}

// Only the pointer is stored, and the deletion code here doesn't free it, so its target stays the
// caller's responsibility.
void lv_obj_set_user_data(lv_obj_t * obj, void * user_data)
{
    obj->user_data = user_data;
}

void * lv_obj_get_user_data(lv_obj_t * obj)
{
    return obj->user_data;
}

/* ---- types ---- */

bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    // Accepts NULL, unlike lv_obj_has_class, which reads obj at once.
    return obj != NULL && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj)
{
    return obj->class_p;
}

// Depth-first search that compares addresses and never reads through obj, so it can be asked about
// a pointer whose object is gone.
static bool obj_valid_child(const lv_obj_t * parent, const lv_obj_t * obj)
{
    if(parent == obj) return true;
    for(uint32_t i = 0; i < parent->spec_attr->child_cnt; i++) {
        if(obj_valid_child(parent->spec_attr->children[i], obj)) return true;
    }
    return false;
}

// Searches all trees of all displays, so the cost grows with the number of objects. True means
// that a live object has this address.
bool lv_obj_is_valid(const lv_obj_t * obj)
{
    for(lv_display_t * d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(obj_valid_child(d->screens[i], obj)) return true;
        }
    }
    return false;
}

/* ---- tree ---- */

lv_display_t * lv_obj_core_screen_display(const lv_obj_t * scr)
{
    // Compares with the screens only; for an object that has a parent the result is NULL. Use
    // lv_obj_get_display for those.
    for(lv_display_t * d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(d->screens[i] == scr) return d;
        }
    }
    return NULL;
}

lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj)
{
    return obj ? obj->parent : NULL;
}

lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx)
{
    uint32_t cnt = obj->spec_attr->child_cnt;
    // Negative indexes count from the end by unsigned wrap-around: with 3 children, -1 gives 2,
    // the last one. The next check turns -4 into NULL, since 4 is more than 3.
    uint32_t i = idx < 0 ? cnt + (uint32_t)idx : (uint32_t)idx;
    if(idx < 0 && (uint32_t)(-idx) > cnt) return NULL;
    if(i >= cnt) return NULL;
    return obj->spec_attr->children[i];
}

uint32_t lv_obj_get_child_count(const lv_obj_t * obj)
{
    return obj->spec_attr ? obj->spec_attr->child_cnt : 0;
}

int32_t lv_obj_get_index(const lv_obj_t * obj)
{
    lv_obj_t * parent = obj->parent;
    // Screens have no index among siblings and give -1.
    if(parent == NULL) return -1;
    for(uint32_t i = 0; i < parent->spec_attr->child_cnt; i++) {
        if(parent->spec_attr->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj)
{
    const lv_obj_t * o = obj;
    while(o->parent) o = o->parent;
    return (lv_obj_t *)o;
}

// Climbs to the screen first, because only screens are listed in a display.
lv_display_t * lv_obj_get_display(const lv_obj_t * obj)
{
    return lv_obj_core_screen_display(lv_obj_get_screen(obj));
}

void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent)
{
    LV_ASSERT_NULL(parent);
    LV_ASSERT_MSG(obj->parent != NULL, "a screen has no parent to change");
    if(obj->parent == parent) return;
    // Marks the old place for redrawing; the call at the end marks the new one.
    lv_obj_invalidate(obj);
    lv_obj_t * old_parent = obj->parent;
    // Has to come before obj->parent is changed, since it finds the old child array through that
    // pointer.
    obj_remove_from_parent(obj);
    lv_obj_spec_attr_t * pa = parent->spec_attr;
    pa->children = (lv_obj_t **)lv_realloc(pa->children, sizeof(lv_obj_t *) * (pa->child_cnt + 1));
    pa->children[pa->child_cnt++] = obj;
    obj->parent = parent;
    /* Style inheritance and layout follow the new parent. */
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_mark_layout_as_dirty(obj);
    // Sent when both child arrays and obj->parent are already consistent, so handlers may walk the
    // tree.
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(old_parent, LV_EVENT_CHILD_DELETED, NULL);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_move_to_index(lv_obj_t * obj, int32_t index)
{
    lv_obj_t * parent = obj->parent;
    if(parent == NULL) return;
    uint32_t cnt = parent->spec_attr->child_cnt;
    // With 4 children, -1 becomes 3. What is still negative or too large is ignored, not clamped.
    if(index < 0) index += (int32_t)cnt;
    if(index < 0 || (uint32_t)index >= cnt) return;
    int32_t old = lv_obj_get_index(obj);
    if(old == index) return;
    lv_obj_t ** ch = parent->spec_attr->children;
    // The objects between both places move one slot toward the gap. In A, B, C, D, moving A to 2
    // gives B, C, A, D; moving D to 1 gives A, D, B, C.
    if(old < index) {
        for(int32_t i = old; i < index; i++) ch[i] = ch[i + 1];
    }
    else {
        for(int32_t i = old; i > index; i--) ch[i] = ch[i - 1];
    }
    ch[index] = obj;
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, NULL);
    // The order of children decides which of them is drawn on top, so the parent's whole area is
    // redrawn.
    lv_obj_invalidate(parent);
}

