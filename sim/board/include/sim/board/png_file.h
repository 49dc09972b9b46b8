// PNG files of the panels' images (8-bit grey or RGB rows, top first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::board {

// `channels` 1 (grey) or 3 (RGB); false when the file cannot be written.
bool png_file_write(const std::string& path, unsigned width, unsigned height, unsigned channels,
                    const std::vector<uint8_t>& pixels);

}  // namespace sim::board
