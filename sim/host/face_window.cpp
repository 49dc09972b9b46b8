// The window (face.h) in a module of its own, k47-face-window.so beside k47-firmware: only
// --window loads it, so that no other start of the firmware loads SDL2 and the libraries it
// brings (tens of milliseconds of every process start). It draws what the firmware's side
// composes and hands the keys back to it.
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "face.h"

namespace {

constexpr unsigned kFrameMs = 33;

void window_loop(const k47sim::FaceWindowHost& host, SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    unsigned w = 0, h = 0;
    host.compose(&w, &h);
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, w, h);
    for(;;) {
        SDL_Event e;
        while(SDL_PollEvent(&e)) {
            if(e.type == SDL_QUIT) {
                // Closing the window powers the device off, as k47-sim's SIGTERM does.
                ::kill(::getppid(), SIGTERM);
                return;
            }
            if((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !e.key.repeat)
                host.key(SDL_GetKeyName(e.key.keysym.sym), e.type == SDL_KEYDOWN);
        }
        const std::vector<uint8_t> face = host.compose(&w, &h);
        SDL_UpdateTexture(texture, nullptr, face.data(), static_cast<int>(w * 3));
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Delay(kFrameMs);
    }
}

}  // namespace

// Opens the window on a thread of its own; false, with SDL's reason, when no display can be opened.
extern "C" __attribute__((visibility("default"))) bool k47_face_window_open(const k47sim::FaceWindowHost* host,
                                                                             std::string* why) {
    // Without a display SDL picks a driver that draws nowhere (offscreen, say) and succeeds:
    // a window nobody can see is no window.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if((driver == nullptr || *driver == '\0') && (x11 == nullptr || *x11 == '\0') &&
       (wayland == nullptr || *wayland == '\0')) {
        *why = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return false;
    }
    std::atomic<int> result{0};  // 0 waiting, 1 open, -1 failed
    std::string error;
    std::thread([host, &result, &error] {
        if(SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            result = -1;
            return;
        }
        unsigned w = 0, h = 0;
        host->compose(&w, &h);
        SDL_Window* window = SDL_CreateWindow("k47", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                              static_cast<int>(w), static_cast<int>(h), 0);
        if(window == nullptr) {
            error = SDL_GetError();
            result = -1;
            return;
        }
        result = 1;
        window_loop(*host, window);
    }).detach();
    while(result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if(result != 1) *why = error;
    return result == 1;
}
