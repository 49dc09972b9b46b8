// The GUI service on the simulated kernel in manual time: layer roots, input routing through
// widgets and layer callbacks, the default scroll, the flush path and the loop's tick.
#include "gui_test_support.h"

#include "widget_class.h"

#include "expect_crash.h"

#include "core/kernel.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// What the test's callbacks saw, in order.
std::vector<std::string> calls;

// The name is what a call leaves in the log, and consume is the answer the callback gives to the
// input walk.
struct Probe {
    const char* name;
    bool consume;
};

bool probe_layer_callback(const InputEvent* event, void* context) {
    (void)event;
    // The context must point to a Probe that outlives the registration, which is why the tests
    // declare their probes static.
    const Probe* probe = static_cast<const Probe*>(context);
    calls.push_back(probe->name);
    return probe->consume;
}

// A second function, so two callbacks can sit on one layer.
bool probe_layer_callback_2(const InputEvent* event, void* context) {
    // Only the function's address differs. The Probe still comes from the context, so both
    // callbacks log in the same way.
    return probe_layer_callback(event, context);
}

// Widgets keep their probe in the object's user data.
bool probe_widget_feed(Widget* widget, const InputEvent* event) {
    (void)event;
    const Probe* probe = static_cast<const Probe*>(lv_obj_get_user_data(&widget->obj));
    calls.push_back(probe->name);
    return probe->consume;
}

// Callers hold the GUI lock, since this changes the object tree. The const_cast only fits the
// library's untyped user data pointer; the probe is only ever read.
Widget* probe_widget(Widget* parent, const Probe* probe) {
    Widget* widget = widget_alloc(parent);
    lv_obj_set_user_data(&widget->obj, const_cast<Probe*>(probe));
    widget_set_input_feed_callback(widget, probe_widget_feed);
    return widget;
}

} // namespace

TEST(GuiLayers, RootsAreTheDisplayLayersAndTheBackMainRootLeavesTheStatusBarStrip) {
    run([](Env& env) {
        env.locked([&] {
            lv_display_t* front = env.display(GuiDisplayIdFront);
            lv_display_t* back = env.display(GuiDisplayIdBack);
            auto root = [&](GuiLayerId layer, GuiDisplayId display) {
                // Roots are handed out as Widget pointers although they can be plain library
                // objects, so they are cast back here to compare addresses.
                return reinterpret_cast<lv_obj_t*>(env.root(layer, display));
            };
            EXPECT_EQ(root(GuiLayerIdSystem, GuiDisplayIdFront), lv_display_get_layer_sys(front));
            EXPECT_EQ(root(GuiLayerIdTop, GuiDisplayIdFront), lv_display_get_layer_top(front));
            EXPECT_EQ(root(GuiLayerIdMain, GuiDisplayIdFront), lv_display_get_screen_active(front));
            EXPECT_EQ(root(GuiLayerIdBottom, GuiDisplayIdFront), lv_display_get_layer_bottom(front));
            EXPECT_EQ(root(GuiLayerIdSystem, GuiDisplayIdBack), lv_display_get_layer_sys(back));
            EXPECT_EQ(root(GuiLayerIdTop, GuiDisplayIdBack), lv_display_get_layer_top(back));
            EXPECT_EQ(root(GuiLayerIdBottom, GuiDisplayIdBack), lv_display_get_layer_bottom(back));

            // On the back display the Main root is a child of the active screen, not the screen
            // itself as on the front. It begins at the top left corner and is 148 x 80, and what
            // lies outside it stays free for the status bar.
            lv_obj_t* back_main = root(GuiLayerIdMain, GuiDisplayIdBack);
            EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(back));
            // This root is a plain object, not of the widget class, so widget fields must not be
            // read through the pointer that the layer returns for it.
            EXPECT_FALSE(widget_is_widget(back_main));
            lv_area_t coords;
            lv_obj_get_coords(back_main, &coords);
            EXPECT_EQ(coords.x1, 0);
            EXPECT_EQ(coords.y1, 0);
            EXPECT_EQ(lv_obj_get_width(back_main), 148);
            EXPECT_EQ(lv_obj_get_height(back_main), 80);

            for(uint8_t layer = 0; layer < GuiLayerIdMax; layer++) {
                for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
                    // All eight roots, four layers on two displays, must not scroll, or content
                    // larger than a root could shift the whole layer.
                    EXPECT_FALSE(lv_obj_has_flag(root(GuiLayerId(layer), GuiDisplayId(display)),
                                                 LV_OBJ_FLAG_SCROLLABLE))
                        << int(layer) << " " << int(display);
                }
            }

            // A widget fills its parent: 148 x 80 under the back Main root, 72 x 16 on the front.
            Widget* back_widget = widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            EXPECT_EQ(widget_get_width(back_widget), 148);
            EXPECT_EQ(widget_get_height(back_widget), 80);
            Widget* front_widget = widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            EXPECT_EQ(widget_get_width(front_widget), 72);
            EXPECT_EQ(widget_get_height(front_widget), 16);
            widget_free(back_widget);
            widget_free(front_widget);
        });

        EXPECT_EQ(lv_display_get_color_format(env.display(GuiDisplayIdFront)), LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_display_get_color_format(env.display(GuiDisplayIdBack)), LV_COLOR_FORMAT_L8);
        // The getter returns the address of the service's own draw buffer, not of a copy, so its
        // contents change with each drawing.
        EXPECT_EQ(gui_display_get_frame_buffer(env.gui, GuiDisplayIdFront), env.gui->displays[0].draw_buffer);
        EXPECT_EQ(gui_display_get_frame_buffer(env.gui, GuiDisplayIdBack), env.gui->displays[1].draw_buffer);
        EXPECT_EQ(env.gui->displays[GuiDisplayIdFront].driver, env.peers.front_display);
        EXPECT_EQ(env.gui->displays[GuiDisplayIdBack].driver, env.peers.back_display);
        EXPECT_EQ(env.gui->power, env.peers.power);
    });
}

TEST(GuiInput, AWidgetThatConsumesOnTheSystemLayerEndsTheDeliveryThere) {
    run([](Env& env) {
        static const Probe system_front{"system front widget", true};
        static const Probe system_back{"system back widget", false};
        static const Probe system_callback{"system callback", false};
        static const Probe main_widget{"main widget", true};
        static const Probe main_callback{"main callback", true};
        env.locked([&] {
            // The consuming widget is put on the display served first, so the test can tell
            // whether its answer stops the second display's widget.
            probe_widget(env.root(GuiLayerIdSystem, GuiDisplayIdFront), &system_front);
            probe_widget(env.root(GuiLayerIdSystem, GuiDisplayIdBack), &system_back);
            probe_widget(env.root(GuiLayerIdMain, GuiDisplayIdFront), &main_widget);
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdSystem), probe_layer_callback,
                                         const_cast<Probe*>(&system_callback));
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback,
                                         const_cast<Probe*>(&main_callback));
        });
        // The log is shared by the whole file, so what earlier tests or setup left in it has to go
        // first.
        calls.clear();
        env.send(InputKeyOk, InputTypeShort);
        // Both displays' widgets get it (front first) even after the first took it.
        EXPECT_EQ(calls, (std::vector<std::string>{"system front widget", "system back widget"}));
    });
}

TEST(GuiInput, EveryLayerCallbackRunsNewestFirstAndAConsumingLayerHidesTheLayersBelow) {
    run([](Env& env) {
        static const Probe system_callback{"system", false};
        static const Probe top_callback{"top", false};
        static const Probe main_consumes{"main older, true", true};
        static const Probe main_passes{"main newer, false", false};
        static const Probe bottom_callback{"bottom", false};
        static const Probe top_widget{"top widget", false};
        env.locked([&] {
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdSystem), probe_layer_callback,
                                         const_cast<Probe*>(&system_callback));
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdTop), probe_layer_callback,
                                         const_cast<Probe*>(&top_callback));
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback,
                                         const_cast<Probe*>(&main_consumes));
            // Added after main_consumes, so it is called before it. It needs the second function
            // because a layer refuses the same function twice.
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback_2,
                                         const_cast<Probe*>(&main_passes));
            gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdBottom), probe_layer_callback,
                                         const_cast<Probe*>(&bottom_callback));
            // The top widget answers false, so the event goes on to the callbacks of its layer.
            // Within a layer, widgets come before callbacks: "top widget" precedes "top".
            probe_widget(env.root(GuiLayerIdTop, GuiDisplayIdBack), &top_widget);
        });
        calls.clear();
        env.send(InputKeyBack, InputTypeShort);
        // On Main the newer callback passes and the older one consumes, so "bottom" is missing.
        // The answers of the layers above were all false, which is what let the event get this
        // far.
        EXPECT_EQ(calls, (std::vector<std::string>{"system", "top widget", "top", "main newer, false",
                                                   "main older, true"}));

        // Without the consuming callback the event goes down to the Bottom layer, then is dropped.
        env.locked([&] { gui_layer_remove_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback); });
        calls.clear();
        env.send(InputKeyBack, InputTypeShort);
        // Main now has only the passing callback, so the walk reaches Bottom. The same function is
        // still registered on the other layers: removal affects only the layer it is given.
        EXPECT_EQ(calls, (std::vector<std::string>{"system", "top widget", "top", "main newer, false", "bottom"}));

        // Removal compares the function only; removing one that is not there does nothing.
        env.locked([&] {
            GuiLayer* main_layer = gui_get_layer(env.gui, GuiLayerIdMain);
            // This function was already removed from Main above, so the call finds nothing to
            // remove. The last call below repeats the check on an empty list.
            gui_layer_remove_input_callback(main_layer, probe_layer_callback);
            gui_layer_remove_input_callback(main_layer, probe_layer_callback_2);
            gui_layer_remove_input_callback(main_layer, probe_layer_callback_2);
        });
        calls.clear();
        env.send(InputKeyBack, InputTypeShort);
        EXPECT_EQ(calls, (std::vector<std::string>{"system", "top widget", "top", "bottom"}));
    });
}

// Removes the older Main callback of its layer (the one the walk would call next).
bool removing_layer_callback(const InputEvent* event, void* context) {
    (void)event;
    calls.push_back("remover");
    // This runs in the middle of the walk over the same layer's callbacks. The walk has to cope
    // with its next entry vanishing, and must neither call it nor lose its place.
    gui_layer_remove_input_callback(static_cast<GuiLayer*>(context), probe_layer_callback);
    return false;
}

TEST(GuiInput, ALayerCallbackMayRemoveAnotherCallbackOfItsLayer) {
    run([](Env& env) {
        static const Probe older{"older", false};
        env.locked([&] {
            GuiLayer* main_layer = gui_get_layer(env.gui, GuiLayerIdMain);
            gui_layer_add_input_callback(main_layer, probe_layer_callback, const_cast<Probe*>(&older));
            // Added last so that it is called first; in the other order "older" would be logged
            // before it could be removed. The context is the layer itself.
            gui_layer_add_input_callback(main_layer, removing_layer_callback, main_layer);
        });
        calls.clear();
        env.send(InputKeyBack, InputTypeShort);
        // The second event finds the older callback already gone, so the removal inside the
        // callback has nothing to do and the walk still has to finish normally.
        env.send(InputKeyBack, InputTypeShort);
        EXPECT_EQ(calls, (std::vector<std::string>{"remover", "remover"}));

        // The removed one can come back, and is called again.
        env.locked([&] {
            GuiLayer* main_layer = gui_get_layer(env.gui, GuiLayerIdMain);
            // The remover has to go first, as it is called before anything older and would take
            // the probe out again. After this the layer holds only the callback added next.
            gui_layer_remove_input_callback(main_layer, removing_layer_callback);
            gui_layer_add_input_callback(main_layer, probe_layer_callback, const_cast<Probe*>(&older));
        });
        calls.clear();
        env.send(InputKeyBack, InputTypeShort);
        EXPECT_EQ(calls, (std::vector<std::string>{"older"}));
    });
}

TEST(GuiInput, WidgetsGetEventsThroughTheTreeUnlessHiddenOrBelowAPlainObject) {
    run([](Env& env) {
        static const Probe parent_probe{"parent", false};
        static const Probe child_a{"child a", true};
        static const Probe child_b{"child b", false};
        static const Probe hidden_probe{"hidden", true};
        static const Probe under_hidden{"under hidden", true};
        static const Probe under_plain{"under plain", true};
        static const Probe consumer{"consuming parent", true};
        static const Probe unseen_child{"child of consumer", true};
        // Kept outside the locked block because the second half of the test shows this widget
        // again.
        Widget* hidden = nullptr;
        env.locked([&] {
            Widget* main_back = env.root(GuiLayerIdMain, GuiDisplayIdBack);
            // A parent without a callback of its own passes the event to all its children.
            Widget* parent = widget_alloc(main_back);
            // The probe is attached but no feed callback is set, so "parent" turning up in the log
            // would mean that user data alone triggers a call.
            lv_obj_set_user_data(&parent->obj, const_cast<Probe*>(&parent_probe));
            probe_widget(parent, &child_a);
            // Child a consumes, yet child b is still expected in the log: one sibling's answer
            // does not keep the event from the next.
            probe_widget(parent, &child_b);
            hidden = probe_widget(main_back, &hidden_probe);
            probe_widget(hidden, &under_hidden);
            // Hiding a widget cuts off its whole subtree, so "under hidden" must not appear
            // although that child is not hidden itself.
            widget_set_visible(hidden, false);
            // Only Widgets are walked: a plain object's children are out of reach.
            lv_obj_t* plain = lv_obj_create(&main_back->obj);
            // The parent only has to be a library object for the allocation, hence the cast. This
            // widget is visible and has a callback, so only the plain object above it keeps events
            // away.
            Widget* below = widget_alloc(reinterpret_cast<Widget*>(plain));
            lv_obj_set_user_data(&below->obj, const_cast<Probe*>(&under_plain));
            widget_set_input_feed_callback(below, probe_widget_feed);
            // A widget whose own callback consumes hides its children.
            Widget* top = probe_widget(env.root(GuiLayerIdTop, GuiDisplayIdFront), &consumer);
            probe_widget(top, &unseen_child);
            // Hidden for the first event, since this widget would otherwise consume it on Top and
            // nothing on Main would be called.
            widget_set_visible(top, false);
        });
        calls.clear();
        env.send(InputKeyOk, InputTypePress);
        // Only the two children of the plain parent remain: the hidden pair, the widget below the
        // plain object and the hidden one on Top are all skipped.
        EXPECT_EQ(calls, (std::vector<std::string>{"child a", "child b"}));

        env.locked([&] {
            widget_set_visible(hidden, true);
            // The consuming widget is the first child of the front Top root. Its pointer was local
            // to the earlier block, so it is looked up in the tree.
            widget_set_visible(reinterpret_cast<Widget*>(lv_obj_get_child(
                                   reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdTop, GuiDisplayIdFront)), 0)),
                               true);
        });
        calls.clear();
        env.send(InputKeyOk, InputTypePress);
        // The consumer's child is not asked, and the event never reaches Main, where the widget
        // shown again would also have consumed it.
        EXPECT_EQ(calls, (std::vector<std::string>{"consuming parent"}));
    });
}

TEST(GuiInput, ABurstWhileTheGuiIsHeldFillsTheQueueAndDropsTheRestWithoutWaiting) {
    run([](Env& env) {
        // Static because the callback below is a lambda without captures, as a plain function
        // pointer requires, and so cannot reach local variables.
        static std::vector<uint32_t> sequences;
        env.locked([&] {
            gui_layer_add_input_callback(
                gui_get_layer(env.gui, GuiLayerIdBottom),
                [](const InputEvent* event, void*) {
                    sequences.push_back(event->sequence_number);
                    return false;
                },
                nullptr);
        });
        // The publisher runs with the input hub held: it never waits for the GUI thread, which
        // cannot drain while the lock is taken here.
        std::vector<uint32_t> kept;
        // With the lock held the GUI thread cannot deliver anything, so published events pile up
        // in the queue and the number that fits is exact.
        gui_lock(env.gui);
        // Five events more than the queue can hold. Each carries its own number, so the result
        // shows which ones were kept.
        for(uint32_t i = 1; i <= GUI_INPUT_QUEUE_SIZE + 5; i++) {
            InputEvent event = {InputKeyDown, InputTypeRepeat, 0, i};
            vexa_pubsub_publish(env.peers.input_events, &event);
            // The first GUI_INPUT_QUEUE_SIZE events are the ones expected: when the queue is full
            // the new event is dropped, not the oldest one.
            if(i <= GUI_INPUT_QUEUE_SIZE) kept.push_back(i);
        }
        gui_unlock(env.gui);
        // Lets the GUI thread take the lock and empty the queue before the numbers are compared.
        sim::kernel::time_settle();
        EXPECT_EQ(sequences, kept);
        const std::string log = vexa_test_log_text();
        size_t dropped = 0;
        // Counts every occurrence of the message. Searching on from one character past the last
        // match keeps the loop from finding the same one again.
        for(size_t at = log.find("Input event dropped, queue full"); at != std::string::npos;
            at = log.find("Input event dropped, queue full", at + 1)) {
            dropped++;
        }
        EXPECT_EQ(dropped, 5u);
    });
}

TEST(GuiInput, AScrollableWidgetScrollsAnEighthOfItsDisplayPerShortUpOrDown) {
    run([](Env& env) {
        struct Setup {
            GuiDisplayId display;
            // An eighth of the display's height: 80 / 8 = 10 on the back and 16 / 8 = 2 on the
            // front.
            int32_t step;
        } const setups[] = {{GuiDisplayIdBack, 10}, {GuiDisplayIdFront, 2}};
        for(const Setup& setup : setups) {
            // No SCOPED_TRACE here: its per-thread list would outlive this task thread.
            Widget* view = nullptr;
            int32_t range = 0;
            env.locked([&] {
                view = widget_alloc(env.root(GuiLayerIdMain, setup.display));
                // A new widget has its scrollbar off, and with it the default scroll, so the mode
                // has to be set for the view to react at all.
                widget_set_scrollbar_mode(view, WidgetScrollBarModeAuto);
                // Content 4.5 steps taller than the view.
                Widget* content = widget_alloc(view);
                // The range is deliberately no multiple of the step. On the back the content is 80
                // + 45 = 125 high and can scroll by 45; on the front it is 16 + 9 = 25 and can
                // scroll by 9.
                widget_set_height(content, widget_get_height(view) + setup.step * 9 / 2);
                range = setup.step * 9 / 2;
            });
            // The position belongs to the library object, so it is read under the lock, and the
            // lock is released again before the next event is sent.
            auto scroll_y = [&] {
                int32_t y = 0;
                env.locked([&] { y = lv_obj_get_scroll_y(&view->obj); });
                return y;
            };
            // Only the short press scrolls. If press or release counted too, a single key stroke
            // would move the view several times.
            for(InputType type : {InputTypePress, InputTypeLong, InputTypeRepeat, InputTypeRelease}) {
                env.send(InputKeyUp, type);
                EXPECT_EQ(scroll_y(), 0) << int(type);
            }
            std::vector<int32_t> positions;
            for(int i = 0; i < 6; i++) {
                env.send(InputKeyUp, InputTypeShort);
                positions.push_back(scroll_y());
            }
            const int32_t s = setup.step;
            // Up raises the scroll position, and the last step is cut to what is left: 10, 20, 30,
            // 40, 45, 45 on the back and 2, 4, 6, 8, 9, 9 on the front.
            EXPECT_EQ(positions, (std::vector<int32_t>{s, 2 * s, 3 * s, 4 * s, range, range}));
            env.send(InputKeyDown, InputTypeShort);
            // Down takes a full step back from the end, 45 to 35 on the back, so positions are not
            // snapped to multiples of the step.
            EXPECT_EQ(scroll_y(), range - s);
            env.send(InputKeyOk, InputTypeShort);
            // Ok is not a scroll key and leaves the position alone.
            EXPECT_EQ(scroll_y(), range - s);

            // The scroll consumes the event: the layer's callbacks do not see it.
            static const Probe main_callback{"main callback", false};
            env.locked([&] {
                gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback,
                                             const_cast<Probe*>(&main_callback));
            });
            calls.clear();
            env.send(InputKeyDown, InputTypeShort);
            env.send(InputKeyOk, InputTypeShort);
            // One entry for two events: Down scrolled from 35 to 25 and was consumed, while Ok did
            // not scroll and went on to the layer's callback.
            EXPECT_EQ(calls, (std::vector<std::string>{"main callback"}));
            // Needed before the second pass of the loop, which adds the same function to the same
            // layer; a duplicate would stop the system.
            env.locked([&] { gui_layer_remove_input_callback(gui_get_layer(env.gui, GuiLayerIdMain), probe_layer_callback); });

            // Scrollbar off: no default scroll.
            env.locked([&] { widget_set_scrollbar_mode(view, WidgetScrollBarModeOff); });
            env.send(InputKeyUp, InputTypeShort);
            // The position is still the one left by the Down above, 45 - 20 = 25 on the back. With
            // the scrollbar on, this Up would have brought it back to 35.
            EXPECT_EQ(scroll_y(), range - 2 * s);
            env.locked([&] { widget_free(view); });
        }
    });
}

TEST(GuiWidget, OperationsSetTheLibraryObjectsMainPart) {
    run([](Env& env) {
        env.locked([&] {
            Widget* parent = widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            Widget* w = widget_alloc(parent);
            lv_obj_t* obj = &w->obj;
            // Widgets have a class of their own derived directly from the library's base object.
            // The input walk tells widgets from plain objects, so the type has to stay
            // distinguishable.
            EXPECT_TRUE(lv_obj_check_type(obj, &widget_lvgl_class));
            EXPECT_STREQ(widget_lvgl_class.name, "widget");
            EXPECT_EQ(widget_lvgl_class.base_class, &lv_obj_class);
            EXPECT_FALSE(lv_obj_is_editable(obj));
            EXPECT_FALSE(lv_obj_is_group_def(obj));
            EXPECT_EQ(widget_lvgl_class.theme_inheritable, LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);
            EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_OFF);
            EXPECT_EQ(w->input_feed_callback, nullptr);

            EXPECT_TRUE(widget_is_visible(w));
            widget_set_visible(w, false);
            EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
            EXPECT_FALSE(widget_is_visible(w));
            widget_set_visible(w, true);
            EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
            widget_set_ignore_layout(w, true);
            EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT));
            widget_set_ignore_layout(w, false);
            EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT));

            widget_set_size(w, 30, 20);
            EXPECT_EQ(widget_get_width(w), 30);
            EXPECT_EQ(widget_get_height(w), 20);
            widget_set_width(w, 31);
            widget_set_height(w, 21);
            EXPECT_EQ(widget_get_width(w), 31);
            EXPECT_EQ(widget_get_height(w), 21);

            widget_set_align(w, AlignBottomRight);
            widget_set_pos(w, -3, -4);
            // The position is an offset from the aligned corner, so negative values move inwards:
            // x = 148 - 31 - 3 = 114 and y = 80 - 21 - 4 = 55.
            EXPECT_EQ(lv_obj_get_x(obj), 148 - 31 - 3);
            EXPECT_EQ(lv_obj_get_y(obj), 80 - 21 - 4);
            widget_set_pos_y(w, -1);
            EXPECT_EQ(lv_obj_get_y(obj), 80 - 21 - 1);
            widget_set_align(w, AlignCenter);
            // Changing the alignment keeps the offset set before, and the halves are whole
            // numbers: 74 - 15 - 3 = 56.
            EXPECT_EQ(lv_obj_get_x(obj), 148 / 2 - 31 / 2 - 3);

            for(uint8_t mode = 0; mode < WidgetScrollBarModeCount; mode++) {
                widget_set_scrollbar_mode(w, WidgetScrollBarMode(mode));
                // The mode's number is compared directly with the library's enum, so the two enums
                // must keep the same values in the same order.
                EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), lv_scrollbar_mode_t(mode));
            }

            // Opacity times 255, truncated.
            struct OpacityCase {
                float opacity;
                lv_opa_t want;
            } const opacities[] = {{0.0f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255}};
            // 0.5 gives 127.5 and becomes 127, and 0.999 gives 254.7 and becomes 254. Only a full
            // 1.0 reaches 255, so a value just below it is not quite opaque.
            for(const OpacityCase& c : opacities) {
                widget_set_background_color(w, Color{0x11, 0x22, 0x33}, c.opacity);
                EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), c.want) << c.opacity;
            }
            const lv_color_t color = lv_obj_get_style_bg_color(obj, LV_PART_MAIN);
            // The first member of Color is blue and the last is red. Three different values are
            // used so that swapped channels would show.
            EXPECT_EQ(color.blue, 0x11);
            EXPECT_EQ(color.green, 0x22);
            EXPECT_EQ(color.red, 0x33);

            widget_set_padding(w, 1, 2, 3, 4);
            // The arguments are taken in the order left, right, top, bottom, and four different
            // values prove it.
            EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 1);
            EXPECT_EQ(lv_obj_get_style_pad_right(obj, LV_PART_MAIN), 2);
            EXPECT_EQ(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), 3);
            EXPECT_EQ(lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN), 4);

            // Freeing deletes the children too.
            Widget* child = widget_alloc(parent);
            widget_free(parent);
            // Both children went with their parent. The stale addresses are only looked up among
            // the living objects; reading through w or child from here on would touch freed
            // memory.
            EXPECT_FALSE(lv_obj_is_valid(obj));
            EXPECT_FALSE(lv_obj_is_valid(&child->obj));
        });
    });
}

TEST(GuiFrames, AFrameIsHandedOnOnlyWithTheLastAreaOfARefresh) {
    run([](Env& env) {
        // The first refresh draws each whole screen: one area, one frame per display.
        sim::kernel::time_advance(GUI_TICK_PERIOD_MS);
        EXPECT_EQ(env.peers.front_display->draw_count, 1u);
        EXPECT_EQ(env.peers.back_display->draw_count, 1u);

        static int back_flushes = 0;
        env.locked([&] {
            // The library sends this event once for each area it flushes, so the counter tells
            // areas apart from frames handed to the driver.
            lv_display_add_event_cb(
                env.display(GuiDisplayIdBack), [](lv_event_t*) { back_flushes++; }, LV_EVENT_FLUSH_START, nullptr);
            // Two small squares far apart: two areas in one refresh.
            for(int32_t x : {0, 140}) {
                Widget* square = widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
                widget_set_size(square, 4, 4);
                // Places the squares at (0, 0) and (140, 70), too far apart for the library to
                // join them into one area.
                widget_set_pos(square, x, x / 2);
                widget_set_background_color(square, Color{0xFF, 0xFF, 0xFF}, 1.0f);
            }
        });
        sim::kernel::time_advance(2 * GUI_TICK_PERIOD_MS);
        EXPECT_EQ(back_flushes, 2);
        // Two flushes raised the count only from 1 to 2. The front display had nothing to redraw,
        // so its count stays at 1.
        EXPECT_EQ(env.peers.back_display->draw_count, 2u);
        EXPECT_EQ(env.peers.front_display->draw_count, 1u);
        // Handed on with the second area: both squares are in the frame.
        const uint8_t* frame = env.peers.back_display->last_frame;
        // The back display uses one byte per pixel, so a pixel is found at row * width + column.
        // The first two are the squares' top left corners, and (80, 40) lies between them and
        // stays black.
        EXPECT_EQ(frame[0], 255);
        EXPECT_EQ(frame[70 * GUI_BACK_WIDTH + 140], 255);
        EXPECT_EQ(frame[40 * GUI_BACK_WIDTH + 80], 0);
        // The driver got the complete frame, not just the redrawn areas: every byte matches the
        // service's buffer.
        EXPECT_EQ(std::memcmp(frame, gui_display_get_frame_buffer(env.gui, GuiDisplayIdBack), GUI_BACK_FRAME_SIZE), 0);
    });
}

TEST(GuiFrames, TheLoopTickRunsTheLibraryTimersEvery8Ms) {
    run([](Env& env) {
        static std::vector<uint32_t> runs;
        // With a period of 1 ms the timer is due whenever the library's timers are run, so the
        // recorded ticks show how often the loop really does that.
        env.locked([&] { lv_timer_create([](lv_timer_t*) { runs.push_back(vexa_get_tick()); }, 1, nullptr); });
        const uint32_t start = vexa_get_tick();
        sim::kernel::time_advance(80);
        // 80 ms at one run every 8 ms make 10 runs. A wrong count ends the test here, before the
        // spacing is checked.
        ASSERT_EQ(runs.size(), 10u);
        for(size_t i = 0; i < runs.size(); i++) EXPECT_EQ((runs[i] - start) % GUI_TICK_PERIOD_MS, 0u) << i;
        // The gaps are checked as well as the offsets from start, because two runs in one tick
        // would still pass the test for multiples.
        for(size_t i = 1; i < runs.size(); i++) EXPECT_EQ(runs[i] - runs[i - 1], uint32_t{GUI_TICK_PERIOD_MS});
        // The library's clock must be the kernel's tick, or its timers would drift from the time
        // the rest of the system sees.
        EXPECT_EQ(lv_tick_get(), vexa_get_tick());
    });
}

TEST(GuiDeathTest, BrokenContractsStopTheSystem) {
    struct Case {
        const char* what;
        std::function<void(Env&)> body;
    } const cases[] = {
        {"the same callback twice",
         [](Env& env) {
             static const Probe a{"a", false};
             static const Probe b{"b", false};
             GuiLayer* layer = gui_get_layer(env.gui, GuiLayerIdMain);
             // The two contexts differ, but a callback is identified by its function alone, so the
             // second add counts as a duplicate.
             gui_layer_add_input_callback(layer, probe_layer_callback, const_cast<Probe*>(&a));
             gui_layer_add_input_callback(layer, probe_layer_callback, const_cast<Probe*>(&b));
         }},
        {"a null callback added",
         [](Env& env) { gui_layer_add_input_callback(gui_get_layer(env.gui, GuiLayerIdTop), nullptr, nullptr); }},
        {"a null callback removed",
         [](Env& env) { gui_layer_remove_input_callback(gui_get_layer(env.gui, GuiLayerIdTop), nullptr); }},
        {"layer id 4", [](Env& env) { gui_get_layer(env.gui, GuiLayerIdMax); }},
        {"display id 2",
         [](Env& env) { gui_layer_get_root_widget(gui_get_layer(env.gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        {"frame buffer of display 2", [](Env& env) { gui_display_get_frame_buffer(env.gui, GuiDisplayIdMax); }},
        {"null Gui", [](Env&) { gui_get_layer(nullptr, GuiLayerIdMain); }},
        {"null layer", [](Env&) { gui_layer_get_root_widget(nullptr, GuiDisplayIdBack); }},
        {"null parent", [](Env&) { widget_alloc(nullptr); }},
        {"null widget", [](Env&) { widget_set_visible(nullptr, true); }},
        {"alignment 10",
         [](Env& env) { widget_set_align(widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack)), AlignMax); }},
        {"scrollbar mode 4",
         [](Env& env) {
             widget_set_scrollbar_mode(widget_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack)),
                                       WidgetScrollBarModeCount);
         }},
        {"a flush of a foreign buffer",
         [](Env& env) {
             static uint8_t foreign[GUI_FRONT_FRAME_SIZE];
             lv_display_t* disp = env.display(GuiDisplayIdFront);
             // Area corners are inclusive, so this is the full 72 x 16 screen. With the buffer's
             // size right too, only its address is wrong.
             lv_area_t area = {0, 0, 71, 15};
             // Calls the service's flush callback directly, as the library itself would only ever
             // pass it the buffer it was set up with.
             disp->flush_cb(disp, &area, foreign);
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each body gets its own run, so nothing registered by one case is there for the next.
        EXPECT_CRASH(run(c.body), "vexa_check failed");
    }
}
