// The front display's overlays and the back display's timer card under the real GUI service,
// with the card's assets as the build makes them, in manual time.
#include "pause_overlay_i.h"
#include "timer_card_i.h"
#include "transition_overlay_i.h"

#include "anim_image_i.h"
#include "gui_test_support.h"
#include "snap_image_i.h"

#include "expect_crash.h"
#include "lv_test_golden.h"
#include "sdimage.h"
#include "storage.h"

#include "core/record.h"
#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using gui_test::Env;

namespace {

// Color holds its channels in the order blue, green, red, so red is the value with 0xFF last.
// front_px fills a Color from three successive frame bytes in the same order, which is what lets
// the two be compared.
constexpr Color red = {0x00, 0x00, 0xFF};
constexpr Color green = {0x00, 0xFF, 0x00};
constexpr Color white = {0xFF, 0xFF, 0xFF};
// One pass of the GUI's loop runs the animations and timers; a frame is rendered every 16 ms.
constexpr uint32_t tick_ms = GUI_TICK_PERIOD_MS;
constexpr uint32_t frame_ms = 4 * GUI_TICK_PERIOD_MS;

// The card's default "/ext" (images and animations made by the build) on a fresh card image.
class AssetCard : public gui_test::Card {
public:
    // The image file is opened and filled here, before with_assets starts the GUI on the same
    // path. The two steps are joined with ||, so a failed open skips the copy and `error`
    // describes the step that failed. ADD_FAILURE marks the test as failed but doesn't stop it, so
    // the GUI still starts and later checks may fail as well.
    AssetCard() {
        sdimage::Card card;
        std::string error;
        if(!card.open(path(), false, &error) || !card.copy_in(K47_SD_ASSETS, "1:/", &error))
            ADD_FAILURE() << "assets: " << error;
    }
};

// Runs `body` with the GUI over a card holding the assets; the volume is unmounted at the end,
// so whatever `body` opened must be freed by then.
void with_assets(const std::function<void(Env&)>& body) {
    // Declared outside the run so that the image exists for as long as the GUI uses its path.
    AssetCard card;
    gui_test::run(gui_test::Options{card.path()}, [&](Env& env) {
        // `body` is called without the GUI lock. It takes the lock itself for LVGL work and lets
        // go of it before advancing the time.
        body(env);
        storage_sd_unmount(env.storage, "/ext");
    });
}

// Scenes go on the main layer, the default here, and overlays on GuiLayerIdTop, so an overlay
// covers the scene whichever of the two was created first.
Widget* front(Env& env, GuiLayerId layer = GuiLayerIdMain) {
    return env.root(layer, GuiDisplayIdFront);
}

// A scene beneath the overlays: the whole front display in one colour.
lv_obj_t* solid(Widget* parent, Color color) {
    // A plain LVGL object, not a Widget: whoever asks for it deletes it with lv_obj_delete, and
    // both creation and deletion happen under the GUI lock.
    lv_obj_t* obj = lv_obj_create(&parent->obj);
    lv_obj_set_size(obj, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(obj, widget_color(color), LV_PART_MAIN);
    // Full opacity keeps whatever lies beneath from mixing in. front_is compares exact bytes, so
    // even a slight blend would fail it.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    return obj;
}

// A scene in `color` with a white `text` in its middle.
lv_obj_t* scene_with_text(Widget* parent, Color color, const char* text) {
    lv_obj_t* scene = solid(parent, color);
    // The label is a child of the scene, so deleting the scene deletes the label too and no
    // pointer to it is needed.
    lv_obj_t* label = lv_label_create(scene);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(label, text);
    lv_obj_center(label);
    return scene;
}

// The front panel's last frame, pixel (x, y), as the display service received it.
Color front_px(Env& env, int x, int y) {
    // Rows follow each other without padding, three bytes to a pixel: pixel (36, 0) starts at byte
    // 108, and pixel (0, 8) at 24 times the panel's width.
    const uint8_t* p = env.peers.front_display->last_frame + 3 * (GUI_FRONT_WIDTH * y + x);
    return Color{p[0], p[1], p[2]};
}

bool same(Color a, Color b) {
    return a.b == b.b && a.g == b.g && a.r == b.r;
}

// True when every pixel of the front panel's last frame is `color`.
bool front_is(Env& env, Color color) {
    // Stops at the first pixel that differs. One text pixel is enough for false, which the freeze
    // test uses to prove that its label was drawn.
    for(int y = 0; y < GUI_FRONT_HEIGHT; y++)
        for(int x = 0; x < GUI_FRONT_WIDTH; x++)
            if(!same(front_px(env, x, y), color)) return false;
    return true;
}

// Takes the lock for one read and returns a copy, for use between time advances. T needs a default
// value, because the result is created before the lock is taken and assigned inside it.
template <typename T> T read(Env& env, const std::function<T()>& get) {
    T value{};
    env.locked([&] { value = get(); });
    return value;
}

// Looks at the object's own hidden flag, not at its parents. A snapshot can therefore count as
// visible while the overlay that contains it is hidden, as expect_ended requires.
bool visible(Env& env, lv_obj_t* obj) {
    return read<bool>(env, [&] { return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); });
}

// The laid-out position relative to the parent. For an aligned object this includes where the
// alignment put it, while offset_of gives just the shift set in the style.
int32_t y_of(Env& env, lv_obj_t* obj) {
    return read<int32_t>(env, [&] { return lv_obj_get_y(obj); });
}

// The offset from the alignment point.
int32_t offset_of(Env& env, lv_obj_t* obj) {
    return read<int32_t>(env, [&] { return lv_obj_get_style_y(obj, LV_PART_MAIN); });
}

// The object's own opacity, not multiplied by that of its parents. This lets the hide test see the
// overlay fade while the sign inside it keeps its value.
uint8_t opa_of(Env& env, lv_obj_t* obj) {
    return read<uint8_t>(env, [&] { return lv_obj_get_style_opa(obj, LV_PART_MAIN); });
}

void expect_golden(Env& env, GuiDisplayId id, const char* name) {
    // A change reaches last_frame only when a frame is rendered, so one frame is let through
    // first. The compared picture is thus frame_ms later than the call: a caller that wants the
    // state at 120 ms advances by 120 - frame_ms before calling.
    sim::kernel::time_advance(frame_ms);
    const bool back = id == GuiDisplayIdBack;
    LvTestFrame f;
    env.locked([&] {
        // The back panel has one grey byte per pixel, so its stride equals its width. The front
        // panel has three bytes per pixel and a stride of three times its width.
        f = back ? lv_test_frame_from_data(env.peers.back_display->last_frame, GUI_BACK_WIDTH, GUI_BACK_HEIGHT,
                                           GUI_BACK_WIDTH, LV_COLOR_FORMAT_L8)
                 : lv_test_frame_from_data(env.peers.front_display->last_frame, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT,
                                           GUI_FRONT_WIDTH * 3, LV_COLOR_FORMAT_RGB888);
    });
    EXPECT_TRUE(lv_test_golden_match(f, std::string(GOLDEN_DIR "/") + name + ".png"));
}

// ---------------------------------------------------------------------------------------------
// Transition overlay

constexpr uint32_t in_ms = 240;
// Differs from in_ms, so a sequence that swapped the two phases would reach its peak at 160 ms
// instead of 240 and fail the checks made around the peak.
constexpr uint32_t out_ms = 160;

// Starts from a zeroed preset, so any field not set below is zero. `type` tells the overlay to
// take the colour from `mask` rather than a file path.
TransitionOverlayPreset color_preset(Color color, uint8_t effect = TransitionOverlayEffectNone) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {in_ms, out_ms};
    preset.effect = effect;
    preset.mask.color = color;
    return preset;
}

// The effect stays at its zero value. The path is a string literal, so it remains valid after this
// preset has been copied or has gone out of scope. The blend mode is left to the caller because a
// mask with the normal mode stops the system at run time.
TransitionOverlayPreset mask_preset(uint8_t blend_mode) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend_mode;
    preset.timings = {in_ms, out_ms};
    preset.mask.file_path = "/ext/apps_assets/zolt/animations/transition_oval_72x16.anim";
    return preset;
}

// Reaches into the overlay's private struct. The result belongs to the overlay and dies with it.
lv_obj_t* snap_of(TransitionOverlay* overlay) {
    return &snap_image_get_base(overlay->snap)->obj;
}

lv_obj_t* obj_of(TransitionOverlay* overlay) {
    return &transition_overlay_get_base(overlay)->obj;
}

// A red scene ("OLD" on it) under an overlay with `preset`, on the panel once.
class Stage {
public:
    Stage(Env& env, const TransitionOverlayPreset& preset) : env_(env) {
        env.locked([&] {
            scene = scene_with_text(front(env), red, "OLD");
            overlay = transition_overlay_alloc(front(env, GuiLayerIdTop));
            transition_overlay_set_preset(overlay, &preset);
        });
        // The red scene must be on the panel before a test calls show, because show freezes the
        // picture as it is at that moment. Without this frame it could freeze a panel that doesn't
        // have the scene yet.
        sim::kernel::time_advance(frame_ms);
    }
    // `scene` is whichever scene is current, since show_and_rebuild replaces the pointer. A Stage
    // is local to the test body, so the overlay is freed, and its animation file with it, before
    // with_assets unmounts the volume.
    ~Stage() {
        env_.locked([&] {
            transition_overlay_free(overlay);
            lv_obj_delete(scene);
        });
    }
    // What the applications do: freeze the picture, build the new scene (all green) beneath.
    void show_and_rebuild() {
        // All three steps share one lock, so no frame can be rendered between them and show a
        // missing or half-built scene. Show comes first, while the old scene still exists.
        env_.locked([&] {
            transition_overlay_show(overlay);
            lv_obj_delete(scene);
            scene = solid(front(env_), green);
        });
    }
    // The sequence has ended: the new scene alone on the panel, the overlay ready to show again.
    void expect_ended() {
        // Holds only after show_and_rebuild, since the panel must be all green.
        EXPECT_FALSE(visible(env_, obj_of(overlay)));
        // The peak hid the snapshot inside the overlay. At the end its own flag is cleared again
        // while the parent stays hidden.
        EXPECT_TRUE(visible(env_, snap_of(overlay)));
        EXPECT_TRUE(front_is(env_, green));
        env_.locked([&] { EXPECT_EQ(lv_anim_count_running(), 0U); });
    }

    lv_obj_t* scene = nullptr;
    TransitionOverlay* overlay = nullptr;

private:
    Env& env_;
};

TEST(TransitionOverlay, ShowFreezesThePictureWhileTheSceneBeneathChanges) {
    with_assets([](Env& env) {
        Stage stage(env, color_preset(white));
        TransitionOverlay* overlay = stage.overlay;
        env.locked([&] {
            EXPECT_STREQ(lv_obj_get_class(obj_of(overlay))->name, "widget-transition-overlay");
            EXPECT_TRUE(lv_obj_has_flag(obj_of(overlay), LV_OBJ_FLAG_HIDDEN));
        });
        // The corner lies outside the centred label, so it gives the plain scene colour.
        const Color old_picture = front_px(env, 0, 0);
        ASSERT_TRUE(same(old_picture, red));
        ASSERT_FALSE(front_is(env, red)) << "the label is on it";
        // A copy is needed because last_frame changes with every later frame.
        std::vector<uint8_t> frozen(env.peers.front_display->last_frame,
                                    env.peers.front_display->last_frame + GUI_FRONT_FRAME_SIZE);
        stage.show_and_rebuild();
        // Ten frames are ample for the green scene to reach the panel if the overlay failed to
        // cover it.
        sim::kernel::time_advance(10 * frame_ms);
        EXPECT_EQ(std::vector<uint8_t>(env.peers.front_display->last_frame,
                                       env.peers.front_display->last_frame + GUI_FRONT_FRAME_SIZE),
                  frozen)
            << "the old picture stays while the new scene is built";
        EXPECT_TRUE(visible(env, obj_of(overlay)));
        // Show brings up the snapshot alone; the colour and the mask stay hidden until start.
        EXPECT_FALSE(visible(env, overlay->color));
        EXPECT_FALSE(visible(env, &anim_image_get_base(overlay->mask)->obj));
    });
}

TEST(TransitionOverlay, StartOnAHiddenOverlayDoesNothing) {
    with_assets([](Env& env) {
        // Both kinds of overlay are tried, and the colour one also has the press effect, so that
        // no movement may begin either. Show is never called here.
        for(const TransitionOverlayPreset& preset :
            {color_preset(white, TransitionOverlayEffectPress), mask_preset(TransitionOverlayBlendModeMultiply)}) {
            Stage stage(env, preset);
            TransitionOverlay* overlay = stage.overlay;
            env.locked([&] {
                transition_overlay_start(overlay);
                EXPECT_EQ(lv_anim_count_running(), 0U);
                EXPECT_TRUE(lv_obj_has_flag(obj_of(overlay), LV_OBJ_FLAG_HIDDEN));
                EXPECT_TRUE(lv_obj_has_flag(overlay->color, LV_OBJ_FLAG_HIDDEN));
                EXPECT_FALSE(widget_is_visible(anim_image_get_base(overlay->mask)));
            });
            // The length of a whole sequence, so that one started by mistake would have run its
            // course by now.
            sim::kernel::time_advance(in_ms + out_ms);
            EXPECT_FALSE(visible(env, obj_of(overlay)));
        }
    });
}

// The colour covers the frozen picture, the picture goes at the peak, the colour fades away
// from the new scene and the overlay hides.
TEST(TransitionOverlay, AColourCoversTheOldPictureAndFadesFromTheNewScene) {
    with_assets([](Env& env) {
        Stage stage(env, color_preset(white));
        TransitionOverlay* overlay = stage.overlay;
        stage.show_and_rebuild();
        env.locked([&] {
            transition_overlay_start(overlay);
            EXPECT_TRUE(widget_is_visible(snap_image_get_base(overlay->snap)));
            EXPECT_EQ(lv_obj_get_style_blend_mode(overlay->color, LV_PART_MAIN), LV_BLEND_MODE_NORMAL);
        });
        // 120 of the 240 ms in. The opacity should be near 128; the wide limits of 60 and 200
        // leave room for easing and for the tick on which the animation last ran.
        sim::kernel::time_advance(in_ms / 2);
        const uint8_t half = opa_of(env, overlay->color);
        EXPECT_GT(half, 60);
        EXPECT_LT(half, 200);
        EXPECT_TRUE(visible(env, snap_of(overlay)));
        // Over the old picture: the red turns towards white, no green shows.
        const Color mixed = front_px(env, 0, 8);
        // White at about half over pure red gives roughly r 255, g 127, b 127: red stays full
        // while green and blue rise together. If the green scene showed through, red would drop
        // and green would exceed blue.
        EXPECT_EQ(mixed.r, 0xFF);
        EXPECT_EQ(mixed.g, mixed.b);
        EXPECT_GT(mixed.g, 0);

        // One tick past the end of the way in, so that the loop has run the animation's last step
        // and the switch at the peak.
        sim::kernel::time_advance(in_ms / 2 + tick_ms);
        EXPECT_FALSE(visible(env, snap_of(overlay))) << "the peak uncovers the new scene";
        // The snapshot is already hidden, but the panel shows that only after the next render.
        sim::kernel::time_advance(frame_ms);
        const Color uncovering = front_px(env, 0, 8);
        // White fading from pure green keeps green at 255, with red and blue equal and falling.
        EXPECT_EQ(uncovering.g, 0xFF);
        EXPECT_EQ(uncovering.r, uncovering.b);

        // The whole fade out, then a frame so that the panel shows the scene without the overlay.
        sim::kernel::time_advance(out_ms + frame_ms);
        stage.expect_ended();
    });
}

// The colour is blended as the preset says.
TEST(TransitionOverlay, AColourTakesThePresetsBlendMode) {
    with_assets([](Env& env) {
        const struct {
            uint8_t preset;
            lv_blend_mode_t library;
        } cases[] = {{TransitionOverlayBlendModeNormal, LV_BLEND_MODE_NORMAL},
                     {TransitionOverlayBlendModeMultiply, LV_BLEND_MODE_MULTIPLY},
                     {TransitionOverlayBlendModeAdd, LV_BLEND_MODE_ADDITIVE}};
        // Each round builds a new Stage, so no style set for one mode is carried into the next.
        // The scene isn't rebuilt, because only the style is read and not the pixels.
        for(const auto& c : cases) {
            TransitionOverlayPreset preset = color_preset(white);
            preset.blend_mode = c.preset;
            Stage stage(env, preset);
            env.locked([&] {
                transition_overlay_show(stage.overlay);
                transition_overlay_start(stage.overlay);
                EXPECT_EQ(lv_obj_get_style_blend_mode(stage.overlay->color, LV_PART_MAIN), c.library);
            });
            // The sequence runs out before the Stage frees its overlay at the end of the round.
            sim::kernel::time_advance(in_ms + out_ms + frame_ms);
        }
    });
}

TEST(TransitionOverlay, AMaskPlaysOverTheOldPictureAndUncoversTheNewOneAtItsPeak) {
    with_assets([](Env& env) {
        Stage stage(env, mask_preset(TransitionOverlayBlendModeMultiply));
        TransitionOverlay* overlay = stage.overlay;
        env.locked([&] {
            // Setting the preset already loads the file, before any show or start. The range must
            // not loop, since the mask plays once per sequence.
            EXPECT_TRUE(overlay->mask->is_loaded);
            EXPECT_FALSE(overlay->mask->current_range.loop);
        });
        stage.show_and_rebuild();
        env.locked([&] {
            transition_overlay_start(overlay);
            Widget* mask = anim_image_get_base(overlay->mask);
            EXPECT_TRUE(widget_is_visible(mask));
            EXPECT_EQ(lv_obj_get_style_blend_mode(&mask->obj, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);
        });
        sim::kernel::time_advance(in_ms / 2);
        // Halfway the iris has closed part of the way over the old picture: the corners are
        // dark, the edge's middle still red.
        EXPECT_TRUE(same(front_px(env, 0, 0), Color{0, 0, 0}));
        // Multiplying by a black mask pixel gives black, and by a white one leaves the red as it
        // was. These two points therefore tell a partly closed mask from one that is fully open or
        // fully closed.
        EXPECT_TRUE(same(front_px(env, 36, 0), red));
        // Together with the next advance this brackets the peak: the snapshot is still there two
        // ticks before in_ms and gone one tick after it.
        sim::kernel::time_advance(in_ms / 2 - 2 * tick_ms);
        EXPECT_TRUE(visible(env, snap_of(overlay)));
        sim::kernel::time_advance(3 * tick_ms);
        EXPECT_FALSE(visible(env, snap_of(overlay)));
        sim::kernel::time_advance(out_ms + frame_ms);
        stage.expect_ended();
    });
}

// The press effect moves the frozen picture and the pressed widget down 3 pixels on the way
// in, and back up in as long again.
TEST(TransitionOverlay, PressMovesThePictureAndThePressedWidgetDownAndBack) {
    with_assets([](Env& env) {
        TransitionOverlayPreset preset = color_preset(white, TransitionOverlayEffectPress);
        // Equal times for both phases, so the way back up ends when the colour has faded and one
        // advance of in_ms covers both.
        preset.timings = {in_ms, in_ms};
        Stage stage(env, preset);
        TransitionOverlay* overlay = stage.overlay;
        Widget* pressed = nullptr;
        env.locked([&] {
            // The pressed widget sits on the main layer beneath the overlay. The overlay is only
            // told about it, so the test frees it itself.
            pressed = widget_alloc(front(env));
            widget_set_size(pressed, 10, 4);
            transition_overlay_set_pressed_widget(overlay, pressed);
            transition_overlay_show(overlay);
            transition_overlay_start(overlay);
            // Start sets the movement up but moves nothing yet; the first step comes with the next
            // tick.
            EXPECT_EQ(lv_obj_get_y(&pressed->obj), 0);
            EXPECT_EQ(lv_obj_get_y(snap_of(overlay)), 0);
        });
        sim::kernel::time_advance(in_ms / 2);
        const int32_t halfway = y_of(env, &pressed->obj);
        // Only a range is checked, because the depth is 3 whole pixels and the value halfway
        // depends on easing and rounding. 0, 1 and 2 all pass.
        EXPECT_GE(halfway, 0);
        EXPECT_LT(halfway, TRANSITION_OVERLAY_PRESS_DEPTH);
        sim::kernel::time_advance(in_ms / 2 + tick_ms);
        EXPECT_EQ(y_of(env, &pressed->obj), TRANSITION_OVERLAY_PRESS_DEPTH);
        EXPECT_EQ(y_of(env, snap_of(overlay)), TRANSITION_OVERLAY_PRESS_DEPTH);
        sim::kernel::time_advance(in_ms + tick_ms);
        EXPECT_EQ(y_of(env, &pressed->obj), 0);
        EXPECT_EQ(y_of(env, snap_of(overlay)), 0);
        EXPECT_FALSE(visible(env, obj_of(overlay)));

        // Showing again puts a picture left mid-press back in place.
        env.locked([&] {
            transition_overlay_show(overlay);
            transition_overlay_start(overlay);
        });
        // The second press is left at about its lowest point, with the way back up still to come.
        sim::kernel::time_advance(in_ms);
        env.locked([&] {
            EXPECT_GT(lv_obj_get_y(&pressed->obj), 0);
            // Show in the middle of a sequence stops its animations and puts both objects back
            // within the call. The checks follow under the same lock, so no tick can have done it
            // instead.
            transition_overlay_show(overlay);
            EXPECT_EQ(lv_obj_get_y(&pressed->obj), 0);
            EXPECT_EQ(lv_obj_get_y(snap_of(overlay)), 0);
            EXPECT_TRUE(widget_is_visible(snap_image_get_base(overlay->snap)));
            EXPECT_EQ(lv_anim_count_running(), 0U);
            // Freed after the running animations have been counted as zero, so none is left that
            // would move it.
            widget_free(pressed);
        });
    });
}

TEST(TransitionOverlay, GoldenFrames) {
    with_assets([](Env& env) {
        const struct {
            TransitionOverlayPreset preset;
            const char* golden;
        } cases[] = {{color_preset(white), "transition_colour_half"},
                     {mask_preset(TransitionOverlayBlendModeMultiply), "transition_mask_half"}};
        for(const auto& c : cases) {
            Stage stage(env, c.preset);
            env.locked([&] {
                transition_overlay_show(stage.overlay);
                transition_overlay_start(stage.overlay);
            });
            // expect_golden adds the missing frame, so the picture is taken at exactly 120 ms,
            // halfway in.
            sim::kernel::time_advance(in_ms / 2 - frame_ms);
            expect_golden(env, GuiDisplayIdFront, c.golden);
            // More than what remains of the sequence, so nothing is running when the Stage is
            // freed.
            sim::kernel::time_advance(in_ms + out_ms);
        }
    });
}

// googletest runs suites whose names end in DeathTest before the others. Nothing is freed in these
// bodies, since the system is expected to stop first.
TEST(TransitionOverlayDeathTest, AMaskWithTheNormalBlendModeStopsTheSystem) {
    EXPECT_CRASH(with_assets([](Env& env) {
                     env.locked([&] {
                         TransitionOverlay* overlay = transition_overlay_alloc(front(env, GuiLayerIdTop));
                         TransitionOverlayPreset preset = mask_preset(TransitionOverlayBlendModeNormal);
                         transition_overlay_set_preset(overlay, &preset);
                         transition_overlay_show(overlay);
                         transition_overlay_start(overlay);
                     });
                 }),
                 "A mask needs a blend mode");
    // The null pointers are refused on entry, so these runs need no assets and use the GUI alone.
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { transition_overlay_alloc(nullptr); }); }),
                 "vexa_check failed");
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { transition_overlay_show(nullptr); }); }),
                 "vexa_check failed");
}

// ---------------------------------------------------------------------------------------------
// Pause overlay

lv_obj_t* obj_of(PauseOverlay* overlay) {
    // Overloads the transition overlay's helper; the argument's type picks the right one.
    return &pause_overlay_get_base(overlay)->obj;
}

// A pause overlay over a red scene with a time on it, shown once the scene is on the panel;
// freed with the scene after `body`.
void with_paused(const std::function<void(Env&, PauseOverlay*)>& body) {
    // The order matters: the scene is rendered for one frame before show, which takes its picture
    // from the panel. `body` starts right after show, so its time advances count from the moment
    // the overlay appeared.
    with_assets([&](Env& env) {
        lv_obj_t* scene = nullptr;
        PauseOverlay* overlay = nullptr;
        env.locked([&] {
            scene = scene_with_text(front(env), red, "12:34");
            overlay = pause_overlay_alloc(front(env, GuiLayerIdTop));
            EXPECT_TRUE(lv_obj_has_flag(obj_of(overlay), LV_OBJ_FLAG_HIDDEN)) << "it starts hidden";
        });
        sim::kernel::time_advance(frame_ms);
        env.locked([&] { pause_overlay_show(overlay, true); });
        body(env, overlay);
        // `body` is a separate function, so a failed ASSERT inside it returns only from there and
        // this cleanup still runs before the volume is unmounted.
        env.locked([&] {
            pause_overlay_free(overlay);
            lv_obj_delete(scene);
        });
    });
}

TEST(PauseOverlay, ShowsTheBlurredDimmedPictureAndDropsTheSignIn) {
    with_paused([](Env& env, PauseOverlay* overlay) {
        env.locked([&] {
            EXPECT_STREQ(lv_obj_get_class(obj_of(overlay))->name, "widget-pause-overlay");
            EXPECT_FALSE(lv_obj_has_flag(obj_of(overlay), LV_OBJ_FLAG_HIDDEN));
            // Show has no fade in: the overlay is fully opaque within the call.
            EXPECT_EQ(lv_obj_get_style_opa(obj_of(overlay), LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_TRUE(overlay->mask->is_loaded);
            EXPECT_EQ(lv_obj_get_style_blend_mode(&anim_image_get_base(overlay->mask)->obj, LV_PART_MAIN),
                      LV_BLEND_MODE_ADDITIVE);
            // Blurred (plain red stays red) and dimmed by 160 of 255.
            const uint8_t* px = overlay->snap->canvas_buf + 3 * (GUI_FRONT_WIDTH * 8 + 2);
            // The pointer is at pixel (2, 8), whose third byte is red. With a dim of 160 this
            // gives 255 * 95 / 255 = 95, and 1 either way is allowed for rounding.
            EXPECT_NEAR(px[2], 255 * (255 - PAUSE_OVERLAY_DIM) / 255, 1);
            // The pixel is far enough from the centred white text that the blur brings in no
            // green.
            EXPECT_EQ(px[1], 0);
        });
        // The row waits hidden for its delay, then drops from 4 to 1 pixel above the centre.
        sim::kernel::time_advance(PAUSE_OVERLAY_SHOW_DELAY_MS - 2 * tick_ms);
        EXPECT_FALSE(visible(env, overlay->layout));
        sim::kernel::time_advance(2 * tick_ms + tick_ms);
        EXPECT_TRUE(visible(env, overlay->layout));
        // y grows downwards, so an offset below the final one means that the row is still above
        // its resting place.
        EXPECT_LT(offset_of(env, overlay->layout), PAUSE_OVERLAY_ROW_Y_TO);
        const int32_t dropping = y_of(env, overlay->layout);
        sim::kernel::time_advance(PAUSE_OVERLAY_SHOW_MS);
        EXPECT_EQ(offset_of(env, overlay->layout), PAUSE_OVERLAY_ROW_Y_TO);
        // Checks the laid-out position as well as the style, so the drop is seen to move the row
        // itself.
        EXPECT_GT(y_of(env, overlay->layout), dropping);
        env.locked([&] { EXPECT_EQ(lv_obj_get_style_align(overlay->layout, LV_PART_MAIN), LV_ALIGN_CENTER); });
    });
}

// The sign fades out and in for ever: 416 ms lit, 666 ms out, 666 ms in, and again.
TEST(PauseOverlay, TheSignBlinksForEver) {
    with_paused([](Env& env, PauseOverlay* overlay) {
        sim::kernel::time_advance(PAUSE_OVERLAY_BLINK_DELAY_MS - 2 * tick_ms);
        EXPECT_EQ(opa_of(env, overlay->pause_img), LV_OPA_COVER);
        // Finishes the delay and goes half a fade further, about 333 of 666 ms, where the opacity
        // should be near 128.
        sim::kernel::time_advance(2 * tick_ms + PAUSE_OVERLAY_BLINK_FADE_MS / 2);
        const uint8_t fading = opa_of(env, overlay->pause_img);
        EXPECT_GT(fading, 60);
        EXPECT_LT(fading, 200);
        // Each round begins halfway through a fade out: half a fade to the dark end, a whole one
        // to the lit end, and half again to the next midpoint. That is 2 * 666 = 1332 ms, one full
        // cycle, so the starting phase repeats. The lit delay isn't part of it; if it came back in
        // every cycle, the second round would miss the dark end.
        for(int round = 0; round < 3; round++) {
            sim::kernel::time_advance(PAUSE_OVERLAY_BLINK_FADE_MS / 2);
            EXPECT_LT(opa_of(env, overlay->pause_img), 10) << "round " << round;
            sim::kernel::time_advance(PAUSE_OVERLAY_BLINK_FADE_MS);
            EXPECT_GT(opa_of(env, overlay->pause_img), 245) << "round " << round;
            sim::kernel::time_advance(PAUSE_OVERLAY_BLINK_FADE_MS / 2);
        }
    });
}

TEST(PauseOverlay, HideFadesTheOverlayOutThenHidesIt) {
    with_paused([](Env& env, PauseOverlay* overlay) {
        // Hides in the middle of a blink, when the sign is partly faded, so that a blink still
        // running would change the value compared below.
        sim::kernel::time_advance(PAUSE_OVERLAY_BLINK_DELAY_MS + PAUSE_OVERLAY_BLINK_FADE_MS / 2);
        env.locked([&] { pause_overlay_show(overlay, false); });
        sim::kernel::time_advance(PAUSE_OVERLAY_HIDE_MS / 2);
        const uint8_t half = opa_of(env, obj_of(overlay));
        EXPECT_GT(half, 60);
        EXPECT_LT(half, 200);
        EXPECT_TRUE(visible(env, obj_of(overlay)));
        // Sampled halfway through the fade, with the overlay still visible. An equal value after
        // the end shows that the sign has stood still since.
        const uint8_t sign = opa_of(env, overlay->pause_img);
        sim::kernel::time_advance(PAUSE_OVERLAY_HIDE_MS / 2 + 2 * tick_ms);
        EXPECT_FALSE(visible(env, obj_of(overlay)));
        EXPECT_EQ(opa_of(env, overlay->pause_img), sign) << "the blink stopped";
        env.locked([&] { EXPECT_EQ(lv_anim_count_running(), 0U); });

        // Shown again, it is opaque at once and blinks anew.
        env.locked([&] {
            pause_overlay_show(overlay, true);
            EXPECT_EQ(lv_obj_get_style_opa(obj_of(overlay), LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(lv_obj_get_style_opa(overlay->pause_img, LV_PART_MAIN), LV_OPA_COVER);
            // The count includes animations still waiting out their delay, which fits the row's
            // drop and the sign's blink.
            EXPECT_EQ(lv_anim_count_running(), 2U);
        });
    });
}

TEST(PauseOverlay, GoldenFrames) {
    with_paused([](Env& env, PauseOverlay*) {
        // A third of the way through the drop, plus the frame that expect_golden adds.
        sim::kernel::time_advance(PAUSE_OVERLAY_SHOW_DELAY_MS + PAUSE_OVERLAY_SHOW_MS / 3);
        expect_golden(env, GuiDisplayIdFront, "pause_dropping");
        sim::kernel::time_advance(PAUSE_OVERLAY_SHOW_MS);
        expect_golden(env, GuiDisplayIdFront, "pause_shown");
    });
}

TEST(PauseOverlayDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { pause_overlay_alloc(nullptr); }); }),
                 "vexa_check failed");
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { pause_overlay_show(nullptr, true); }); }),
                 "vexa_check failed");
}

// ---------------------------------------------------------------------------------------------
// Timer card

Widget* back(Env& env) {
    return env.root(GuiLayerIdMain, GuiDisplayIdBack);
}

// One case: the seconds given to the card and the exact text expected on its label.
struct CardTime {
    uint32_t time_s;
    const char* text;
};

// Each value becomes a test of its own, with a new GUI and card image, so one wrong text doesn't
// hide the others.
class TimerCardTime : public testing::TestWithParam<CardTime> {};

TEST_P(TimerCardTime, ShowsMinutesBelowAnHourAndHoursFromThen) {
    const CardTime& c = GetParam();
    with_assets([&](Env& env) {
        env.locked([&] {
            TimerCard* card = timer_card_alloc(back(env));
            timer_card_set_time(card, c.time_s);
            EXPECT_STREQ(lv_label_get_text(card->bottom_timer_text), c.text);
            timer_card_free(card);
        });
    });
}

// The values sit on both sides of the change of format: 3599 is the last in minutes and 3600 the
// first with hours. Hours have no leading zero but minutes and seconds do: 36061 = 10 * 3600 + 60
// + 1 gives 10:01:01. A full day stays 24:00:00 and doesn't wrap.
INSTANTIATE_TEST_SUITE_P(Times, TimerCardTime,
                         testing::Values(CardTime{0, "00:00"}, CardTime{59, "00:59"}, CardTime{1500, "25:00"},
                                         CardTime{3599, "59:59"}, CardTime{3600, "1:00:00"},
                                         CardTime{36061, "10:01:01"}, CardTime{86400, "24:00:00"}));

TEST(TimerCard, ShowsAndHidesTheHeaderAndTheTime) {
    with_assets([](Env& env) {
        env.locked([&] {
            TimerCard* card = timer_card_alloc(back(env));
            EXPECT_STREQ(lv_obj_get_class(&timer_card_get_base(card)->obj)->name, "widget-timer-card");
            EXPECT_STREQ(lv_label_get_text(card->top_static_text), "ACTIVE");
            EXPECT_STREQ(lv_label_get_text(card->bottom_static_text), "LEFT");
            // The card's parts in the two groups that are switched separately. Hiding is checked
            // through opacity, not the hidden flag, so hidden parts keep their place in the
            // layout.
            lv_obj_t* header[] = {card->top_static_text, card->left_image, card->right_image};
            lv_obj_t* time[] = {card->bottom_timer_text, card->bottom_static_text};
            const auto opa = [](lv_obj_t* obj) { return lv_obj_get_style_opa(obj, LV_PART_MAIN); };
            // Hides first and shows last, so the header is opaque again when the next loop checks
            // that switching the time leaves it alone.
            for(bool show : {false, true}) {
                timer_card_show_header(card, show);
                for(lv_obj_t* obj : header) EXPECT_EQ(opa(obj), show ? LV_OPA_COVER : LV_OPA_TRANSP);
                for(lv_obj_t* obj : time) EXPECT_EQ(opa(obj), LV_OPA_COVER);
            }
            for(bool show : {false, true}) {
                timer_card_show_time(card, show);
                for(lv_obj_t* obj : time) EXPECT_EQ(opa(obj), show ? LV_OPA_COVER : LV_OPA_TRANSP);
                for(lv_obj_t* obj : header) EXPECT_EQ(opa(obj), LV_OPA_COVER);
            }
            // The back theme's card: white, rounded.
            EXPECT_EQ(lv_obj_get_style_bg_opa(&card->base.obj, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(lv_obj_get_style_radius(&card->base.obj, LV_PART_MAIN), 4);
            timer_card_free(card);
        });
    });
}

// The mirror shows the front display's own draw buffer at twice its size.
TEST(TimerCard, MirrorsTheFrontDisplayAtDoubleSize) {
    with_assets([](Env& env) {
        TimerCard* card = nullptr;
        lv_obj_t* block = nullptr;
        env.locked([&] {
            block = lv_obj_create(&front(env)->obj);
            // Ten wide and four high at (3, 5), so it covers columns 3 to 12 and rows 5 to 8. The
            // pixel checks below rest on these numbers.
            lv_obj_set_size(block, 10, 4);
            lv_obj_set_pos(block, 3, 5);
            lv_obj_set_style_bg_color(block, lv_color_white(), LV_PART_MAIN);
            lv_obj_set_style_bg_opa(block, LV_OPA_COVER, LV_PART_MAIN);
            card = timer_card_alloc(back(env));
            const lv_image_dsc_t& dsc = card->mirror_image_dsc;
            // The image points at the front display's buffer itself and not at a copy. New front
            // pixels are there without any copying, but the back display must be told when to draw
            // them.
            EXPECT_EQ(dsc.data, gui_display_get_frame_buffer(env.gui, GuiDisplayIdFront));
            EXPECT_EQ(dsc.header.cf, LV_COLOR_FORMAT_RGB888);
            EXPECT_EQ(dsc.header.w, GUI_FRONT_WIDTH);
            EXPECT_EQ(dsc.header.h, GUI_FRONT_HEIGHT);
            EXPECT_EQ(dsc.header.stride, GUI_FRONT_WIDTH * 3);
            EXPECT_EQ(dsc.data_size, static_cast<uint32_t>(GUI_FRONT_FRAME_SIZE));
            EXPECT_EQ(card->display, env.display(GuiDisplayIdFront));
            // LVGL takes 256 as natural size, so 512 is exactly double and 513 a little more.
            EXPECT_EQ(lv_image_get_scale_x(card->mirror_image), 512);
            EXPECT_EQ(lv_image_get_scale_y(card->mirror_image), 513);
            // Without smoothing the enlarged pixels keep hard edges, so the checks below can ask
            // for exactly 255 and 0.
            EXPECT_FALSE(lv_image_get_antialias(card->mirror_image));
        });
        // Several frames, because the front must draw the block first and the mirror is redrawn
        // only on every second front refresh.
        sim::kernel::time_advance(4 * frame_ms);
        env.locked([&] {
            EXPECT_EQ(lv_obj_get_width(card->mirror_image), TIMER_CARD_MIRROR_WIDTH);
            EXPECT_EQ(lv_obj_get_height(card->mirror_image), TIMER_CARD_MIRROR_HEIGHT);
            lv_area_t area;
            lv_obj_get_coords(card->mirror_image, &area);
            const uint8_t* frame = env.peers.back_display->last_frame;
            const auto at = [&](int x, int y) { return frame[GUI_BACK_WIDTH * (area.y1 + y) + area.x1 + x]; };
            // The block's pixels (3..12, 5..8) twice as large; black around it.
            EXPECT_EQ(at(2 * 3, 2 * 5), 255);
            // The block's last pixel, (12, 8), becomes a 2 by 2 square ending at (25, 17). The
            // black points lie one step outside: (5, 10) on the left, (26, 16) on the right and
            // (6, 18) below.
            EXPECT_EQ(at(2 * 12 + 1, 2 * 8 + 1), 255);
            EXPECT_EQ(at(2 * 3 - 1, 2 * 5), 0);
            EXPECT_EQ(at(2 * 13, 2 * 8), 0);
            EXPECT_EQ(at(2 * 3, 2 * 9), 0);
            timer_card_free(card);
            lv_obj_delete(block);
        });
    });
}

// Every second end of a front refresh asks the back display to redraw the mirror.
TEST(TimerCard, RedrawsTheMirrorOnEverySecondFrontRefresh) {
    with_assets([](Env& env) {
        // The whole sequence runs under one lock, so the GUI's loop can't refresh either display
        // in between and each event counted is one sent here.
        env.locked([&] {
            lv_display_t* front_display = env.display(GuiDisplayIdFront);
            lv_display_t* back_display = env.display(GuiDisplayIdBack);
            // Other parts may have handlers on the display too, so the card's own is seen as a
            // difference from this number.
            const uint32_t handlers = lv_display_get_event_count(front_display);
            TimerCard* card = timer_card_alloc(back(env));
            EXPECT_EQ(lv_display_get_event_count(front_display), handlers + 1);
            // Draws what creating the card has invalidated, so that inv_p, the number of areas
            // waiting to be redrawn, starts at zero.
            lv_refr_now(back_display);
            for(uint32_t refresh = 0; refresh < 6; refresh++) {
                const uint32_t count = card->refresh_count;
                ASSERT_EQ(back_display->inv_p, 0U);
                lv_display_send_event(front_display, LV_EVENT_REFR_READY, nullptr);
                EXPECT_EQ(card->refresh_count, count + 1);
                // The count before the event decides: 0, 2 and 4 invalidate the mirror, while 1, 3
                // and 5 don't. Reading it from the card keeps the check independent of where the
                // count starts.
                EXPECT_EQ(back_display->inv_p > 0, count % 2 == 0) << "refresh " << count;
                // Clears the pending areas, as the next round needs none left over.
                lv_refr_now(back_display);
            }
            timer_card_free(card);
            // The card must take its handler off the display when it is freed; otherwise the next
            // refresh would call it with a card that no longer exists.
            EXPECT_EQ(lv_display_get_event_count(front_display), handlers);
            lv_refr_now(back_display);
            lv_display_send_event(front_display, LV_EVENT_REFR_READY, nullptr);
            EXPECT_EQ(back_display->inv_p, 0U);
        });
        // Running on its own, with nothing else changing: the back display draws the mirror
        // once for every two front refreshes.
        TimerCard* card = nullptr;
        env.locked([&] { card = timer_card_alloc(back(env)); });
        // Lets the draws caused by creating the card pass before the counting starts.
        sim::kernel::time_advance(4 * frame_ms);
        uint32_t refreshes = 0, draws = 0;
        env.locked([&] {
            refreshes = card->refresh_count;
            draws = env.peers.back_display->draw_count;
        });
        sim::kernel::time_advance(40 * frame_ms);
        env.locked([&] {
            // Turns the starting values into the numbers counted over the 40 frames.
            refreshes = card->refresh_count - refreshes;
            draws = env.peers.back_display->draw_count - draws;
            timer_card_free(card);
        });
        EXPECT_GE(refreshes, 40U);
        // The window may open or close between the two refreshes of a pair, so one draw either way
        // is allowed: 40 refreshes give 19 to 21 draws.
        EXPECT_GE(draws, refreshes / 2 - 1);
        EXPECT_LE(draws, refreshes / 2 + 1);
    });
}

// The card holds the record "gui" for the draw buffer as long as it lives.
TEST(TimerCard, HoldsTheGuiRecordUntilFreed) {
    with_assets([](Env& env) {
        TimerCard* card = nullptr;
        env.locked([&] { card = timer_card_alloc(back(env)); });
        // With this hold gone, the card's is the one that can still make the destroy below fail.
        // If it stayed, that check would pass even for a card that held nothing.
        vexa_record_close(RECORD_GUI);  // the test's own hold
        EXPECT_FALSE(vexa_record_destroy(RECORD_GUI));
        env.locked([&] { timer_card_free(card); });
        // Succeeds only if freeing the card has closed the record.
        EXPECT_TRUE(vexa_record_destroy(RECORD_GUI));
    });
}

TEST(TimerCard, GoldenFrames) {
    with_assets([](Env& env) {
        TimerCard* card = nullptr;
        lv_obj_t* scene = nullptr;
        env.locked([&] {
            scene = scene_with_text(front(env), red, "24:59");
            card = timer_card_alloc(back(env));
            // 1499 s is 24:59, the same time as on the front scene, so the mirror and the card's
            // own label agree in the picture.
            timer_card_set_time(card, 1499);
        });
        expect_golden(env, GuiDisplayIdBack, "timer_card");
        env.locked([&] {
            // 10805 s, shown as 3:00:05: the form with hours, together with the header hidden.
            timer_card_set_time(card, 3 * 3600 + 5);
            timer_card_show_header(card, false);
        });
        expect_golden(env, GuiDisplayIdBack, "timer_card_hours_no_header");
        env.locked([&] {
            // The card goes first, as it mirrors the display that the scene is on.
            timer_card_free(card);
            lv_obj_delete(scene);
        });
    });
}

TEST(TimerCardDeathTest, BrokenContractsStopTheSystem) {
    // As with the overlays, a null pointer is refused on entry, so no assets are needed.
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { timer_card_alloc(nullptr); }); }),
                 "vexa_check failed");
    EXPECT_CRASH(gui_test::run([](Env& env) { env.locked([] { timer_card_set_time(nullptr, 1); }); }),
                 "vexa_check failed");
}

}  // namespace
