// Text metrics and line breaking over tables of cases, on a font whose widths are easy to count
// (every letter 5 pixels, lines 8 high), and UTF-8 decoding.
#include "lv_test_env.h"
#include "lv_test_fonts.h"

#include <string>
#include <vector>

using namespace lvtest;

namespace {

struct BreakCase {
    const char * text;
    int32_t max_width;
    int32_t letter_space;
    int32_t line_space;
    uint32_t flags;
    std::vector<std::string> lines;
    lv_point_t box;
};

std::vector<std::string> break_lines(const char * text, const lv_font_t * font, int32_t max_width, int32_t letter_space,
                                     lv_text_flag_t flags)
{
    std::vector<std::string> lines;
    uint32_t start = 0;
    while(text[start] != '\0') {
        uint32_t n = lv_text_get_next_line(&text[start], LV_TEXT_LEN_MAX, font, letter_space, max_width, nullptr, flags);
        if(n == 0) break;
        lines.emplace_back(&text[start], n);
        start += n;
    }
    return lines;
}

const BreakCase kBreakCases[] = {
    {"", 100, 0, 0, 0, {}, {0, 8}},
    {"abc", 100, 0, 0, 0, {"abc"}, {15, 8}},
    {"abc", 100, 1, 0, 0, {"abc"}, {17, 8}},
    {"ab\ncd", 100, 0, 0, 0, {"ab\n", "cd"}, {10, 16}},
    {"ab\ncd", 100, 0, 3, 0, {"ab\n", "cd"}, {10, 19}},
    /* A closing newline opens an empty last line. */
    {"abc\n", 100, 0, 0, 0, {"abc\n"}, {15, 16}},
    {"a\n\nb", 100, 0, 0, 0, {"a\n", "\n", "b"}, {5, 24}},
    {"ab\r\ncd", 100, 0, 0, 0, {"ab\r\n", "cd"}, {10, 16}},
    /* Word wrap: the space stays at the end of the line it fits on. */
    {"hello world", 30, 0, 0, 0, {"hello ", "world"}, {30, 16}},
    {"hello world", 100, 0, 0, 0, {"hello world"}, {55, 8}},
    {"one two three", 40, 0, 0, 0, {"one two ", "three"}, {40, 16}},
    /* A word longer than the line is cut where it stops fitting. */
    {"abcdefgh", 20, 0, 0, 0, {"abcd", "efgh"}, {20, 16}},
    {"abcdefgh", 23, 1, 0, 0, {"abcd", "efgh"}, {23, 16}},
    /* A line narrower than one letter still takes one letter. */
    {"ab", 3, 0, 0, 0, {"a", "b"}, {5, 16}},
    /* Break characters end a word. */
    {"a-b", 10, 0, 0, 0, {"a-", "b"}, {10, 16}},
    {"12:34", 15, 0, 0, 0, {"12:", "34"}, {15, 16}},
    /* Without a width limit only newlines break. */
    {"hello world\nx", 10, 0, 0, LV_TEXT_FLAG_EXPAND, {"hello world\n", "x"}, {55, 16}},
    {"hello world", 10, 0, 0, LV_TEXT_FLAG_FIT, {"hello world"}, {55, 8}},
    /* Recolour commands take no room when enabled, and count as letters when not. */
    {"#ff0000 red# x", 100, 0, 0, LV_TEXT_FLAG_RECOLOR, {"#ff0000 red# x"}, {25, 8}},
    {"#ff0000 red# x", 100, 0, 0, 0, {"#ff0000 red# x"}, {70, 8}},
    {"a##b", 100, 0, 0, LV_TEXT_FLAG_RECOLOR, {"a##b"}, {15, 8}},
    /* A command ends with its line: on the next line the closing '#' opens a new one. */
    {"#00ff00 green text# end", 40, 0, 0, LV_TEXT_FLAG_RECOLOR, {"#00ff00 green ", "text# end"}, {35, 16}},
    /* Letters of two to four bytes are one letter each. */
    {"\xC3\xA9\xE2\x82\xAC", 100, 0, 0, 0, {"\xC3\xA9\xE2\x82\xAC"}, {10, 8}},
    {"\xC3\xA9\xE2\x82\xAC", 5, 0, 0, 0, {"\xC3\xA9", "\xE2\x82\xAC"}, {5, 16}},
};

class TextTest : public LvTest {
protected:
    MonoFont mono;
};

TEST_F(TextTest, LinesAndBoxFollowWidthNewlinesSpacingAndFlags)
{
    for(const BreakCase & c : kBreakCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" width " + std::to_string(c.max_width));
        lv_text_flag_t flags = (lv_text_flag_t)c.flags;
        EXPECT_EQ(break_lines(c.text, &mono.font, c.max_width, c.letter_space, flags), c.lines);
        lv_point_t size;
        lv_text_get_size(&size, c.text, &mono.font, c.letter_space, c.line_space, c.max_width, flags);
        EXPECT_EQ(size.x, c.box.x);
        EXPECT_EQ(size.y, c.box.y);
    }
}

TEST_F(TextTest, UsedWidthOfALineLeavesNoRoomForMoreText)
{
    int32_t used = 0;
    EXPECT_EQ(lv_text_get_next_line("abc def", LV_TEXT_LEN_MAX, &mono.font, 0, 100, &used, LV_TEXT_FLAG_NONE), 7u);
    EXPECT_EQ(used, 35);
    EXPECT_EQ(lv_text_get_next_line("abcdef", LV_TEXT_LEN_MAX, &mono.font, 0, 12, &used, LV_TEXT_FLAG_NONE), 2u);
    EXPECT_EQ(used, 10);
}

TEST_F(TextTest, WidthCountsLettersAndTheSpacesBetweenThem)
{
    EXPECT_EQ(lv_text_get_width("abc", 3, &mono.font, 2), 19);
    EXPECT_EQ(lv_text_get_width("abc", 2, &mono.font, 2), 12);
    EXPECT_EQ(lv_text_get_width("", 0, &mono.font, 2), 0);
    /* Control characters, newline and tab among them, and invisible marks take no room. */
    EXPECT_EQ(lv_text_get_width("a\n", 2, &mono.font, 2), 5);
    EXPECT_EQ(lv_text_get_width("a\tb", 3, &mono.font, 0), 10);
    EXPECT_EQ(lv_text_get_width("a\xE2\x80\x8B" "b", 5, &mono.font, 0), 10);
    /* A letter no font has takes a placeholder box: half the line height plus two. */
    EXPECT_EQ(lv_text_get_width("\xE2\x88\x9E", 3, &mono.font, 0), 6);
}

TEST_F(TextTest, RecolourCommandsAreRecognisedLetterByLetter)
{
    struct Step {
        uint32_t c;
        bool cmd;
        lv_text_cmd_state_t after;
    };
    const Step steps[] = {
        {'a', false, LV_TEXT_CMD_STATE_WAIT}, {'#', true, LV_TEXT_CMD_STATE_PAR},  {'f', true, LV_TEXT_CMD_STATE_PAR},
        {' ', true, LV_TEXT_CMD_STATE_IN},    {'x', false, LV_TEXT_CMD_STATE_IN},  {'#', true, LV_TEXT_CMD_STATE_WAIT},
        {'#', true, LV_TEXT_CMD_STATE_PAR},   {'#', false, LV_TEXT_CMD_STATE_WAIT},
    };
    lv_text_cmd_state_t state = LV_TEXT_CMD_STATE_WAIT;
    for(const Step & s : steps) {
        EXPECT_EQ(lv_text_is_cmd(&state, s.c), s.cmd) << (char)s.c;
        EXPECT_EQ(state, s.after) << (char)s.c;
    }
}

struct Utf8Case {
    const char * text;
    std::vector<uint32_t> letters;
};

TEST(Utf8Test, DecodesOneToFourByteLettersAndSurvivesBrokenOnes)
{
    const Utf8Case cases[] = {
        {"A", {'A'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x88\x9E", {0x221E}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"a\xE2\x96\xB6z", {'a', 0x25B6, 'z'}},
        /* A stray continuation byte is a letter of its own (no glyph); a cut sequence gives 0
         * and the decoder goes on at the byte that cut it. */
        {"\x80z", {0, 'z'}},
        {"\xE2\x88z", {0, 'z'}},
    };
    for(const Utf8Case & c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint32_t> got;
        uint32_t i = 0;
        while(c.text[i] != '\0') got.push_back(lv_text_encoded_next(c.text, &i));
        EXPECT_EQ(got, c.letters);
    }
}

TEST(Utf8Test, CountsLettersAndConvertsBetweenLetterAndByteIndices)
{
    const char * t = "a\xC3\xA9\xE2\x88\x9E" "b";
    EXPECT_EQ(lv_text_get_encoded_length(t), 4u);
    EXPECT_EQ(lv_text_encoded_get_byte_id(t, 0), 0u);
    EXPECT_EQ(lv_text_encoded_get_byte_id(t, 2), 3u);
    EXPECT_EQ(lv_text_encoded_get_byte_id(t, 3), 6u);
    EXPECT_EQ(lv_text_encoded_get_char_id(t, 6), 3u);
    EXPECT_EQ(lv_text_encoded_size(t + 3), 3);
    uint32_t i = 6;
    EXPECT_EQ(lv_text_encoded_prev(t, &i), 0x221Eu);
    EXPECT_EQ(i, 3u);
    EXPECT_EQ(lv_text_encoded_prev(t, &i), 0xE9u);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(lv_text_encoded_prev(t, &i), (uint32_t)'a');
    EXPECT_EQ(i, 0u);
}

}  // namespace
