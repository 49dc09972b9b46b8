// The back display's theme: grey text on black, the focused row of a list inverted.
#include "lv_theme_i.h"

namespace {

using namespace k47_theme;

struct ThemeBack {
    lv_theme_t theme;
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t var_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_card;
    lv_style_t app_title_card;
    lv_style_t app_title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_text_container;
};

using B = ThemeBack;

const std::array<lv_style_t B::*, 21> back_styles = {
    &B::screen,         &B::normal,          &B::focused,         &B::disabled,       &B::inverted,
    &B::transparent,    &B::scrollbar,       &B::menu,            &B::menu_item,      &B::menu_icon,
    &B::menu_arrow,     &B::submenu_item,    &B::var_item,        &B::submenu_cursor, &B::var_item_editor,
    &B::timer_card,     &B::app_title_card,  &B::app_title_card_label, &B::slider_view,
    &B::slider_view_bar, &B::slider_view_text_container,
};

// The list rows' item padding, shared by submenu and variable items.
void back_item_style(lv_style_t* s) {
    lv_style_set_pad_left(s, 4);
    lv_style_set_pad_right(s, 4);
    lv_style_set_pad_top(s, 4);
    lv_style_set_pad_bottom(s, 3);
    lv_style_set_pad_column(s, 3);
    lv_style_set_radius(s, 4);
}

void back_styles_set(ThemeBack* t) {
    const lv_color_t black = lv_color_hex(0x000000);
    const lv_color_t white = lv_color_hex(0xFFFFFF);
    const lv_color_t grey = lv_color_hex(0xAAAAAA);
    const lv_color_t dark = lv_color_hex(0x444444);

    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&t->screen, black);

    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_color(&t->normal, grey);
    lv_style_set_text_font(&t->normal, t->theme.font_normal);

    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);
    lv_style_set_text_color(&t->focused, white);

    lv_style_set_text_opa(&t->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&t->disabled, dark);

    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&t->inverted, white);
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&t->inverted, black);
    lv_style_set_image_recolor(&t->inverted, black);

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->scrollbar, white);
    lv_style_set_width(&t->scrollbar, 3);

    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    lv_style_set_pad_right(&t->menu, 8);
    lv_style_set_pad_row(&t->menu, 2);

    lv_style_set_pad_left(&t->menu_item, 4);
    lv_style_set_pad_right(&t->menu_item, 4);
    lv_style_set_pad_top(&t->menu_item, 4);
    lv_style_set_pad_bottom(&t->menu_item, 3);
    lv_style_set_radius(&t->menu_item, 4);

    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, grey);
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_set_pad_top(&t->menu_arrow, 2);
    lv_style_set_pad_left(&t->menu_arrow, 2);
    lv_style_set_text_font(&t->menu_arrow, t->theme.font_small);

    back_item_style(&t->submenu_item);
    back_item_style(&t->var_item);

    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    lv_style_set_pad_column(&t->var_item_editor, 4);
    lv_style_set_margin_left(&t->var_item_editor, -4);
    lv_style_set_margin_right(&t->var_item_editor, -4);
    lv_style_set_margin_top(&t->var_item_editor, -4);
    lv_style_set_margin_bottom(&t->var_item_editor, -3);

    lv_style_set_bg_opa(&t->timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&t->timer_card, white);
    lv_style_set_pad_row(&t->timer_card, 8);
    lv_style_set_pad_top(&t->timer_card, 4);
    lv_style_set_pad_bottom(&t->timer_card, 4);
    lv_style_set_translate_y(&t->timer_card, 2);
    lv_style_set_radius(&t->timer_card, 4);

    lv_style_set_pad_column(&t->app_title_card, 6);
    lv_style_set_text_font(&t->app_title_card, &lv_font_ark_regular_20);

    lv_style_set_translate_y(&t->app_title_card_label, 2);

    lv_style_set_margin_right(&t->slider_view, 4);
    lv_style_set_pad_row(&t->slider_view, 6);
    lv_style_set_layout(&t->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&t->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_left(&t->slider_view_bar, 4);
    lv_style_set_margin_right(&t->slider_view_bar, 4);
    lv_style_set_margin_top(&t->slider_view_bar, -2);
    lv_style_set_radius(&t->slider_view_bar, 4);
    lv_style_set_height(&t->slider_view_bar, 12);
    lv_style_set_bg_opa(&t->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&t->slider_view_bar, dark);

    lv_style_set_pad_column(&t->slider_view_text_container, 3);
    lv_style_set_text_font(&t->slider_view_text_container, t->theme.font_normal);
}

void back_apply(lv_theme_t* theme, lv_obj_t* obj) {
    static const std::array<Row<B>, 24> rows = {
        row<B>(&lv_obj_class, {{&B::normal, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&lv_bar_class, {{&B::normal, main_part}, {&B::focused, indicator}}),
        row<B>(&widget_lvgl_class, {{&B::normal, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&label_lvgl_class, {{&B::focused, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&menu_lvgl_class, {{&B::menu, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&submenu_lvgl_class, {{&B::menu, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&var_item_list_lvgl_class, {{&B::menu, main_part}, {&B::scrollbar, scrollbar}}),
        row<B>(&menu_item_lvgl_class, {{&B::normal, main_part}, {&B::inverted, focused}, {&B::menu_item, main_part}}),
        row<B>(&menu_icon_lvgl_class, {{&B::menu_icon, main_part}, {&B::inverted, focused}}),
        row<B>(&menu_sublabel_lvgl_class, {{&B::transparent, main_part}, {&B::inverted, focused}}),
        row<B>(&menu_arrow_lvgl_class,
               {{&B::menu_arrow, main_part}, {&B::transparent, main_part}, {&B::inverted, focused}}),
        row<B>(&submenu_item_lvgl_class,
               {{&B::normal, main_part}, {&B::inverted, focused}, {&B::submenu_item, main_part}}),
        row<B>(&submenu_cursor_lvgl_class, {{&B::submenu_cursor, main_part}}),
        row<B>(&var_item_cursor_lvgl_class, {{&B::submenu_cursor, main_part}}),
        row<B>(&var_item_lvgl_class, {{&B::normal, main_part}, {&B::inverted, focused}, {&B::var_item, main_part}}),
        row<B>(&var_item_editor_lvgl_class,
               {{&B::var_item, main_part}, {&B::var_item_editor, main_part}, {&B::inverted, edited}}),
        row<B>(&var_item_arrow_lvgl_class,
               {{&B::normal, disabled}, {&B::menu_arrow, main_part}, {&B::menu_arrow, disabled}}),
        row<B>(&timer_card_lvgl_class, {{&B::timer_card, main_part}}),
        row<B>(&app_title_card_lvgl_class, {{&B::app_title_card, main_part}}),
        row<B>(&app_title_card_label_lvgl_class, {{&B::app_title_card_label, main_part}}),
        row<B>(&slider_view_lvgl_class, {{&B::slider_view, main_part}}),
        row<B>(&slider_view_bar_lvgl_class, {{&B::slider_view_bar, main_part}}),
        row<B>(&slider_view_text_container_lvgl_class, {{&B::slider_view_text_container, main_part}}),
        row<B>(&slider_view_arrow_label_lvgl_class, {{&B::disabled, disabled}}),
    };
    apply(reinterpret_cast<ThemeBack*>(theme), obj, rows);
}

} // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    ThemeBack* t = static_cast<ThemeBack*>(lv_malloc_zeroed(sizeof(ThemeBack)));
    t->theme.apply_cb = back_apply;
    t->theme.disp = disp;
    t->theme.font_small = &lv_font_tiny5_8;
    t->theme.font_normal = &lv_font_cubic_12;
    t->theme.font_large = &lv_font_cubic_12;
    styles_init(t, back_styles);
    back_styles_set(t);
    return &t->theme;
}

extern "C" void lv_theme_back_free(lv_theme_t* theme) {
    ThemeBack* t = reinterpret_cast<ThemeBack*>(theme);
    styles_reset(t, back_styles);
    lv_free(t);
}
