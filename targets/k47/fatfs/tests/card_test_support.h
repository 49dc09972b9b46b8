#pragma once

// The board's card in tests: the HAL brought up as the "Init" thread does it,
// the simulated card over an image made by the image builder, and the log
// captured for the driver's messages.

#include "storage_test_support.h"

#include "sim/board/sd_card.h"

#include <functional>
#include <string>

namespace card_test {

/** Boots the core and the HAL (real clock) and runs `body` on a core thread. */
void with_hal(const std::function<void()>& body);

/** The log since the capture started (with_hal starts it). */
std::string log_text();
/** Whether `text` was logged since the capture started. */
bool logged(const std::string& text);

/** Blocks `first` .. `first + count - 1` of the image file, as the host reads them. */
std::string image_blocks(const std::string& path, uint32_t first, uint32_t count);

} // namespace card_test
