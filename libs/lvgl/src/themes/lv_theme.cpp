/*
 * Finds the theme of an object's display and runs its callbacks on the object. Applying a theme
 * walks two chains: the object's classes from base to derived and, for each class step, the themes
 * from the outermost parent to the display's own. The getters read fonts and colours from that
 * same theme, without looking at its parents.
 */
#include "lv_theme.h"

#include "../core/lv_obj.h"
#include "../core/lv_obj_private.h"
#include "../core/lv_obj_style.h"
#include "../core/lv_obj_tree.h"
#include "../display/lv_display.h"

lv_theme_t * lv_theme_get_from_obj(lv_obj_t * obj)
{
    // A NULL object, or one without a display, falls back to the default display. Callers must
    // still expect a NULL theme.
    lv_display_t * disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return lv_display_get_theme(disp ? disp : lv_display_get_default());
}

static void apply_theme(lv_theme_t * th, lv_obj_t * obj)
{
    // The parent chain must end in NULL; a cycle would recurse without end.
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

/* A theme-inheritable class first gets what the theme gives its base class (the object
 * passes for one of the base class meanwhile), then its own styles. */
static void apply_theme_recursion(lv_theme_t * th, lv_obj_t * obj)
{
    const lv_obj_class_t * original_class_p = obj->class_p;
    if(original_class_p->base_class &&
       original_class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // The climb stops at the first class that is not theme-inheritable. lv_bar_class is one,
        // so a bar gets a single round under its own class.
        obj->class_p = original_class_p->base_class;
        apply_theme_recursion(th, obj);
        obj->class_p = original_class_p;
    }
    apply_theme(th, obj);
}

void lv_theme_apply(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    // Leaves before the styles are removed, so without a theme the object keeps those it has.
    if(th == NULL) return;
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t * new_theme, lv_theme_t * parent)
{
    new_theme->parent = parent;
}

void lv_theme_set_apply_cb(lv_theme_t * theme, lv_theme_apply_cb_t apply_cb)
{
    theme->apply_cb = apply_cb;
}

const lv_font_t * lv_theme_get_font_small(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : NULL;
}

const lv_font_t * lv_theme_get_font_normal(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : NULL;
}

const lv_font_t * lv_theme_get_font_large(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : NULL;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    // Black stands in when there is no theme; the font getters return NULL in that case.
    return th ? th->color_primary : lv_color_hex(0x000000);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0x000000);
}
