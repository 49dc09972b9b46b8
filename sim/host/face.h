// The device's face as a person sees it: both panels from the board models'
// decoded images (the front matrix as round LEDs at the levels it drives, the
// back OLED in its grey levels), as PNG snapshots and, with --window, in an
// SDL2 window (a module only --window loads).
//
// The window is laid out as rows of a face (front panel, status lights, back
// panel); later work plugs into it through the hooks below, without touching
// the window's code:
// - face_set_status_lights: colours of a row of lights drawn between the panels;
// - face_set_key_hook: every key pressed or released in the window, by name
//   (SDL's key names), to turn into the co-processor's key packets;
// - face_set_switch_position: the mode switch's position, shown in the legend
//   under the panels beside the keys that work the device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace k47sim {

constexpr const char* kFrontPanelFileName = "front_display.png";
constexpr const char* kBackPanelSnapshotName = "back_display.png";

// Writes both panels' PNGs into `dir`; returns their paths, or throws
// std::runtime_error when one cannot be written.
std::vector<std::string> face_snapshot(const std::string& dir);

using FaceColor = std::array<uint8_t, 3>;
void face_set_status_lights(std::function<std::vector<FaceColor>()> source);
void face_set_key_hook(std::function<void(const std::string& key, bool pressed)> hook);
// The mode switch's position now (0 .. 4), lit in the legend under the panels.
void face_set_switch_position(std::function<int()> source);

// Opens the window on a thread of its own (K47_WINDOW=1 from k47-sim --window);
// closing it powers the device off. False, with the reason in `why`, when no display can be
// opened or the window's module (below) cannot be loaded.
bool face_window_open(std::string* why);

// The window's module (face_window.cpp, k47-face-window.so beside the firmware) and what it
// gets from the firmware's side: the face composed as RGB rows, and the keys to hand on.
constexpr const char* kFaceWindowModule = "k47-face-window.so";
constexpr const char* kFaceWindowOpenSymbol = "k47_face_window_open";
struct FaceWindowHost {
    std::vector<uint8_t> (*compose)(unsigned* width, unsigned* height);
    void (*key)(const std::string& name, bool pressed);
};
using FaceWindowOpen = bool (*)(const FaceWindowHost* host, std::string* why);

}  // namespace k47sim
