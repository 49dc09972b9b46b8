/*
 * Measures and wraps UTF-8 text, hides inline colour commands and converts between letter and byte
 * positions. lv_text_get_size cuts the text with lv_text_get_next_line, which adds up words from
 * next_word, and then measures each line by itself. Positions and lengths are in bytes unless a
 * name says otherwise. Everything goes through lv_text_encoded_next, which moves an index past the
 * letter it decodes, even past the terminator, so loops test for the end before calling it. The
 * colour command state lives with the caller and has to see each letter once, in order.
 */
#include "lv_text.h"

#include "../font/lv_font.h"
#include "../stdlib/lv_mem.h"
#include "lv_assert.h"

#include <stdio.h>
#include <string.h>

namespace {

// A value no byte index in a text reaches; 0 cannot serve, as even the first letter may not fit.
constexpr uint32_t kNoBreakFound = UINT32_MAX;

// Bytes of the form 10xxxxxx follow a lead byte and never start a letter.
bool is_continuation(char c)
{
    return ((uint8_t)c & 0xC0) == 0x80;
}

bool is_break_char(uint32_t letter)
{
    for(const char * p = LV_TXT_BREAK_CHARS; *p; p++) {
        // Compares single bytes, so the break characters have to be ASCII.
        if(letter == (uint32_t)(uint8_t)*p) return true;
    }
    return false;
}

/* The letter at *i and the one after it, moving *i past the first. */
void letter_next_2(const char * txt, uint32_t * letter, uint32_t * letter_next, uint32_t * i)
{
    *letter = lv_text_encoded_next(txt, i);
    // Works on a copy, so *i stays at the second letter. At the end of the text the copy runs past
    // the terminator, but it is thrown away.
    uint32_t j = *i;
    *letter_next = lv_text_encoded_next(txt, &j);
}

/* The word at txt (a break character alone is a word): bytes that fit in max_width, its width in
 * *word_w. A word that does not fit gives 0, unless force, when the part that fits is taken. */
uint32_t next_word(const char * txt, const lv_font_t * font, int32_t letter_space, int32_t max_width,
                   lv_text_flag_t flag, int32_t * word_w, lv_text_cmd_state_t * cmd_state, bool force)
{
    if(txt == NULL || txt[0] == '\0') return 0;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    // Three positions move together: i is the start of the current letter, i_next that of the
    // following one, and i_next_next the end of that. The look-ahead is needed because a glyph's
    // width is asked for together with its successor.
    uint32_t i = 0, i_next = 0, i_next_next = 0;
    uint32_t letter_next = 0;
    int32_t cur_w = 0;
    uint32_t word_len = 0;
    uint32_t break_index = kNoBreakFound;
    uint32_t letter = lv_text_encoded_next(txt, &i_next);
    i_next_next = i_next;
    while(txt[i] != '\0') {
        letter_next = lv_text_encoded_next(txt, &i_next_next);
        word_len++;
        // Letters of a colour command take no width and cannot end the word.
        if((flag & LV_TEXT_FLAG_RECOLOR) && lv_text_is_cmd(cmd_state, letter)) {
            i = i_next;
            i_next = i_next_next;
            letter = letter_next;
            continue;
        }
        int32_t letter_w = lv_font_get_glyph_width(font, letter, letter_next);
        // The space after a letter is added at once but left out of the fit test. With letters of
        // 10, a space of 2 and a limit of 34, three letters fit (36 - 2); the fourth gives 46 and
        // becomes the break.
        cur_w += letter_w;
        if(letter_w > 0) cur_w += letter_space;
        /* The first letter that does not fit. */
        if(break_index == kNoBreakFound && (cur_w - letter_space) > max_width) break_index = i;
        if(letter == '\n' || letter == '\r' || is_break_char(letter)) {
            /* A break character that starts the word is the whole word. */
            if(i == 0 && break_index == kNoBreakFound && word_w) *word_w = cur_w;
            word_len--;
            break;
        }
        // Stops following once a letter does not fit, so the width stays that of the fitting part,
        // its trailing letter space included.
        if(word_w && break_index == kNoBreakFound) *word_w = cur_w;
        i = i_next;
        i_next = i_next_next;
        letter = letter_next;
    }
    if(break_index == kNoBreakFound) {
        // Moves past a lone break character so that the caller advances, and past the '\r' of
        // "\r\n" so that the caller finds the '\n'. In "ab cd" the first call returns 2 and the
        // next one 1, for the space.
        if(word_len == 0 || (letter == '\r' && letter_next == '\n')) i = i_next;
        return i;
    }
    // Splits the word at the first letter that did not fit; this is 0 when not even one letter
    // fits.
    if(force) return break_index;
    if(word_w) *word_w = 0;
    return 0;
}
}

// Expects a decoded code point, not a byte of the text; the ranges include both ends.
bool lv_text_is_marker(uint32_t letter)
{
    /* Control characters (the tab and newline among them). */
    if(letter < 0x20) return true;
    /* Marks and fillers that are never drawn. */
    if(letter == 0x061C || letter == 0x115F || letter == 0x1160) return true;
    if(letter >= 0x180B && letter <= 0x180E) return true;
    if(letter >= 0x200B && letter <= 0x200F) return true;
    if(letter >= 0x2028 && letter <= 0x202F) return true;
    if(letter >= 0x205F && letter <= 0x206F) return true;
    return letter == 0xFEFF || letter == 0xF8FF;
}

// Tells whether a letter belongs to a colour command and is hidden. In "#ff0000 red#" the first
// '#' enters PAR, which hides everything through the space; IN then shows "red", and the last '#'
// is hidden and returns to WAIT. The state must start as WAIT.
bool lv_text_is_cmd(lv_text_cmd_state_t * state, uint32_t c)
{
    bool ret = false;
    if(c == (uint32_t)LV_TXT_COLOR_CMD[0]) {
        if(*state == LV_TEXT_CMD_STATE_WAIT) {
            *state = LV_TEXT_CMD_STATE_PAR;
            ret = true;
        }
        else if(*state == LV_TEXT_CMD_STATE_PAR) {
            /* "##": a plain '#'. */
            *state = LV_TEXT_CMD_STATE_WAIT;
        }
        else {
            *state = LV_TEXT_CMD_STATE_WAIT;
            ret = true;
        }
    }
    /* The colour and the space after it are not shown. */
    if(*state == LV_TEXT_CMD_STATE_PAR) {
        if(c == ' ') *state = LV_TEXT_CMD_STATE_IN;
        ret = true;
    }
    return ret;
}

uint32_t lv_text_get_next_line(const char * txt, uint32_t len, const lv_font_t * font, int32_t letter_space,
                               int32_t max_width, int32_t * used_width, lv_text_flag_t flag)
{
    if(used_width) *used_width = 0;
    if(txt == NULL || txt[0] == '\0' || font == NULL) return 0;
    // In these modes only a newline or len ends a line, so nothing is measured and the width is
    // reported as -1.
    if((flag & LV_TEXT_FLAG_EXPAND) || (flag & LV_TEXT_FLAG_FIT)) {
        uint32_t i = 0;
        while(i < len && txt[i] != '\n' && txt[i] != '\r' && txt[i] != '\0') i++;
        if(i < len && txt[i] != '\0') i++;
        if(used_width) *used_width = -1;
        return i;
    }
    int32_t line_w = 0;
    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    uint32_t i = 0;
    while(i < len && txt[i] != '\0' && max_width > 0) {
        int32_t word_w = 0;
        // Only the first word of a line may be split; a later one that does not fit returns 0 and
        // moves whole to the next line. With room for "hello " but not for "world", the result is
        // 6.
        uint32_t advance = next_word(&txt[i], font, letter_space, max_width, flag, &word_w, &cmd_state, i == 0);
        max_width -= word_w;
        line_w += word_w;
        if(advance == 0) break;
        i += advance;
        // A line that starts with a break is empty, and the call above has already stepped past
        // that character.
        if(txt[0] == '\n' || txt[0] == '\r') break;
        if(txt[i] == '\n' || txt[i] == '\r') {
            /* The line keeps its '\n'. */
            i++;
            break;
        }
    }
    /* At least one letter per line, so breaking always moves on. */
    if(i == 0) {
        // Reached when the width is zero or less, or too small for the first letter. Without this
        // the loop in lv_text_get_size would never end.
        uint32_t letter = lv_text_encoded_next(txt, &i);
        line_w = lv_font_get_glyph_width(font, letter, '\0');
    }
    if(used_width) *used_width = line_w;
    return i;
}

int32_t lv_text_get_width_with_flags(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space,
                                     lv_text_flag_t flags)
{
    if(txt == NULL || font == NULL || txt[0] == '\0') return 0;
    uint32_t i = 0;
    int32_t width = 0;
    lv_text_cmd_state_t cmd_state = LV_TEXT_CMD_STATE_WAIT;
    while(i < length && txt[i] != '\0') {
        uint32_t letter, letter_next;
        letter_next_2(txt, &letter, &letter_next, &i);
        if((flags & LV_TEXT_FLAG_RECOLOR) && lv_text_is_cmd(&cmd_state, letter)) continue;
        int32_t char_width = lv_font_get_glyph_width(font, letter, letter_next);
        // Letters without width get no letter space either. Three letters of 10 with a space of 2
        // add up to 36, and 34 after the correction below.
        if(char_width > 0) width += char_width + letter_space;
    }
    /* No letter space after the last letter (it would shift centred text). */
    if(width > 0) width -= letter_space;
    return width;
}

int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space)
{
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag)
{
    size_res->x = 0;
    size_res->y = 0;
    if(text == NULL || font == NULL) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t letter_height = lv_font_get_line_height(font);
    uint32_t line_start = 0;
    while(text[line_start] != '\0') {
        uint32_t line_len = lv_text_get_next_line(&text[line_start], LV_TEXT_LEN_MAX, font, letter_space, max_width, NULL, flag);
        // Added in 64 bits, so the check itself cannot overflow. A text too tall returns with the
        // size reached so far.
        if((int64_t)size_res->y + letter_height + line_space > INT32_MAX) return;
        size_res->y += letter_height + line_space;
        // Measured anew, because the width from line breaking includes a trailing letter space, or
        // is -1 when lines are not wrapped.
        int32_t w = lv_text_get_width_with_flags(&text[line_start], line_len, font, letter_space, flag);
        size_res->x = LV_MAX(w, size_res->x);
        line_start += line_len;
    }
    /* A closing '\n' opens one more, empty, line. */
    if(line_start != 0 && (text[line_start - 1] == '\n' || text[line_start - 1] == '\r')) {
        // Each line has added its spacing, and the last one is taken off at the end. With height
        // 20 and spacing 4, "a\n" gives 24 + 24 - 4 = 44.
        size_res->y += letter_height + line_space;
    }
    // An empty text still takes the height of one line.
    if(size_res->y == 0) size_res->y = letter_height;
    else size_res->y -= line_space;
}

// Returns a new string that the caller owns and has to free with lv_free.
char * lv_text_set_text_vfmt(const char * fmt, va_list ap)
{
    LV_ASSERT_NULL(fmt);
    va_list ap_copy;
    // The first pass only counts the characters and uses up its argument list, so it gets a copy
    // and ap is left for the real formatting.
    va_copy(ap_copy, ap);
    int len = vsnprintf(NULL, 0, fmt, ap_copy);
    va_end(ap_copy);
    LV_ASSERT_MSG(len >= 0, "bad text format");
    char * text = (char *)lv_malloc((size_t)len + 1);
    LV_ASSERT_MALLOC(text);
    vsnprintf(text, (size_t)len + 1, fmt, ap);
    return text;
}

/* ---- UTF-8 ---- */

uint8_t lv_text_encoded_size(const char * str)
{
    uint8_t c = (uint8_t)str[0];
    if((c & 0x80) == 0) return 1;
    if((c & 0xE0) == 0xC0) return 2;
    if((c & 0xF0) == 0xE0) return 3;
    if((c & 0xF8) == 0xF0) return 4;
    // A continuation byte or an invalid lead byte counts as one byte, so that scanning still moves
    // on.
    return 1;
}

// Decodes the letter at *i and moves *i behind it; a NULL i reads the first letter. The bytes C3
// A9 give 3 from the lead byte, then 3 * 64 + 0x29 = 0xE9. A stray byte gives 0, just as the
// terminator does, so 0 alone does not prove the end of the text.
uint32_t lv_text_encoded_next(const char * txt, uint32_t * i)
{
    uint32_t i_tmp = 0;
    if(i == NULL) i = &i_tmp;
    uint8_t c = (uint8_t)txt[*i];
    uint32_t n = lv_text_encoded_size(&txt[*i]);
    (*i)++;
    if(n == 1) {
        /* ASCII, or a stray byte that stands for itself. */
        return (c & 0x80) == 0 ? c : 0;
    }
    // Indexed by the sequence length: keeps the payload bits of the lead byte.
    static const uint8_t lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t result = c & lead_mask[n];
    for(uint32_t k = 1; k < n; k++) {
        /* A cut sequence gives 0 and stops before the byte that broke it. */
        if(!is_continuation(txt[*i])) return 0;
        result = (result << 6) | ((uint8_t)txt[*i] & 0x3F);
        (*i)++;
    }
    return result;
}

uint32_t lv_text_encoded_prev(const char * txt, uint32_t * i_start)
{
    uint32_t i = *i_start;
    // At the start there is nothing before, and stepping back would wrap the unsigned index.
    if(i == 0) return 0;
    /* Back over at most three continuation bytes to the lead byte. */
    uint32_t k = 0;
    do {
        i--;
        k++;
    } while(i > 0 && k < 4 && is_continuation(txt[i]));
    uint32_t j = i;
    uint32_t letter = lv_text_encoded_next(txt, &j);
    // The letter found must end exactly where the search began; otherwise the bytes before it are
    // a broken sequence.
    if(j != *i_start) {
        /* Not a whole letter: step back by one byte only. */
        i = *i_start - 1;
        j = i;
        letter = lv_text_encoded_next(txt, &j);
    }
    *i_start = i;
    return letter;
}

// Turns a letter index into a byte offset: index 2 in "aéb" is offset 3, as the é takes two bytes.
// An index past the end stops at the terminator.
uint32_t lv_text_encoded_get_byte_id(const char * txt, uint32_t utf8_id)
{
    uint32_t byte_cnt = 0;
    for(uint32_t i = 0; i < utf8_id && txt[byte_cnt] != '\0'; i++) {
        byte_cnt += lv_text_encoded_size(&txt[byte_cnt]);
    }
    return byte_cnt;
}

// The reverse: offset 3 in "aéb" is letter 2. An offset inside a letter counts that letter as
// passed, so offset 2 gives 2 as well.
uint32_t lv_text_encoded_get_char_id(const char * txt, uint32_t byte_id)
{
    uint32_t i = 0;
    uint32_t char_cnt = 0;
    while(i < byte_id && txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        char_cnt++;
    }
    return char_cnt;
}

// Counts letters, not bytes; each stray byte counts as one.
uint32_t lv_text_get_encoded_length(const char * txt)
{
    uint32_t len = 0;
    uint32_t i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        len++;
    }
    return len;
}
