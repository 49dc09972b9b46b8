// Scrollbar drawing on a small display, pixel by pixel, for every scrollbar mode.
#include "lv_test_env.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

constexpr uint32_t kContent = 0x40;
constexpr uint32_t kBar = 0xFF;

/* A 24 x 24 L8 display filled by one box with a grey child; the scrollbar part is 2 pixels wide and
 * white, so every white pixel is scrollbar. */
class ScrollbarTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(24, 24, LV_COLOR_FORMAT_L8);
        box = plain_obj(display->screen(), 24, 24, 0x000000, LV_OPA_COVER);
        content = plain_obj(box, 24, 96, 0x404040, LV_OPA_COVER);
        lv_obj_set_style_width(box, 2, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(box, lv_color_hex(0xFFFFFF), LV_PART_SCROLLBAR);
    }
    void TearDown() override
    {
        display.reset();
        LvTest::TearDown();
    }
    /* The frame as rows of '#' (scrollbar), '.' (content) and ' ' (box background). */
    std::vector<std::string> picture() const
    {
        std::vector<std::string> rows;
        for(int32_t y = 0; y < 24; y++) {
            std::string r;
            for(int32_t x = 0; x < 24; x++) {
                uint32_t v = display->px(x, y);
                r += v == kBar ? '#' : v == kContent ? '.' : v == 0 ? ' ' : '?';
            }
            rows.push_back(r);
        }
        return rows;
    }
    std::unique_ptr<TestDisplay> display;
    lv_obj_t * box = nullptr;
    lv_obj_t * content = nullptr;
};

/* The expected picture made of a background row pattern and white rectangles. */
std::vector<std::string> expected(char fill, const std::vector<lv_area_t> & bars)
{
    std::vector<std::string> rows(24, std::string(24, fill));
    for(const lv_area_t & a : bars) {
        for(int32_t y = a.y1; y <= a.y2; y++) {
            for(int32_t x = a.x1; x <= a.x2; x++) rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
        }
    }
    return rows;
}

struct BarCase {
    const char * name;
    lv_scrollbar_mode_t mode;
    int32_t content_w;
    int32_t content_h;
    int32_t scroll_y;
    std::vector<lv_area_t> bars;
};

TEST_F(ScrollbarTest, TheScrollbarIsDrawnOverTheContentByMode)
{
    // 24 of 96 pixels seen: a bar as long as a quarter of its track, but at least 8 pixels (10 units
    // at 130 dpi); it travels the rest of the track as the content scrolls.
    const std::vector<BarCase> cases = {
        {"off", LV_SCROLLBAR_MODE_OFF, 24, 96, 0, {}},
        {"auto, at the start", LV_SCROLLBAR_MODE_AUTO, 24, 96, 0, {{22, 0, 23, 7}}},
        {"auto, half way", LV_SCROLLBAR_MODE_AUTO, 24, 96, 36, {{22, 8, 23, 15}}},
        {"auto, at the end", LV_SCROLLBAR_MODE_AUTO, 24, 96, 72, {{22, 16, 23, 23}}},
        // Both bars: each track stops short of the other bar; 24 of 48 wide gives an 11-pixel bar.
        {"auto, both ways", LV_SCROLLBAR_MODE_AUTO, 48, 96, 0, {{22, 0, 23, 7}, {0, 22, 10, 23}}},
        {"auto, nothing to scroll", LV_SCROLLBAR_MODE_AUTO, 24, 20, 0, {}},
        // On draws both bars always; with nothing to scroll they run the whole track.
        {"on, nothing to scroll", LV_SCROLLBAR_MODE_ON, 24, 20, 0, {{22, 0, 23, 20}, {0, 22, 20, 23}}},
        {"on, scrolled", LV_SCROLLBAR_MODE_ON, 24, 96, 72, {{22, 14, 23, 21}, {0, 22, 20, 23}}},
        {"active, not scrolling", LV_SCROLLBAR_MODE_ACTIVE, 24, 96, 0, {}},
    };
    for(const BarCase & c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_set_size(content, c.content_w, c.content_h);
        lv_obj_scroll_to(box, 0, 0, LV_ANIM_OFF);
        lv_obj_set_scrollbar_mode(box, c.mode);
        lv_obj_scroll_to_y(box, c.scroll_y, LV_ANIM_OFF);
        lv_obj_invalidate(display->screen());
        display->refresh();
        std::vector<std::string> want = expected('.', c.bars);
        // Content shorter than the box leaves the background below it.
        for(int32_t y = c.content_h; y < 24; y++) {
            for(char & ch : want[static_cast<size_t>(y)]) {
                if(ch == '.') ch = ' ';
            }
        }
        EXPECT_EQ(picture(), want);
    }
}

/* ACTIVE shows a bar only while an input device scrolls the object; there are none here, so an
 * animated scroll, by a call or to show a focused child, shows none (upstream does the same). */
TEST_F(ScrollbarTest, AnActiveScrollbarShowsNotForAScrollWithoutAnInputDevice)
{
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_ACTIVE);
    display->refresh();
    EXPECT_EQ(picture(), expected('.', {}));
    lv_obj_scroll_to_y(box, 72, LV_ANIM_ON);
    run_for(100);
    ASSERT_TRUE(lv_obj_is_scrolling(box));
    display->refresh();
    EXPECT_EQ(picture(), expected('.', {}));
    run_for(500);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 72);
    // Scrolled back on focus: a small transparent row at the top is brought into view by an
    // animation.
    lv_obj_t * row = plain_obj(box, 4, 4);
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_group_t * g = lv_group_create();
    lv_group_add_obj(g, row);
    run_for(100);
    ASSERT_TRUE(lv_obj_is_scrolling(box));
    display->refresh();
    EXPECT_EQ(picture(), expected('.', {}));
    run_for(500);
    EXPECT_LT(lv_obj_get_scroll_y(box), 72);
    lv_group_delete(g);
}

TEST_F(ScrollbarTest, WhileScrollingTheObjectIsInTheScrolledState)
{
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x808080), LV_PART_SCROLLBAR | LV_STATE_SCROLLED);
    lv_obj_scroll_to_y(box, 72, LV_ANIM_ON);
    EXPECT_TRUE(lv_obj_has_state(box, LV_STATE_SCROLLED));
    run_for(100);
    display->refresh();
    int32_t grey_bar = 0;
    for(int32_t y = 0; y < 24; y++) grey_bar += display->px(23, y) == 0x80 ? 1 : 0;
    EXPECT_EQ(grey_bar, 8);
    run_for(500);
    EXPECT_FALSE(lv_obj_has_state(box, LV_STATE_SCROLLED));
    display->refresh();
    EXPECT_EQ(picture(), expected('.', {{22, 16, 23, 23}}));
}

TEST_F(ScrollbarTest, PaddingMovesTheBarsAndHalfOpacityBlends)
{
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_set_style_pad_right(box, 1, LV_PART_SCROLLBAR);
    lv_obj_set_style_pad_top(box, 2, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(box, LV_OPA_50, LV_PART_SCROLLBAR);
    display->refresh();
    // White at opacity 127 over grey 0x40.
    double mixed = (255.0 * 127.0 + 64.0 * 128.0) / 255.0;
    for(int32_t y = 0; y < 24; y++) {
        SCOPED_TRACE(y);
        bool on_bar = y >= 2 && y <= 9;
        EXPECT_NEAR(static_cast<double>(display->px(21, y)), on_bar ? mixed : kContent, 1.0);
        EXPECT_NEAR(static_cast<double>(display->px(22, y)), on_bar ? mixed : kContent, 1.0);
        EXPECT_EQ(display->px(23, y), kContent);
        EXPECT_EQ(display->px(20, y), kContent);
    }
}

}  // namespace
