// The front display's theme: dim grey text, the focused row white; icons, sub-labels, arrows
// and cursors stay invisible until their row is focused, and lists keep the focused row centred.
#include "lv_theme_i.h"

namespace {

using namespace k47_theme;

// `theme` has to stay the first member: front_apply and lv_theme_front_free get only a pointer to
// it and cast that back to the whole record. LVGL objects keep pointers to the styles added to
// them, so the record must stay in place while an object still uses one.
struct ThemeFront {
    lv_theme_t theme;
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t app_title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
};

using F = ThemeFront;

// styles_init and styles_reset walk this list, so a style added to the record must be added here
// too and the count raised with it. A style left out would be filled in without having been
// initialised and would not be reset.
const std::array<lv_style_t F::*, 19> front_styles = {
    &F::screen,        &F::normal,          &F::focused,        &F::disabled,         &F::transparent,
    &F::scrollbar,     &F::menu_item,       &F::menu_icon,      &F::menu_sublabel,    &F::menu_arrow,
    &F::submenu,       &F::submenu_cursor,  &F::var_item_editor, &F::timer_label,     &F::margin_right,
    &F::app_title_card, &F::slider_view,    &F::slider_view_image, &F::slider_view_text_container,
};

// Runs after styles_init, which empties the styles, and after the theme's fonts are set, since
// `normal` copies font_normal from the record.
void front_styles_set(ThemeFront* t) {
    const lv_color_t black = lv_color_hex(0x000000);
    const lv_color_t white = lv_color_hex(0xFFFFFF);

    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, black);

    // Text colour, opacity and font are inherited in LVGL, so a list given this style also greys
    // children that set no colour themselves, such as the submenu items.
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&t->normal, t->theme.font_normal);

    // No font is set here, so gaining focus recolours the text without changing its size. The full
    // text opacity is what brings back sub-labels, arrows and cursors that `transparent` hides in
    // the default state.
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, white);

    // 127 of 255 is about half opacity, for text and images alike.
    lv_style_set_text_opa(&t->disabled, 127);
    lv_style_set_image_opa(&t->disabled, 127);

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, white);
    // With no width nothing of the bar is drawn, despite the opaque white set above.
    lv_style_set_width(&t->scrollbar, 0);

    lv_style_set_pad_all(&t->menu_item, 0);

    // `focused` sets no image opacity, so icons need this style of their own to reappear under
    // focus.
    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_set_max_width(&t->menu_sublabel, 26);

    lv_style_set_pad_left(&t->menu_arrow, 1);

    lv_style_set_pad_row(&t->submenu, 1);

    lv_style_set_pad_left(&t->submenu_cursor, 2);
    lv_style_set_pad_right(&t->submenu_cursor, 1);

    lv_style_set_pad_column(&t->var_item_editor, 2);

    lv_style_set_pad_row(&t->timer_label, 1);
    lv_style_set_text_color(&t->timer_label, white);

    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_set_pad_column(&t->app_title_card, 2);
    // Labels inside the card inherit this font instead of font_normal, as long as their own row
    // sets none.
    lv_style_set_text_font(&t->app_title_card, &lv_font_ark_regular_10);

    lv_style_set_pad_all(&t->slider_view, 1);

    // Anchored to the left edge at mid height, then moved one pixel right and one up (negative y
    // is up). The text container below mirrors this from the right edge.
    lv_style_set_align(&t->slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&t->slider_view_image, 1);
    lv_style_set_translate_y(&t->slider_view_image, -1);

    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_align(&t->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&t->slider_view_text_container, -1);
    lv_style_set_text_font(&t->slider_view_text_container, &lv_font_ark_regular_10);
}

// LVGL calls this through apply_cb for a newly created object.
void front_apply(lv_theme_t* theme, lv_obj_t* obj) {
    constexpr bool snap = true;
    // Built once, on the first call. A row holds at most four styles, the size of its `uses`
    // array. Where two styles set the same property, the one for the higher active state wins, not
    // the one listed later: a sub-label's `focused` beats its `transparent`, and a cursor both
    // focused and edited turns grey, as edited outranks focused.
    static const std::array<Row<F>, 23> rows = {
        row<F>(&lv_obj_class, {{&F::normal, main_part}, {&F::scrollbar, scrollbar}}),
        row<F>(&lv_bar_class, {{&F::normal, main_part}, {&F::focused, indicator}}),
        row<F>(&widget_lvgl_class, {{&F::normal, main_part}}),
        row<F>(&label_lvgl_class, {{&F::focused, main_part}}),
        row<F>(&menu_lvgl_class, {}, snap),
        row<F>(&menu_item_lvgl_class, {{&F::normal, main_part}, {&F::menu_item, main_part}, {&F::focused, focused}}),
        row<F>(&menu_icon_lvgl_class,
               {{&F::menu_icon, focused},
                {&F::transparent, main_part},
                {&F::margin_right, main_part},
                {&F::margin_right, focused}}),
        row<F>(&menu_sublabel_lvgl_class,
               {{&F::menu_sublabel, main_part}, {&F::transparent, main_part}, {&F::focused, focused}}),
        row<F>(&menu_arrow_lvgl_class, {{&F::menu_arrow, main_part}, {&F::transparent, main_part}, {&F::focused, focused}}),
        row<F>(&submenu_lvgl_class,
               {{&F::normal, main_part}, {&F::submenu, main_part}, {&F::scrollbar, scrollbar}}, snap),
        row<F>(&submenu_item_lvgl_class, {{&F::focused, focused}}),
        row<F>(&submenu_cursor_lvgl_class,
               {{&F::transparent, main_part}, {&F::focused, focused}, {&F::submenu_cursor, main_part}}),
        row<F>(&var_item_list_lvgl_class, {{&F::normal, main_part}, {&F::scrollbar, scrollbar}}, snap),
        row<F>(&var_item_lvgl_class, {{&F::normal, main_part}, {&F::focused, focused}}),
        row<F>(&var_item_editor_lvgl_class,
               {{&F::normal, main_part}, {&F::focused, edited}, {&F::var_item_editor, main_part}}),
        row<F>(&var_item_cursor_lvgl_class,
               {{&F::transparent, main_part},
                {&F::normal, edited},
                {&F::focused, focused},
                {&F::submenu_cursor, main_part}}),
        row<F>(&var_item_arrow_lvgl_class, {{&F::normal, disabled}}),
        row<F>(&timer_label_lvgl_class, {{&F::timer_label, main_part}}),
        row<F>(&app_title_card_lvgl_class, {{&F::app_title_card, main_part}}),
        row<F>(&slider_view_lvgl_class, {{&F::slider_view, main_part}}),
        row<F>(&slider_view_image_lvgl_class, {{&F::slider_view_image, main_part}}),
        row<F>(&slider_view_text_container_lvgl_class, {{&F::slider_view_text_container, main_part}}),
        row<F>(&slider_view_arrow_label_lvgl_class, {{&F::disabled, disabled}}),
    };
    apply(reinterpret_cast<ThemeFront*>(theme), obj, rows);
}

} // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    // Zeroed memory leaves the theme's parent null, so no other theme is applied before this one.
    ThemeFront* t = static_cast<ThemeFront*>(lv_malloc_zeroed(sizeof(ThemeFront)));
    t->theme.apply_cb = front_apply;
    t->theme.disp = disp;
    t->theme.font_small = &lv_font_tiny_6;
    t->theme.font_normal = &lv_font_tiny5_8;
    t->theme.font_large = &lv_font_ark_numerals_regular_10;
    // The order matters: fonts first, then empty styles, then their properties.
    styles_init(t, front_styles);
    front_styles_set(t);
    return &t->theme;
}

extern "C" void lv_theme_front_free(lv_theme_t* theme) {
    ThemeFront* t = reinterpret_cast<ThemeFront*>(theme);
    // The styles own property memory on the LVGL heap, so they are reset before the record that
    // holds them is freed.
    styles_reset(t, front_styles);
    lv_free(t);
}
