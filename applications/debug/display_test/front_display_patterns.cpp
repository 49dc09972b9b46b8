// The front matrix's test patterns in one colour.
#include "display_test.h"

#include "core/check.h"

#include <stdlib.h>

namespace {

// The same 72 by 16 that front_display_test_alloc gives its canvas; change them together.
constexpr int32_t W = 72;
constexpr int32_t H = 16;

// Keeps a colour's name beside its value; the table is indexed by FrontDisplayTestColor, so its
// order must follow that enum.
struct FrontColor {
    const char* name;
    Color color;
};

// Color is {b, g, r}.
const FrontColor front_display_test_color[FRONT_DISPLAY_TEST_COLOR_COUNT] = {
    {"Red", {0, 0, 0xFF}},      {"Green", {0, 0xFF, 0}},     {"Blue", {0xFF, 0, 0}},     {"Yellow", {0, 0xFF, 0xFF}},
    {"Cyan", {0xFF, 0xFF, 0}},  {"Purple", {0xFF, 0, 0xFF}}, {"White", {0xFF, 0xFF, 0xFF}},
};

// One counter for the animated rectangles, for the whole run.
uint32_t front_display_animation_counter = 0;

// Eighteen columns by four rows of 4-pixel squares. A square is drawn when its column and row are
// both even or both odd, which makes 36 of the 72.
void chess(Canvas* c, Color k) {
    canvas_set_fill_color(c, k);
    canvas_set_line_width(c, 0);
    for(int32_t y = 0; y < H; y += 4)
        for(int32_t x = 0; x < W; x += 4)
            if(((x / 4) & 1) == ((y / 4) & 1)) canvas_draw_rect(c, x, y, 4, 4, true);
}

void horizontal_lines(Canvas* c, Color k) {
    canvas_set_line_color(c, k);
    canvas_set_line_width(c, 1);
    // Lights the eight even rows and leaves the odd ones dark.
    for(int32_t y = 0; y < H; y += 2) canvas_draw_line(c, 0, y, W, y);
}

void vertical_lines(Canvas* c, Color k) {
    canvas_set_line_color(c, k);
    canvas_set_line_width(c, 1);
    for(int32_t x = 0; x < W; x += 2) canvas_draw_line(c, x, 0, x, H);
}

void full_fill(Canvas* c, Color k) {
    canvas_set_fill_color(c, k);
    canvas_fill(c);
}

void rectangulars(Canvas* c, Color k) {
    canvas_set_fill_color(c, k);
    canvas_set_line_width(c, 0);
    // Three blocks 12 pixels wide at x 0, 24 and 48, each followed by a dark gap of the same
    // width.
    for(int32_t i = 0; i < 3; i++) canvas_draw_rect(c, 2 * i * (W / 6), 0, W / 6, H, true);
}

void cross(Canvas* c, Color k) {
    canvas_set_line_color(c, k);
    canvas_set_line_width(c, 1);
    canvas_draw_line(c, 0, 0, W - 1, H - 1);
    canvas_draw_line(c, 0, H - 1, W - 1, 0);
}

void frame(Canvas* c, Color k) {
    canvas_set_line_color(c, k);
    canvas_set_line_width(c, 1);
    // Not filled, unlike the other rectangles here, so it is the line colour that is set above.
    canvas_draw_rect(c, 0, 0, W, H, false);
}

void gradient(Canvas* c, Color k) {
    canvas_set_line_width(c, 1);
    for(int32_t x = 0; x < W; x++) {
        const uint8_t a = static_cast<uint8_t>(255 - (255 * x) / W);
        const Color shade = {static_cast<uint8_t>(k.b * a), static_cast<uint8_t>(k.g * a),
                             static_cast<uint8_t>(k.r * a)};
        canvas_set_line_color(c, shade);
        canvas_draw_line(c, x, 0, x, H);
    }
}

// The level is the column number, so it climbs from 0 to just 71 of 255. Each channel present in
// the colour gets it and the others stay 0: yellow at column 50 has green and red at 50 and no
// blue.
void gradient_low(Canvas* c, Color k) {
    canvas_set_line_width(c, 1);
    for(int32_t x = 0; x < W; x++) {
        const uint8_t v = static_cast<uint8_t>(x);
        const Color shade = {k.b ? v : uint8_t(0), k.g ? v : uint8_t(0), k.r ? v : uint8_t(0)};
        canvas_set_line_color(c, shade);
        canvas_draw_line(c, x, 0, x, H);
    }
}

// Draws three bars, each growing from the left of its own 24-pixel third and then starting over.
// At speed 1 the width runs 0 to 23 over 24 draws.
void animated_rects(Canvas* c, Color k, uint32_t speed) {
    canvas_set_fill_color(c, k);
    canvas_set_line_width(c, 0);
    // Advances on every draw, whether a timer tick or a key caused it. Both animated patterns
    // share it, so switching between them does not restart the motion.
    const uint32_t f = front_display_animation_counter++;
    const int32_t w = static_cast<int32_t>((speed * f) % (W / 3));
    for(int32_t i = 0; i < 3; i++) canvas_draw_rect(c, i * (W / 3), 0, w, H, true);
}

void animated_fill(Canvas* c, Color k) {
    animated_rects(c, k, 1);
}

// Twice the step, not half the width: bars take even widths from 0 to 22 and start over after 12
// draws.
void animated_half_fill(Canvas* c, Color k) {
    animated_rects(c, k, 2);
}

// Kind is the rough percentage of lit pixels: 10 lights one number in ten, 25 those with both low
// bits clear. Any other value falls through to one in two, so a new density needs its own branch.
template <int Kind> void noise(Canvas* c, Color k) {
    for(int32_t x = 0; x < W; x++) {
        for(int32_t y = 0; y < H; y++) {
            const int r = rand();
            const bool lit = Kind == 10 ? r % 10 == 0 : Kind == 25 ? (r & 3) == 0 : (r & 1) == 0;
            // Unlit pixels are not drawn and rely on the clear before the pattern; each draw picks
            // a new set.
            if(lit) canvas_draw_pixel(c, x, y, k);
        }
    }
}

struct FrontPattern {
    void (*draw)(Canvas*, Color);
    const char* name;
};

// Indexed by the pattern number. A missing entry would leave a null draw function behind a number
// that still passes the range check, so keep the count in step.
const FrontPattern front_patterns[FRONT_DISPLAY_TEST_PATTERN_COUNT] = {
    {chess, "Chess"},
    {horizontal_lines, "Horizontal Lines"},
    {vertical_lines, "Vertical Lines"},
    {full_fill, "Full Fill"},
    {rectangulars, "Rectangulars"},
    {cross, "Cross"},
    {frame, "Frame"},
    {gradient, "Gradient"},
    {gradient_low, "Gradient Low Brightness"},
    {animated_fill, "Animated Rectangulars Fill"},
    {animated_half_fill, "Animated Rectangulars Half Fill"},
    {noise<10>, "Animated Fill 10% Noise"},
    {noise<25>, "Animated Fill 25% Noise"},
    {noise<50>, "Animated Fill 50% Noise"},
};

} // namespace

extern "C" void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern, FrontDisplayTestColor color) {
    vexa_check(canvas);
    // Checked here once, which lets the table lookups below go without a test.
    vexa_check(pattern < FRONT_DISPLAY_TEST_PATTERN_COUNT);
    vexa_check(color < FRONT_DISPLAY_TEST_COLOR_COUNT);
    canvas_draw_begin(canvas);
    // Without this the noise and the growing bars would pile up on the previous frame.
    canvas_clear(canvas);
    front_patterns[pattern].draw(canvas, front_display_test_color[color].color);
    canvas_draw_end(canvas);
}

// Returns the table's own text, which lives for the whole run and is not to be freed.
extern "C" const char* front_display_get_pattern_str(FrontDisplayTestPattern pattern) {
    vexa_check(pattern < FRONT_DISPLAY_TEST_PATTERN_COUNT);
    return front_patterns[pattern].name;
}

extern "C" const char* front_display_get_color_str(FrontDisplayTestColor color) {
    vexa_check(color < FRONT_DISPLAY_TEST_COLOR_COUNT);
    return front_display_test_color[color].name;
}
