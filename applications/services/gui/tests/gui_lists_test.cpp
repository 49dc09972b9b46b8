// The list widgets driven by key events on the back display, as the GUI hands them over.
#include "gui_test_support.h"

#include "menu_i.h"
#include "nav_bar_i.h"
#include "submenu_i.h"
#include "var_item_list_i.h"

#include "expect_crash.h"
#include "storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// Root widget of the main layer on the back display. The tests here build their widget under it,
// apart from the front-display list at the end of the value-text test.
Widget* back(Env& env) {
    return env.root(GuiLayerIdMain, GuiDisplayIdBack);
}

// Feeds one event to the widget's own input callback; true when consumed.
bool key(Widget* widget, InputKey k, InputType type = InputTypeShort) {
    // The event goes straight into the widget's callback, so no GUI routing stands between a key
    // and its effect, and the result is exactly what the widget reports as consumed.
    const InputEvent event = {k, type, 0, 1};
    return widget->input_feed_callback(widget, &event);
}

std::string text(lv_obj_t* label) {
    return lv_label_get_text(label);
}

bool has(lv_obj_t* obj, lv_state_t state) {
    return lv_obj_has_state(obj, state);
}

// Row indexes in the order the callbacks came, so a comparison checks order and count together,
// and an unwanted extra call shows up too.
struct Calls {
    std::vector<uint32_t> indexes;
};

// The context must point to a Calls object that outlives the row it was registered with.
void record_index(uint32_t index, void* context) {
    static_cast<Calls*>(context)->indexes.push_back(index);
}

} // namespace

// Three rows cover the sub-label cases: a text, a null pointer and an empty string. Their indexes
// 10, 11 and 12 differ from the row positions, so passing a position to the callback by mistake
// would be noticed.
TEST(GuiLists, MenuFocusMovesWithoutWrapAndOkActivates) {
    Card card; // the icons are files
    run({card.path()}, [](Env& env) {
        env.locked([&] {
            Calls calls;
            Menu* menu = menu_alloc(back(env));
            menu_add_item(menu, "Timer", "25 m", "/ext/a.bin", 10, record_index, &calls);
            menu_add_item(menu, "Status", nullptr, "/ext/b.bin", 11, record_index, &calls);
            menu_add_item(menu, "Off", "", "/ext/c.bin", 12, nullptr, nullptr);
            Widget* base = menu_get_base(menu);
            // The group hands back a plain LVGL object. The cast relies on that object standing at
            // the very start of MenuItem.
            auto focused = [&] { return reinterpret_cast<MenuItem*>(lv_group_get_focused(menu->group)); };
            MenuItem* first = focused();
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->index, 10u); // the first row added
            EXPECT_EQ(text(first->sub_label), "25 m");
            EXPECT_EQ(text(first->arrow), ">");
            EXPECT_TRUE(has(first->icon, LV_STATE_FOCUSED));
            EXPECT_TRUE(has(first->arrow, LV_STATE_FOCUSED));

            // Up walks towards rows added later: 10, then 11, then 12.
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_EQ(focused()->index, 12u);
            EXPECT_EQ(text(focused()->arrow), ">"); // an empty sub-label still has the arrow
            EXPECT_TRUE(key(base, InputKeyUp));     // no wrap
            EXPECT_EQ(focused()->index, 12u);
            EXPECT_FALSE(has(first->icon, LV_STATE_FOCUSED)); // focus left the first row's parts
            // A long press, Back and Left are all refused, which leaves them for someone else to
            // handle, and focus must not move on the way.
            EXPECT_FALSE(key(base, InputKeyUp, InputTypeLong));
            EXPECT_FALSE(key(base, InputKeyBack));
            EXPECT_FALSE(key(base, InputKeyLeft));
            EXPECT_EQ(focused()->index, 12u);

            EXPECT_TRUE(key(base, InputKeyOk)); // no callback: consumed, nothing called
            // Down goes back towards the first row, here from 12 to 11.
            EXPECT_TRUE(key(base, InputKeyDown));
            MenuItem* second = focused();
            EXPECT_EQ(second->index, 11u);
            EXPECT_EQ(text(second->arrow), ""); // no sub-label: no arrow
            // Start activates the focused row just as Ok does; this press is the 11 in the list
            // checked below.
            EXPECT_TRUE(key(base, InputKeyStart));
            EXPECT_TRUE(key(base, InputKeyDown));
            EXPECT_TRUE(key(base, InputKeyDown)); // no wrap at the top either
            // The first Down reached row 10 and the second left it there, so this press records
            // 10.
            EXPECT_TRUE(key(base, InputKeyOk));
            // Start on "Status" gave 11 and Ok on "Timer" gave 10. The Ok on "Off" left no entry.
            EXPECT_EQ(calls.indexes, (std::vector<uint32_t>{11, 10}));
            menu_free(menu);
        });
        // By now the menu, whose icons are files on this volume, has been freed and the GUI lock
        // released.
        storage_sd_unmount(env.storage, "/ext");
    });
}

// The same key handling on the simpler list, starting before it has any rows: a key must cope with
// a group that has nothing to focus.
TEST(GuiLists, SubmenuRowsAndTheEmptyList) {
    run([](Env& env) {
        env.locked([&] {
            Calls calls;
            Submenu* submenu = submenu_alloc(back(env));
            Widget* base = submenu_get_base(submenu);
            EXPECT_TRUE(key(base, InputKeyOk)); // empty: consumed, nothing happens
            submenu_add_item(submenu, "Plain", 0, nullptr, nullptr);
            submenu_add_item(submenu, "Called", 1, record_index, &calls);
            // The first row added takes the focus even though a key was handled while the list was
            // empty. The cast needs the LVGL object at the start of SubmenuItem.
            auto* first = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(submenu->group));
            EXPECT_EQ(text(first->cursor), LIST_CURSOR_TEXT);
            EXPECT_TRUE(has(first->cursor, LV_STATE_FOCUSED));
            EXPECT_TRUE(key(base, InputKeyOk)); // no callback
            EXPECT_TRUE(calls.indexes.empty());
            // Up moves to the row added second, and the focus state has to leave the first row's
            // cursor as well as the row.
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_FALSE(has(first->cursor, LV_STATE_FOCUSED));
            EXPECT_TRUE(key(base, InputKeyOk));
            EXPECT_EQ(calls.indexes, (std::vector<uint32_t>{1}));
            submenu_free(submenu);
        });
    });
}

namespace {

// Values in the order the change callbacks reported them; a repeated value means a second call.
struct Changes {
    std::vector<int32_t> values;
};

// Reads the value back from the item, so what is recorded is what the item already holds while its
// callback runs.
void record_value(VarItem* item, void* context) {
    static_cast<Changes*>(context)->values.push_back(var_item_get_value(item));
}

// The text as shown in the editor's label, with unit or infinity sign, not the stored number.
std::string value_text(VarItem* item) {
    return text(item->editor->text);
}

} // namespace

// The value texts of every kind, at the ends of their ranges and with the infinity flags.
TEST(GuiLists, ValueTexts) {
    run([](Env& env) {
        env.locked([&] {
            VarItemList* list = var_item_list_alloc(back(env));
            VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, nullptr, nullptr);
            // The value starts at the minimum, 0, so setting the flag must redraw the text at
            // once: no value is set before the next check, which expects the UTF-8 infinity sign.
            var_item_set_flags(time, VAR_ITEM_FLAG_INFINITY_AT_MIN);
            EXPECT_EQ(value_text(time), "\xE2\x88\x9E");
            // Below an hour the text is minutes, whole hours drop the minutes, and the rest is
            // hours and two-digit minutes: 65 is 1 * 60 + 5, shown as "1:05".
            const std::pair<int32_t, const char*> times[] = {{5, "5 m"}, {45, "45 m"}, {60, "1 h"}, {65, "1:05"},
                                                             {90, "1:30"}, {120, "2 h"}, {180, "3 h"}};
            for(const auto& [minutes, shown] : times) {
                var_item_set_value(time, minutes);
                EXPECT_EQ(value_text(time), shown) << minutes;
            }

            // A spinbox also starts at its minimum, and its unit follows the number after a space.
            VarItem* cycles = var_item_list_add_spinbox(list, "Cycles", "x", 0, 11, 1, nullptr, nullptr);
            EXPECT_EQ(value_text(cycles), "0 x");
            var_item_set_flags(cycles, VAR_ITEM_FLAG_INFINITY_AT_MAX);
            var_item_set_value(cycles, 11);
            EXPECT_EQ(value_text(cycles), "\xE2\x88\x9E");
            // 11 is the maximum, so there is nothing further right, while the left arrow stays
            // enabled. The infinity sign changes the text but not the range.
            EXPECT_TRUE(has(cycles->editor->arrow_right, LV_STATE_DISABLED));
            EXPECT_FALSE(has(cycles->editor->arrow_left, LV_STATE_DISABLED));
            var_item_set_value(cycles, 3);
            EXPECT_EQ(value_text(cycles), "3 x");
            // The range -5 to 5 in steps of 5 holds just -5, 0 and 5. Without a unit the text is
            // the bare number, with no trailing space.
            VarItem* plain = var_item_list_add_spinbox(list, "Plain", nullptr, -5, 5, 5, nullptr, nullptr);
            EXPECT_EQ(value_text(plain), "-5");
            EXPECT_TRUE(has(plain->editor->arrow_left, LV_STATE_DISABLED));

            const char* modes[] = {"Work", "Rest"};
            // A selector's value is the position in the array of names, so it starts at 0, "Work".
            VarItem* mode = var_item_list_add_selector(list, "Mode", nullptr, modes, 2, nullptr, nullptr);
            EXPECT_EQ(value_text(mode), "Work");
            // With key-value choices the item still stores the position, not the mapped value. 90
            // stands at positions 1 and 2, and the lookup stops at position 1.
            const VarItemKeyValue levels[] = {{"Low", 10}, {"High", 90}, {"Also high", 90}};
            VarItem* level = var_item_list_add_selector_key_value(list, "Level", "dB", levels, 3, nullptr, nullptr);
            var_item_set_value_key_value(level, levels, 90);
            EXPECT_EQ(var_item_get_value(level), 1); // the first match
            EXPECT_EQ(value_text(level), "High dB");

            VarItem* sw = var_item_list_add_switch(list, "Sound", nullptr, nullptr);
            EXPECT_EQ(value_text(sw), "Off");
            var_item_set_value(sw, 1);
            EXPECT_EQ(value_text(sw), "On");
            // The back theme's normal font has no small triangles; the front theme's has.
            EXPECT_EQ(text(sw->editor->arrow_left), "<");
            EXPECT_EQ(text(sw->editor->arrow_right), ">");
            var_item_list_free(list);
            // The same switch on the front display: the arrow glyphs depend on the display's
            // theme, so the UTF-8 small triangles replace "<" and ">".
            VarItemList* front = var_item_list_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            VarItem* tiny = var_item_list_add_switch(front, "Sound", nullptr, nullptr);
            EXPECT_EQ(text(tiny->editor->arrow_left), "\xE2\x97\x83");
            EXPECT_EQ(text(tiny->editor->arrow_right), "\xE2\x96\xB9");
            var_item_list_free(front);
        });
    });
}

// Editing by keys: Ok starts, Up / Down step (calling back), Ok leaves silently, Back leaves
// and calls back once.
TEST(GuiLists, EditingByKeys) {
    // Row "A" has the three values 0, 5 and 10, which lets two steps reach the maximum. Both rows
    // report into the same list, so the order of their calls can be checked across rows.
    run([](Env& env) {
        env.locked([&] {
            Changes changes;
            VarItemList* list = var_item_list_alloc(back(env));
            Widget* base = var_item_list_get_base(list);
            VarItem* first = var_item_list_add_spinbox(list, "A", nullptr, 0, 10, 5, record_value, &changes);
            VarItem* second = var_item_list_add_switch(list, "B", record_value, &changes);
            EXPECT_FALSE(key(base, InputKeyBack)); // nothing edited: passed on
            EXPECT_TRUE(key(base, InputKeyOk));
            // The list points at the editor being edited and holds null otherwise; this pointer
            // decides whether Up and Down change a value or move the focus.
            EXPECT_EQ(list->edited, first->editor);
            EXPECT_TRUE(has(&first->editor->obj, LV_STATE_EDITED) && has(first->cursor, LV_STATE_EDITED));
            // While editing, the edited state replaces the focused state on the row and its
            // cursor; leaving has to put the focus back, as checked after Back.
            EXPECT_FALSE(has(&first->obj, LV_STATE_FOCUSED));
            EXPECT_FALSE(has(first->cursor, LV_STATE_FOCUSED));
            EXPECT_TRUE(key(base, InputKeyDown)); // at the minimum: nothing
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_TRUE(key(base, InputKeyUp)); // at the maximum: nothing
            // Four keys were consumed but only two changed the value: 0 to 5, then 5 to 10. A step
            // stopped at either end makes no call.
            EXPECT_EQ(changes.values, (std::vector<int32_t>{5, 10}));
            EXPECT_EQ(value_text(first), "10");
            // Back is consumed here because it ends the edit, unlike the Back before it. It
            // reports the final value again, which adds the second 10.
            EXPECT_TRUE(key(base, InputKeyBack));
            EXPECT_EQ(list->edited, nullptr);
            EXPECT_TRUE(has(&first->obj, LV_STATE_FOCUSED) && has(first->cursor, LV_STATE_FOCUSED));
            EXPECT_FALSE(has(&first->editor->obj, LV_STATE_EDITED));
            EXPECT_EQ(changes.values, (std::vector<int32_t>{5, 10, 10})); // once, on leaving

            EXPECT_TRUE(key(base, InputKeyUp)); // not editing: the next row
            EXPECT_EQ(lv_group_get_focused(list->group), &second->obj);
            // Start opens the editor as Ok does. The Up that follows turns the switch from 0 to 1
            // and records the 1.
            EXPECT_TRUE(key(base, InputKeyStart));
            EXPECT_TRUE(key(base, InputKeyUp));
            EXPECT_TRUE(key(base, InputKeyOk)); // leaves without a call
            EXPECT_EQ(changes.values, (std::vector<int32_t>{5, 10, 10, 1}));
            EXPECT_EQ(value_text(second), "On");
            // Outside an edit a repeat event is not consumed.
            EXPECT_FALSE(key(base, InputKeyUp, InputTypeRepeat));
            var_item_list_free(list);
        });
    });
}

// Both labels are hidden whenever they have nothing to show, and the breadcrumb text is built
// again from the stored locations after a push or pop.
TEST(GuiLists, NavBarBreadcrumbs) {
    run([](Env& env) {
        env.locked([&] {
            NavBar* bar = nav_bar_alloc(back(env));
            EXPECT_TRUE(lv_obj_has_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN));
            EXPECT_TRUE(lv_obj_has_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN));
            nav_bar_set_header_text(bar, "Zolt");
            EXPECT_FALSE(lv_obj_has_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN));
            EXPECT_EQ(text(bar->header_label), "Zolt");
            nav_bar_set_header_text(bar, nullptr);
            EXPECT_TRUE(lv_obj_has_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN));

            nav_bar_push_location(bar, "Settings");
            nav_bar_push_location(bar, "Sound");
            // The last location is wrapped in LVGL's recolour markup, "#RRGGBB text#", so the
            // current place stands out. The ones before it stay plain.
            EXPECT_EQ(text(bar->breadcrumbs_label), ">  Settings  >  #FFFFFF Sound #");
            EXPECT_FALSE(lv_obj_has_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN));
            // Popping must also move the markup: "Settings" was plain a moment ago and is now the
            // last location.
            nav_bar_pop_location(bar);
            EXPECT_EQ(text(bar->breadcrumbs_label), ">  #FFFFFF Settings #");
            nav_bar_pop_location(bar);
            EXPECT_TRUE(lv_obj_has_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN));
            for(int i = 0; i < 9; i++) nav_bar_push_location(bar, "Deep"); // past the first growth
            EXPECT_EQ(bar->locations.count, 9u);
            // The bar is freed with its nine locations still pushed, so freeing has to cope with a
            // list that is not empty.
            nav_bar_free(bar);
        });
    });
}

TEST(GuiListsDeathTest, MisuseIsFatal) {
    // The threadsafe style runs the test program afresh for the dying part instead of continuing
    // from a fork, which matters in a process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* message;
        std::function<void(Widget*)> body;
    };
    // Each entry breaks one rule: 10 is not a multiple of 3, the minimum 10 is above the maximum
    // 0, 7 is off a step of 5, a switch takes 0 or 1 but gets 2, no choice maps to 2, and an empty
    // bar is popped.
    const Case cases[] = {
        {"Step error: range must be evenly divisible",
         [](Widget* p) { var_item_list_add_spinbox(var_item_list_alloc(p), "x", nullptr, 0, 10, 3, nullptr, nullptr); }},
        {"Range error: min > max",
         [](Widget* p) { var_item_list_add_timebox(var_item_list_alloc(p), "x", 10, 0, 5, nullptr, nullptr); }},
        {"Value off the step",
         [](Widget* p) {
             var_item_set_value(var_item_list_add_timebox(var_item_list_alloc(p), "x", 0, 60, 5, nullptr, nullptr), 7);
         }},
        {"Value out of range",
         [](Widget* p) { var_item_set_value(var_item_list_add_switch(var_item_list_alloc(p), "x", nullptr, nullptr), 2); }},
        {"No choice has that value",
         [](Widget* p) {
             const VarItemKeyValue kv[] = {{"a", 1}};
             var_item_set_value_key_value(
                 var_item_list_add_selector_key_value(var_item_list_alloc(p), "x", nullptr, kv, 1, nullptr, nullptr),
                 kv, 2);
         }},
        {"No location to pop", [](Widget* p) { nav_bar_pop_location(nav_bar_alloc(p)); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The whole run sits inside the expectation, so each case boots its own system and no
        // state carries over from one misuse to the next.
        EXPECT_CRASH(run([&](Env& env) { env.locked([&] { c.body(back(env)); }); }), c.message);
    }
}
