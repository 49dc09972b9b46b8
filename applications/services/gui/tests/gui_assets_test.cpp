// The card's default animations, as the build makes them: every ".anim" file passes the
// animation image's checks on the display it plays on and loads into the widget from a card,
// every Lottie file loads in the vector-graphics engine with its frames and duration, and
// every file the applications name is there with the frames they play.
#include "gui_lottie_support.h"
#include "gui_test_support.h"

#include "anim_image_i.h"
#include "lottie_animation_i.h"
#include "thorvg_capi.h"

#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include "sdimage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// What the applications play, and the least frame count each of them relies on.
const std::map<std::string, uint32_t> kNamedAnimations = {
    {"apps_assets/zolt/animations/transition_oval_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_skip_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_select_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_select_red_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_select_green_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_done_red_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_done_green_72x16.anim", 1},
    {"apps_assets/zolt/animations/transition_pause_72x16.anim", 1},
    {"apps_assets/zolt/animations/start_logo_41x16.anim", 1},
    {"apps_assets/zolt/animations/start_menu_31x16.anim", 2 * (120 + 10)}, // two items, 120 idle, 10 moving
    {"apps_assets/zolt/animations/overview_72x16.anim", 1},
    {"apps_assets/zolt/animations/zolt_label_40x14.anim", 1},
    {"apps_assets/zolt/animations/rest_label_40x14.anim", 1},
    {"apps_assets/zolt/animations/zolt_label_70x14.anim", 1},
    {"apps_assets/zolt/animations/rest_label_70x14.anim", 1},
    {"apps_assets/zolt/animations/zolt_label_transition_70x14.anim", 1},
    {"apps_assets/zolt/animations/progress_bar_zolt_71x1.anim", 60}, // frames 0 to 59 on each step
    {"apps_assets/zolt/animations/progress_bar_rest_71x1.anim", 60},
    {"apps_assets/zolt/animations/finish_waiting_72x16.anim", 186}, // 0..179 looping, 180..185 pressed
    {"apps_assets/zolt/animations/zolt_waiting_72x16.anim", 186},
    {"apps_assets/zolt/animations/rest_waiting_72x16.anim", 186},
    {"apps_assets/custom/animations/transition_select_72x16.anim", 1},
    {"apps_assets/custom/animations/keepout_label_72x16.anim", 1},
    {"apps_assets/custom/animations/custom_label_transition_70x14.anim", 1},
    {"apps_assets/custom/animations/start_logo_custom_41x16.anim", 1},
    {"apps_assets/custom/animations/start_menu_31x16.anim", 2 * (120 + 10)},
    {"animations/test.anim", 1},
};

// Every Lottie file on the card; all play on the Lottie player's front display.
const char* const kLottie[] = {"apps_assets/lottie_player/wave.json"};

std::vector<std::string> files_ending(const char* suffix) {
    std::vector<std::string> found;
    for(const auto& entry : fs::recursive_directory_iterator(K47_SD_ASSETS))
        if(entry.is_regular_file() && entry.path().string().ends_with(suffix))
            found.push_back(fs::relative(entry.path(), K47_SD_ASSETS).string());
    return found;
}

AnimImageFileHeader header_of(const std::string& relative) {
    AnimImageFileHeader header{};
    std::ifstream in(std::string(K47_SD_ASSETS) + "/" + relative, std::ios::binary);
    in.read(reinterpret_cast<char*>(&header), sizeof(header));
    return header;
}

// The asset tree on the "/ext" volume of a card image.
class AssetCard : public Card {
public:
    AssetCard() {
        sdimage::Card card;
        std::string error;
        if(!card.open(path(), false, &error) || !card.copy_in(K47_SD_ASSETS, "1:/", &error))
            ADD_FAILURE() << "assets: " << error;
    }
};

} // namespace

TEST(GuiAssets, EveryNamedAnimationIsMade) {
    const std::vector<std::string> made = files_ending(".anim");
    for(const auto& [path, frames] : kNamedAnimations) {
        EXPECT_NE(std::find(made.begin(), made.end(), path), made.end()) << path;
        EXPECT_GE(header_of(path).frame_count, frames) << path;
    }
    EXPECT_EQ(made.size(), kNamedAnimations.size()); // and nothing nobody plays
}

// Each file passes the header checks for the front display (72 x 16, where all of them
// play) and plays from the card as the applications open it.
TEST(GuiAssets, AnimationsPassTheChecksAndPlay) {
    AssetCard card;
    run({card.path()}, [](Env& env) {
        for(const std::string& path : files_ending(".anim")) {
            const AnimImageFileHeader header = header_of(path);
            EXPECT_EQ(header.bytes_per_pixel, 3u) << path; // the front display is RGB888
            EXPECT_TRUE(anim_image_validate_header(&header, fs::file_size(std::string(K47_SD_ASSETS) + "/" + path),
                                                   72, 16))
                << path << "\n"
                << vexa_test_log_text();
            env.locked([&] {
                AnimImage* img = anim_image_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
                EXPECT_TRUE(anim_image_set_source(img, ("/ext/" + path).c_str())) << path;
                EXPECT_EQ(img->timer->period, header.fps ? 1000u / header.fps : 0u) << path;
                anim_image_free(img);
            });
        }
        storage_sd_unmount(env.storage, "/ext");
    });
}

// The engine loads each file from the card with a frame count and a duration; the Lottie
// animation shows it at the display's size and takes the Lottie player's slot text.
TEST(GuiAssets, LottieFilesLoad) {
    // Every Lottie document of the tree (other JSON files, such as the web interface's, aside).
    std::vector<std::string> lottie;
    for(const std::string& path : files_ending(".json")) {
        std::ifstream in(std::string(K47_SD_ASSETS) + "/" + path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if(text.find("\"layers\"") != std::string::npos) lottie.push_back(path);
    }
    EXPECT_EQ(lottie, std::vector<std::string>(std::begin(kLottie), std::end(kLottie)));
    AssetCard card;
    run({card.path()}, [](Env& env) {
        ASSERT_EQ(tvg_engine_init(TVG_ENGINE_SW, 0), TVG_RESULT_SUCCESS);
        for(const char* path : kLottie) {
            const std::string card_path = std::string("/ext/") + path;
            Tvg_Animation* animation = tvg_animation_new();
            Tvg_Paint* picture = tvg_animation_get_picture(animation);
            ASSERT_EQ(tvg_picture_load(picture, card_path.c_str()), TVG_RESULT_SUCCESS) << path;
            float w = 0, h = 0, frames = 0, duration = 0;
            EXPECT_EQ(tvg_picture_get_size(picture, &w, &h), TVG_RESULT_SUCCESS);
            EXPECT_EQ(tvg_animation_get_total_frame(animation, &frames), TVG_RESULT_SUCCESS);
            EXPECT_EQ(tvg_animation_get_duration(animation, &duration), TVG_RESULT_SUCCESS);
            EXPECT_EQ(w, 72.0f);
            EXPECT_EQ(h, 16.0f);
            EXPECT_EQ(frames, 60.0f);
            EXPECT_FLOAT_EQ(duration, 2.0f);
            tvg_animation_del(animation);
        }
        tvg_engine_term(TVG_ENGINE_SW);

        lottie_service_start();
        LottieAnimation* anim = nullptr;
        env.locked([&] {
            anim = lottie_animation_alloc(env.root(GuiLayerIdMain, GuiDisplayIdFront));
            ASSERT_TRUE(lottie_animation_set_source(anim, "/ext/apps_assets/lottie_player/wave.json"));
            EXPECT_EQ(anim->canvas_buf_size, 72u * 16u * 4u);
        });
        sim::kernel::time_settle(); // the first frame, through the GUI lock
        env.locked([&] {
            // Some of the waves' pixels are lit in the first frame.
            size_t lit = 0;
            for(size_t i = 0; i < anim->canvas_buf_size; i += 4) lit += anim->canvas_buf[i + 3] != 0;
            EXPECT_GT(lit, 72u);
            // The player's text for ten presses of Up.
            char slot[160];
            std::snprintf(slot, sizeof(slot), "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}",
                          "wave_offset", 0.0, 2.0);
            EXPECT_TRUE(lottie_animation_override_slot(anim, slot));
            lottie_animation_free(anim);
        });
        storage_sd_unmount(env.storage, "/ext");
    });
}
