// Scrolling a focused object into view: positions by snapping, the animation and its replacement,
// nested scrolling parents and scroll directions.
#include "lv_test_env.h"

#include <memory>
#include <vector>

using namespace lvtest;

namespace {

/* Longer than any scroll animation (at most 400 ms) plus one animation period. */
constexpr uint32_t kScrollDone = 450;

/* A 50 x 30 column of ten 10-pixel rows, each scrolled into view when focused, all in one group. */
class FocusScrollTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        group = lv_group_create();
        list = plain_obj(display->screen(), 50, 30);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        for(int i = 0; i < 10; i++) {
            rows.push_back(plain_obj(list, 50, 10));
            lv_obj_add_flag(rows.back(), LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        }
    }
    void TearDown() override
    {
        lv_group_delete(group);
        display.reset();
        LvTest::TearDown();
    }
    void join_group()
    {
        for(lv_obj_t * r : rows) lv_group_add_obj(group, r);
    }
    std::unique_ptr<TestDisplay> display;
    lv_group_t * group = nullptr;
    lv_obj_t * list = nullptr;
    std::vector<lv_obj_t *> rows;
};

struct SnapCase {
    const char * name;
    lv_scroll_snap_t snap;
    /* Rows focused one after the other (the first by joining the group) and the scroll offset after each. */
    std::vector<std::pair<int, int32_t>> focus_then_scroll;
};

TEST_F(FocusScrollTest, TheFocusedRowScrollsToWhereTheSnappingPutsIt)
{
    const std::vector<SnapCase> cases = {
        // Just enough to see the row; a visible row does not scroll.
        {"none", LV_SCROLL_SNAP_NONE, {{0, 0}, {5, 30}, {9, 70}, {2, 20}, {3, 20}}},
        // Snapping aligns the row even beyond the content's ends.
        {"start", LV_SCROLL_SNAP_START, {{0, 0}, {5, 50}, {9, 90}, {3, 30}}},
        {"end", LV_SCROLL_SNAP_END, {{0, -20}, {5, 30}, {9, 70}, {4, 20}}},
        // The row's middle (row i: 10 i + 5) on the middle of the 30 pixels (15).
        {"centre", LV_SCROLL_SNAP_CENTER, {{0, -10}, {5, 40}, {9, 80}, {4, 30}}},
    };
    for(const SnapCase & c : cases) {
        SCOPED_TRACE(c.name);
        lv_group_remove_all_objs(group);
        lv_obj_scroll_to_y(list, 0, LV_ANIM_OFF);
        lv_obj_set_scroll_snap_y(list, c.snap);
        join_group();
        for(const auto & [row, scroll] : c.focus_then_scroll) {
            SCOPED_TRACE(row);
            lv_group_focus_obj(rows[static_cast<size_t>(row)]);
            run_for(kScrollDone, 16);
            EXPECT_FALSE(lv_obj_is_scrolling(list));
            EXPECT_EQ(lv_obj_get_scroll_y(list), scroll);
            // The row really is where the offset says: content y minus the scroll.
            lv_area_t a;
            lv_obj_get_coords(rows[static_cast<size_t>(row)], &a);
            EXPECT_EQ(a.y1, 10 * row - scroll);
        }
    }
}

TEST_F(FocusScrollTest, FocusScrollsWithAnAnimationThatEndsOnTheOffset)
{
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    join_group();
    run_for(kScrollDone, 16);
    ASSERT_EQ(lv_obj_get_scroll_y(list), -10);
    int ends = 0;
    lv_obj_add_event_cb(list, [](lv_event_t * e) { ++*static_cast<int *>(lv_event_get_user_data(e)); },
                        LV_EVENT_SCROLL_END, &ends);
    lv_group_focus_next(group);
    lv_group_focus_next(group);
    lv_group_focus_next(group);
    // Nothing moves before the animation runs; each focus replaced the scroll of the one before.
    EXPECT_EQ(lv_obj_get_scroll_y(list), -10);
    EXPECT_TRUE(lv_obj_is_scrolling(list));
    run_for(112);
    int32_t mid = lv_obj_get_scroll_y(list);
    EXPECT_GT(mid, -10);
    EXPECT_LT(mid, 20);
    run_for(kScrollDone);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
    EXPECT_EQ(ends, 3);
}

TEST_F(FocusScrollTest, AFocusDuringTheAnimationScrollsOnFromWhereItIs)
{
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    join_group();
    run_for(kScrollDone, 16);
    lv_group_focus_obj(rows[5]);
    run_for(160);
    int32_t mid = lv_obj_get_scroll_y(list);
    ASSERT_GT(mid, -10);
    ASSERT_LT(mid, 40);
    lv_group_focus_obj(rows[7]);
    run_for(16);
    EXPECT_GE(lv_obj_get_scroll_y(list), mid);
    run_for(kScrollDone);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 60);
    lv_area_t a;
    lv_obj_get_coords(rows[7], &a);
    EXPECT_EQ(a.y1, 10);
}

TEST_F(FocusScrollTest, AScrollBeginHandlerCanMakeTheScrollJump)
{
    lv_obj_add_event_cb(
        list,
        [](lv_event_t * e) {
            lv_anim_t * a = lv_event_get_scroll_anim(e);
            if(a) lv_anim_set_duration(a, 0);
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    join_group();
    lv_group_focus_obj(rows[9]);
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_FALSE(lv_obj_is_scrolling(list));
    EXPECT_EQ(lv_obj_get_scroll_y(list), 80);
}

TEST_F(FocusScrollTest, NestedParentsScrollTogetherToShowTheRow)
{
    // The list sits 40 pixels down in a 30-pixel high outer box that scrolls too.
    lv_obj_t * outer = plain_obj(display->screen(), 50, 30);
    lv_obj_set_flex_flow(outer, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_pos(outer, 60, 0);
    plain_obj(outer, 50, 40);
    lv_obj_set_parent(list, outer);
    join_group();
    lv_group_focus_obj(rows[5]);
    run_for(kScrollDone, 16);
    // The list shows row 5 at its bottom (scroll 30); the outer box then shows the list's bottom.
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    EXPECT_EQ(lv_obj_get_scroll_y(outer), 40);
    lv_area_t a;
    lv_obj_get_coords(rows[5], &a);
    EXPECT_EQ(a.y1, 20);
    EXPECT_EQ(a.y2, 29);
}

TEST_F(FocusScrollTest, OnlyTheAllowedDirectionsScroll)
{
    lv_obj_set_scroll_dir(list, LV_DIR_BOTTOM);
    join_group();
    lv_group_focus_obj(rows[5]);
    run_for(kScrollDone, 16);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    // Back towards the start is not allowed.
    lv_group_focus_obj(rows[0]);
    run_for(kScrollDone, 16);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
    lv_obj_set_scroll_dir(list, LV_DIR_HOR);
    lv_group_focus_obj(rows[9]);
    run_for(kScrollDone, 16);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
}

TEST_F(FocusScrollTest, ObjectsWithoutTheFlagDoNotScroll)
{
    lv_obj_remove_flag(rows[8], LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    join_group();
    lv_group_focus_obj(rows[8]);
    run_for(kScrollDone, 16);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
}

}  // namespace
