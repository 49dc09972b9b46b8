/*
 * Turns the two panel models' images into pictures for a person. A snapshot, asked for by the
 * command or by SIGUSR2, writes each panel to its own PNG, while the window gets one RGB image
 * composed of both panels, the status lights and the legend. Other code supplies the lights and
 * the switch position and receives the keys through hooks kept in one object under a mutex. A
 * static initialiser registers the command, starts the signal's thread and, if asked, loads the
 * window's module, which calls back through a small table of functions.
 */
#include "face.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "control.h"
#include "face_legend.h"
#include "sim/board/led_matrix.h"
#include "sim/board/oled.h"
#include "sim/board/png_file.h"

namespace k47sim {
namespace {

constexpr unsigned kFrontScale = 10;  // pixels a LED
constexpr unsigned kBackScale = 4;    // pixels an OLED pixel
constexpr unsigned kMargin = 20;
// Both the height of the lights' row and the side of each square light, in pixels.
constexpr unsigned kLightRow = 24;

// The hooks other files set, possibly from their own static initialisers: one
// object made on first use, so no file's globals can be constructed over them.
struct Hooks {
    // Guards the three functions below, which may be set on one thread while the window's thread
    // uses them.
    std::mutex m;
    std::function<std::vector<FaceColor>()> status_lights;
    std::function<void(const std::string&, bool)> key;
    std::function<int()> switch_position;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// The OLED as it shows (its levels at its brightness) as RGB, each pixel a square.
std::vector<uint8_t> back_rgb(unsigned scale) {
    const std::vector<uint8_t> seen = sim::board::board_oled().seen();
    const unsigned w = sim::board::Oled::kWidth * scale, h = sim::board::Oled::kHeight * scale;
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for(unsigned y = 0; y < h; y++)
        for(unsigned x = 0; x < w; x++) {
            // The integer divisions map each square of output pixels to one source pixel: at scale
            // 4, x from 0 to 3 reads column 0 and x from 4 to 7 reads column 1.
            const uint8_t v = seen[(y / scale) * sim::board::Oled::kWidth + x / scale];
            uint8_t* px = &rgb[(size_t{y} * w + x) * 3];
            px[0] = px[1] = px[2] = v;
        }
    return rgb;
}

std::string state_dir() {
    const char* dir = std::getenv("K47_STATE_DIR");
    return dir != nullptr ? dir : "";
}

// SIGUSR2 asks for snapshots: the handler only wakes this thread.
int snapshot_pipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one; the allocation,
// locking and file output of a snapshot are not, so they happen in snapshot_thread().
void on_snapshot_signal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(snapshot_pipe[1], &c, 1);
}

void snapshot_thread() {
    char c;
    while(::read(snapshot_pipe[0], &c, 1) == 1) {
        // Caught inside the loop because an exception leaving a thread's function ends the whole
        // process; this way a failed snapshot is reported and the next signal still works.
        try {
            for(const std::string& path : face_snapshot(state_dir())) std::fprintf(stderr, "k47-sim: wrote %s\n", path.c_str());
        } catch(const std::exception& e) {
            std::fprintf(stderr, "k47-sim: snapshot: %s\n", e.what());
        }
    }
}

// Copies row by row without clipping: the caller must make sure that the w by h block fits inside
// the face at (x0, y0) and that rgb holds w * h * 3 bytes.
void blit(std::vector<uint8_t>& face, unsigned face_w, unsigned x0, unsigned y0, unsigned w, unsigned h,
          const std::vector<uint8_t>& rgb) {
    for(unsigned y = 0; y < h; y++)
        std::copy(&rgb[size_t{y} * w * 3], &rgb[size_t{y} * w * 3] + w * 3, &face[((size_t{y0} + y) * face_w + x0) * 3]);
}

// Lays the face out: front panel, the status lights' row, back panel, and the legend (the
// switch's position and the keys).
std::vector<uint8_t> compose(unsigned* width, unsigned* height) {
    const unsigned fw = sim::board::LedMatrix::kWidth * kFrontScale, fh = sim::board::LedMatrix::kHeight * kFrontScale;
    const unsigned bw = sim::board::Oled::kWidth * kBackScale, bh = sim::board::Oled::kHeight * kBackScale;
    const unsigned w = std::max({fw, bw, face_legend_width()}) + 2 * kMargin;
    // The five margins lie above the front panel, between the front panel and lights, the lights
    // and back panel, the back panel and legend, and below the legend. The offsets used further
    // down must add up to the same height.
    const unsigned h = fh + kLightRow + bh + face_legend_height() + 5 * kMargin;
    std::vector<uint8_t> face(size_t{w} * h * 3, 40);
    blit(face, w, (w - fw) / 2, kMargin, fw, fh, sim::board::board_led_matrix().render(kFrontScale));
    std::vector<FaceColor> lights;
    // -1 matches none of the legend's positions, so without a hook no position is lit.
    int switch_position = -1;
    {
        // These two hooks run with the mutex held, so they must not call the face_set functions,
        // which lock it again.
        std::lock_guard<std::mutex> lk(hooks().m);
        if(hooks().status_lights) lights = hooks().status_lights();
        if(hooks().switch_position) switch_position = hooks().switch_position();
    }
    const unsigned ly = fh + 2 * kMargin;
    for(size_t i = 0; i < lights.size(); i++) {
        // Lights are 34 pixels apart (24 + 10), so they start at x = 20, 54, 88 and so on.
        const unsigned lx = kMargin + static_cast<unsigned>(i) * (kLightRow + kMargin / 2);
        // Drops the lights that would cross the right edge; their pixels would otherwise land at
        // the start of the next row.
        if(lx + kLightRow > w) break;
        for(unsigned y = 0; y < kLightRow; y++)
            for(unsigned x = 0; x < kLightRow; x++) {
                uint8_t* px = &face[((size_t{ly} + y) * w + lx + x) * 3];
                for(unsigned c = 0; c < 3; c++) px[c] = lights[i][c];
            }
    }
    const unsigned by = ly + kLightRow + kMargin;
    blit(face, w, (w - bw) / 2, by, bw, bh, back_rgb(kBackScale));
    face_draw_legend(face, w, h, kMargin, by + bh + kMargin, switch_position);
    *width = w;
    *height = h;
    return face;
}

std::string snapshot_command(const std::vector<std::string>& args) {
    if(args.size() != 1) throw std::runtime_error("usage: snapshot");
    const std::string dir = state_dir();
    if(dir.empty()) throw std::runtime_error("no state folder");
    std::string reply;
    for(const std::string& path : face_snapshot(dir)) reply += (reply.empty() ? "" : " ") + path;
    return reply;
}

[[maybe_unused]] const bool registered = [] {
    control_register("snapshot",
                     "snapshot: both panels as the hardware shows them, front_display.png and back_display.png in "
                     "the state folder",
                     snapshot_command);
    // The pipe must exist before the thread reads it and before the handler can write to it. If it
    // cannot be made, no handler is installed here.
    if(::pipe(snapshot_pipe) == 0) {
        std::thread(snapshot_thread).detach();
        struct sigaction sa {};
        sa.sa_handler = on_snapshot_signal;
        // Lets system calls that the signal interrupts resume where they can, instead of failing
        // with EINTR in unrelated code.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR2, &sa, nullptr);
    }
    const char* window = std::getenv("K47_WINDOW");
    std::string why;
    // A window that cannot open is only reported; the program runs on without it.
    if(window != nullptr && std::string(window) == "1" && !face_window_open(&why))
        std::fprintf(stderr, "k47-sim: no window: %s\n", why.c_str());
    return true;
}();

}  // namespace

// The front panel is written first, so when the back one fails and this throws, the new front file
// is already there.
std::vector<std::string> face_snapshot(const std::string& dir) {
    const std::string front = dir + "/" + kFrontPanelFileName, back = dir + "/" + kBackPanelSnapshotName;
    if(!sim::board::board_led_matrix().write_png(front, kFrontScale)) throw std::runtime_error("cannot write " + front);
    if(!sim::board::board_oled().write_seen_png(back)) throw std::runtime_error("cannot write " + back);
    return {front, back};
}

// An empty function removes the lights again, since compose() tests it before the call.
void face_set_status_lights(std::function<std::vector<FaceColor>()> source) {
    std::lock_guard<std::mutex> lk(hooks().m);
    hooks().status_lights = std::move(source);
}

void face_set_switch_position(std::function<int()> source) {
    std::lock_guard<std::mutex> lk(hooks().m);
    hooks().switch_position = std::move(source);
}

void face_set_key_hook(std::function<void(const std::string& key, bool pressed)> hook) {
    std::lock_guard<std::mutex> lk(hooks().m);
    hooks().key = std::move(hook);
}

bool face_window_open(std::string* why) {
    // Beside this program, as the build puts it.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    // readlink() does not terminate its result, so the string is built from the returned length.
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    // Keeps everything up to the last slash: "/a/b/sim" becomes "/a/b/" plus the module's name.
    path = path.substr(0, path.rfind('/') + 1) + kFaceWindowModule;
    // RTLD_NOW resolves the module's symbols here, so a missing library shows up as an error with
    // a reason and not as a crash at a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if(module == nullptr) {
        *why = ::dlerror();
        return false;
    }
    const auto open = reinterpret_cast<FaceWindowOpen>(::dlsym(module, kFaceWindowOpenSymbol));
    if(open == nullptr) {
        *why = "no " + std::string(kFaceWindowOpenSymbol) + " in " + path;
        return false;
    }
    // Static because the module gets a pointer to it and may call through it after this function
    // returns. The lambdas capture nothing, which lets them convert to the plain function pointers
    // of the table.
    static const FaceWindowHost host = {
        [](unsigned* width, unsigned* height) { return compose(width, height); },
        [](const std::string& key, bool pressed) {
            // The hook is copied under the lock and called after its release, so a slow hook does
            // not hold up compose() and it may itself set hooks.
            std::function<void(const std::string&, bool)> hook;
            {
                std::lock_guard<std::mutex> lk(hooks().m);
                hook = hooks().key;
            }
            if(hook) hook(key, pressed);
        },
    };
    return open(&host, why);
}

}  // namespace k47sim
