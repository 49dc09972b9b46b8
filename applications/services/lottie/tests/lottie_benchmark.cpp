// The Lottie service's work per frame for the largest Lottie animation the firmware plays,
// the Lottie player's wave, at its own size (the front display's 72 x 16): set the frame,
// update, draw with clearing, sync, as the service's timer does; and the load that a
// set-source and every slot override cost. Counters: the frame period the service renders
// at (1000 / fps, truncated) and the share of it one frame takes.
#include "thorvg_capi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

struct Wave {
    Tvg_Animation* animation = tvg_animation_new();
    Tvg_Paint* picture = tvg_animation_get_picture(animation);
    Tvg_Canvas* canvas = nullptr;
    std::vector<uint32_t> buffer;
    float frames = 0, duration = 0;
    uint32_t width = 0, height = 0;

    bool load() {
        float w = 0, h = 0;
        if(tvg_picture_load(picture, K47_WAVE_JSON) != TVG_RESULT_SUCCESS ||
           tvg_picture_get_size(picture, &w, &h) != TVG_RESULT_SUCCESS ||
           tvg_animation_get_total_frame(animation, &frames) != TVG_RESULT_SUCCESS ||
           tvg_animation_get_duration(animation, &duration) != TVG_RESULT_SUCCESS)
            return false;
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
        return true;
    }
    ~Wave() {
        tvg_animation_del(animation);
        if(canvas) tvg_canvas_destroy(canvas);
    }
};

void BM_WaveFrame(benchmark::State& state) {
    tvg_engine_init(TVG_ENGINE_SW, 0);
    {
        Wave wave;
        if(!wave.load()) {
            state.SkipWithError("wave.json does not load");
            return;
        }
        wave.canvas = tvg_swcanvas_create();
        wave.buffer.assign(size_t{wave.width} * wave.height, 0);
        tvg_swcanvas_set_target(wave.canvas, wave.buffer.data(), wave.width, wave.width, wave.height,
                                TVG_COLORSPACE_ARGB8888);
        tvg_canvas_push(wave.canvas, wave.picture);
        const int last = static_cast<int>(wave.frames) - 1;
        int frame = 0;
        const auto start = std::chrono::steady_clock::now();
        for(auto _ : state) {
            tvg_animation_set_frame(wave.animation, static_cast<float>(frame));
            tvg_canvas_update(wave.canvas);
            tvg_canvas_draw(wave.canvas, true);
            tvg_canvas_sync(wave.canvas);
            benchmark::DoNotOptimize(wave.buffer.data());
            frame = frame == last ? 0 : frame + 1;
        }
        const double frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                                static_cast<double>(state.iterations());
        const double period_ms = static_cast<double>(static_cast<uint32_t>(1000.0f / (wave.frames / wave.duration)));
        state.counters["width"] = wave.width;
        state.counters["height"] = wave.height;
        state.counters["period_ms"] = period_ms;
        // The renderer's share of its thread at that rate, in percent.
        state.counters["period_pct"] = 100.0 * frame_ms / period_ms;
    }
    tvg_engine_term(TVG_ENGINE_SW);
}
BENCHMARK(BM_WaveFrame)->Unit(benchmark::kMicrosecond);

void BM_WaveLoad(benchmark::State& state) {
    for(auto _ : state) {
        Wave wave;
        if(!wave.load()) {
            state.SkipWithError("wave.json does not load");
            return;
        }
    }
}
BENCHMARK(BM_WaveLoad)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
