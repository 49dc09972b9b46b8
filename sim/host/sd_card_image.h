// The device's SD card in its state folder: made on the first run with the
// image builder, reused as it is afterwards.
#pragma once

#include <string>

namespace k47sim {

// Default card: 512 MiB, sparse (K47_SD_CARD_MIB overrides the size of a new card).
constexpr unsigned kSdCardDefaultMiB = 512;

// The size of a new card in MiB (K47_SD_CARD_MIB or the default); 0 when the variable
// is no size from 300 to 1048576.
unsigned sd_card_image_mib();
// Creates `<state>/sd_card.img` of `mib` MiB when there is none; false (with a message on
// stderr) when it cannot be made (`mib` 0 among the reasons). Reads no environment, so it may run beside a thread that
// changes it.
bool sd_card_image_prepare(const std::string& state_dir, unsigned mib);

}  // namespace k47sim
