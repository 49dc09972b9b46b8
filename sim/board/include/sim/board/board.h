// The board of the simulated device: its chips on their buses with the
// default scenarios (a supply on USB, a charged battery, office light).
#pragma once

#include <string>

namespace sim::board {

// Attaches the charger and the light sensor to I2C1, the OLED controller to
// SPI1 (with its frame sync running), the amplifier to the SAI (in real
// time) and the speaker to `wav_path` (none when empty). Once per process.
void board_start(const std::string& wav_path);

// The speaker's file in the state folder.
constexpr const char* kSpeakerFileName = "speaker.wav";
// The back panel's snapshot in the state folder.
constexpr const char* kBackPanelFileName = "back_display.png";

}  // namespace sim::board
