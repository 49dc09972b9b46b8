/**
 * @file lv_text.h
 * Text in UTF-8: letters, line breaking (word wrap and '\n'), widths and sizes, and the
 * "#RRGGBB text#" recolour commands.
 */
#pragma once

#include <stdarg.h>

#include "lv_area.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Starts and ends a recolour command: "#RRGGBB text#"; "##" inside the colour part is a plain '#'. */
#define LV_TXT_COLOR_CMD "#"
/** A word may be broken after these characters. */
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TEXT_LEN_MAX UINT32_MAX

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,    /**< no width limit: break only at '\n' */
    LV_TEXT_FLAG_FIT = 0x02,       /**< the width is the text's own: break only at '\n' */
    LV_TEXT_FLAG_BREAK_ALL = 0x04, /**< break anywhere, not only between words */
    LV_TEXT_FLAG_RECOLOR = 0x08,   /**< the recolour commands take effect (and take no room) */
} lv_text_flag_t;

typedef enum {
    LV_TEXT_CMD_STATE_WAIT, /**< plain text */
    LV_TEXT_CMD_STATE_PAR,  /**< reading the colour */
    LV_TEXT_CMD_STATE_IN,   /**< recoloured text */
} lv_text_cmd_state_t;

/** Size of the text's box: the longest line and the lines' height (one line for empty text). */
void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/** Bytes of txt (at most len) on its first line within max_width, the ending '\n' included.
 *  used_width, if given, gets the line's width (-1 with EXPAND or FIT). */
uint32_t lv_text_get_next_line(const char * txt, uint32_t len, const lv_font_t * font, int32_t letter_space,
                               int32_t max_width, int32_t * used_width, lv_text_flag_t flag);
/** Width of the first length bytes: advances plus letter spaces between them. */
int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space);
/** As lv_text_get_width, leaving out recolour commands when flags has LV_TEXT_FLAG_RECOLOR. */
int32_t lv_text_get_width_with_flags(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space,
                                     lv_text_flag_t flags);
/** Steps the recolour state by one letter; true when the letter belongs to a command (not shown). */
bool lv_text_is_cmd(lv_text_cmd_state_t * state, uint32_t c);
/** Control characters (tab and newline too) and invisible marks: not drawn, no width. */
bool lv_text_is_marker(uint32_t letter);
/** A new heap string formatted by printf rules. */
char * lv_text_set_text_vfmt(const char * fmt, va_list ap);

/* UTF-8 */
/** Bytes of the letter starting at str (1 for an invalid lead byte). */
uint8_t lv_text_encoded_size(const char * str);
/** The letter at *i, moving *i past it (invalid bytes count as one letter each). */
uint32_t lv_text_encoded_next(const char * txt, uint32_t * i);
/** The letter before *i, moving *i back to its start. */
uint32_t lv_text_encoded_prev(const char * txt, uint32_t * i_start);
/** Byte index of the letter with index utf8_id. */
uint32_t lv_text_encoded_get_byte_id(const char * txt, uint32_t utf8_id);
/** Letter index of the byte at byte_id. */
uint32_t lv_text_encoded_get_char_id(const char * txt, uint32_t byte_id);
/** Number of letters. */
uint32_t lv_text_get_encoded_length(const char * txt);

#ifdef __cplusplus
}
#endif
