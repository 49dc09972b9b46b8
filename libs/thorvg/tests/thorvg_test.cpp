// The engine's C interface against hand-written Lottie documents rendered by librlottie.
#include "thorvg_capi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Drives the C interface from engine start to finished pixels, with the engine started before each
// test and ended after it. A test usually loads a document into a Scene, which ties an animation,
// its picture, a canvas and a pixel buffer together, then renders and reads pixels back through
// the channel helpers. Loading has to come first, since it creates the canvas and sizes the buffer
// that rendering uses. Other tests call the interface directly and compare the result codes of
// refused calls.
const std::string kData = K47_THORVG_TESTDATA;

// These four helpers read a pixel as 0xAARRGGBB whatever layout the target has. On an ABGR target
// red() therefore returns the blue channel: 0x80000080, a half opaque red there, gives red 0 and
// blue 0x80.
uint32_t alpha(uint32_t p) { return p >> 24; }
uint32_t red(uint32_t p) { return (p >> 16) & 0xFF; }
uint32_t green(uint32_t p) { return (p >> 8) & 0xFF; }
uint32_t blue(uint32_t p) { return p & 0xFF; }

// Each test runs with one use of the engine counted. TearDown expects to end that use, so a test
// that ends the engine itself has to start it again before it returns.
class Thorvg : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvg_engine_init(TVG_ENGINE_SW, 0), TVG_RESULT_SUCCESS); }
    void TearDown() override { EXPECT_EQ(tvg_engine_term(TVG_ENGINE_SW), TVG_RESULT_SUCCESS); }

    // An animation of `file` on a canvas of the given size (the picture's own when 0).
    struct Scene {
        Tvg_Animation* animation = nullptr;
        // Borrowed from the animation and not released by the destructor: the picture goes when
        // the animation and the canvas have both let go of it.
        Tvg_Paint* picture = nullptr;
        Tvg_Canvas* canvas = nullptr;
        // The canvas keeps a raw pointer into this storage, so after load its contents may change
        // but its size may not.
        std::vector<uint32_t> buffer;
        // Counted in pixels, not bytes.
        uint32_t stride = 0;
        // A test that deletes one of the two itself must set the pointer to null, or it would be
        // released twice here.
        ~Scene() {
            if(animation) tvg_animation_del(animation);
            if(canvas) tvg_canvas_destroy(canvas);
        }
        // With a stride of 6, pixel (0, 2) is element 12. There is no bounds check.
        uint32_t at(uint32_t x, uint32_t y) const { return buffer[y * stride + x]; }
    };

    static void load(Scene& s, const std::string& file, uint32_t stride = 0, uint32_t height = 0,
                     Tvg_Colorspace cs = TVG_COLORSPACE_ARGB8888) {
        // The order matters: the size is known only after the document is loaded, the buffer is
        // allocated from that size, and the target needs the allocated buffer. The function
        // returns void because the ASSERT macros leave with a plain return.
        s.animation = tvg_animation_new();
        s.picture = tvg_animation_get_picture(s.animation);
        ASSERT_EQ(tvg_picture_load(s.picture, (kData + "/" + file).c_str()), TVG_RESULT_SUCCESS);
        float w = 0, h = 0;
        ASSERT_EQ(tvg_picture_get_size(s.picture, &w, &h), TVG_RESULT_SUCCESS);
        s.stride = stride ? stride : static_cast<uint32_t>(w);
        const uint32_t rows = height ? height : static_cast<uint32_t>(h);
        // Starting from zero lets a test tell pixels that were never drawn from drawn ones.
        s.buffer.assign(static_cast<size_t>(s.stride) * rows, 0);
        s.canvas = tvg_swcanvas_create();
        ASSERT_NE(s.canvas, nullptr);
        // The stride is passed as the width too, so the target's rows have no padding.
        ASSERT_EQ(tvg_swcanvas_set_target(s.canvas, s.buffer.data(), s.stride, s.stride, rows, cs),
                  TVG_RESULT_SUCCESS);
        ASSERT_EQ(tvg_canvas_push(s.canvas, s.picture), TVG_RESULT_SUCCESS);
    }

    // Draws the animation's current frame and may be called again after a change of frame or slot.
    // Without the clear, the picture is blended over what the buffer holds.
    static void render(Scene& s, bool clear = true) {
        ASSERT_EQ(tvg_canvas_update(s.canvas), TVG_RESULT_SUCCESS);
        ASSERT_EQ(tvg_canvas_draw(s.canvas, clear), TVG_RESULT_SUCCESS);
        ASSERT_EQ(tvg_canvas_sync(s.canvas), TVG_RESULT_SUCCESS);
    }
};

TEST_F(Thorvg, DocumentFiguresComeFromTheFile) {
    Scene s;
    load(s, "slot_box.json");
    float w = 0, h = 0, frames = 0, duration = 0;
    EXPECT_EQ(tvg_picture_get_size(s.picture, &w, &h), TVG_RESULT_SUCCESS);
    EXPECT_EQ(w, 4.0f);
    EXPECT_EQ(h, 2.0f);
    EXPECT_EQ(tvg_animation_get_total_frame(s.animation, &frames), TVG_RESULT_SUCCESS);
    EXPECT_EQ(frames, 60.0f);
    EXPECT_EQ(tvg_animation_get_duration(s.animation, &duration), TVG_RESULT_SUCCESS);
    // The duration is the frame range divided by the frame rate, so 60 frames in 2 seconds means a
    // rate of 30.
    EXPECT_FLOAT_EQ(duration, 2.0f);
}

TEST_F(Thorvg, LoadFailuresAndCallsBeforeALoad) {
    Tvg_Animation* animation = tvg_animation_new();
    Tvg_Paint* picture = tvg_animation_get_picture(animation);
    float value = 0;
    // A new animation already has a picture, but until a document is loaded there is no size or
    // timeline to report, and the calls say so instead of returning zeros.
    EXPECT_EQ(tvg_animation_get_total_frame(animation, &value), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_animation_get_duration(animation, &value), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_picture_get_size(picture, &value, &value), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_animation_set_frame(animation, 1), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_lottie_animation_override(animation, nullptr), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_picture_load(picture, nullptr), TVG_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tvg_picture_load(picture, ""), TVG_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tvg_picture_load(picture, (kData + "/absent.json").c_str()), TVG_RESULT_NOT_SUPPORTED);
    // Not JSON; JSON without a size and a frame range.
    EXPECT_EQ(tvg_picture_load(picture, (kData + "/../thorvg_test.cpp").c_str()), TVG_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(tvg_picture_load(picture, (kData + "/no_timeline.json").c_str()), TVG_RESULT_NOT_SUPPORTED);
    // The failed loads above must leave the picture unloaded, not half filled.
    EXPECT_EQ(tvg_animation_get_total_frame(animation, &value), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_animation_del(animation), TVG_RESULT_SUCCESS);
    EXPECT_EQ(tvg_animation_del(nullptr), TVG_RESULT_INVALID_ARGUMENT);
}

// A document nested past the JSON guard's limit is refused before the parser recurses into it,
// though it would load otherwise (a working document with one deep key more); so is a slot
// override nested as deep.
TEST_F(Thorvg, DocumentsNestedPastTheGuardAreRefused) {
    std::ifstream in(kData + "/slot_box.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text is cut at its last brace, so that brace has to be the end of the document, followed
    // by one newline at most.
    ASSERT_EQ(text.rfind('}'), text.size() - 1 - (text.back() == '\n' ? 1 : 0));
    text = text.substr(0, text.rfind('}'));
    const std::string path = ::testing::TempDir() + "/thorvg_deep.json";
    // Each call overwrites the same file. The stream is a temporary, so it is flushed and closed
    // before the load that follows.
    const auto write = [&](size_t levels) {
        std::ofstream(path) << text << ",\"deep\":" << std::string(levels, '[') << std::string(levels, ']') << "}";
    };
    Tvg_Animation* animation = tvg_animation_new();
    Tvg_Paint* picture = tvg_animation_get_picture(animation);
    // The root object counts as a level: 23 arrays inside it make 24, exactly the limit, and the
    // 24 arrays below make 25.
    write(23);
    EXPECT_EQ(tvg_picture_load(picture, path.c_str()), TVG_RESULT_SUCCESS);
    write(24);
    EXPECT_EQ(tvg_picture_load(picture, path.c_str()), TVG_RESULT_NOT_SUPPORTED);
    write(1);
    ASSERT_EQ(tvg_picture_load(picture, path.c_str()), TVG_RESULT_SUCCESS);
    // Three objects surround the arrays (the outer one, the slot and its "p"), so 21 arrays reach
    // the limit of 24 and 22 exceed it.
    const auto slot = [](size_t levels) {
        return "{\"box_color\":{\"p\":{\"a\":0,\"k\":[0,1,0,1],\"x\":" + std::string(levels, '[') +
               std::string(levels, ']') + "}}}";
    };
    EXPECT_EQ(tvg_lottie_animation_override(animation, slot(21).c_str()), TVG_RESULT_SUCCESS);
    EXPECT_EQ(tvg_lottie_animation_override(animation, slot(22).c_str()), TVG_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tvg_animation_del(animation), TVG_RESULT_SUCCESS);
    std::remove(path.c_str());
}

TEST_F(Thorvg, CanvasNeedsTheEngineAndATarget) {
    // Ends the use that SetUp began, bringing the count to zero. The init further down restores it
    // for TearDown.
    ASSERT_EQ(tvg_engine_term(TVG_ENGINE_SW), TVG_RESULT_SUCCESS);
    EXPECT_EQ(tvg_swcanvas_create(), nullptr);
    // The count must not drop below zero, or the next init would not make the engine usable.
    EXPECT_EQ(tvg_engine_term(TVG_ENGINE_SW), TVG_RESULT_INSUFFICIENT_CONDITION);
    EXPECT_EQ(tvg_engine_init(TVG_ENGINE_GL, 0), TVG_RESULT_NOT_SUPPORTED);
    ASSERT_EQ(tvg_engine_init(TVG_ENGINE_SW, 0), TVG_RESULT_SUCCESS);
    Tvg_Canvas* canvas = tvg_swcanvas_create();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(tvg_canvas_draw(canvas, true), TVG_RESULT_INSUFFICIENT_CONDITION);
    uint32_t pixels[8] = {};
    struct Target {
        uint32_t* buffer;
        uint32_t stride, w, h;
        Tvg_Colorspace cs;
    };
    // Each row breaks a single rule of the target and is valid otherwise, so a refusal points to
    // that rule.
    const Target refused[] = {
        {nullptr, 4, 4, 2, TVG_COLORSPACE_ARGB8888},
        {pixels, 3, 4, 2, TVG_COLORSPACE_ARGB8888},  // stride below the width
        {pixels, 4, 0, 2, TVG_COLORSPACE_ARGB8888},
        {pixels, 4, 4, 0, TVG_COLORSPACE_ARGB8888},
    };
    for(const Target& t : refused) {
        EXPECT_EQ(tvg_swcanvas_set_target(canvas, t.buffer, t.stride, t.w, t.h, t.cs), TVG_RESULT_INVALID_ARGUMENT);
    }
    EXPECT_EQ(tvg_swcanvas_set_target(canvas, pixels, 4, 4, 2, TVG_COLORSPACE_ARGB8888), TVG_RESULT_SUCCESS);
    EXPECT_EQ(tvg_canvas_draw(canvas, true), TVG_RESULT_SUCCESS);  // nothing pushed: cleared only
    EXPECT_EQ(tvg_canvas_destroy(canvas), TVG_RESULT_SUCCESS);
}

// A red box at half opacity: premultiplied, so red equals alpha.
TEST_F(Thorvg, PixelsArePremultipliedArgb) {
    Scene s;
    load(s, "slot_box.json");
    render(s);
    for(uint32_t p : s.buffer) {
        // Half of 255 is 127.5, so rounding either way is accepted.
        EXPECT_GE(alpha(p), 0x7Fu);
        EXPECT_LE(alpha(p), 0x80u);
        EXPECT_EQ(red(p), alpha(p));
        EXPECT_EQ(green(p), 0u);
        EXPECT_EQ(blue(p), 0u);
    }
}

TEST_F(Thorvg, SlotOverrideRecoloursAndNullRestores) {
    Scene s;
    load(s, "slot_box.json");
    ASSERT_EQ(tvg_lottie_animation_override(s.animation, R"({"box_color":{"p":{"a":0,"k":[0,1,0,1]}}})"),
              TVG_RESULT_SUCCESS);
    render(s);
    EXPECT_EQ(red(s.at(1, 1)), 0u);
    // Full green premultiplied by the opacity equals the alpha.
    EXPECT_EQ(green(s.at(1, 1)), alpha(s.at(1, 1)));

    // Refused overrides leave the picture as it was.
    const char* refused[] = {"not json", "[1]", "{}", R"({"no_such_slot":{"p":{"a":0,"k":[0,0,1,1]}}})",
                             R"({"box_color":{"k":[0,0,1,1]}})"};
    // In turn: not JSON, not an object, no entries, an unknown slot, and a slot without "p". The
    // green override must still show after each; the last two would have turned the box blue.
    for(const char* slot : refused) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(tvg_lottie_animation_override(s.animation, slot), TVG_RESULT_INVALID_ARGUMENT);
        render(s);
        EXPECT_GT(green(s.at(1, 1)), 0u);
        EXPECT_EQ(blue(s.at(1, 1)), 0u);
    }

    // Null drops the accumulated overrides, so the red from the file returns.
    ASSERT_EQ(tvg_lottie_animation_override(s.animation, nullptr), TVG_RESULT_SUCCESS);
    render(s);
    EXPECT_EQ(red(s.at(1, 1)), alpha(s.at(1, 1)));
    EXPECT_EQ(green(s.at(1, 1)), 0u);
}

// Frames count from 0 and stop at the last; setting the same frame again changes nothing.
TEST_F(Thorvg, FramesFollowTheTimeline) {
    Scene s;
    load(s, "fade.json");
    render(s);
    EXPECT_EQ(s.at(1, 1), 0xFFFF0000u);
    // A loaded picture already stands on frame 0, so this is no change.
    EXPECT_EQ(tvg_animation_set_frame(s.animation, 0), TVG_RESULT_INSUFFICIENT_CONDITION);
    ASSERT_EQ(tvg_animation_set_frame(s.animation, 30), TVG_RESULT_SUCCESS);
    render(s);
    const uint32_t middle = s.at(1, 1);
    EXPECT_NEAR(static_cast<int>(red(middle)), 128, 3);
    EXPECT_NEAR(static_cast<int>(blue(middle)), 128, 3);
    // With 60 frames the last index is 59, and 1000 is clamped to it.
    ASSERT_EQ(tvg_animation_set_frame(s.animation, 1000), TVG_RESULT_SUCCESS);
    render(s);
    const uint32_t last = s.at(1, 1);
    EXPECT_GT(blue(last), 0xF0u);
    EXPECT_EQ(tvg_animation_set_frame(s.animation, 59), TVG_RESULT_INSUFFICIENT_CONDITION);  // where 1000 clamped
    // Outside the 4 x 4 box nothing is drawn.
    EXPECT_EQ(s.at(6, 1), 0u);
}

// A target wider and taller than the picture: the picture sits at the origin; without a
// clear it is drawn over what is there.
TEST_F(Thorvg, CompositesIntoALargerTargetAndOtherLayouts) {
    Scene s;
    // The picture is 4 x 2, which leaves columns 4 and 5 and row 2 of this target uncovered.
    load(s, "slot_box.json", 6, 3);
    std::fill(s.buffer.begin(), s.buffer.end(), 0xFF0000FFu);  // opaque blue
    render(s, false);
    // Half opaque red over opaque blue: red contributes about 128, and blue keeps 255 * 127 / 255
    // = 127.
    const uint32_t mixed = s.at(0, 0);
    EXPECT_EQ(alpha(mixed), 0xFFu);
    EXPECT_NEAR(static_cast<int>(red(mixed)), 128, 2);
    EXPECT_NEAR(static_cast<int>(blue(mixed)), 127, 2);
    EXPECT_EQ(s.at(5, 0), 0xFF0000FFu);  // right of the picture
    EXPECT_EQ(s.at(0, 2), 0xFF0000FFu);  // below it
    // The clear covers the whole target, including the part beside the picture.
    render(s, true);
    EXPECT_EQ(s.at(5, 0), 0u);
    EXPECT_EQ(red(s.at(0, 0)), alpha(s.at(0, 0)));

    Scene abgr;
    load(abgr, "slot_box.json", 0, 0, TVG_COLORSPACE_ABGR8888);
    render(abgr);
    EXPECT_EQ(blue(abgr.at(0, 0)), alpha(abgr.at(0, 0)));  // red sits in the low byte
    EXPECT_EQ(red(abgr.at(0, 0)), 0u);

    Scene straight;
    load(straight, "slot_box.json", 0, 0, TVG_COLORSPACE_ARGB8888S);
    render(straight);
    // Straight alpha divides the opacity out again: red 128 at alpha 128 becomes 255.
    EXPECT_EQ(red(straight.at(0, 0)), 0xFFu);  // not scaled by the half alpha
}

// The picture lives while the animation or a canvas holds it, whichever goes last.
TEST_F(Thorvg, PictureOutlivesEitherHolder) {
    for(bool animation_first : {true, false}) {
        Scene s;
        load(s, "slot_box.json");
        EXPECT_EQ(tvg_canvas_push(s.canvas, s.picture), TVG_RESULT_INSUFFICIENT_CONDITION);  // already there
        if(animation_first) {
            EXPECT_EQ(tvg_animation_del(s.animation), TVG_RESULT_SUCCESS);
            // Keeps the scene's destructor from deleting the animation a second time.
            s.animation = nullptr;
            render(s);  // still drawn from the canvas
            EXPECT_GT(alpha(s.at(0, 0)), 0u);
        } else {
            EXPECT_EQ(tvg_canvas_destroy(s.canvas), TVG_RESULT_SUCCESS);
            s.canvas = nullptr;
            float frames = 0;
            // The document stays loaded, since the animation still holds the picture.
            EXPECT_EQ(tvg_animation_get_total_frame(s.animation, &frames), TVG_RESULT_SUCCESS);
        }
    }
}

}  // namespace
