// Geometry: sizes (pixels, percent, content), alignment, translation and the flex layout.
#include "lv_test_env.h"

#include <memory>

using namespace lvtest;

namespace {

// Gives each test its own 160 x 80 screen. Expected values further down rest on that size, such as
// 75 and 35 for a centred 10 x 10 object, so changing it means reworking them.
class LayoutTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        // Created after the base set-up and released before the base tear-down, so the display
        // lives entirely inside the environment the base class prepares.
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
    }
    void TearDown() override
    {
        // Without this reset the display would live until the fixture object is destroyed, which
        // happens after the base tear-down has run.
        display.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
};

// Comparing position and size as one value makes a failed check show the whole rectangle rather
// than a single coordinate.
struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect & o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// GoogleTest finds this operator through the namespace of Rect and uses it in failure messages;
// without it the raw bytes would be printed. It has to stay in the same namespace as Rect.
std::ostream & operator<<(std::ostream & os, const Rect & r)
{
    return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

// x and y count from the corner of the parent's content area, not from the screen, so the place of
// the container does not enter the expected values.
Rect rect_in_parent(lv_obj_t * o)
{
    return {lv_obj_get_x(o), lv_obj_get_y(o), lv_obj_get_width(o), lv_obj_get_height(o)};
}

// One child of a flex container. Designated initialisers must follow the order of these fields, so
// moving a field breaks table rows that name it; fields left out keep the defaults given here. w
// and h may also hold LV_PCT values. For a hidden child, expected is never compared.
struct Item {
    int32_t w, h;
    int32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
    uint8_t grow = 0;
    bool hidden = false;
    bool ignore_layout = false;
    int32_t translate_x = 0;
    Rect expected = {0, 0, 0, 0};
};

// One container with its children. gap is set as both the column and the row padding, so it lies
// between neighbours whichever way the flow runs.
struct FlexCase {
    const char * what;
    lv_flex_flow_t flow;
    lv_flex_align_t main_place, cross_place, track_place;
    int32_t gap;
    std::vector<Item> items;
};

// Free space is shared in whole pixels. Widths 10, 20 and 30 leave 40 of 100: evenly gives 40 / 4
// = 10 per gap, between gives 40 / 2 = 20, and around gives 40 / 3 = 13 with half of it, 6, at the
// start, hence 6, 29 and 62. For grow, 100 - 20 - 10 of gaps leaves 70, and the growing items' own
// width of 5 is not deducted; 70 / 4 = 17, so the shares are 17 and 3 * 17 = 51, with 2 pixels
// unused.
TEST_F(LayoutTest, FlexPlacesChildrenAsATableOfContainersExpects)
{
    // Every container is 100 x 40 without padding; rectangles are relative to it.
    const FlexCase cases[] = {
        {"row from the start with gaps", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5,
         {{.w = 10, .h = 10, .expected = {0, 0, 10, 10}}, {.w = 20, .h = 10, .expected = {15, 0, 20, 10}}, {.w = 30, .h = 10, .expected = {40, 0, 30, 10}}}},
        {"row at the end", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5,
         {{.w = 10, .h = 10, .expected = {30, 0, 10, 10}}, {.w = 20, .h = 10, .expected = {45, 0, 20, 10}}, {.w = 30, .h = 10, .expected = {70, 0, 30, 10}}}},
        {"row centred with the track centred", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, 5,
         {{.w = 10, .h = 10, .expected = {15, 15, 10, 10}}, {.w = 20, .h = 10, .expected = {30, 15, 20, 10}}, {.w = 30, .h = 10, .expected = {55, 15, 30, 10}}}},
        {"space evenly", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
         {{.w = 10, .h = 10, .expected = {10, 0, 10, 10}}, {.w = 20, .h = 10, .expected = {30, 0, 20, 10}}, {.w = 30, .h = 10, .expected = {60, 0, 30, 10}}}},
        {"space around", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
         {{.w = 10, .h = 10, .expected = {6, 0, 10, 10}}, {.w = 20, .h = 10, .expected = {29, 0, 20, 10}}, {.w = 30, .h = 10, .expected = {62, 0, 30, 10}}}},
        {"space between", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
         {{.w = 10, .h = 10, .expected = {0, 0, 10, 10}}, {.w = 20, .h = 10, .expected = {30, 0, 20, 10}}, {.w = 30, .h = 10, .expected = {70, 0, 30, 10}}}},
        {"a single item spaced between is centred", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{.w = 20, .h = 10, .expected = {40, 0, 20, 10}}}},
        {"margins push items apart and down", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 2,
         {{.w = 10, .h = 10, .margin_left = 3, .margin_right = 4, .expected = {3, 0, 10, 10}},
          {.w = 10, .h = 10, .margin_top = 5, .expected = {19, 5, 10, 10}}}},
        {"a negative margin pulls the next item over", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{.w = 10, .h = 10, .margin_right = -4, .expected = {0, 0, 10, 10}}, {.w = 10, .h = 10, .expected = {6, 0, 10, 10}}}},
        {"cross end aligns within the track", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, 0,
         {{.w = 10, .h = 10, .expected = {0, 10, 10, 10}}, {.w = 10, .h = 20, .expected = {10, 0, 10, 20}}}},
        {"grow shares the free space", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5,
         {{.w = 20, .h = 10, .expected = {0, 0, 20, 10}}, {.w = 5, .h = 10, .grow = 1, .expected = {25, 0, 17, 10}},
          {.w = 5, .h = 10, .grow = 3, .expected = {47, 0, 51, 10}}}},
        {"hidden children take no place", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5,
         {{.w = 10, .h = 10, .expected = {0, 0, 10, 10}}, {.w = 10, .h = 10, .hidden = true}, {.w = 10, .h = 10, .expected = {15, 0, 10, 10}}}},
        {"ignore-layout children keep their own place", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 5,
         {{.w = 10, .h = 10, .expected = {0, 0, 10, 10}}, {.w = 10, .h = 10, .ignore_layout = true, .expected = {50, 20, 10, 10}},
          {.w = 10, .h = 10, .expected = {15, 0, 10, 10}}}},
        {"translation comes after the layout", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0,
         {{.w = 10, .h = 10, .translate_x = 4, .expected = {4, 0, 10, 10}}, {.w = 10, .h = 10, .expected = {10, 0, 10, 10}}}},
        {"column centred across in a centred track", LV_FLEX_FLOW_COLUMN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER,
         LV_FLEX_ALIGN_CENTER, 2,
         {{.w = 10, .h = 5, .expected = {45, 0, 10, 5}}, {.w = 20, .h = 5, .expected = {40, 7, 20, 5}}, {.w = 6, .h = 5, .expected = {47, 14, 6, 5}}}},
        {"column reverse starts with the last child", LV_FLEX_FLOW_COLUMN_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 1,
         {{.w = 10, .h = 5, .expected = {0, 12, 10, 5}}, {.w = 10, .h = 5, .expected = {0, 6, 10, 5}}, {.w = 10, .h = 5, .expected = {0, 0, 10, 5}}}},
        {"percent children take a share of the container", LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
         LV_FLEX_ALIGN_START, 0, {{.w = LV_PCT(50), .h = LV_PCT(100), .expected = {0, 0, 50, 40}}, {.w = LV_PCT(25), .h = 10, .expected = {50, 0, 25, 10}}}},
    };
    // Cross placement works within the track, which is as thick as its largest child. In "cross
    // end" the track is 20 high, so the 10-high child sits at y = 10, not 30. In the centred
    // column the track is 20 wide and starts at (100 - 20) / 2 = 40, which puts the 10-wide child
    // at 45 and the 6-wide one at 47.
    for(const FlexCase & c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_t * cont = plain_obj(display->screen(), 100, 40);
        // An offset other than zero makes a mix-up of screen and parent coordinates visible: a
        // first child expected at (0, 0) would then read (7, 3).
        lv_obj_set_pos(cont, 7, 3);
        lv_obj_set_flex_flow(cont, c.flow);
        lv_obj_set_flex_align(cont, c.main_place, c.cross_place, c.track_place);
        lv_obj_set_style_pad_column(cont, c.gap, 0);
        lv_obj_set_style_pad_row(cont, c.gap, 0);
        std::vector<lv_obj_t *> kids;
        for(const Item & it : c.items) {
            lv_obj_t * k = plain_obj(cont, it.w, it.h);
            lv_obj_set_style_margin_left(k, it.margin_left, 0);
            lv_obj_set_style_margin_right(k, it.margin_right, 0);
            lv_obj_set_style_margin_top(k, it.margin_top, 0);
            lv_obj_set_style_margin_bottom(k, it.margin_bottom, 0);
            // Translation shifts the child after placement and leaves its neighbours alone: with
            // 4, the first child moves to x = 4 while the second stays at 10 and is overlapped.
            lv_obj_set_style_translate_x(k, it.translate_x, 0);
            if(it.grow) lv_obj_set_flex_grow(k, it.grow);
            if(it.hidden) lv_obj_add_flag(k, LV_OBJ_FLAG_HIDDEN);
            if(it.ignore_layout) {
                lv_obj_add_flag(k, LV_OBJ_FLAG_IGNORE_LAYOUT);
                // The position matches the expected rectangle of the ignored child and is far from
                // where the row would put it (15, 0), so a layout that still moved it would fail
                // the case.
                lv_obj_set_pos(k, 50, 20);
            }
            kids.push_back(k);
        }
        for(size_t i = 0; i < kids.size(); i++) {
            // Skipped by index rather than left out of kids, so that kids and c.items stay
            // parallel.
            if(c.items[i].hidden) continue;
            EXPECT_EQ(rect_in_parent(kids[i]), c.items[i].expected) << "child " << i;
        }
        // Deleting the container takes its children with it, so the pointers in kids must not be
        // used after this. The next case starts with no leftovers on the screen.
        lv_obj_delete(cont);
    }
}

// Checks the same getters again after each change, so the content size has to follow hiding,
// showing and margins without an explicit layout call.
TEST_F(LayoutTest, ContentSizeIsTheChildrenBoxPlusPaddingWithoutHiddenChildren)
{
    lv_obj_t * row = plain_obj(display->screen(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_all(row, 3, 0);
    lv_obj_set_style_pad_column(row, 4, 0);
    plain_obj(row, 10, 10);
    lv_obj_t * b = plain_obj(row, 20, 5);
    EXPECT_EQ(lv_obj_get_width(row), 3 + 10 + 4 + 20 + 3);
    EXPECT_EQ(lv_obj_get_height(row), 3 + 10 + 3);
    // The gap of 4 goes together with the hidden child, leaving 16 rather than 20.
    lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
    EXPECT_EQ(lv_obj_get_width(row), 3 + 10 + 3);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_HIDDEN);
    // The trailing margin of the last child counts towards the content, so the row grows by 2.
    lv_obj_set_style_margin_right(b, 2, 0);
    EXPECT_EQ(lv_obj_get_width(row), 3 + 10 + 4 + 20 + 2 + 3);

    // Without a layout: the farthest child edge, wherever the children are.
    lv_obj_t * box = plain_obj(display->screen(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // Border and padding both surround the content: 1 + 2 = 3 on each side, which is the 3 in the
    // sums below.
    lv_obj_set_style_border_width(box, 1, 0);
    lv_obj_set_style_pad_all(box, 2, 0);
    lv_obj_t * c1 = plain_obj(box, 10, 10);
    lv_obj_set_pos(c1, 5, 5);
    lv_obj_t * c2 = plain_obj(box, 30, 5);
    // Width and height come from different children's edges or sums: the right edges are 15 and
    // 30, the bottom edges 15 and 25, so the content is 30 x 25.
    lv_obj_set_pos(c2, 0, 20);
    EXPECT_EQ(lv_obj_get_width(box), 3 + 30 + 3);
    EXPECT_EQ(lv_obj_get_height(box), 3 + 25 + 3);
    EXPECT_EQ(lv_obj_get_content_width(box), 30);

    // A percentage of a parent sized by its children is taken as zero, not chased.
    lv_obj_t * pct = plain_obj(box, LV_PCT(100), 4);
    // Parent and child would otherwise depend on each other. The zero-wide child adds nothing, so
    // the box keeps its 36.
    EXPECT_EQ(lv_obj_get_width(pct), 0);
    EXPECT_EQ(lv_obj_get_width(box), 36);
}

// Percentages are taken from the parent's size less its padding: (100 - 20) * 50% = 40, and after
// widening the parent to 120, (120 - 20) * 50% = 50.
TEST_F(LayoutTest, PercentSizesFollowTheParentsContentArea)
{
    lv_obj_t * parent = plain_obj(display->screen(), 100, 50);
    lv_obj_set_style_pad_left(parent, 10, 0);
    lv_obj_set_style_pad_right(parent, 10, 0);
    lv_obj_t * child = plain_obj(parent, LV_PCT(50), LV_PCT(100));
    EXPECT_EQ(lv_obj_get_width(child), 40);
    EXPECT_EQ(lv_obj_get_height(child), 50);
    lv_obj_set_width(parent, 120);
    EXPECT_EQ(lv_obj_get_width(child), 50);
    // The limits override the computed size: 50 is cut to 30, and the minimum of 200% of the
    // parent's 50 raises the height from 50 to 100.
    lv_obj_set_style_max_width(child, 30, 0);
    EXPECT_EQ(lv_obj_get_width(child), 30);
    lv_obj_set_style_min_height(child, LV_PCT(200), 0);
    EXPECT_EQ(lv_obj_get_height(child), 100);
}

// x and y are the expected position, not the offset passed to the align call.
struct AlignCase {
    lv_align_t align;
    int32_t x, y;
};

TEST_F(LayoutTest, AlignmentInTheParentAndToAnotherObject)
{
    lv_obj_t * parent = plain_obj(display->screen(), 100, 40);
    lv_obj_set_style_pad_all(parent, 2, 0);
    lv_obj_t * child = plain_obj(parent, 10, 10);
    // Content 96 x 36 at (2, 2); positions are from the content's corner.
    const AlignCase in_parent[] = {
        {LV_ALIGN_TOP_LEFT, 1, 1},     {LV_ALIGN_TOP_MID, 44, 1},      {LV_ALIGN_TOP_RIGHT, 87, 1},
        {LV_ALIGN_LEFT_MID, 1, 14},    {LV_ALIGN_CENTER, 44, 14},      {LV_ALIGN_RIGHT_MID, 87, 14},
        {LV_ALIGN_BOTTOM_LEFT, 1, 27}, {LV_ALIGN_BOTTOM_MID, 44, 27},  {LV_ALIGN_BOTTOM_RIGHT, 87, 27},
    };
    for(const AlignCase & c : in_parent) {
        SCOPED_TRACE(c.align);
        // The offset is added in the same direction for all nine anchors. The middle gives (96 -
        // 10) / 2 + 1 = 44, and the right gives 96 - 10 + 1 = 87, one pixel past the content edge.
        lv_obj_align(child, c.align, 1, 1);
        EXPECT_EQ(lv_obj_get_x(child), c.x);
        EXPECT_EQ(lv_obj_get_y(child), c.y);
    }
    lv_obj_t * base = plain_obj(parent, 30, 10);
    lv_obj_set_pos(base, 20, 10);
    const AlignCase to_base[] = {
        {LV_ALIGN_OUT_BOTTOM_MID, 30, 20}, {LV_ALIGN_OUT_LEFT_MID, 11, 10}, {LV_ALIGN_OUT_TOP_RIGHT, 40, 0},
        {LV_ALIGN_OUT_RIGHT_BOTTOM, 50, 10}, {LV_ALIGN_OUT_TOP_LEFT, 20, 0}, {LV_ALIGN_CENTER, 30, 10},
    };
    // The base covers x 20 to 49 and y 10 to 19 of the content. Below its middle, x is 20 + (30 -
    // 10) / 2 = 30 and y is 10 + 10 = 20; outside its top right corner, the right edges line up at
    // x = 20 + 30 - 10 = 40.
    for(const AlignCase & c : to_base) {
        SCOPED_TRACE(c.align);
        // To the left of the base the child would start at 20 - 10 = 10; the offset of 1 makes it
        // 11 and shows that offsets apply here too.
        lv_obj_align_to(child, base, c.align, c.align == LV_ALIGN_OUT_LEFT_MID ? 1 : 0, 0);
        EXPECT_EQ(lv_obj_get_x(child), c.x);
        EXPECT_EQ(lv_obj_get_y(child), c.y);
    }
}

TEST_F(LayoutTest, TranslationMovesAfterPlacementAndGettersSeeTheLatestLayout)
{
    lv_obj_t * o = plain_obj(display->screen(), 10, 10);
    lv_obj_set_pos(o, 5, 5);
    lv_obj_set_style_translate_x(o, 2, 0);
    lv_obj_set_style_translate_y(o, -3, 0);
    EXPECT_EQ(lv_obj_get_x(o), 7);
    EXPECT_EQ(lv_obj_get_y(o), 2);
    // A percentage here refers to the object's own height: 50% of 10 is 5, replacing the earlier
    // -3, so y is 5 + 5 = 10.
    lv_obj_set_style_translate_y(o, LV_PCT(50), 0);
    EXPECT_EQ(lv_obj_get_y(o), 10);
    // Aligning replaces the position but keeps the translation. The coordinates are absolute: (160
    // - 10) / 2 = 75 and (80 - 10) / 2 = 35, plus 2 and 5.
    lv_obj_align(o, LV_ALIGN_CENTER, 0, 0);
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    EXPECT_EQ(a.x1, 75 + 2);
    EXPECT_EQ(a.y1, 35 + 5);
}

TEST_F(LayoutTest, SizeChangedEventsCarryTheFormerCoordinates)
{
    lv_obj_t * o = plain_obj(display->screen(), 10, 10);
    // Settles the initial size before the callback is attached, so that the creation of the object
    // is not counted.
    lv_obj_update_layout(o);
    // Static because a lambda used as a plain callback cannot capture locals. They outlive the
    // test body, so count is set back to zero in case the test is repeated in one process.
    static lv_area_t former;
    static int count;
    count = 0;
    lv_obj_add_event_cb(
        o,
        [](lv_event_t * e) {
            // Copied by value so that the former area can be checked after the callback has
            // returned.
            former = *static_cast<lv_area_t *>(lv_event_get_param(e));
            count++;
        },
        LV_EVENT_SIZE_CHANGED, nullptr);
    lv_obj_set_size(o, 20, 15);
    // Read before the count is checked, so the new size has been laid out by then.
    EXPECT_EQ(lv_obj_get_width(o), 20);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lv_area_get_width(&former), 10);
    EXPECT_EQ(lv_area_get_height(&former), 10);
    // Setting the same size again must not send a second event; the explicit layout pass gives one
    // the chance to appear before count is checked.
    lv_obj_set_size(o, 20, 15);
    lv_obj_update_layout(o);
    EXPECT_EQ(count, 1);
}

}  // namespace
