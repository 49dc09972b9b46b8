// The animation widgets on the GUI service in manual time: ".anim" files on a card image,
// snapshots of the front panel's frame, and Lottie animations rendered by the Lottie service.
#include "gui_lottie_support.h"
#include "gui_test_support.h"

#include "anim_image_i.h"
#include "gui_i.h"
#include "image_i.h"
#include "lottie_animation_i.h"
#include "lottie_i.h"
#include "snap_image_i.h"

#include "expect_crash.h"
#include "vexa_test_boot.h"

#include "core/record.h"
#include "core/thread.h"
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// A ".anim" file whose frame i has every byte equal to i.
std::string anim_file(uint32_t fps, uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames) {
    const AnimImageFileHeader header = {ANIM_IMAGE_MAGIC, 0, fps, bpp, width, height, frames};
    std::string data(reinterpret_cast<const char*>(&header), sizeof(header));
    for(uint32_t i = 0; i < frames; i++) data.append(static_cast<size_t>(bpp) * width * height, static_cast<char>(i));
    return data;
}

Widget* front(Env& env) {
    return env.root(GuiLayerIdMain, GuiDisplayIdFront);
}

// The frame the widget shows: its buffer's first byte.
int shown(AnimImage* img) {
    return img->canvas_buf[0];
}

// With a frame rate of 0 the timer runs at every GUI tick: one frame per tick.
std::vector<int> play(Env& env, AnimImage* img, int ticks) {
    std::vector<int> frames;
    for(int i = 0; i < ticks; i++) {
        sim::kernel::time_advance(GUI_TICK_PERIOD_MS);
        env.locked([&] { frames.push_back(lv_timer_get_paused(img->timer) ? -shown(img) - 1 : shown(img)); });
    }
    return frames;
}

bool logged(const std::string& line) {
    return vexa_test_log_text().find(line) != std::string::npos;
}

} // namespace

// One row per rule, in the order they are checked, with the exact lines.
TEST(GuiAnim, HeaderChecks) {
    run([](Env&) {
        struct Case {
            const char* name;
            AnimImageFileHeader header;
            uint64_t file_size; // 0: the right one
            std::vector<const char*> lines;
        };
        const AnimImageFileHeader good = {105, 0, 20, 3, 72, 16, 10};
        const uint64_t good_size = 28 + 3 * 10 * 72 * 16;
        auto with = [&](auto change) {
            AnimImageFileHeader h = good;
            change(h);
            return h;
        };
        const Case cases[] = {
            {"good", good, 0, {}},
            {"magic", with([](auto& h) { h.magic = 104; }), 0, {"Invalid magic num: 104"}},
            {"version", with([](auto& h) { h.format_version = 1; }), 0, {"Invalid  format version: 1"}},
            {"fps", with([](auto& h) { h.fps = 101; }), 0, {"Unsupported fps: 101. Must be less than 100"}},
            {"bpp", with([](auto& h) { h.bytes_per_pixel = 2; }), 0,
             {"Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)"}},
            {"short", good, good_size - 1,
             {"Frames: 10, BPP: 3, Width: 72, Height: 16", "Incorrect file size: 34587. Expected size: 34588"}},
            // 3 x 65536 x 65536 x 65536 wraps to 0 in 32 bits: a bare header would pass.
            {"wraps to zero", with([](auto& h) { h.width = h.height = h.frame_count = 65536; }), 28,
             {"Incorrect file size: 28. Expected size: 844424930131996"}},
            // 0x55555556 frames of one 3-byte pixel: 28 + 2 in 32 bits, 4 GiB more in 64.
            {"wraps short", with([](auto& h) { h.width = h.height = 1; h.frame_count = 0x55555556u; }), 30,
             {"Incorrect file size: 30. Expected size: 4294967326"}},
            {"too wide", with([](auto& h) { h.width = 73; }), 28 + 3 * 10 * 73 * 16, {"Unsupported frame: 73 x 16"}},
            {"no frames", with([](auto& h) { h.frame_count = 0; }), 28, {"Unsupported frame: 72 x 16, 0 frames"}},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            vexa_test_log_capture();
            const bool ok = anim_image_validate_header(&c.header, c.file_size ? c.file_size : good_size, 72, 16);
            EXPECT_EQ(ok, c.lines.empty());
            for(const char* line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << vexa_test_log_text();
        }
    });
}

TEST(GuiAnim, PlaysFromTheCardAndRefusesBadFiles) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/ok.anim", anim_file(20, 3, 72, 16, 10)));
        std::string short_file = anim_file(20, 3, 72, 16, 10);
        short_file.pop_back();
        ASSERT_TRUE(write_file(env.storage, "/ext/short.anim", short_file));
        ASSERT_TRUE(write_file(env.storage, "/ext/grey.anim", anim_file(0, 1, 8, 4, 3)));
        AnimImage* img = nullptr;
        env.locked([&] {
            img = anim_image_alloc(front(env));
            ASSERT_TRUE(anim_image_set_source(img, "/ext/ok.anim"));
            EXPECT_EQ(img->timer->period, 50u);
            EXPECT_FALSE(lv_timer_get_paused(img->timer));
            EXPECT_EQ(shown(img), 0); // at once
            EXPECT_EQ(lv_canvas_get_draw_buf(img->canvas)->header.cf, LV_COLOR_FORMAT_RGB888);
            EXPECT_EQ(img->current_range.end_idx, 9u);
            EXPECT_TRUE(img->current_range.loop);
        });
        sim::kernel::time_advance(1000); // 20 frames at most: it loops, still playing
        env.locked([&] {
            EXPECT_FALSE(lv_timer_get_paused(img->timer));

            vexa_test_log_capture();
            EXPECT_FALSE(anim_image_set_source(img, "/ext/short.anim"));
            EXPECT_TRUE(logged("Frames: 10, BPP: 3, Width: 72, Height: 16"));
            EXPECT_TRUE(logged("Incorrect file size: 34587. Expected size: 34588"));
            EXPECT_TRUE(logged("Corrupt or invalid file"));
            EXPECT_EQ(lv_image_get_src(img->canvas), &I_load_error_9x9);
            EXPECT_TRUE(lv_timer_get_paused(img->timer)); // no ticks over a broken file
            EXPECT_FALSE(anim_image_set_source(img, "/ext/absent.anim"));
            EXPECT_TRUE(logged("Failed to open file /ext/absent.anim"));
            anim_image_start(img); // not loaded: nothing to start
            EXPECT_TRUE(lv_timer_get_paused(img->timer));

            ASSERT_TRUE(anim_image_set_source(img, "/ext/grey.anim"));
            EXPECT_EQ(lv_canvas_get_draw_buf(img->canvas)->header.cf, LV_COLOR_FORMAT_L8);
            EXPECT_EQ(img->timer->period, 0u);
        });
        EXPECT_EQ(play(env, img, 4), (std::vector<int>{1, 2, 0, 1}));
        env.locked([&] { anim_image_free(img); });
        storage_sd_unmount(env.storage, "/ext");
    });
}

size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for(size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}

// The card goes while an animation plays: one error line, and the animation stops on the frame
// it shows instead of trying (and logging) at every frame.
TEST(GuiAnim, FramesThatCannotBeReadStopItWithOneErrorLine) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/ten.anim", anim_file(0, 1, 8, 4, 10)));
        AnimImage* img = nullptr;
        env.locked([&] {
            img = anim_image_alloc(front(env));
            ASSERT_TRUE(anim_image_set_source(img, "/ext/ten.anim"));
        });
        EXPECT_EQ(play(env, img, 2), (std::vector<int>{1, 2}));
        vexa_test_log_capture();
        storage_sd_unmount(env.storage, "/ext");
        EXPECT_EQ(play(env, img, 20), std::vector<int>(20, -2 - 1));
        EXPECT_EQ(count_of(vexa_test_log_text(), "[E][AnimImage]"), 1u) << vexa_test_log_text();
        env.locked([&] { anim_image_free(img); });
    });
}

// Frames shown tick by tick (negative: shown and stopped) for every range rule.
TEST(GuiAnim, Ranges) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/ten.anim", anim_file(0, 1, 8, 4, 10)));
        AnimImage* img = nullptr;
        env.locked([&] {
            img = anim_image_alloc(front(env));
            ASSERT_TRUE(anim_image_set_source(img, "/ext/ten.anim"));
            anim_image_set_range(img, 3, 500, true, false); // clamped to 3..9
            EXPECT_EQ(shown(img), 3);
        });
        EXPECT_EQ(play(env, img, 8), (std::vector<int>{4, 5, 6, 7, 8, 9, 3, 4}));

        // A waiting range takes over after the current range's last frame.
        env.locked([&] { anim_image_set_range(img, 0, 1, true, true); });
        EXPECT_EQ(play(env, img, 9), (std::vector<int>{5, 6, 7, 8, 9, 0, 1, 0, 1}));

        // Not looping: stops on its last frame, which stays.
        env.locked([&] { anim_image_set_range(img, 6, 7, false, false); });
        EXPECT_EQ(play(env, img, 3), (std::vector<int>{-7 - 1, -7 - 1, -7 - 1}));

        // A waiting range after it stopped: the stopped range once more, then the new one.
        env.locked([&] { anim_image_set_range(img, 2, 2, false, true); });
        EXPECT_EQ(play(env, img, 4), (std::vector<int>{6, 7, -2 - 1, -2 - 1}));

        // Rewind and loop on the current range; stop and start.
        env.locked([&] {
            anim_image_set_range(img, 4, 5, false, false);
            anim_image_set_loop(img, true);
        });
        EXPECT_EQ(play(env, img, 3), (std::vector<int>{5, 4, 5}));
        env.locked([&] { anim_image_rewind(img); });
        EXPECT_EQ(play(env, img, 2), (std::vector<int>{4, 5}));
        env.locked([&] { anim_image_stop(img); });
        EXPECT_EQ(play(env, img, 2), (std::vector<int>{-5 - 1, -5 - 1}));
        env.locked([&] { anim_image_start(img); });
        EXPECT_EQ(play(env, img, 1), (std::vector<int>{4}));
        env.locked([&] { anim_image_free(img); });
        storage_sd_unmount(env.storage, "/ext");
    });
}

TEST(GuiAnimDeathTest, RangeEndingBeforeItBeginsIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_CRASH(run([](Env& env) {
                     env.locked([&] {
                         AnimImage* img = anim_image_alloc(front(env));
                         anim_image_set_range(img, 5, 3, true, false);
                     });
                 }),
                 "Animation range ends before it begins");
}

// Blur and dim on a known frame, against values worked out by hand.
TEST(GuiAnim, SnapshotEffects) {
    run([](Env& env) {
        env.locked([&] {
            lv_display_t* display = env.display(GuiDisplayIdFront);
            lv_draw_buf_t* frame = lv_display_get_buf_active(display);
            const uint32_t stride = frame->header.stride;
            uint8_t* pixels = const_cast<uint8_t*>(static_cast<const uint8_t*>(frame->data));
            auto put = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
                uint8_t* p = pixels + y * stride + x * 3;
                p[0] = b, p[1] = g, p[2] = r;
            };
            std::memset(pixels, 0, frame->data_size);
            put(10, 5, 90, 180, 255); // one bright pixel
            put(0, 0, 90, 90, 90);    // one in the corner

            SnapImage* snap = snap_image_alloc(front(env));
            EXPECT_EQ(lv_canvas_get_draw_buf(snap->canvas)->header.w, 72u);
            auto at = [&](int x, int y, int c) { return snap->canvas_buf[y * stride + x * 3 + c]; };

            snap_image_capture_display(snap); // no effect: an exact copy
            EXPECT_EQ(std::memcmp(snap->canvas_buf, pixels, frame->data_size), 0);

            snap_image_set_effect(snap, SnapImageEffectBlur, 200); // one pass
            snap_image_capture_display(snap);
            EXPECT_EQ(at(10, 5, 0), 10); // 90 / 9
            EXPECT_EQ(at(11, 6, 1), 20); // 180 / 9
            EXPECT_EQ(at(9, 4, 2), 28);  // 255 / 9
            EXPECT_EQ(at(12, 5, 2), 0);  // out of reach
            EXPECT_EQ(at(0, 0, 0), 22);  // 90 over the 4 pixels inside
            EXPECT_EQ(at(1, 1, 0), 10);  // 90 / 9

            snap_image_set_effect(snap, SnapImageEffectBlur, 254); // two passes
            snap_image_capture_display(snap);
            EXPECT_EQ(at(10, 5, 2), 28); // nine pixels of 28
            EXPECT_EQ(at(12, 5, 2), 9);  // three of them in reach: 84 / 9

            snap_image_set_effect(snap, SnapImageEffectBlur, 0);
            snap_image_set_effect(snap, SnapImageEffectDim, 255);
            snap_image_capture_display(snap);
            EXPECT_EQ(at(10, 5, 2), 0);
            snap_image_set_effect(snap, SnapImageEffectDim, 128);
            snap_image_capture_display(snap);
            const lv_color_t half = lv_color_darken(lv_color_t{90, 180, 255}, 128);
            EXPECT_EQ(at(10, 5, 0), half.blue);
            EXPECT_EQ(at(10, 5, 2), half.red);
            EXPECT_LT(half.red, 255);
            snap_image_free(snap);

            // The back panel's snapshot is L8 of its size.
            SnapImage* back = snap_image_alloc(env.root(GuiLayerIdMain, GuiDisplayIdBack));
            EXPECT_EQ(lv_canvas_get_draw_buf(back->canvas)->header.cf, LV_COLOR_FORMAT_L8);
            EXPECT_EQ(lv_canvas_get_draw_buf(back->canvas)->header.w, 160u);
            snap_image_capture_display(back);
            snap_image_free(back);
        });
    });
}

namespace {

std::string lottie_file(const char* name) {
    std::ifstream in(std::string(K47_LOTTIE_TESTDATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t lottie_pixel(LottieAnimation* anim) {
    uint32_t p = 0;
    std::memcpy(&p, anim->canvas_buf + (8 + 1) * 4, 4); // (1, 1) of 8 x 4
    return p;
}

} // namespace

// Frames arrive through the GUI lock; while the GUI holds it past 16 ms a frame is dropped.
TEST(GuiAnim, LottieFramesAndTheGuiLock) {
    Card card;
    run({card.path()}, [](Env& env) {
        ASSERT_TRUE(write_file(env.storage, "/ext/fade.json", lottie_file("fade.json")));
        lottie_service_start();
        LottieAnimation* anim = nullptr;
        env.locked([&] {
            anim = lottie_animation_alloc(front(env));
            EXPECT_FALSE(lottie_animation_set_source(anim, "/ext/absent.json"));
            ASSERT_TRUE(lottie_animation_set_source(anim, "/ext/fade.json"));
            EXPECT_EQ(anim->canvas_buf_size, 8u * 4u * 4u);
            const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(anim->canvas);
            EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_ARGB8888);
            EXPECT_TRUE(lv_draw_buf_has_flag(buf, LV_IMAGE_FLAGS_PREMULTIPLIED));
        });
        sim::kernel::time_settle();
        env.locked([&] { EXPECT_EQ(lottie_pixel(anim), 0xFFFF0000u); }); // frame 0, copied

        // Held across a frame and its 16 ms: the frame never arrives.
        uint32_t before = 0;
        env.locked([&] {
            before = lottie_pixel(anim);
            sim::kernel::time_advance(33 + LOTTIE_ANIMATION_LOCK_TIMEOUT_MS + 4);
            EXPECT_EQ(lottie_pixel(anim), before);
        });
        sim::kernel::time_advance(500);
        env.locked([&] {
            EXPECT_NE(lottie_pixel(anim), before); // later frames do
            EXPECT_FALSE(lottie_animation_override_slot(anim, "{}"));
            lottie_animation_free(anim);
        });
        sim::kernel::time_advance(100); // nothing reaches the freed widget
        storage_sd_unmount(env.storage, "/ext");
    });
}
