// The basic widgets on the GUI's displays with their themes: the canvas checked on its buffer's
// bytes, label geometry, flex children, images and their load-error fallback, a few golden
// frames, and broken contracts.
#include "gui_test_support.h"

#include "app_title_card_i.h"
#include "canvas_i.h"
#include "flex_layout.h"
#include "image_i.h"
#include "label_i.h"

#include "expect_crash.h"
#include "lv_test_golden.h"
#include "storage.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

using namespace gui_test;

namespace {

// Exercises the canvas, labels, flex layouts, images and the title card on running GUI displays,
// reading the results from the canvas buffer, from the library objects inside the widgets or from
// the panels' last frames. Tests start an environment with run and touch widgets inside
// env.locked, while file writes, frame comparisons and the unmount stay outside that lock. Canvas
// cases pair a drawing function with the pixels it must leave behind. Contract cases get an
// environment each, because each has to end in a crash.
constexpr Color red = {0x00, 0x00, 0xFF};
// Color lists its channels as blue, green, red, so the full byte comes first here and last in red.
constexpr Color blue = {0xFF, 0x00, 0x00};
constexpr Color green = {0x00, 0xFF, 0x00};

using Pixels = std::map<std::pair<int, int>, Color>;

// Every pixel of the canvas's buffer against `set` (all others black).
void expect_buffer(Canvas* canvas, const Pixels& set) {
    // The buffer is read directly, so drawing that still waits in the canvas's layer does not show
    // up here. The nested bracket test relies on this.
    const lv_draw_buf_t* buf = canvas->draw_buf;
    for(int y = 0; y < static_cast<int>(buf->header.h); y++) {
        for(int x = 0; x < static_cast<int>(buf->header.w); x++) {
            // Rows lie stride bytes apart, which may be more than three bytes per pixel times the
            // width. Pixel (2, 1) therefore starts at stride + 6.
            const uint8_t* px = buf->data + y * buf->header.stride + x * 3;
            const auto it = set.find({x, y});
            // A pixel absent from the map has to be black, so a stray pixel fails just as a
            // missing one does, and an empty map demands a blank canvas.
            const Color want = it == set.end() ? Color{0, 0, 0} : it->second;
            EXPECT_EQ(px[0], want.b) << x << "," << y;
            EXPECT_EQ(px[1], want.g) << x << "," << y;
            EXPECT_EQ(px[2], want.r) << x << "," << y;
        }
    }
}

// The tests expect a child that fills this root to measure 148 pixels across and 80 down.
Widget* back_root(Env& env) { return env.root(GuiLayerIdMain, GuiDisplayIdBack); }

// One drawing and its result: draw runs on a fresh w x h canvas, and expected names just the
// pixels that must not be black.
struct CanvasCase {
    const char* what;
    int32_t w, h;
    std::function<void(Canvas*)> draw;
    Pixels expected;
};

TEST(GuiWidgets, CanvasPixelsLinesRectanglesAndBracketsOnTheBuffer) {
    const CanvasCase cases[] = {
        {"a line of slope one half", 5, 3,
         [](Canvas* c) {
             canvas_set_line_color(c, red);
             // The line falls one row over three columns, so the step lies in the middle: x 0 and
             // 1 stay on row 0, x 2 and 3 are on row 1.
             canvas_draw_line(c, 0, 0, 3, 1);
         },
         {{{0, 0}, red}, {{1, 0}, red}, {{2, 1}, red}, {{3, 1}, red}}},
        {"a steep line drawn backwards", 3, 4,
         [](Canvas* c) { canvas_draw_line(c, 1, 3, 0, 0); },
         {{{1, 3}, {0xFF, 0xFF, 0xFF}}, {{1, 2}, {0xFF, 0xFF, 0xFF}}, {{0, 1}, {0xFF, 0xFF, 0xFF}},
          {{0, 0}, {0xFF, 0xFF, 0xFF}}}},
        {"pixels outside are ignored", 4, 2,
         [](Canvas* c) {
             // On a canvas 4 wide, x 4 is one past the last column. With plain offset arithmetic
             // this pixel or one at -1 would land in another row or outside the buffer.
             canvas_draw_pixel(c, 4, 0, red);
             canvas_draw_pixel(c, 0, -1, red);
             canvas_draw_pixel(c, -1, 1, red);
             // The last column and row are still inside, which catches a bound that is one too
             // strict.
             canvas_draw_pixel(c, 3, 1, green);
         },
         {{{3, 1}, green}}},
        {"a line clipped at the edge", 3, 2,
         [](Canvas* c) {
             canvas_set_line_color(c, blue);
             // The ends lie at x -2 and 5 on a canvas 3 wide. The part between them is still
             // drawn, so x 0 to 2 are set rather than the whole line being refused.
             canvas_draw_line(c, -2, 1, 5, 1);
         },
         {{{0, 1}, blue}, {{1, 1}, blue}, {{2, 1}, blue}}},
        {"a filled rectangle", 6, 5,
         [](Canvas* c) {
             canvas_set_line_color(c, red);
             canvas_set_fill_color(c, blue);
             // Rectangles need an open bracket, since they are queued as draw tasks and rendered
             // at the outermost end. Pixels and lines in the other cases are drawn without one.
             canvas_draw_begin(c);
             // Position 1, 1 and size 4 x 3 cover x 1 to 4 and y 1 to 3. The border of one pixel
             // lies inside that area, which leaves x 2 and 3 of row 2 for the fill colour.
             canvas_draw_rect(c, 1, 1, 4, 3, true);
             canvas_draw_end(c);
         },
         {{{1, 1}, red}, {{2, 1}, red}, {{3, 1}, red}, {{4, 1}, red}, {{1, 2}, red}, {{2, 2}, blue},
          {{3, 2}, blue}, {{4, 2}, red}, {{1, 3}, red}, {{2, 3}, red}, {{3, 3}, red}, {{4, 3}, red}}},
        {"an open rectangle with a wide border", 6, 6,
         [](Canvas* c) {
             canvas_set_line_color(c, green);
             canvas_set_line_width(c, 2);
             canvas_draw_begin(c);
             // Two border pixels on each side of a 5 x 5 square leave 5 - 2 * 2 = 1 pixel open in
             // the middle. The canvas is 6 x 6, so its last row and column must stay black too.
             canvas_draw_rect(c, 0, 0, 5, 5, false);
             canvas_draw_end(c);
         },
         [] {
             Pixels p;
             for(int y = 0; y < 5; y++) {
                 for(int x = 0; x < 5; x++) {
                     // True for every pixel of the square except (2, 2), the open centre.
                     if(x < 2 || x > 2 || y < 2 || y > 2) p[{x, y}] = green;
                 }
             }
             return p;
         }()},
        {"fill, then clear", 3, 2,
         [](Canvas* c) {
             canvas_set_fill_color(c, green);
             canvas_fill(c);
             // Clearing goes back to black whatever the fill colour is, so the one pixel drawn
             // afterwards is all that remains.
             canvas_clear(c);
             canvas_draw_pixel(c, 1, 1, red);
         },
         {{{1, 1}, red}}},
        {"fill", 2, 2,
         [](Canvas* c) {
             canvas_set_fill_color(c, green);
             canvas_fill(c);
         },
         {{{0, 0}, green}, {{1, 0}, green}, {{0, 1}, green}, {{1, 1}, green}}},
    };
    run([&](Env& env) {
        env.locked([&] {
            for(const CanvasCase& c : cases) {
                SCOPED_TRACE(c.what);
                // Each case gets a canvas of its own, so a line colour or width set by one case
                // cannot reach the next. The steep line depends on this: it sets no colour and
                // expects the white default.
                Canvas* canvas = canvas_alloc(back_root(env), c.w, c.h);
                c.draw(canvas);
                expect_buffer(canvas, c.expected);
                canvas_free(canvas);
            }
        });
    });
}

TEST(GuiWidgets, NestedBracketsRenderOnceAtTheOuterEnd) {
    run([](Env& env) {
        env.locked([&] {
            Canvas* canvas = canvas_alloc(back_root(env), 4, 4);
            canvas_set_fill_color(canvas, green);
            canvas_set_line_color(canvas, green);
            canvas_draw_begin(canvas);
            canvas_draw_begin(canvas);
            canvas_draw_rect(canvas, 0, 0, 2, 2, true);
            // The depth goes from 2 to 1 here, so this end must not render anything yet.
            canvas_draw_end(canvas);
            expect_buffer(canvas, {});  // still queued
            // The black buffer alone would also fit a rectangle that was lost. The queued task
            // shows that it is waiting.
            EXPECT_NE(canvas->layer.draw_task_head, nullptr);
            canvas_draw_end(canvas);
            // The outer end renders the queue and leaves it empty, so the same task is not drawn
            // again by a later bracket.
            EXPECT_EQ(canvas->layer.draw_task_head, nullptr);
            expect_buffer(canvas, {{{0, 0}, green}, {{1, 0}, green}, {{0, 1}, green}, {{1, 1}, green}});
            EXPECT_EQ(canvas->draw_nested, 0u);
            // A bracket with nothing queued only invalidates.
            canvas_draw_begin(canvas);
            canvas_draw_end(canvas);
            canvas_free(canvas);
        });
    });
}

TEST(GuiWidgets, LabelsSizeToTheirTextOrWrapAtTheirWidth) {
    run([](Env& env) {
        env.locked([&] {
            Label* grows = label_alloc(back_root(env));
            label_set_text(grows, "ab");
            // Kept as a number before the text changes, because the same label is measured again
            // below.
            const int32_t short_width = widget_get_width(label_get_base(grows));
            label_set_text_fmt(grows, "ab%s%d", "cdef", 42);
            EXPECT_STREQ(lv_label_get_text(grows->label), "abcdef42");
            const int32_t long_width = widget_get_width(label_get_base(grows));
            EXPECT_GT(short_width, 0);
            EXPECT_GT(long_width, short_width);
            EXPECT_EQ(widget_get_height(label_get_base(grows)), lv_font_cubic_12.line_height);
            // The Widget wraps a library label of its own. Both must have the same width, or the
            // text would be cut off or leave a gap.
            EXPECT_EQ(lv_obj_get_width(grows->label), long_width);

            Label* wraps = label_alloc(back_root(env));
            // An explicit width ends the sizing to the text: the label now keeps the full 148
            // pixels of its parent and grows downwards instead.
            widget_set_width(label_get_base(wraps), lv_pct(100));
            label_set_text(wraps, "a text far too long to stand on one line of the back display");
            EXPECT_EQ(widget_get_width(label_get_base(wraps)), 148);
            EXPECT_EQ(lv_obj_get_width(wraps->label), 148);
            const int32_t height = widget_get_height(label_get_base(wraps));
            // At least two lines are needed here for the next check too, as line spacing adds
            // height only between lines.
            EXPECT_GE(height, 2 * lv_font_cubic_12.line_height);
            label_set_line_spacing(wraps, 3);
            EXPECT_GT(widget_get_height(label_get_base(wraps)), height);
            label_set_text_align(wraps, TextAlignCenter);
            EXPECT_EQ(lv_obj_get_style_text_align(wraps->label, LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);

            // Themes: the Widget's grey, then the label's white, on the back; the front's own font.
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(&grows->base.obj, LV_PART_MAIN)) & 0xFFFFFF,
                      0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(&grows->base.obj, LV_PART_MAIN), &lv_font_cubic_12);
            Label* front = label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(front->label, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_EQ(lv_obj_get_style_text_font(front->label, LV_PART_MAIN), &lv_font_tiny5_8);
            label_free(front);
            label_free(wraps);
            label_free(grows);
        });
    });
}

TEST(GuiWidgets, FlexChildrenTakeTheCrossAxisUntilSized) {
    run([](Env& env) {
        env.locked([&] {
            FlexLayout* column = flex_layout_alloc(back_root(env), FlexLayoutTypeColumn);
            Label* a = label_alloc(flex_layout_get_base(column));
            label_set_text(a, "a");
            Label* b = label_alloc(flex_layout_get_base(column));
            label_set_text(b, "b");
            flex_layout_set_spacing(column, 5);
            // A label on its own would be as wide as its text. In a column the width is the cross
            // axis, so a child without a width of its own gets all 148 pixels.
            EXPECT_EQ(widget_get_width(label_get_base(a)), 148);
            EXPECT_EQ(widget_get_height(label_get_base(a)), lv_font_cubic_12.line_height);
            // The distance between the two tops is the height of the first label plus the spacing
            // of 5.
            EXPECT_EQ(lv_obj_get_y(&b->base.obj) - lv_obj_get_y(&a->base.obj), lv_font_cubic_12.line_height + 5);
            // A width set on the child wins over the stretching, even after the layout has already
            // stretched it.
            widget_set_width(label_get_base(b), 20);
            EXPECT_EQ(widget_get_width(label_get_base(b)), 20);

            // A grandchild is not stretched; only the layout's own children grow.
            Label* inner = label_alloc(label_get_base(a));
            EXPECT_LT(widget_get_width(label_get_base(inner)), 148);
            // The layout must ignore a widget that is not its direct child, so the factor of 3
            // never reaches the style and the value read back is 0.
            flex_layout_set_child_widget_grow(column, label_get_base(inner), 3);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&inner->base.obj, LV_PART_MAIN), 0);
            flex_layout_set_child_widget_grow(column, label_get_base(b), 2);
            EXPECT_EQ(lv_obj_get_style_flex_grow(&b->base.obj, LV_PART_MAIN), 2);
            // The labels are not freed one by one: deleting an object in the library deletes its
            // children as well.
            flex_layout_free(column);

            FlexLayout* row = flex_layout_alloc(back_root(env), FlexLayoutTypeRow);
            flex_layout_set_align(row, FlexLayoutAlignEnd, FlexLayoutAlignCenter, FlexLayoutAlignSpaceBetween);
            flex_layout_set_spacing(row, 4);
            Label* c = label_alloc(flex_layout_get_base(row));
            label_set_text(c, "c");
            // In a row the cross axis is the height, so the child fills the 80 pixels of the root.
            EXPECT_EQ(widget_get_height(label_get_base(c)), 80);
            // The library keeps the gap between items of a row as column padding, so the spacing
            // has to arrive there.
            EXPECT_EQ(lv_obj_get_style_pad_column(&flex_layout_get_base(row)->obj, LV_PART_MAIN), 4);
            EXPECT_EQ(lv_obj_get_style_flex_main_place(&flex_layout_get_base(row)->obj, LV_PART_MAIN), LV_FLEX_ALIGN_END);
            // Main axis at the end: the only child ends at the right edge.
            EXPECT_EQ(lv_obj_get_x(&c->base.obj) + widget_get_width(label_get_base(c)), 148);
            flex_layout_free(row);
        });
    });
}

// An 8 x 8 grey ramp in the library's binary image format.
std::string ramp_image() {
    uint8_t pixels[64];
    // The value grows with column plus row. Index 10 is column 2, row 1 and gives 3 * 18 = 54; the
    // largest, 14 * 18 = 252, still fits in a byte.
    for(int i = 0; i < 64; i++) pixels[i] = static_cast<uint8_t>((i % 8 + i / 8) * 18);
    return grey_image_file(8, 8, pixels);
}

TEST(GuiWidgets, AnImageThatFailsShowsTheLoadErrorImage) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        // ASSERT_TRUE returns from this lambda alone, which is enough to skip the image checks
        // when the file cannot be written.
        ASSERT_TRUE(write_file(env.storage, "/ext/ramp.bin", ramp_image()));
        env.locked([&] {
            Image* image = image_alloc(back_root(env));
            EXPECT_FALSE(image_set_source(image, "/ext/missing.bin"));
            // The fallback is an image built into the firmware, so its address is compared. The 9
            // x 9 size below shows that the widget took on its dimensions.
            EXPECT_EQ(lv_image_get_src(image->image), &I_load_error_9x9);
            EXPECT_EQ(widget_get_width(image_get_base(image)), 9);
            EXPECT_EQ(widget_get_height(image_get_base(image)), 9);
            EXPECT_TRUE(image_set_source(image, "/ext/ramp.bin"));
            // A file source is held as a path, so the text is compared and not the pointer.
            EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(image->image)), "/ext/ramp.bin");
            EXPECT_EQ(widget_get_width(image_get_base(image)), 8);
            // Failing after a success must replace the ramp, not leave the old picture on screen.
            EXPECT_FALSE(image_set_source(image, "/ext/missing.bin"));
            EXPECT_EQ(lv_image_get_src(image->image), &I_load_error_9x9);
            image_free(image);

            AppTitleCard* card = app_title_card_alloc(back_root(env));
            app_title_card_set_image(card, "/ext/ramp.bin");
            EXPECT_NE(lv_image_get_src(card->image), nullptr);
            app_title_card_set_image(card, "/ext/missing.bin");
            // The title card differs from Image here: a failed load leaves it without a source and
            // shows no error picture.
            EXPECT_EQ(lv_image_get_src(card->image), nullptr);
            app_title_card_free(card);
        });
        // Done after the widgets that use the files are freed, and before card goes out of scope
        // at the end of the test.
        storage_sd_unmount(env.storage, "/ext");
    });
}

// Renders through the GUI's own loop and compares the panel's frame with the frozen one.
void expect_golden(Env& env, GuiDisplayId id, const char* name) {
    // Lets the GUI run for four tick periods, enough to lay out and draw pending changes. The
    // callers leave env.locked first, so that the loop is not shut out while the time passes.
    sim::kernel::time_advance(4 * GUI_TICK_PERIOD_MS);
    const bool back = id == GuiDisplayIdBack;
    // The two panels deliver different formats: the back has one grey byte per pixel, the front
    // three colour bytes, hence the row lengths of width and width * 3 below.
    const uint8_t* frame = back ? env.peers.back_display->last_frame : env.peers.front_display->last_frame;
    const LvTestFrame f =
        back ? lv_test_frame_from_data(frame, GUI_BACK_WIDTH, GUI_BACK_HEIGHT, GUI_BACK_WIDTH, LV_COLOR_FORMAT_L8)
             : lv_test_frame_from_data(frame, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, GUI_FRONT_WIDTH * 3,
                                       LV_COLOR_FORMAT_RGB888);
    // The directory and the slash are joined as literals before the string is built. A mismatch is
    // recorded without ending the test, so later frames are still compared.
    EXPECT_TRUE(lv_test_golden_match(f, std::string(GOLDEN_DIR "/") + name + ".png"));
}

TEST(GuiWidgets, GoldenFrames) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/ramp.bin", ramp_image()));
        // Declared outside the lock because the first block fills it and the second one frees what
        // it holds.
        Widget* all[3] = {};
        env.locked([&] {
            Label* label = label_alloc(back_root(env));
            label_set_text(label, "Hello, k47!\nsecond line");
            widget_set_pos(label_get_base(label), 4, 2);
            Image* image = image_alloc(back_root(env));
            widget_set_pos(image_get_base(image), 4, 40);
            image_set_source(image, "/ext/ramp.bin");
            Image* broken = image_alloc(back_root(env));
            // The ramp covers x 4 to 11, so at x 20 the fallback image stands clear of it and both
            // are visible in one frame.
            widget_set_pos(image_get_base(broken), 20, 40);
            image_set_source(broken, "/ext/missing.bin");
            all[0] = label_get_base(label);
            all[1] = image_get_base(image);
            all[2] = image_get_base(broken);
        });
        expect_golden(env, GuiDisplayIdBack, "widgets_label_image_back");
        env.locked([&] {
            // The first scene has to go before the title card is built, or its widgets would still
            // be in the second frame of the back display.
            for(Widget* w : all) widget_free(w);
            AppTitleCard* card = app_title_card_alloc(back_root(env));
            app_title_card_set_image(card, "/ext/ramp.bin");
            app_title_card_set_text(card, "Zolt");
            Label* front = label_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            label_set_text(front, "Busy 12:30");
            widget_set_align(label_get_base(front), AlignCenter);
        });
        // Both displays were set up in one block, and each comparison reads the last frame of its
        // own panel.
        expect_golden(env, GuiDisplayIdBack, "widgets_title_card_back");
        expect_golden(env, GuiDisplayIdFront, "widgets_label_front");
        storage_sd_unmount(env.storage, "/ext");
    });
}

// GoogleTest runs suites whose name ends in DeathTest ahead of the others.
TEST(GuiWidgetsDeathTest, BrokenContractsStopTheSystem) {
    struct Case {
        const char* what;
        std::function<void(Env&)> body;
    } const cases[] = {
        {"a label without parent", [](Env&) { label_alloc(nullptr); }},
        {"a null label", [](Env&) { label_set_text(nullptr, "x"); }},
        {"a null text", [](Env& env) { label_set_text(label_alloc(back_root(env)), nullptr); }},
        {"a null format", [](Env& env) { label_set_text_fmt(label_alloc(back_root(env)), nullptr); }},
        {"text alignment 4", [](Env& env) { label_set_text_align(label_alloc(back_root(env)), TextAlignMax); }},
        {"a null image path", [](Env& env) { image_set_source(image_alloc(back_root(env)), nullptr); }},
        {"flex type 2", [](Env& env) { flex_layout_alloc(back_root(env), FlexLayoutTypeMax); }},
        {"flex alignment 6",
         [](Env& env) {
             // Just the second of the three alignments is out of range, so checking the first one
             // alone would not be enough.
             flex_layout_set_align(flex_layout_alloc(back_root(env), FlexLayoutTypeRow), FlexLayoutAlignStart,
                                   FlexLayoutAlignMax, FlexLayoutAlignStart);
         }},
        {"a null grow child",
         [](Env& env) {
             // The layout itself is valid, which leaves the null child as the reason for the
             // crash.
             flex_layout_set_child_widget_grow(flex_layout_alloc(back_root(env), FlexLayoutTypeRow), nullptr, 1);
         }},
        {"a null title", [](Env& env) { app_title_card_set_text(app_title_card_alloc(back_root(env)), nullptr); }},
        {"a null title image",
         [](Env& env) { app_title_card_set_image(app_title_card_alloc(back_root(env)), nullptr); }},
        {"a canvas 0 wide", [](Env& env) { canvas_alloc(back_root(env), 0, 4); }},
        {"a rectangle outside a bracket",
         [](Env& env) { canvas_draw_rect(canvas_alloc(back_root(env), 4, 4), 0, 0, 2, 2, true); }},
        {"an end without a begin", [](Env& env) { canvas_draw_end(canvas_alloc(back_root(env), 4, 4)); }},
        {"a null canvas", [](Env&) { canvas_fill(nullptr); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each body runs in a new environment and under the lock, as widget calls require. The
        // expected text ties the crash to a failed check, so a crash of another kind does not
        // pass.
        EXPECT_CRASH(run([&](Env& env) { env.locked([&] { c.body(env); }); }), "vexa_check failed");
    }
}

} // namespace
