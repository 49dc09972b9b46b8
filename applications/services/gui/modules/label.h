/**
 * @file label.h
 * A text label. Sized to its content by default (it then shrinks and grows with its text);
 * given a width or height, it wraps or aligns its text within it.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/** The library's text alignments, same numbering. */
typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

/** Copies `text` (not null) and shows the copy. */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));

/** Line spacing in pixels. */
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);

#ifdef __cplusplus
}
#endif
