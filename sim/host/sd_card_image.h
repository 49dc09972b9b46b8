// The device's SD card in its state folder: made on the first run with the
// image builder, reused as it is afterwards.
#pragma once

#include <string>

namespace k47sim {

// Default card: 512 MiB, sparse (K47_SD_CARD_MIB overrides the size of a new card).
constexpr unsigned kSdCardDefaultMiB = 512;

// Creates `<state>/sd_card.img` when there is none; false (with a message on
// stderr) when it cannot be made.
bool sd_card_image_prepare(const std::string& state_dir);

}  // namespace k47sim
