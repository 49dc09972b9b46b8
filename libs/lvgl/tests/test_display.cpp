// Displays in direct mode: invalidation, flushes, the refresh timer, layers, the renderer thread.
#include "lv_test_env.h"

#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace lvtest;

namespace {

// Fixture with a 72 x 16 RGB888 display that has already had its first refresh. That refresh
// flushes the whole frame, so it is done and forgotten in SetUp; a test then finds just the
// flushes it caused itself.
class DisplayTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        display->refresh();
        // Without this the first-frame flush would be counted in the tests that check the number
        // of flushes.
        display->flushes.clear();
    }
    void TearDown() override
    {
        // The display is taken down before the base fixture, the reverse of the order in SetUp.
        display.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
};

// Both corners belong to the area: an object 10 wide at x = 3 ends at x2 = 12, not 13.
bool area_eq(const lv_area_t & a, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
}

TEST_F(DisplayTest, TheFirstRefreshFlushesTheWholeFrameFromItsOwnBuffer)
{
    TestDisplay fresh(20, 10, LV_COLOR_FORMAT_L8);
    fresh.refresh();
    ASSERT_EQ(fresh.flushes.size(), 1u);
    EXPECT_TRUE(area_eq(fresh.flushes[0].area, 0, 0, 19, 9));
    EXPECT_TRUE(fresh.flushes[0].last);
    // Direct mode hands out the frame buffer itself, so the flush must point at its first byte and
    // not at a copy.
    EXPECT_EQ(fresh.flushes[0].px_map, fresh.frame.data());
}

TEST_F(DisplayTest, AChangedObjectFlushesOnlyItsAreaAndAMoveFlushesBothPlaces)
{
    // An opaque screen repaints what the object leaves (direct mode keeps the old pixels otherwise).
    lv_obj_set_style_bg_opa(display->screen(), LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(display->screen(), lv_color_hex(0x000000), 0);
    lv_obj_t * o = plain_obj(display->screen(), 10, 4, 0xFF0000, LV_OPA_COVER);
    lv_obj_set_pos(o, 3, 2);
    display->refresh();
    display->flushes.clear();
    // A refresh with nothing invalidated must flush nothing; this also shows that the previous
    // refresh left no area behind.
    display->refresh();
    EXPECT_TRUE(display->flushes.empty());
    lv_obj_set_style_bg_color(o, lv_color_hex(0x00FF00), 0);
    display->refresh();
    ASSERT_EQ(display->flushes.size(), 1u);
    // The box is 10 x 4 at (3, 2), so it spans columns 3 to 12 and rows 2 to 5.
    EXPECT_TRUE(area_eq(display->flushes[0].area, 3, 2, 12, 5));
    display->flushes.clear();
    lv_obj_set_x(o, 40);
    display->refresh();
    // The old and new places are not joined: one box around both would be 47 x 4 = 188 pixels,
    // against 40 + 40 = 80 apart. They come in the order old, new.
    ASSERT_EQ(display->flushes.size(), 2u);
    EXPECT_TRUE(area_eq(display->flushes[0].area, 3, 2, 12, 5));
    EXPECT_TRUE(area_eq(display->flushes[1].area, 40, 2, 49, 5));
    // The old place is black again because the opaque screen was redrawn there; the new place has
    // the colour set before the move.
    EXPECT_EQ(display->px(4, 3), 0x000000u);
    EXPECT_EQ(display->px(41, 3), 0x00FF00u);
}

TEST_F(DisplayTest, SeparateAreasFlushOneByOneAndOnlyTheLastSaysSo)
{
    lv_obj_t * a = plain_obj(display->screen(), 4, 4, 0xFFFFFF, LV_OPA_COVER);
    lv_obj_t * b = plain_obj(display->screen(), 4, 4, 0xFFFFFF, LV_OPA_COVER);
    lv_obj_set_pos(a, 0, 0);
    // The default place of b at the origin is the one a covers, so moving b away adds no third
    // area.
    lv_obj_set_pos(b, 60, 10);
    display->refresh();
    ASSERT_EQ(display->flushes.size(), 2u);
    EXPECT_FALSE(display->flushes[0].last);
    EXPECT_TRUE(display->flushes[1].last);
    EXPECT_TRUE(area_eq(display->flushes[0].area, 0, 0, 3, 3));
    EXPECT_TRUE(area_eq(display->flushes[1].area, 60, 10, 63, 13));
}

TEST_F(DisplayTest, OverlappingAreasAreJoinedWhenThatIsSmaller)
{
    // Two boxes of 10 x 10 that share a corner of 5 x 5; joined they would span 0 to 14 both ways.
    lv_area_t a1 = {0, 0, 9, 9};
    lv_area_t a2 = {5, 5, 14, 14};
    lv_area_t inside = {2, 2, 4, 4};
    lv_inv_area(display->disp, &a1);
    lv_inv_area(display->disp, &a2);
    lv_inv_area(display->disp, &inside);
    display->refresh();
    // The union (225 pixels) is larger than both apart (200): they stay apart; the one inside a1 is dropped.
    ASSERT_EQ(display->flushes.size(), 2u);
    display->flushes.clear();
    lv_area_t b1 = {0, 0, 9, 9};
    // Shifted by just two columns, the pair fits in 12 x 10 = 120 pixels, less than 200 apart, so
    // one flush covers both.
    lv_area_t b2 = {2, 0, 11, 9};
    lv_inv_area(display->disp, &b1);
    lv_inv_area(display->disp, &b2);
    display->refresh();
    ASSERT_EQ(display->flushes.size(), 1u);
    EXPECT_TRUE(area_eq(display->flushes[0].area, 0, 0, 11, 9));
}

TEST_F(DisplayTest, AnAreaOutsideTheScreenIsClippedAndTooManyAreasBecomeTheWholeScreen)
{
    lv_area_t off = {-5, -5, 3, 3};
    lv_inv_area(display->disp, &off);
    display->refresh();
    ASSERT_EQ(display->flushes.size(), 1u);
    // The negative corner is cut to 0, and the part on the screen, up to (3, 3), is kept.
    EXPECT_TRUE(area_eq(display->flushes[0].area, 0, 0, 3, 3));
    display->flushes.clear();
    for(int32_t i = 0; i < LV_INV_BUF_SIZE + 1; i++) {
        // Single pixels on every second column and row, so no two touch and joining two would cost
        // more than keeping both. A row holds 36 of them: i = 35 gives (70, 0) and i = 36 gives
        // (0, 2). The rows stay on the screen while i is below 288.
        lv_area_t px = {i * 2 % 72, (i * 2 / 72) * 2, i * 2 % 72, (i * 2 / 72) * 2};
        lv_inv_area(display->disp, &px);
    }
    display->refresh();
    ASSERT_FALSE(display->flushes.empty());
    // One area more than the buffer holds gives up the separate list, and the first flush is the
    // full 72 x 16 frame.
    EXPECT_TRUE(area_eq(display->flushes[0].area, 0, 0, 71, 15));
}

TEST_F(DisplayTest, TheRefreshTimerRunsEvery16msAndSendsRefreshReadyEachTime)
{
    // The difference is compared because the counter may already have moved before this test's
    // time starts.
    uint32_t before = display->refr_ready;
    run_for(160);
    EXPECT_EQ(display->refr_ready - before, 10u);
    // The event comes even when nothing was drawn.
    EXPECT_TRUE(display->flushes.empty());
    lv_obj_t * o = plain_obj(display->screen(), 5, 5, 0x00FF00, LV_OPA_COVER);
    (void)o;
    // One timer period is enough to draw a new object; no refresh is called by hand.
    run_for(16);
    EXPECT_EQ(display->flushes.size(), 1u);
}

TEST_F(DisplayTest, HiddenObjectsAndThoseOutsideTheirParentInvalidateNothing)
{
    lv_obj_t * parent = plain_obj(display->screen(), 10, 10, 0, LV_OPA_COVER);
    lv_obj_t * child = plain_obj(parent, 5, 5, 0xFFFFFF, LV_OPA_COVER);
    // The parent spans columns 0 to 9, so a child at column 20 is clipped away entirely and its
    // colour change leaves nothing to redraw.
    lv_obj_set_pos(child, 20, 0);
    display->refresh();
    display->flushes.clear();
    lv_obj_set_style_bg_color(child, lv_color_hex(0x123456), 0);
    display->refresh();
    EXPECT_TRUE(display->flushes.empty());
    // Hiding still invalidates once, since what the parent covered has to be repainted. After that
    // the hidden object's own changes count for nothing.
    lv_obj_add_flag(parent, LV_OBJ_FLAG_HIDDEN);
    display->refresh();
    ASSERT_EQ(display->flushes.size(), 1u);
    EXPECT_TRUE(area_eq(display->flushes[0].area, 0, 0, 9, 9));
    display->flushes.clear();
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x123456), 0);
    display->refresh();
    EXPECT_TRUE(display->flushes.empty());
}

TEST_F(DisplayTest, LayersAreDrawnBottomScreenTopSystem)
{
    lv_display_t * d = display->disp;
    // Overlapping squares: each layer covers the previous one where they overlap.
    struct {
        lv_obj_t * layer;
        uint32_t color;
        int32_t x;
    } layers[] = {{lv_display_get_layer_bottom(d), 0xFF0000, 0},
                  {lv_display_get_screen_active(d), 0x00FF00, 4},
                  {lv_display_get_layer_top(d), 0x0000FF, 8},
                  {lv_display_get_layer_sys(d), 0xFFFFFF, 12}};
    // The squares are 8 wide and start 4 apart: columns 0-7, 4-11, 8-15 and 12-19. Columns 6, 10
    // and 14 therefore each lie under two layers and show which one wins; 19 is the last lit
    // column and 21 is past them.
    for(auto & l : layers) {
        lv_obj_t * o = plain_obj(l.layer, 8, 8, l.color, LV_OPA_COVER);
        lv_obj_set_pos(o, l.x, 0);
    }
    display->refresh();
    EXPECT_EQ(display->px(2, 2), 0xFF0000u);
    EXPECT_EQ(display->px(6, 2), 0x00FF00u);
    EXPECT_EQ(display->px(10, 2), 0x0000FFu);
    EXPECT_EQ(display->px(14, 2), 0xFFFFFFu);
    EXPECT_EQ(display->px(19, 2), 0xFFFFFFu);
    EXPECT_EQ(display->px(21, 2), 0x000000u);
}

// Guards the set below, as the callback runs on whichever thread renders.
std::mutex g_threads_lock;
std::set<std::thread::id> g_render_threads;

// Used as a probe: it does no cache work and just notes the calling thread. A set keeps an id
// once, so its size is the number of different threads however often the callback runs.
void record_render_thread(const lv_draw_buf_t *, const lv_area_t *)
{
    std::lock_guard<std::mutex> g(g_threads_lock);
    g_render_threads.insert(std::this_thread::get_id());
}

// One draw unit would only make the refresh wait: the refreshing thread draws, the renderer thread
// stays started and is never handed work.
TEST_F(DisplayTest, RenderingRunsOnTheRefreshingThreadWhileSwdrawIdles)
{
    lv_draw_buf_get_handlers()->invalidate_cache_cb = record_render_thread;
    plain_obj(display->screen(), 8, 8, 0xFFFFFF, LV_OPA_COVER);
    display->refresh();
    // Taken out before the checks, because an ASSERT that fails returns at once and would leave
    // the callback in the shared handlers for later tests.
    lv_draw_buf_get_handlers()->invalidate_cache_cb = nullptr;
    std::lock_guard<std::mutex> g(g_threads_lock);
    ASSERT_EQ(g_render_threads.size(), 1u);
    EXPECT_EQ(*g_render_threads.begin(), std::this_thread::get_id());
    // A default-constructed id stands for no thread, so a different value means the renderer
    // thread was started.
    EXPECT_NE(swdraw_thread_id(), std::thread::id());
    EXPECT_NE(*g_render_threads.begin(), swdraw_thread_id());
    EXPECT_EQ(display->px(2, 2), 0xFFFFFFu);
}

TEST_F(DisplayTest, ATwoDisplaySetUpDrawsEachIntoItsOwnBuffer)
{
    TestDisplay back(160, 80, LV_COLOR_FORMAT_L8);
    // One byte a pixel gives 160 * 80 = 12800; three bytes a pixel give 72 * 16 * 3 = 3456.
    EXPECT_EQ(back.frame.size(), 12800u);
    EXPECT_EQ(display->frame.size(), 3456u);
    plain_obj(back.screen(), 160, 80, 0xFFFFFF, LV_OPA_COVER);
    plain_obj(display->screen(), 72, 16, 0x0000FF, LV_OPA_COVER);
    // A null display refreshes every display, so this one call must fill both buffers.
    lv_refr_now(nullptr);
    EXPECT_EQ(back.px(159, 79), 255u);
    EXPECT_EQ(display->px(71, 15), 0x0000FFu);
    // RGB888 is stored blue, green, red.
    EXPECT_EQ(display->frame[0], 0xFF);
    EXPECT_EQ(display->frame[1], 0x00);
    EXPECT_EQ(display->frame[2], 0x00);
}

// Tells a screen from other objects by its missing parent: a screen gets an opaque dark
// background, anything else a radius of 3, so a test can see which branch ran.
void theme_black_screen(lv_theme_t *, lv_obj_t * obj)
{
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x202020), 0);
    }
    else {
        lv_obj_set_style_radius(obj, 3, 0);
    }
}

TEST_F(DisplayTest, AThemePerDisplayStylesItsUntouchedScreenAndEveryNewObject)
{
    TestDisplay other(20, 10, LV_COLOR_FORMAT_L8);
    lv_theme_t theme = {};
    theme.apply_cb = theme_black_screen;
    // The screen exists before the theme does, so the opaque background checked next shows that
    // setting a theme also styles the screen already there.
    lv_display_set_theme(other.disp, &theme);
    EXPECT_EQ(lv_obj_get_style_bg_opa(other.screen(), 0), LV_OPA_COVER);
    lv_obj_t * themed = lv_obj_create(other.screen());
    // Made on the fixture's display, which has no theme: its radius stays 0 although the other
    // display has one.
    lv_obj_t * unthemed = lv_obj_create(display->screen());
    EXPECT_EQ(lv_obj_get_style_radius(themed, 0), 3);
    EXPECT_EQ(lv_obj_get_style_radius(unthemed, 0), 0);
    EXPECT_EQ(lv_display_get_theme(display->disp), nullptr);
    other.refresh();
    EXPECT_EQ(other.px(0, 0), lv_color_luminance(lv_color_hex(0x202020)));
}

}  // namespace
