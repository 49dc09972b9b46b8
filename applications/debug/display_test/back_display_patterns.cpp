// The back panel's test patterns in one of its sixteen grey levels.
#include "display_test.h"

#include "core/check.h"

#include <stdlib.h>

namespace {

// The patterns work from these constants and do not ask the canvas for its size.
constexpr int32_t W = 160;
constexpr int32_t H = 80;

// Row i is grey 0x11 x (15 - i): row 0 white, row 15 black.
Color back_display_test_color(uint8_t row) {
    // Multiplying by 0x11 repeats the level in both hex digits: row 5 is level 10, hence 0xAA.
    const uint8_t v = static_cast<uint8_t>(0x11 * (15 - row));
    return Color{v, v, v};
}

// Where the tearing patterns' bar is, for the whole run.
int32_t back_display_tearing_column = 0;
int32_t back_display_tearing_row = 0;

void fill(Canvas* c, uint8_t row) {
    canvas_set_fill_color(c, back_display_test_color(row));
    canvas_fill(c);
}

void fill_inverted(Canvas* c, uint8_t row) {
    // Row 3 is filled as row 12. The entry point has checked that the row is below 16, so the
    // subtraction cannot go negative.
    fill(c, static_cast<uint8_t>(15 - row));
}

// Ten columns by five rows of 16-pixel squares; the 25 whose column and row add up to an even
// number are drawn, the others stay as the clear left them.
void checker(Canvas* c, uint8_t row) {
    canvas_set_fill_color(c, back_display_test_color(row));
    canvas_set_line_width(c, 0);
    for(int32_t y = 0; y < H; y += 16)
        for(int32_t x = 0; x < W; x += 16)
            if((x / 16 + y / 16) % 2 == 0) canvas_draw_rect(c, x, y, 16, 16, true);
}

// Sixteen bands, band i in grey row i, as columns 10 pixels wide or rows 5 pixels high. The chosen
// row decides how many are drawn: with row 12 the plain form draws bands 12 to 15, the reversed
// form bands 0 to 2. Reversed with row 15 draws nothing.
template <bool Horizontal, bool Reversed> void bands(Canvas* c, uint8_t row) {
    canvas_set_line_width(c, 0);
    for(int32_t i = 0; i < 16; i++) {
        const bool drawn = Reversed ? 15 - i > row : i >= row;
        if(!drawn) continue;
        canvas_set_fill_color(c, back_display_test_color(static_cast<uint8_t>(i)));
        if(Horizontal) {
            canvas_draw_rect(c, i * W / 16, 0, W / 16, H, true);
        } else {
            canvas_draw_rect(c, 0, i * H / 16, W, H / 16, true);
        }
    }
}

void rand_pixels(Canvas* c, uint8_t row) {
    const Color g = back_display_test_color(row);
    // 1280 draws, a tenth of the panel; positions may repeat, so the lit share can be lower.
    for(int32_t i = 0; i < W * H / 10; i++) {
        const int32_t x = rand() % W;
        const int32_t y = rand() % H;
        canvas_draw_pixel(c, x, y, g);
    }
}

void rand_grey(Canvas* c, uint8_t row) {
    const uint8_t top = back_display_test_color(row).r;
    for(int32_t i = 0; i < W * H / 10; i++) {
        const int32_t x = rand() % W;
        const int32_t y = rand() % H;
        const int r = rand();
        // Greys stay below the chosen level: row 12 has top 51 and gives 0 to 50. Row 15 has top
        // 0, where the remainder would divide by zero, so the low byte of the random number is
        // used instead.
        const uint8_t v = static_cast<uint8_t>(top != 0 ? r % top : r);
        canvas_draw_pixel(c, x, y, Color{v, v, v});
    }
}

void rand_lines(Canvas* c, uint8_t row) {
    canvas_set_line_color(c, back_display_test_color(row));
    for(int32_t i = 0; i < 30; i++) {
        const int32_t x1 = rand() % W;
        const int32_t y1 = rand() % H;
        const int32_t x2 = rand() % W;
        const int32_t y2 = rand() % H;
        canvas_draw_line(c, x1, y1, x2, y2);
    }
}

void rand_squares(Canvas* c, uint8_t row) {
    canvas_set_fill_color(c, back_display_test_color(row));
    for(int32_t i = 0; i < 10; i++) {
        const int32_t x = rand() % W;
        const int32_t y = rand() % H;
        // A side is 0 to 19 pixels, so a square that starts near the right or lower edge reaches
        // past it.
        const int32_t side = rand() % 20;
        canvas_draw_rect(c, x, y, side, side, true);
    }
}

void tearing_v(Canvas* c, uint8_t row) {
    canvas_set_line_color(c, back_display_test_color(row));
    canvas_draw_rect(c, back_display_tearing_column, 0, 10, H, true);
    // Each draw moves the bar by half its width, and it starts over after 32 draws. The position
    // outlives a change of pattern, so the bar resumes where it was.
    back_display_tearing_column += 5;
    if(back_display_tearing_column >= W) back_display_tearing_column = 0;
}

void tearing_h(Canvas* c, uint8_t row) {
    canvas_set_line_color(c, back_display_test_color(row));
    canvas_draw_rect(c, 0, back_display_tearing_row, W, 10, true);
    back_display_tearing_row += 5;
    if(back_display_tearing_row >= H) back_display_tearing_row = 0;
}

struct BackPattern {
    void (*draw)(Canvas*, uint8_t);
    const char* name;
};

// The index is the pattern number, so the order here must agree with the numbering in
// display_test.h, and a new pattern needs the count raised too.
const BackPattern back_patterns[BACK_DISPLAY_TEST_PATTERN_COUNT] = {
    {fill, "Fill"},
    {fill_inverted, "Fill inverted"},
    {checker, "Checker"},
    {bands<true, false>, "Gradient H"},
    {bands<false, false>, "Gradient V"},
    {bands<true, true>, "Gradient HR"},
    {bands<false, true>, "Gradient VR"},
    {rand_pixels, "Rand"},
    {rand_grey, "Rand Gr"},
    {rand_lines, "Rand Lines"},
    {rand_squares, "Rand Squares"},
    {tearing_v, "Tearing V"},
    {tearing_h, "Tearing H"},
};

} // namespace

extern "C" void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern,
                                                BackDisplayTestColor color) {
    vexa_check(canvas);
    // Both values are plain bytes, so they are checked before one indexes the table and the other
    // becomes a grey.
    vexa_check(color < BACK_DISPLAY_TEST_COLOR_COUNT);
    vexa_check(pattern < BACK_DISPLAY_TEST_PATTERN_COUNT);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    // A default for patterns that set no width of their own, such as rand_lines.
    canvas_set_line_width(canvas, 1);
    back_patterns[pattern].draw(canvas, color);
    canvas_draw_end(canvas);
}

extern "C" const char* back_display_test_pattern_to_string(BackDisplayTestPattern pattern) {
    vexa_check(pattern < BACK_DISPLAY_TEST_PATTERN_COUNT);
    return back_patterns[pattern].name;
}
