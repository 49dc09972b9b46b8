// The canvas application on the manual clock over the GUI service: it starts with nothing on
// screen, draws texts and images on either display for the application id that claimed it,
// counts each element's time-out in device time, ends with its last element, on Back or on the
// loader's exit signal, and frees its state only once nobody holds its record.
#include "gui_test_support.h"

#include "canvas_app_i.h"
#include "image_i.h"
#include "label_i.h"

#include "core/record.h"
#include "core/thread.h"

#include <gtest/gtest.h>
#include <sim/kernel/time.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

struct Draw {
    std::string id;
    CanvasElementType type;
    std::string content;  // the text, or the image's full path
    uint16_t x = 0, y = 0;
    GuiDisplayId display = GuiDisplayIdFront;
    uint32_t timeout = 0;
};

void advance(uint32_t ms) {
    sim::kernel::time_advance(ms);
    sim::kernel::time_settle();
}

VexaThread* start() {
    VexaThread* app = vexa_thread_alloc_ex(CANVAS_APP_NAME, 2048, canvas_app, nullptr);
    vexa_thread_set_appid(app, CANVAS_APP_ID);
    vexa_thread_start(app);
    sim::kernel::time_settle();
    return app;
}

// One drawing call as the web server makes it: the record held for the call alone.
bool draw(const char* app_id, const std::vector<Draw>& list) {
    auto* canvas = static_cast<CanvasApp*>(vexa_record_open_timeout(RECORD_CANVAS, 0));
    EXPECT_NE(canvas, nullptr);
    if(!canvas) return false;
    CanvasElementsArray_t elements;
    canvas_elements_init(&elements);
    for(const Draw& d : list) {
        CanvasElement e;
        canvas_element_init(&e, d.id.c_str(), d.type, d.content.c_str());
        e.x = d.x;
        e.y = d.y;
        e.display = d.display;
        e.timeout = d.timeout;
        canvas_elements_push(&elements, &e);
    }
    const bool ok = canvas_show_elements(canvas, app_id, &elements);
    canvas_elements_clear(&elements);
    vexa_record_close(RECORD_CANVAS);
    sim::kernel::time_settle();
    return ok;
}

Draw text(const std::string& id, const std::string& text, uint32_t timeout = 0,
          GuiDisplayId display = GuiDisplayIdFront) {
    Draw d{id, CanvasElementTypeText, text};
    d.timeout = timeout;
    d.display = display;
    return d;
}

// What the Main layer shows on a display: the texts of its labels, "image" for an image.
std::vector<std::string> shown(const Env& env, GuiDisplayId display) {
    std::vector<std::string> out;
    env.locked([&] {
        lv_obj_t* root = reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, display));
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, i);
            if(lv_obj_get_class(child) == &label_lvgl_class)
                out.emplace_back(lv_label_get_text(reinterpret_cast<Label*>(child)->label));
            else
                out.emplace_back(lv_obj_get_class(child) == &image_lvgl_class ? "image" : "other");
        }
    });
    return out;
}

size_t lit_pixels(const Env& env, GuiDisplayId display) {
    advance(5 * GUI_TICK_PERIOD_MS);
    const uint8_t* frame = display == GuiDisplayIdFront ? env.peers.front_display->last_frame
                                                        : env.peers.back_display->last_frame;
    const size_t size = display == GuiDisplayIdFront ? GUI_FRONT_FRAME_SIZE : GUI_BACK_FRAME_SIZE;
    return static_cast<size_t>(std::count_if(frame, frame + size, [](uint8_t v) { return v != 0; }));
}

void expect_ended(const Env& env, VexaThread* thread) {
    EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
    EXPECT_EQ(vexa_thread_get_return_code(thread), 0);
    EXPECT_FALSE(vexa_record_exists(RECORD_CANVAS));
    EXPECT_TRUE(shown(env, GuiDisplayIdFront).empty());
    EXPECT_TRUE(shown(env, GuiDisplayIdBack).empty());
    env.locked([&] { EXPECT_EQ(env.gui->layers[GuiLayerIdMain].input_list, nullptr); });
    vexa_thread_free(thread);
}

template <typename Body> void with_canvas(Body body) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [&](Env& env) {
        VexaThread* thread = start();
        ASSERT_TRUE(vexa_record_exists(RECORD_CANVAS));
        body(env, thread);
    });
}

} // namespace

// Nothing on screen until the first drawing call; the first application id claims the canvas,
// another one is refused and draws nothing; an empty list claims it too.
TEST(CanvasApp, StartsEmptyAndTheFirstApplicationIdClaimsIt) {
    with_canvas([](Env& env, VexaThread* thread) {
        EXPECT_TRUE(shown(env, GuiDisplayIdFront).empty());
        EXPECT_TRUE(shown(env, GuiDisplayIdBack).empty());
        EXPECT_EQ(lit_pixels(env, GuiDisplayIdFront), 0u);

        EXPECT_TRUE(draw("first", {}));
        EXPECT_FALSE(draw("other", {text("a", "NO")}));
        EXPECT_TRUE(shown(env, GuiDisplayIdFront).empty());
        EXPECT_FALSE(draw("firs", {text("a", "NO")}));  // compared whole, byte by byte
        EXPECT_TRUE(draw("first", {text("a", "HI"), text("b", "BACK", 0, GuiDisplayIdBack)}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"HI"}));
        EXPECT_EQ(shown(env, GuiDisplayIdBack), (std::vector<std::string>{"BACK"}));
        EXPECT_GT(lit_pixels(env, GuiDisplayIdFront), 0u);
        EXPECT_GT(lit_pixels(env, GuiDisplayIdBack), 0u);

        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        expect_ended(env, thread);
        EXPECT_EQ(lit_pixels(env, GuiDisplayIdFront), 0u);
    });
}

// A redraw of an id updates it in place; an id of the other type fails that element and the
// rest, the ones before it stay; naming the other display moves the element there.
TEST(CanvasApp, RedrawsUpdateInPlaceRefuseTheOtherTypeAndMoveAcrossDisplays) {
    with_canvas([](Env& env, VexaThread* thread) {
        storage_simply_mkdir(env.storage, "/ext/assets");
        storage_simply_mkdir(env.storage, "/ext/assets/demo");
        ASSERT_TRUE(write_file(env.storage, "/ext/assets/demo/dot.bin",
                               grey_image_file(2, 2, std::vector<uint8_t>(4, 0xFF).data())));
        Draw pic{"pic", CanvasElementTypeImage, "/ext/assets/demo/dot.bin"};
        pic.x = 10;
        pic.y = 4;
        EXPECT_TRUE(draw("demo", {text("a", "ONE"), pic}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"ONE", "image"}));
        EXPECT_TRUE(draw("demo", {text("a", "TWO")}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"TWO", "image"}));  // its place kept

        EXPECT_FALSE(draw("demo", {text("c", "NEW"), text("pic", "NOT AN IMAGE"), text("d", "LATER")}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"TWO", "image", "NEW"}));

        pic.display = GuiDisplayIdBack;
        EXPECT_TRUE(draw("demo", {pic}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"TWO", "NEW"}));
        EXPECT_EQ(shown(env, GuiDisplayIdBack), (std::vector<std::string>{"image"}));
        advance(5 * GUI_TICK_PERIOD_MS);
        EXPECT_EQ(env.peers.back_display->last_frame[4 * GUI_BACK_WIDTH + 10], 0xFF);
        EXPECT_EQ(env.peers.back_display->last_frame[5 * GUI_BACK_WIDTH + 11], 0xFF);
        EXPECT_EQ(env.peers.back_display->last_frame[6 * GUI_BACK_WIDTH + 12], 0x00);

        // A file that does not load shows the error picture; the call still succeeds.
        Draw missing{"missing", CanvasElementTypeImage, "/ext/assets/demo/none.bin"};
        EXPECT_TRUE(draw("demo", {missing}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"TWO", "NEW", "image"}));

        EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));  // the loader's stop
        sim::kernel::time_settle();
        expect_ended(env, thread);
    });
}

// Time-outs in device time: 3 s after the draw; a redraw after 2 s with 3 counts from the
// redraw; a redraw with 0 keeps the element for good; the last element to time out ends it.
TEST(CanvasApp, TimeoutsCountFromTheLastDrawAndTheLastOneEndsTheApplication) {
    with_canvas([](Env& env, VexaThread* thread) {
        EXPECT_TRUE(draw("demo", {text("a", "A", 3), text("b", "B", 3), text("c", "C", 3)}));
        advance(2000);
        EXPECT_TRUE(draw("demo", {text("b", "B", 3), text("c", "C", 0)}));
        advance(999);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"A", "B", "C"}));
        advance(1);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"B", "C"}));
        advance(1999);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"B", "C"}));
        advance(1);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"C"}));
        advance(60000);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"C"}));
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateRunning);

        // The last element with a time-out of its own: the application ends with it.
        EXPECT_TRUE(draw("demo", {text("c", "C", 1)}));
        advance(999);
        EXPECT_TRUE(vexa_record_exists(RECORD_CANVAS));
        advance(1);
        expect_ended(env, thread);
    });
}

// A time-out above what the timers count is clamped to the longest one, never wrapped into a
// short one; a late time-out for an element that has gone, or for an earlier element of the
// same id, does nothing.
TEST(CanvasApp, LongTimeoutsAreClampedAndLateOnesDoNothing) {
    with_canvas([](Env& env, VexaThread* thread) {
        // 4294968 s is 4294968000 ms: wrapped to 32 bits it would be 704 ms.
        EXPECT_TRUE(draw("demo", {text("long", "L", 4294968U), text("max", "M", UINT32_MAX)}));
        advance(1000);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"L", "M"}));
        auto* canvas = static_cast<CanvasApp*>(vexa_record_open(RECORD_CANVAS));
        for(const char* id : {"long", "max"}) {
            uint32_t interval = 0;
            ASSERT_EQ(vexa_mutex_acquire(canvas->widget_list_mutex, VexaWaitForever), VexaStatusOk);
            CanvasWidget* widget = canvas->widgets->at(id);
            if(widget->timeout_timer) interval = vexa_event_loop_timer_get_interval(widget->timeout_timer);
            const uint32_t serial = widget->serial;
            vexa_mutex_release(canvas->widget_list_mutex);
            EXPECT_EQ(interval, CANVAS_TIMEOUT_MAX_S * 1000U) << id;
            // A late SetTimeout of 1 s meant for an earlier element of that id: ignored.
            EXPECT_TRUE(canvas_app_post_set_timeout(canvas, id, serial + 100, 1));
        }
        EXPECT_TRUE(canvas_app_post_set_timeout(canvas, "gone", 0, 1));  // an id no element has
        EXPECT_TRUE(canvas_app_post_set_timeout(canvas, "gone", 0, 0));
        vexa_record_close(RECORD_CANVAS);
        advance(2000);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"L", "M"}));
        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        expect_ended(env, thread);
    });
}

// Back ends it while another thread holds the record: drawing is refused from then on, the
// state stays until the holder closes the record, then everything goes.
TEST(CanvasApp, TheStateStaysUntilTheLastHolderClosesTheRecord) {
    with_canvas([](Env& env, VexaThread* thread) {
        EXPECT_TRUE(draw("demo", {text("a", "A", 5)}));
        auto* canvas = static_cast<CanvasApp*>(vexa_record_open(RECORD_CANVAS));
        env.send(InputKeyBack, InputTypeShort);
        advance(500);
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateRunning);  // waiting for the holder
        EXPECT_TRUE(vexa_record_exists(RECORD_CANVAS));
        CanvasElementsArray_t elements;
        canvas_elements_init(&elements);
        EXPECT_FALSE(canvas_show_elements(canvas, "demo", &elements));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"A"}));
        vexa_record_close(RECORD_CANVAS);
        advance(20);
        expect_ended(env, thread);
    });
}

// An element that fails (an id of the other type) stops the call, and the ones before it stay
// drawn with their time-outs: they go when their time is up, not never.
TEST(CanvasApp, ElementsBeforeAFailingOneKeepTheirTimeouts) {
    with_canvas([](Env& env, VexaThread* thread) {
        EXPECT_TRUE(draw("demo", {text("keep", "K")}));
        Draw pic{"keep", CanvasElementTypeImage, "/ext/assets/demo/none.bin"};
        EXPECT_FALSE(draw("demo", {text("a", "A", 2), text("b", "B", 3), pic, text("c", "C", 1)}));
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"K", "A", "B"}));
        advance(2000);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"K", "B"}));
        advance(1000);
        EXPECT_EQ(shown(env, GuiDisplayIdFront), (std::vector<std::string>{"K"}));
        EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        expect_ended(env, thread);
    });
}

// The limits: no more than CANVAS_ELEMENTS_MAX elements in one call or on the canvas, and no
// more than CANVAS_MEMORY_MAX held; a call past either draws nothing at all. Ids drawn again
// count once, with what they hold now; an element that has timed out gives its room back.
TEST(CanvasApp, DrawingsPastTheElementAndMemoryLimitsAreRefusedWhole) {
    with_canvas([](Env& env, VexaThread* thread) {
        auto texts = [](const std::string& prefix, size_t n, const std::string& content, uint32_t timeout = 0) {
            std::vector<Draw> list;
            for(size_t i = 0; i < n; i++) list.push_back(text(prefix + std::to_string(i), content, timeout));
            return list;
        };
        auto count = [&] { return shown(env, GuiDisplayIdFront).size(); };
        auto* canvas = static_cast<CanvasApp*>(vexa_record_open(RECORD_CANVAS));
        EXPECT_FALSE(draw("demo", texts("t", CANVAS_ELEMENTS_MAX + 1, "x")));
        EXPECT_EQ(count(), 0U);
        EXPECT_EQ(canvas->held, 0U);
        EXPECT_TRUE(draw("demo", texts("t", CANVAS_ELEMENTS_MAX - 1, "x")));
        EXPECT_EQ(count(), CANVAS_ELEMENTS_MAX - 1);
        // Two new ids where one is left: refused whole.
        EXPECT_FALSE(draw("demo", {text("u0", "x"), text("u1", "x")}));
        EXPECT_EQ(count(), CANVAS_ELEMENTS_MAX - 1);
        // One new id, and the same id twice in a call, count once.
        EXPECT_TRUE(draw("demo", {text("u0", "x"), text("u0", "y"), text("t0", "z")}));
        EXPECT_EQ(count(), CANVAS_ELEMENTS_MAX);
        EXPECT_TRUE(draw("demo", texts("t", CANVAS_ELEMENTS_MAX - 1, "again")));  // all drawn before
        EXPECT_FALSE(draw("demo", {text("v", "x")}));

        // Memory: texts that together pass it, though fewer than the element limit.
        // The record let go first: an ending canvas that still finds a holder looks again only
        // after a poll interval of device time.
        vexa_record_close(RECORD_CANVAS);
        EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
        sim::kernel::time_settle();
        expect_ended(env, thread);
        thread = start();
        canvas = static_cast<CanvasApp*>(vexa_record_open(RECORD_CANVAS));
        const std::string big(8000, 'm');
        const size_t fit = CANVAS_MEMORY_MAX / (CANVAS_ELEMENT_OVERHEAD + 2 * 3 + big.size() + 1);
        EXPECT_FALSE(draw("demo", texts("m", fit + 1, big)));
        EXPECT_EQ(count(), 0U);
        EXPECT_TRUE(draw("demo", texts("m", fit, big, 1)));
        EXPECT_EQ(count(), fit);
        EXPECT_LE(canvas->held, CANVAS_MEMORY_MAX);
        EXPECT_FALSE(draw("demo", {text("n", big)}));
        // A shorter text in place of a long one makes room.
        EXPECT_TRUE(draw("demo", {text("m0", "short", 1), text("n", big, 1)}));
        EXPECT_EQ(count(), fit + 1);
        vexa_record_close(RECORD_CANVAS);
        advance(1000);  // every element timed out: the canvas ends
        expect_ended(env, thread);
    });
}
