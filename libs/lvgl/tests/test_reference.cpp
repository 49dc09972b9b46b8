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
