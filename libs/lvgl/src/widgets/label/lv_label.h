/**
 * @file lv_label.h
 * The label: text in the object's content area, sized to the text unless given a size.
 */
#pragma once

#include "../../core/lv_obj.h"
#include "../../misc/lv_text.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LABEL_DEFAULT_TEXT "Text"

typedef enum {
    LV_LABEL_LONG_MODE_WRAP,            /**< break lines at the width; grow in height when content-sized */
    LV_LABEL_LONG_MODE_DOTS,
    LV_LABEL_LONG_MODE_SCROLL,
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
    LV_LABEL_LONG_MODE_CLIP,            /**< lines break only at '\n'; what is outside is cut */
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t * lv_label_create(lv_obj_t * parent);
/** Copies the text (NULL: refresh the current text). */
void lv_label_set_text(lv_obj_t * obj, const char * text);
/** Formats the text by printf rules into the label's own copy. */
void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...) __attribute__((format(printf, 2, 3)));
/** Shows text without copying it: it must stay valid while the label shows it. */
void lv_label_set_text_static(lv_obj_t * obj, const char * text);
/** WRAP and CLIP are built; the other modes are refused. */
void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode);
/** Enables the "#RRGGBB text#" commands in the text. */
void lv_label_set_recolor(lv_obj_t * obj, bool en);
char * lv_label_get_text(const lv_obj_t * obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj);
bool lv_label_get_recolor(const lv_obj_t * obj);

#ifdef __cplusplus
}
#endif
