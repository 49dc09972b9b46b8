// Scrolling: offsets, bounds, events with their animation, scrollbar areas and modes.
#include "lv_test_env.h"

#include <memory>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

class ScrollTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        box = plain_obj(display->screen(), 50, 30);
        content = plain_obj(box, 50, 100);
    }
    void TearDown() override
    {
        display.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
    lv_obj_t * box = nullptr;
    lv_obj_t * content = nullptr;
};

std::vector<std::string> g_events;

void scroll_events(lv_event_t * e)
{
    switch(lv_event_get_code(e)) {
        case LV_EVENT_SCROLL_BEGIN: g_events.push_back(lv_event_get_scroll_anim(e) ? "begin anim" : "begin"); break;
        case LV_EVENT_SCROLL_END: g_events.push_back("end"); break;
        case LV_EVENT_SCROLL: g_events.push_back("scroll"); break;
        default: break;
    }
}

TEST_F(ScrollTest, ScrollByBoundedStopsAtTheContent)
{
    EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
    lv_obj_update_layout(box);
    EXPECT_EQ(lv_obj_get_scroll_bottom(box), 70);
    EXPECT_EQ(lv_obj_get_scroll_top(box), 0);
    // Negative dy moves the content up: the view goes towards the end.
    lv_obj_scroll_by_bounded(box, 0, -40, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 40);
    EXPECT_EQ(lv_obj_get_scroll_bottom(box), 30);
    lv_area_t c;
    lv_obj_get_coords(content, &c);
    EXPECT_EQ(c.y1, -40);
    // Positions stay relative to the content, not to the view.
    EXPECT_EQ(lv_obj_get_y(content), 0);
    lv_obj_scroll_by_bounded(box, 0, -40, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 70);
    EXPECT_EQ(lv_obj_get_scroll_bottom(box), 0);
    lv_obj_scroll_by_bounded(box, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
    // Nothing to scroll sideways.
    lv_obj_scroll_by_bounded(box, -10, 0, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_x(box), 0);
    // Unbounded scrolling goes past the content.
    lv_obj_scroll_by(box, 0, -90, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 90);
    EXPECT_EQ(lv_obj_get_scroll_bottom(box), -20);
}

TEST_F(ScrollTest, ScrollingWithoutAnimationSendsBeginScrollEnd)
{
    g_events.clear();
    lv_obj_add_event_cb(box, scroll_events, LV_EVENT_ALL, nullptr);
    lv_obj_scroll_by_bounded(box, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(g_events, (std::vector<std::string>{"begin", "scroll", "end"}));
}

/* An animated scroll takes its distance at half the display's size along its axis per second (the
 * width sideways, the height up and down), within 200..400 ms: 80 and 40 pixels a second here. */
TEST_F(ScrollTest, AnimatedScrollsAreTimedFromTheDisplaySizeAlongTheirAxis)
{
    struct Case {
        int32_t dx, dy;
        uint32_t duration;
    };
    const Case cases[] = {
        {20, 0, 250}, {-24, 0, 300}, {12, 0, 200}, {40, 0, 400},
        {0, 10, 250}, {0, -12, 300}, {0, 6, 200}, {0, 30, 400},
    };
    static std::vector<uint32_t> durations;
    lv_obj_add_event_cb(
        box,
        [](lv_event_t * e) {
            if(lv_anim_t * a = lv_event_get_scroll_anim(e)) durations.push_back(a->duration);
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    for(const Case & c : cases) {
        durations.clear();
        lv_obj_scroll_by(box, c.dx, c.dy, LV_ANIM_ON);
        EXPECT_EQ(durations, std::vector<uint32_t>{c.duration}) << c.dx << ", " << c.dy;
        run_for(400 + LV_DEF_REFR_PERIOD);
    }
}

TEST_F(ScrollTest, TheBeginEventCarriesTheAnimationWhichTheHandlerMayShorten)
{
    g_events.clear();
    lv_obj_add_event_cb(box, scroll_events, LV_EVENT_ALL, nullptr);
    lv_obj_add_event_cb(
        box,
        [](lv_event_t * e) {
            lv_anim_t * a = lv_event_get_scroll_anim(e);
            if(a) lv_anim_set_duration(a, 0);
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_scroll_to_y(box, 50, LV_ANIM_ON);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events[0], "begin anim");
    EXPECT_TRUE(lv_obj_is_scrolling(box));
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_FALSE(lv_obj_is_scrolling(box));
    EXPECT_EQ(lv_obj_get_scroll_y(box), 50);
    EXPECT_EQ(g_events.back(), "end");
}

TEST_F(ScrollTest, AnimatedScrollEndsWithinItsTime)
{
    lv_obj_scroll_to_y(box, 60, LV_ANIM_ON);
    run_for(200);
    EXPECT_LT(lv_obj_get_scroll_y(box), 60);
    run_for(216);
    EXPECT_EQ(lv_obj_get_scroll_y(box), 60);
}

TEST_F(ScrollTest, ScrollbarAreaByModeAndPartStyle)
{
    lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_update_layout(box);
    lv_area_t hor, ver;
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_get_scrollbar_area(box, &hor, &ver);
    // 30 of 100 visible: a 9 pixel bar at the top of the right edge.
    EXPECT_EQ(ver.x1, 47);
    EXPECT_EQ(ver.x2, 49);
    EXPECT_EQ(ver.y1, 0);
    EXPECT_EQ(ver.y2, 8);
    EXPECT_LT(hor.x2, hor.x1);
    lv_obj_scroll_by_bounded(box, 0, -70, LV_ANIM_OFF);
    lv_obj_get_scrollbar_area(box, &hor, &ver);
    EXPECT_EQ(ver.y1, 21);
    EXPECT_EQ(ver.y2, 29);
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_OFF);
    lv_obj_get_scrollbar_area(box, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);
    // On shows both bars even with nothing to scroll; the vertical one stops above the horizontal one.
    lv_obj_set_height(content, 10);
    lv_obj_scroll_to_y(box, 0, LV_ANIM_OFF);
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_ON);
    lv_obj_get_scrollbar_area(box, &hor, &ver);
    EXPECT_EQ(ver.y1, 0);
    EXPECT_EQ(ver.y2, 25);
    EXPECT_EQ(hor.y1, 27);
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_AUTO);
    lv_obj_get_scrollbar_area(box, &hor, &ver);
    EXPECT_LT(ver.x2, ver.x1);
}

TEST_F(ScrollTest, TheScrollbarIsDrawnWithItsPartStyle)
{
    lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFFFFFF), LV_PART_SCROLLBAR);
    lv_obj_set_scrollbar_mode(box, LV_SCROLLBAR_MODE_AUTO);
    display->refresh();
    EXPECT_EQ(display->px(48, 4), 255u);
    EXPECT_EQ(display->px(46, 4), 0u);
    EXPECT_EQ(display->px(48, 10), 0u);
}

TEST_F(ScrollTest, ScrollToViewHonoursCentreSnapping)
{
    lv_obj_delete(content);
    std::vector<lv_obj_t *> rows;
    lv_obj_set_flex_flow(box, LV_FLEX_FLOW_COLUMN);
    for(int i = 0; i < 10; i++) rows.push_back(plain_obj(box, 50, 10));
    lv_obj_scroll_to_view(rows[5], LV_ANIM_OFF);
    // Row 5 spans 50..59: just enough to show it at the bottom.
    EXPECT_EQ(lv_obj_get_scroll_y(box), 30);
    lv_obj_set_scroll_snap_y(box, LV_SCROLL_SNAP_CENTER);
    lv_obj_scroll_to_view(rows[3], LV_ANIM_OFF);
    // Row 3 (30..39) centred in 30 pixels: its middle 35 at 15.
    EXPECT_EQ(lv_obj_get_scroll_y(box), 20);
}

}  // namespace

/* After every layout a scrollable object scrolls back content left scrolled in past its end: a
 * column of rows scrolled to its end that loses four rows, and a scroll asked before the first
 * layout. Upstream's positions: scroll y 10, bottom 0, the first row at y -5..4. */
TEST_F(ScrollTest, TheLayoutReadjustsAScrollLeftPastTheEnd)
{
    struct Case {
        const char * what;
        int rows;
        bool scroll_before_layout;
        int deleted;
    };
    const Case cases[] = {
        {"twelve rows at the end, four deleted", 12, false, 4},
        {"eight rows scrolled by 25 before the first layout", 8, true, 0},
    };
    for(const Case & c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_clean(display->screen());
        lv_obj_t * list = plain_obj(display->screen(), 100, 76, 0x181818, LV_OPA_COVER);
        lv_obj_set_pos(list, 10, 2);
        lv_obj_set_style_pad_all(list, 3, 0);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        for(int i = 0; i < c.rows; i++) {
            lv_obj_t * label = lv_label_create(list);
            lv_obj_set_style_text_font(label, &lv_font_ark_regular_10, 0);
            lv_label_set_text_fmt(label, "entry %d", i);
        }
        if(c.scroll_before_layout) {
            lv_obj_scroll_by(list, 0, -25, LV_ANIM_OFF);
        }
        else {
            lv_obj_update_layout(list);
            lv_obj_scroll_to_y(list, lv_obj_get_scroll_bottom(list), LV_ANIM_OFF);
            lv_obj_update_layout(list);
            EXPECT_EQ(lv_obj_get_scroll_y(list), 50);
            EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
            for(int i = 0; i < c.deleted; i++) lv_obj_delete(lv_obj_get_child(list, -1));
        }
        lv_obj_update_layout(list);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
        EXPECT_EQ(lv_obj_get_scroll_top(list), 10);
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
        lv_area_t first;
        lv_obj_get_coords(lv_obj_get_child(list, 0), &first);
        EXPECT_EQ(first.y1, -5);
        EXPECT_EQ(first.y2, 4);
    }
}
