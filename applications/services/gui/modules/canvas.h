/**
 * @file canvas.h
 * A free-drawing surface with its own RGB888 buffer (3 bytes a pixel: blue, green, red).
 * Rectangles are queued between canvas_draw_begin and canvas_draw_end (a nestable bracket)
 * and rendered into the buffer at the outermost end; pixels and lines go straight into it.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/** Width and height not 0. Fill and line colours white, line width 1, both opacities 255. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

/** The whole buffer in the fill colour at the fill opacity. */
void canvas_fill(Canvas* canvas);
/** Black where the canvas lies on its display (all of it at the display's origin). */
void canvas_clear(Canvas* canvas);

void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);

/** Inside a bracket: (x, y) to (x + width - 1, y + height - 1), bordered in the line colour,
 *  width and opacity, filled in the fill colour and opacity when `fill`. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
/** Ignored outside the canvas; shown at the bracket's end or the next redraw. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/** A one-pixel line in the line colour, both ends included (Bresenham), clipped. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#ifdef __cplusplus
}
#endif
