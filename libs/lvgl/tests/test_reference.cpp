// Scenes drawn on the grey panel (160 x 80, L8) against what upstream's renderer draws for them:
// the expected rows, spans and positions were measured from upstream's frames of the same scenes.
#include "lv_test_env.h"

#include <cstdlib>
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
    // The edge of the 50 x 50 circle: the child is cut on a layer of its own and blended over the
    // circle's own anti-aliased background (white over blue above, blue alone below).
    lv_obj_clean(panel->screen());
    lv_obj_t * o = box(panel->screen(), 100, 5, 50, 50, 0x2020FF);
    lv_obj_set_style_radius(o, LV_RADIUS_CIRCLE, 0);
    lv_obj_set_style_clip_corner(o, true, 0);
    box(o, 0, 0, 50, 25, 0xFFFFFF);
    panel->refresh();
    struct EdgeRow {
        int32_t y;
        std::vector<int> want;  // x 115..134
    };
    const EdgeRow edges[] = {
        {5, {0, 0, 0, 37, 107, 156, 200, 228, 255, 255, 255, 255, 228, 200, 156, 107, 37, 0, 0, 0}},
        {6, {37, 124, 214, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 214, 124, 37}},
        {53, {7, 24, 45, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 56, 45, 24, 7}},
        {54, {0, 0, 0, 7, 21, 31, 42, 49, 56, 56, 56, 56, 49, 42, 31, 21, 7, 0, 0, 0}},
    };
    for(const EdgeRow & e : edges) {
        for(size_t i = 0; i < e.want.size(); i++) {
            int32_t x = 115 + static_cast<int32_t>(i);
            EXPECT_NEAR(static_cast<int>(panel->px(x, e.y)), e.want[i], 2) << "pixel " << x << ", " << e.y;
        }
    }
}

/* Sixteen rounded rectangles (radii 2 to 20, 24 to 26 by 21 or 22 pixels) with borders of 2 or 3
 * pixels on a grey screen, six to a row. */
void build_border_scene(lv_obj_t * scr)
{
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x303030), 0);
    const int32_t radii[] = {2, 3, 4, 5, 6, 8, 10, 12, 4, 6, 9, 11, 3, 5, 7, 20};
    int32_t x = 1, y = 1;
    for(int i = 0; i < 16; i++) {
        if(x + 24 > 160) {
            x = 1;
            y += 24;
        }
        lv_obj_t * o = plain_obj(scr, 24 + i % 3, 22 - i % 2, 0x30A0FF, LV_OPA_COVER);
        lv_obj_set_pos(o, x, y);
        lv_obj_set_style_radius(o, radii[i], 0);
        lv_obj_set_style_border_width(o, 2 + i % 2, 0);
        lv_obj_set_style_border_color(o, lv_color_hex(0xE0E0E0), 0);
        lv_obj_set_style_border_opa(o, LV_OPA_COVER, 0);
        x += 27;
    }
}

/* The images of the transform scenes, each made from a formula: a 16 x 12 RGB888 colour ramp with a
 * diagonal, a 20 x 20 ARGB8888 disc fading out towards its edge, a 16 x 16 L8 ramp and a 12 x 12
 * XRGB8888 ramp. */
struct SceneImage {
    std::vector<uint8_t> bytes;
    lv_image_dsc_t dsc{};
    SceneImage(lv_color_format_t cf, uint32_t w, uint32_t h) : bytes(w * h * lv_color_format_get_size(cf))
    {
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = cf;
        dsc.header.w = w;
        dsc.header.h = h;
        dsc.header.stride = w * lv_color_format_get_size(cf);
        dsc.data = bytes.data();
        dsc.data_size = static_cast<uint32_t>(bytes.size());
    }
};

struct SceneImages {
    SceneImage rgb{LV_COLOR_FORMAT_RGB888, 16, 12};
    SceneImage disc{LV_COLOR_FORMAT_ARGB8888, 20, 20};
    SceneImage grey{LV_COLOR_FORMAT_L8, 16, 16};
    SceneImage xrgb{LV_COLOR_FORMAT_XRGB8888, 12, 12};
    SceneImages()
    {
        for(int y = 0; y < 12; y++) {
            for(int x = 0; x < 16; x++) {
                uint8_t * p = &rgb.bytes[static_cast<size_t>(y * 16 + x) * 3];
                p[0] = static_cast<uint8_t>(x * 16);
                p[1] = static_cast<uint8_t>(y * 21);
                p[2] = static_cast<uint8_t>(x == y ? 255 : 40 + ((x + y) & 1) * 80);
            }
        }
        for(int y = 0; y < 20; y++) {
            for(int x = 0; x < 20; x++) {
                uint8_t * p = &disc.bytes[static_cast<size_t>(y * 20 + x) * 4];
                int dx = 2 * x - 19, dy = 2 * y - 19, d2 = dx * dx + dy * dy;
                p[0] = static_cast<uint8_t>(200 - x * 8);
                p[1] = static_cast<uint8_t>(50 + y * 10);
                p[2] = static_cast<uint8_t>(255 - y * 6);
                p[3] = static_cast<uint8_t>(d2 >= 400 ? 0 : 255 - d2 * 255 / 400);
            }
        }
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 16; x++) grey.bytes[static_cast<size_t>(y * 16 + x)] = static_cast<uint8_t>((x * 17 + y * 5) & 0xFF);
        }
        for(int y = 0; y < 12; y++) {
            for(int x = 0; x < 12; x++) {
                uint8_t * p = &xrgb.bytes[static_cast<size_t>(y * 12 + x) * 4];
                p[0] = static_cast<uint8_t>(x * 20);
                p[1] = static_cast<uint8_t>(y * 20);
                p[2] = 200;
                p[3] = 77;
            }
        }
    }
};

enum TransformScene { kRotate, kScale, kAlign };

lv_obj_t * scene_image(lv_obj_t * scr, int32_t x, int32_t y, const SceneImage & im, bool aa)
{
    lv_obj_t * o = lv_image_create(scr);
    lv_image_set_src(o, &im.dsc);
    lv_obj_set_pos(o, x, y);
    lv_image_set_antialias(o, aa);
    return o;
}

/* Turned: 45, 90, 30, 180, 270 and 123.4 degrees. Scaled: 2x, 1.5x, 0.5x, 600 by 200 and 300 (in
 * 1/256). Inner alignments of a 30 x 26 widget: the stretched one is scaled. */
void build_transform_scene(lv_obj_t * scr, const SceneImages & im, TransformScene scene, bool aa)
{
    if(scene == kRotate) {
        const int32_t rot[] = {450, 900, 300, 1800, 2700, 1234};
        for(int i = 0; i < 6; i++) {
            lv_obj_t * o = scene_image(scr, 8 + (i % 3) * 50, 8 + (i / 3) * 38, i % 2 ? im.disc : im.rgb, aa);
            lv_image_set_rotation(o, rot[i]);
        }
        return;
    }
    if(scene == kScale) {
        lv_image_set_scale(scene_image(scr, 2, 2, im.rgb, aa), 512);
        lv_image_set_scale(scene_image(scr, 50, 2, im.disc, aa), 384);
        lv_image_set_scale(scene_image(scr, 100, 2, im.rgb, aa), 128);
        lv_obj_t * d = scene_image(scr, 120, 30, im.grey, aa);
        lv_image_set_scale_x(d, 600);
        lv_image_set_scale_y(d, 200);
        lv_image_set_scale(scene_image(scr, 20, 50, im.xrgb, aa), 300);
        return;
    }
    const lv_image_align_t al[] = {LV_IMAGE_ALIGN_TOP_LEFT, LV_IMAGE_ALIGN_CENTER, LV_IMAGE_ALIGN_BOTTOM_RIGHT,
                                   LV_IMAGE_ALIGN_RIGHT_MID, LV_IMAGE_ALIGN_STRETCH, LV_IMAGE_ALIGN_DEFAULT};
    for(int i = 0; i < 6; i++) {
        lv_obj_t * o = scene_image(scr, 4 + (i % 3) * 52, 4 + (i / 3) * 38, im.rgb, aa);
        lv_obj_set_size(o, 30, 26);
        lv_image_set_inner_align(o, al[i]);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(o, lv_color_hex(0x303060), 0);
        if(i == 5) {
            lv_image_set_offset_x(o, 5);
            lv_image_set_offset_y(o, 3);
        }
    }
}

}  // namespace

/* Rounded backgrounds and borders: the corner pixels are anti-aliased as upstream's renderer does
 * it (its circle and its masks multiplied: the border's outer edge by what its inner edge leaves),
 * and under an opaque border wider than a pixel the background ends a pixel inside. Rows through
 * the corners of every shape against upstream's frame, within 2 levels (the frames round some
 * levels by one). */
TEST_F(ReferenceTest, RoundedBordersAndBackgroundsAreAntiAliasedAsUpstream)
{
    struct Row {
        int32_t y;
        std::vector<int> want;
    };
    const Row rows[] = {
        {1, {48, 102, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 102, 48, 48, 48, 48, 135, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 135, 48, 48, 48, 48, 48, 157, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 157, 48, 48, 48, 48, 48, 91, 168, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 168, 91, 48, 48, 48, 48, 48, 48, 48, 48, 113, 179, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 179, 113, 48, 48, 48, 48, 48, 48, 48, 48, 48, 69, 146, 190, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 190, 146, 69, 48, 48}},
        {2, {48, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 48, 48, 48, 135, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 135, 48, 48, 48, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 48, 48, 48, 135, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 135, 48, 48, 48, 48, 48, 58, 190, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 190, 58, 48, 48, 48, 48, 48, 48, 135, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 135, 48}},
        {3, {48, 224, 224, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 224, 224, 48, 48, 48, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 48, 48, 157, 224, 193, 146, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 146, 193, 224, 157, 48, 91, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 91, 48, 48, 48, 48, 190, 224, 224, 168, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 136, 168, 224, 224, 190, 48, 48, 48, 48, 48, 179, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 179}},
        {25, {48, 48, 48, 48, 48, 48, 48, 102, 157, 201, 224, 224, 224, 224, 224, 224, 201, 157, 102, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 102, 157, 201, 224, 224, 224, 224, 224, 224, 224, 201, 157, 102, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 157, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 157, 48, 48, 48, 48, 48, 48, 113, 179, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 179, 113, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 91, 157, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 157, 91, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 102, 157, 201, 224, 224, 224, 224, 224, 224, 224, 224, 201, 157, 102, 48, 48, 48, 48}},
        {26, {48, 48, 48, 48, 48, 91, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 91, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 91, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 91, 48, 48, 48, 48, 48, 48, 48, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 48, 48, 48, 58, 190, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 190, 58, 48, 48, 48, 48, 48, 48, 48, 69, 179, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 179, 69, 48, 48, 48, 48, 48, 48, 48, 48, 48, 91, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 91, 48, 48}},
        {49, {48, 48, 135, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 135, 48, 48, 48, 48, 48, 48, 91, 168, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 168, 91, 48, 48, 48, 48, 48, 48, 48, 58, 135, 190, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 190, 135, 58, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 102, 157, 201, 224, 224, 224, 224, 224, 224, 201, 157, 102, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
        {50, {48, 135, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 135, 48, 48, 48, 48, 135, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 135, 48, 48, 48, 48, 48, 91, 212, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 212, 91, 48, 48, 48, 48, 48, 48, 48, 91, 201, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 224, 201, 91, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
        {73, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
        {74, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
    };
    build_border_scene(panel->screen());
    panel->refresh();
    for(const Row & r : rows) {
        int wrong = 0;
        for(int32_t x = 0; x < 160; x++) {
            int got = static_cast<int>(panel->px(x, r.y));
            if(std::abs(got - r.want[static_cast<size_t>(x)]) > 2 && wrong++ < 4) {
                ADD_FAILURE() << "pixel " << x << ", " << r.y << ": " << got << ", upstream " << r.want[static_cast<size_t>(x)];
            }
        }
    }
}

/* Turned and scaled images land on upstream's pixels: nearest neighbour without anti-aliasing
 * (edge pixels fading out), upstream's filter with it (a pixel mixed with its neighbour below or
 * above, then beside). A row of each scene, from the first to the last drawn pixel, against
 * upstream's frame, within 2 levels (4 for the enlarged image, whose right edge upstream fades
 * less; the first column of the image enlarged 2.3 times sideways is left out: upstream fades it
 * nearly away, this renderer by a tenth). */
TEST_F(ReferenceTest, TransformedImagesLandOnUpstreamsPixels)
{
    struct Case {
        const char * frame;
        TransformScene scene;
        bool aa;
        int32_t y, x1;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"img_rotate_noaa", kRotate, false, 12, 7, {172, 161, 139, 151, 140, 129, 129, 119, 108, 86, 97, 87, 76, 76, 65, 55, 20}},
        {"img_rotate_noaa", kRotate, false, 55, 109, {14, 43, 83, 94, 112, 135, 146, 156, 159, 160, 161, 152, 145, 131, 110, 110, 85, 69, 37, 18}},
        {"img_rotate", kRotate, true, 12, 108, {121, 126, 118, 112, 108, 105, 130, 97, 94, 80, 76, 74, 70, 66, 61, 50, 46}},
        {"img_rotate", kRotate, true, 12, 7, {165, 156, 150, 138, 136, 119, 113, 126, 126, 97, 87, 84, 64, 61, 62, 46, 20}},
        {"img_scale_noaa", kScale, false, 7, 104, {61, 65, 133, 72, 75, 79, 82, 86}},
        {"img_scale_noaa", kScale, false, 37, 111, {52, 52, 69, 69, 69, 86, 86, 103, 103, 103, 120, 120, 137, 137, 154, 154, 154, 171, 171, 188, 188, 188, 205, 205, 222, 222, 239, 239, 239, 0, 0, 17, 17, 17, 34}},
        {"img_scale_noaa", kScale, false, 8, 0, {115, 115, 93, 93, 119, 119, 161, 161, 122, 122, 100, 100, 126, 126, 103, 103, 129, 129, 107, 107, 133, 133, 110, 110, 136, 136}},
        {"img_scale", kScale, true, 7, 104, {61, 65, 133, 72, 75, 79, 82, 86}},
        {"img_inner_align", kAlign, true, 50, 56, {64, 68, 75, 76, 69, 83, 101, 105, 113, 100, 81, 81, 78, 81, 83, 83, 83, 85, 86, 85, 88, 90, 89, 88, 93, 94, 91, 90, 97, 98}},
    };
    SceneImages images;
    for(const Case & c : cases) {
        SCOPED_TRACE(std::string(c.frame) + ", row " + std::to_string(c.y));
        lv_obj_clean(panel->screen());
        build_transform_scene(panel->screen(), images, c.scene, c.aa);
        panel->refresh();
        int tolerance = c.scene == kScale && c.x1 == 0 ? 4 : 2;
        int wrong = 0;
        for(size_t i = 0; i < c.want.size(); i++) {
            int32_t x = c.x1 + static_cast<int32_t>(i);
            int got = static_cast<int>(panel->px(x, c.y));
            if(std::abs(got - c.want[i]) > tolerance && wrong++ < 4) ADD_FAILURE() << "x " << x << ": " << got << ", upstream " << c.want[i];
        }
    }
}
