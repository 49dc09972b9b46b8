// The golden-frame support itself: PNG round trip of both frame formats, match and mismatch.
#include "lv_test_env.h"
#include "lv_test_golden.h"

#include <unistd.h>

#include <cstdlib>

using namespace lvtest;

namespace {

// Checks golden-frame comparison against real PNG files in a temporary directory made anew for
// each case. A case renders a frame, writes or compares it under dir, and reads back what was
// produced. The environment is the shared state: SetUp clears K47_GOLDEN_UPDATE and points
// K47_GOLDEN_OUT at dir before the case runs, and TearDown undoes both after removing the
// directory.
class GoldenSupportTest : public LvTest {
protected:
    std::string dir;
    std::string update_saved;
    bool update_was_set = false;

    void SetUp() override
    {
        LvTest::SetUp();
        // These cases set the variable themselves; the suite's other cases see it as the run gave it.
        if(const char * u = std::getenv("K47_GOLDEN_UPDATE")) {
            // The flag tells a variable that was set but empty from one that was absent, so
            // TearDown can restore either.
            update_was_set = true;
            update_saved = u;
        }
        // mkdtemp fills in the X's in place, so the template must be a writable array, not a
        // literal.
        char tmpl[] = "/tmp/lv_golden_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        unsetenv("K47_GOLDEN_UPDATE");
        setenv("K47_GOLDEN_OUT", dir.c_str(), 1);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        unsetenv("K47_GOLDEN_OUT");
        if(update_was_set) setenv("K47_GOLDEN_UPDATE", update_saved.c_str(), 1);
        LvTest::TearDown();
    }
};

struct FrameCase {
    lv_color_format_t cf;
    int32_t w, h;
};

}  // namespace

TEST_F(GoldenSupportTest, RenderedFramesRoundTripThroughPngInBothFormats)
{
    for(FrameCase c : {FrameCase{LV_COLOR_FORMAT_RGB888, 72, 16}, FrameCase{LV_COLOR_FORMAT_L8, 160, 80}}) {
        SCOPED_TRACE(c.cf == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888");
        TestDisplay d(c.w, c.h, c.cf);
        lv_obj_t * o = plain_obj(d.screen(), 10, 6, 0x3080c0, LV_OPA_COVER);
        lv_obj_set_pos(o, 5, 3);
        LvTestFrame f = lv_test_display_render(d.disp);
        ASSERT_EQ(f.w, c.w);
        ASSERT_EQ(f.h, c.h);
        EXPECT_EQ(lv_test_frame_px(f, 5, 3), d.px(5, 3));
        EXPECT_EQ(lv_test_frame_px(f, 4, 3), d.px(4, 3));
        // Without this a blank drawing would pass: the object covers x 5 to 14, so (4, 3) lies
        // just outside it.
        EXPECT_NE(d.px(5, 3), d.px(4, 3));

        std::string path = dir + "/frame.png";
        ASSERT_TRUE(lv_test_png_write(f, path));
        LvTestFrame back;
        ASSERT_TRUE(lv_test_png_read(path, &back));
        EXPECT_EQ(back.cf, f.cf);
        EXPECT_EQ(back.px, f.px);
        EXPECT_TRUE(lv_test_golden_match(f, path));
    }
}

TEST_F(GoldenSupportTest, MismatchNamesThePixelsAndWritesTheActualFrame)
{
    TestDisplay d(72, 16, LV_COLOR_FORMAT_RGB888);
    LvTestFrame f = lv_test_display_render(d.disp);
    std::string path = dir + "/bar.png";
    ASSERT_TRUE(lv_test_png_write(f, path));
    // With three bytes a pixel, 3 * (2 rows of 72 + 7) + 1 = 454 is the middle byte of pixel (7,
    // 2). It changes after the golden was written, so one pixel differs.
    f.px[3 * (72 * 2 + 7) + 1] = 0x55;
    ::testing::AssertionResult r = lv_test_golden_match(f, path);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("1 pixels differ, first at (7, 2)"), std::string::npos) << r.message();
    LvTestFrame actual;
    ASSERT_TRUE(lv_test_png_read(dir + "/bar.actual.png", &actual));
    EXPECT_EQ(actual.px, f.px);
}

TEST_F(GoldenSupportTest, MissingGoldenFailsUnlessUpdating)
{
    TestDisplay d(160, 80, LV_COLOR_FORMAT_L8);
    LvTestFrame f = lv_test_display_render(d.disp);
    std::string path = dir + "/new.png";
    EXPECT_FALSE(lv_test_golden_match(f, path));
    setenv("K47_GOLDEN_UPDATE", "1", 1);
    EXPECT_TRUE(lv_test_golden_match(f, path));
    unsetenv("K47_GOLDEN_UPDATE");
    // This passes because the updating call above wrote new.png.
    EXPECT_TRUE(lv_test_golden_match(f, path));
}
