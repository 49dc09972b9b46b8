// Scenes drawn on the grey panel (160 x 80, L8) against what upstream's renderer draws for them:
// the expected rows, spans and positions were measured from upstream's frames of the same scenes.
#include "lv_test_env.h"

#include <memory>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

class ReferenceTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        panel = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        lv_obj_t * scr = panel->screen();
        lv_obj_remove_style_all(scr);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_scrollbar_mode(scr, LV_SCROLLBAR_MODE_OFF);
    }
    void TearDown() override
    {
        panel.reset();
        LvTest::TearDown();
    }
    lv_obj_t * box(lv_obj_t * parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb)
    {
        lv_obj_t * o = plain_obj(parent, w, h, rgb, LV_OPA_COVER);
        lv_obj_set_pos(o, x, y);
        return o;
    }
    /* The first and last column of [x1, x2] in row y whose grey level is one of `levels`, as "lo..hi"
     * ("none" when there is none). */
    std::string span_of(int32_t y, int32_t x1, int32_t x2, std::vector<uint32_t> levels) const
    {
        int32_t lo = -1, hi = -1;
        for(int32_t x = x1; x <= x2; x++) {
            for(uint32_t l : levels) {
                if(panel->px(x, y) != l) continue;
                if(lo < 0) lo = x;
                hi = x;
            }
        }
        return lo < 0 ? "none" : std::to_string(lo) + ".." + std::to_string(hi);
    }
    std::unique_ptr<TestDisplay> panel;
};

/* 0x2020FF and white on the grey panel. */
constexpr uint32_t kBlue = 56, kWhite = 255;

struct SpanRow {
    int32_t y;
    const char * full;  // the columns fully covered by the shape or its child
};

/* A circle (LV_RADIUS_CIRCLE) and a radius of 40 on a 36 x 36 box, both clipping a child that
 * covers their top half: the clip mask takes the radius the background is drawn with, at most
 * half the shorter side. Upstream's frame: the same circle, white above and blue below. */
TEST_F(ReferenceTest, ClipCornerTakesTheRadiusOfTheBackground)
{
    struct Case {
        const char * what;
        int32_t x, y, size, radius;
        std::vector<SpanRow> rows;
    };
    const Case cases[] = {
        {"a 50 x 50 circle", 100, 5, 50, LV_RADIUS_CIRCLE,
         {{5, "123..126"}, {10, "110..139"}, {20, "102..147"}, {29, "100..149"}, {30, "100..149"},
          {40, "103..146"}, {54, "123..126"}}},
        {"radius 40 on 36 x 36", 42, 42, 36, 40,
         {{42, "58..61"}, {47, "48..71"}, {52, "44..75"}, {59, "42..77"}, {60, "42..77"}, {67, "44..75"},
          {77, "58..61"}}},
    };
    for(const Case & c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_clean(panel->screen());
        lv_obj_t * o = box(panel->screen(), c.x, c.y, c.size, c.size, 0x2020FF);
        lv_obj_set_style_radius(o, c.radius, 0);
        lv_obj_set_style_clip_corner(o, true, 0);
        box(o, 0, 0, c.size, c.size / 2, 0xFFFFFF);
        panel->refresh();
        for(const SpanRow & r : c.rows) {
            uint32_t level = r.y < c.y + c.size / 2 ? kWhite : kBlue;
            EXPECT_EQ(span_of(r.y, c.x, c.x + c.size - 1, {level}), r.full) << "row " << r.y;
        }
        // Outside the circle nothing is drawn.
        EXPECT_EQ(panel->px(c.x, c.y), 0u);
        EXPECT_EQ(panel->px(c.x + c.size - 1, c.y + c.size - 1), 0u);
    }
}

}  // namespace
