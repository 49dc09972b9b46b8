// The themes the GUI attaches to its displays: every themed class on each display, checked on
// the resolved style values of a new object of that class (in the state the row styles).
// Classes of the timer and settings modules are stood in for here by classes of the same
// names: the themes name them weakly and match them by address. The lists' are the real ones.
#include "gui_test_support.h"

#include "menu_i.h"
#include "submenu_i.h"
#include "var_item_list_i.h"
#include "widget_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
// The extern line matters: in C++ a const object at namespace scope has internal linkage unless it
// was declared extern first, and the themes' weak references could then not bind to it. With
// lv_obj_class as base and the size of a plain lv_obj_t, an object of such a class behaves as a
// base object that differs only in its class address, which is what the themes compare.
#define STAND_IN_CLASS(cls) \
    extern const lv_obj_class_t cls; \
    const lv_obj_class_t cls = {.base_class = &lv_obj_class, .name = #cls, .instance_size = sizeof(lv_obj_t)};
STAND_IN_CLASS(timer_card_lvgl_class)
STAND_IN_CLASS(timer_label_lvgl_class)
STAND_IN_CLASS(slider_view_lvgl_class)
STAND_IN_CLASS(slider_view_bar_lvgl_class)
STAND_IN_CLASS(slider_view_image_lvgl_class)
STAND_IN_CLASS(slider_view_text_container_lvgl_class)
STAND_IN_CLASS(slider_view_arrow_label_lvgl_class)
// A class of the firmware's own that no theme names (as the status bar's indicators).
STAND_IN_CLASS(unlisted_widget_lvgl_class)
}

namespace {

using namespace gui_test;

// Selects the member of the union lv_style_value_t that check() reads: num, color or ptr. A wrong
// kind would compare the wrong member, so each Expect is built through num(), color() or font().
enum class Kind { Num, Color, Font };

// One expected style value on one part of an object. `value` is wide enough for all three kinds: a
// signed number such as a margin of -3, a colour as 0xRRGGBB, or the address of a font.
struct Expect {
    lv_style_prop_t prop;
    Kind kind;
    intptr_t value;
    lv_part_t part = LV_PART_MAIN;
};

Expect num(lv_style_prop_t prop, int32_t v, lv_part_t part = LV_PART_MAIN) { return {prop, Kind::Num, v, part}; }
Expect color(lv_style_prop_t prop, uint32_t rgb, lv_part_t part = LV_PART_MAIN) {
    return {prop, Kind::Color, static_cast<intptr_t>(rgb), part};
}
Expect font(const lv_font_t* f) { return {LV_STYLE_TEXT_FONT, Kind::Font, reinterpret_cast<intptr_t>(f)}; }

// One table row: an object of `cls` is put into `state` and must then show everything in
// `expects`. Properties that are not listed are not checked, so a row can pass while an unlisted
// property differs.
struct ClassCheck {
    const char* what;
    const lv_obj_class_t* cls;
    lv_state_t state;
    std::vector<Expect> expects;
};

constexpr uint32_t white = 0xFFFFFF, black = 0x000000;
const lv_style_prop_t bg = LV_STYLE_BG_COLOR, bg_opa = LV_STYLE_BG_OPA, text = LV_STYLE_TEXT_COLOR,
                      text_opa = LV_STYLE_TEXT_OPA;

// Compares the value LVGL resolves for the object in its present state, which may also come from a
// parent or from the property's default. A match therefore shows how the object will look, not
// which style supplied the value: num(bg_opa, 0), for one, also holds where no style sets a
// background.
void check(const Expect& e, lv_obj_t* obj) {
    const lv_style_value_t v = lv_obj_get_style_prop(obj, e.part, e.prop);
    switch(e.kind) {
    case Kind::Num:
        EXPECT_EQ(v.num, e.value) << "property " << static_cast<int>(e.prop) << " part " << e.part;
        break;
    case Kind::Color:
        // lv_color_to_u32 fills the top byte with 0xFF, so white comes back as 0xFFFFFFFF; the
        // mask leaves 0xFFFFFF to compare with the table.
        EXPECT_EQ(lv_color_to_u32(v.color) & 0xFFFFFFu, static_cast<uint32_t>(e.value))
            << "colour property " << static_cast<int>(e.prop) << " part " << e.part;
        break;
    case Kind::Font:
        // Fonts are compared by address: two fonts with equal glyphs would still count as
        // different.
        EXPECT_EQ(reinterpret_cast<intptr_t>(v.ptr), e.value) << "font";
        break;
    }
}

void check_display(Env& env, GuiDisplayId display, const std::vector<ClassCheck>& checks) {
    // The lock is held for the whole table, because the objects are created in the GUI's own
    // widget tree, which the GUI thread works on too.
    env.locked([&] {
        lv_obj_t* parent = &env.root(GuiLayerIdMain, display)->obj;
        for(const ClassCheck& c : checks) {
            SCOPED_TRACE(c.what);
            lv_obj_t* obj = lv_obj_class_create_obj(c.cls, parent);
            // Creating only allocates the object and links it to its parent; this call applies the
            // display's theme and runs the constructors. Without it the checks would read an
            // object with no theme styles.
            lv_obj_class_init_obj(obj);
            // The state is added after the theme, and the styles bound to that state then take
            // part in the lookup. LV_STATE_DEFAULT is zero, so there is nothing to add for it.
            if(c.state != LV_STATE_DEFAULT) lv_obj_add_state(obj, c.state);
            for(const Expect& e : c.expects) check(e, obj);
            // Deleted before the next row, so that each object is checked without siblings left
            // over from earlier rows.
            lv_obj_delete(obj);
        }
    });
}

// The plain look on the back display: opaque light grey text in the normal font. Rows for focused
// or edited items use back_inverted instead.
const std::vector<Expect> back_normal = {num(text_opa, 255), color(text, 0xAAAAAA), font(&lv_font_cubic_12)};
const std::vector<Expect> back_scrollbar = {num(bg_opa, 255, LV_PART_SCROLLBAR), color(bg, white, LV_PART_SCROLLBAR),
                                            num(LV_STYLE_WIDTH, 3, LV_PART_SCROLLBAR)};

// Appends the lists in order and removes nothing. A later entry does not override an earlier one:
// both are checked, so joining back_normal with back_inverted would demand two text colours at
// once and fail.
std::vector<Expect> join(std::initializer_list<std::vector<Expect>> parts) {
    std::vector<Expect> all;
    for(const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The highlighted look: black on a white background. The image recolour is part of it, so that an
// icon turns black together with the text.
const std::vector<Expect> back_inverted = {num(bg_opa, 255), color(bg, white), num(text_opa, 255), color(text, black),
                                           color(LV_STYLE_IMAGE_RECOLOR, black)};
const std::vector<Expect> back_menu = {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_RIGHT, 8),
                                       num(LV_STYLE_PAD_ROW, 2)};
const std::vector<Expect> back_item = {num(LV_STYLE_PAD_LEFT, 4), num(LV_STYLE_PAD_RIGHT, 4), num(LV_STYLE_PAD_TOP, 4),
                                       num(LV_STYLE_PAD_BOTTOM, 3), num(LV_STYLE_RADIUS, 4)};
// The five entries of back_item plus the column gap, six in all. These vectors are filled at
// start-up in the order they stand in the file, so back_item must stay above this line; below it,
// the join would read a vector not yet constructed.
const std::vector<Expect> back_sub_item = join({back_item, {num(LV_STYLE_PAD_COLUMN, 3)}});
const std::vector<Expect> back_arrow = {num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_LEFT, 2), font(&lv_font_tiny5_8)};

TEST(GuiTheme, BackDisplayClasses) {
    // Rows for the same class in two states show what the state changes. The menu arrow keeps the
    // paddings and font of back_arrow in both, but its text goes from opacity 0 to opaque black on
    // white. Some numbers belong together: the editor's margins of -4, -4, -4 and -3 are the
    // paddings of back_item with the sign turned, and the cursors' right margin of -3 is the
    // opposite of the column gap in back_sub_item. A change to one side usually needs the other
    // looked at.
    const std::vector<ClassCheck> checks = {
        {"base object", &lv_obj_class, LV_STATE_DEFAULT, join({back_normal, back_scrollbar})},
        {"bar", &lv_bar_class, LV_STATE_DEFAULT,
         join({back_normal, {color(text, white, LV_PART_INDICATOR), num(text_opa, 255, LV_PART_INDICATOR)}})},
        {"widget", &widget_lvgl_class, LV_STATE_DEFAULT, join({back_normal, back_scrollbar})},
        {"menu", &menu_lvgl_class, LV_STATE_DEFAULT, join({back_menu, back_scrollbar})},
        {"submenu", &submenu_lvgl_class, LV_STATE_DEFAULT, join({back_menu, back_scrollbar})},
        {"variable item list", &var_item_list_lvgl_class, LV_STATE_DEFAULT, join({back_menu, back_scrollbar})},
        {"menu item", &menu_item_lvgl_class, LV_STATE_DEFAULT, join({back_normal, back_item, {num(bg_opa, 0)}})},
        {"menu item focused", &menu_item_lvgl_class, LV_STATE_FOCUSED, join({back_inverted, back_item})},
        {"menu icon", &menu_icon_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_MARGIN_RIGHT, 6), color(LV_STYLE_IMAGE_RECOLOR, 0xAAAAAA), num(LV_STYLE_IMAGE_RECOLOR_OPA, 255)}},
        {"menu icon focused", &menu_icon_lvgl_class, LV_STATE_FOCUSED,
         join({back_inverted, {num(LV_STYLE_MARGIN_RIGHT, 6)}})},
        {"menu sublabel", &menu_sublabel_lvgl_class, LV_STATE_DEFAULT, {num(bg_opa, 0), num(text_opa, 0)}},
        {"menu sublabel focused", &menu_sublabel_lvgl_class, LV_STATE_FOCUSED, back_inverted},
        {"menu arrow", &menu_arrow_lvgl_class, LV_STATE_DEFAULT, join({back_arrow, {num(text_opa, 0)}})},
        {"menu arrow focused", &menu_arrow_lvgl_class, LV_STATE_FOCUSED, join({back_arrow, back_inverted})},
        {"submenu item", &submenu_item_lvgl_class, LV_STATE_DEFAULT, join({back_normal, back_sub_item})},
        {"submenu item focused", &submenu_item_lvgl_class, LV_STATE_FOCUSED, join({back_inverted, back_sub_item})},
        {"submenu cursor", &submenu_cursor_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
        {"variable item cursor", &var_item_cursor_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
        {"variable item", &var_item_lvgl_class, LV_STATE_DEFAULT, join({back_normal, back_sub_item})},
        {"variable item focused", &var_item_lvgl_class, LV_STATE_FOCUSED, join({back_inverted, back_sub_item})},
        {"variable item editor", &var_item_editor_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_PAD_LEFT, 4), num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_COLUMN, 4),
          num(LV_STYLE_MARGIN_LEFT, -4), num(LV_STYLE_MARGIN_RIGHT, -4), num(LV_STYLE_MARGIN_TOP, -4),
          num(LV_STYLE_MARGIN_BOTTOM, -3), num(bg_opa, 0)}},
        {"variable item editor edited", &var_item_editor_lvgl_class, LV_STATE_EDITED, back_inverted},
        {"variable item arrow", &var_item_arrow_lvgl_class, LV_STATE_DEFAULT, back_arrow},
        {"variable item arrow disabled", &var_item_arrow_lvgl_class, LV_STATE_DISABLED,
         join({back_arrow, {color(text, 0xAAAAAA), num(text_opa, 255)}})},
        {"timer card", &timer_card_lvgl_class, LV_STATE_DEFAULT,
         {num(bg_opa, 255), color(bg, white), num(LV_STYLE_PAD_ROW, 8), num(LV_STYLE_PAD_TOP, 4),
          num(LV_STYLE_PAD_BOTTOM, 4), num(LV_STYLE_TRANSLATE_Y, 2), num(LV_STYLE_RADIUS, 4)}},
        {"slider view", &slider_view_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_PAD_ROW, 6), num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX),
          num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN_REVERSE), num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_START),
          num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)}},
        {"slider view bar", &slider_view_bar_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_MARGIN_LEFT, 4), num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_MARGIN_TOP, -2),
          num(LV_STYLE_RADIUS, 4), num(LV_STYLE_HEIGHT, 12), num(bg_opa, 255), color(bg, 0x444444)}},
        {"slider view text container", &slider_view_text_container_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_PAD_COLUMN, 3), font(&lv_font_cubic_12)}},
        {"slider view arrow label disabled", &slider_view_arrow_label_lvgl_class, LV_STATE_DISABLED,
         {num(text_opa, 255), color(text, 0x444444)}},
    };
    // Run without options, so storage is only the placeholder record; no row here reads a file.
    run([&](Env& env) { check_display(env, GuiDisplayIdBack, checks); });
}

const std::vector<Expect> front_normal = {num(text_opa, 255), color(text, 0x666666), font(&lv_font_tiny5_8)};
// Focus on the front display only turns the text from grey to white; unlike back_inverted, this
// list expects no background.
const std::vector<Expect> front_focused = {num(text_opa, 255), color(text, white)};
// The width of 0 keeps the scrollbar from showing, although its colour and opacity are set as on
// the back display, where the width is 3.
const std::vector<Expect> front_scrollbar = {num(bg_opa, 255, LV_PART_SCROLLBAR), color(bg, white, LV_PART_SCROLLBAR),
                                             num(LV_STYLE_WIDTH, 0, LV_PART_SCROLLBAR)};
// Hides background, text and image by opacity alone. Such an object still takes its place in the
// layout, which is why rows that use this list also check margins, paddings or a maximum width.
const std::vector<Expect> front_transparent = {num(bg_opa, 0), num(text_opa, 0), num(LV_STYLE_IMAGE_OPA, 0)};

TEST(GuiTheme, FrontDisplayClasses) {
    // Menu icons, sublabels and arrows are transparent until focused. The variable item cursor has
    // three looks: transparent by default, grey 0x666666 when edited and white when focused. Sizes
    // that must not jump with the focus are listed in both states, such as the sublabel's maximum
    // width of 26 and the icon's right margin of 2.
    const std::vector<ClassCheck> checks = {
        {"base object", &lv_obj_class, LV_STATE_DEFAULT, join({front_normal, front_scrollbar})},
        {"bar", &lv_bar_class, LV_STATE_DEFAULT, join({front_normal, {color(text, white, LV_PART_INDICATOR)}})},
        {"widget", &widget_lvgl_class, LV_STATE_DEFAULT, front_normal},
        {"menu item", &menu_item_lvgl_class, LV_STATE_DEFAULT,
         join({front_normal, {num(LV_STYLE_PAD_LEFT, 0), num(LV_STYLE_PAD_RIGHT, 0), num(LV_STYLE_PAD_TOP, 0),
                              num(LV_STYLE_PAD_BOTTOM, 0)}})},
        {"menu item focused", &menu_item_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"menu icon", &menu_icon_lvgl_class, LV_STATE_DEFAULT, join({front_transparent, {num(LV_STYLE_MARGIN_RIGHT, 2)}})},
        {"menu icon focused", &menu_icon_lvgl_class, LV_STATE_FOCUSED,
         {num(LV_STYLE_IMAGE_OPA, 255), num(LV_STYLE_MARGIN_RIGHT, 2)}},
        {"menu sublabel", &menu_sublabel_lvgl_class, LV_STATE_DEFAULT,
         join({front_transparent, {num(LV_STYLE_MAX_WIDTH, 26)}})},
        {"menu sublabel focused", &menu_sublabel_lvgl_class, LV_STATE_FOCUSED,
         join({front_focused, {num(LV_STYLE_MAX_WIDTH, 26)}})},
        {"menu arrow", &menu_arrow_lvgl_class, LV_STATE_DEFAULT, join({front_transparent, {num(LV_STYLE_PAD_LEFT, 1)}})},
        {"menu arrow focused", &menu_arrow_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"submenu", &submenu_lvgl_class, LV_STATE_DEFAULT,
         join({front_normal, front_scrollbar, {num(LV_STYLE_PAD_ROW, 1)}})},
        {"submenu item focused", &submenu_item_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"submenu cursor", &submenu_cursor_lvgl_class, LV_STATE_DEFAULT,
         join({front_transparent, {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_RIGHT, 1)}})},
        {"submenu cursor focused", &submenu_cursor_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"variable item list", &var_item_list_lvgl_class, LV_STATE_DEFAULT, join({front_normal, front_scrollbar})},
        {"variable item", &var_item_lvgl_class, LV_STATE_DEFAULT, front_normal},
        {"variable item focused", &var_item_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"variable item editor", &var_item_editor_lvgl_class, LV_STATE_DEFAULT,
         join({front_normal, {num(LV_STYLE_PAD_COLUMN, 2)}})},
        {"variable item editor edited", &var_item_editor_lvgl_class, LV_STATE_EDITED, front_focused},
        {"variable item cursor", &var_item_cursor_lvgl_class, LV_STATE_DEFAULT,
         join({front_transparent, {num(LV_STYLE_PAD_LEFT, 2)}})},
        {"variable item cursor edited", &var_item_cursor_lvgl_class, LV_STATE_EDITED,
         {num(text_opa, 255), color(text, 0x666666)}},
        {"variable item cursor focused", &var_item_cursor_lvgl_class, LV_STATE_FOCUSED, front_focused},
        {"variable item arrow disabled", &var_item_arrow_lvgl_class, LV_STATE_DISABLED, front_normal},
        {"timer label", &timer_label_lvgl_class, LV_STATE_DEFAULT, {num(LV_STYLE_PAD_ROW, 1), color(text, white)}},
        {"slider view", &slider_view_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_PAD_LEFT, 1), num(LV_STYLE_PAD_RIGHT, 1), num(LV_STYLE_PAD_TOP, 1), num(LV_STYLE_PAD_BOTTOM, 1)}},
        {"slider view image", &slider_view_image_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_TRANSLATE_X, 1), num(LV_STYLE_TRANSLATE_Y, -1)}},
        {"slider view text container", &slider_view_text_container_lvgl_class, LV_STATE_DEFAULT,
         {num(LV_STYLE_PAD_COLUMN, 3), num(LV_STYLE_ALIGN, LV_ALIGN_RIGHT_MID), num(LV_STYLE_TRANSLATE_X, -1),
          font(&lv_font_ark_regular_10)}},
        {"slider view arrow label disabled", &slider_view_arrow_label_lvgl_class, LV_STATE_DISABLED,
         {num(text_opa, 127), num(LV_STYLE_IMAGE_OPA, 127)}},
    };
    run([&](Env& env) { check_display(env, GuiDisplayIdFront, checks); });
}

// Covers what the class tables cannot: the screens themselves, the three theme fonts, scroll
// snapping and a class the themes do not know. Both displays are checked in one boot, under one
// lock.
TEST(GuiTheme, ScreensFontsSnappingAndUnlistedClasses) {
    run([](Env& env) {
        env.locked([&] {
            // What differs between the displays. The fonts stand in the order small, normal,
            // large, and the checks below index them that way; the scrollbar widths of 3 and 0 are
            // those of back_scrollbar and front_scrollbar.
            struct Screen {
                GuiDisplayId id;
                uint32_t scrollbar_width;
                const lv_font_t* fonts[3];
            } const screens[] = {
                {GuiDisplayIdBack, 3, {&lv_font_tiny5_8, &lv_font_cubic_12, &lv_font_cubic_12}},
                {GuiDisplayIdFront, 0, {&lv_font_tiny_6, &lv_font_tiny5_8, &lv_font_ark_numerals_regular_10}},
            };
            for(const Screen& s : screens) {
                SCOPED_TRACE(s.id);
                // A screen has no parent, so the objects of the class tables, made under a layer's
                // root widget, never stand for this case.
                lv_obj_t* screen = lv_display_get_screen_active(env.display(s.id));
                for(const Expect& e : {num(bg_opa, 255), color(bg, black),
                                       num(LV_STYLE_WIDTH, static_cast<int32_t>(s.scrollbar_width), LV_PART_SCROLLBAR)}) {
                    check(e, screen);
                }
                lv_obj_t* parent = &env.root(GuiLayerIdMain, s.id)->obj;
                // LVGL finds the theme through the display the object is on, so any object of this
                // display would give the same three fonts.
                EXPECT_EQ(lv_theme_get_font_small(parent), s.fonts[0]);
                EXPECT_EQ(lv_theme_get_font_normal(parent), s.fonts[1]);
                EXPECT_EQ(lv_theme_get_font_large(parent), s.fonts[2]);
                lv_obj_t* unlisted = lv_obj_class_create_obj(&unlisted_widget_lvgl_class, parent);
                lv_obj_class_init_obj(unlisted);
                // Counts the attached styles instead of reading resolved values: text properties
                // are inherited from the parent, so they would look themed even on an object to
                // which the theme added nothing.
                EXPECT_EQ(unlisted->style_cnt, 0u);
                lv_obj_t* menu = lv_obj_class_create_obj(&menu_lvgl_class, parent);
                lv_obj_class_init_obj(menu);
                // Snapping is a setting of the object and not a style property, so it has its own
                // getter and cannot be an Expect. Only the front display's theme is expected to
                // centre the menu's items while scrolling.
                EXPECT_EQ(lv_obj_get_scroll_snap_y(menu),
                          s.id == GuiDisplayIdFront ? LV_SCROLL_SNAP_CENTER : LV_SCROLL_SNAP_NONE);
                lv_obj_delete(unlisted);
                lv_obj_delete(menu);
            }
        });
    });
}

} // namespace
