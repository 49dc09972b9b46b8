// Pins of GPIO ports A to J as the board sees them, and the EXTI lines their
// edges reach. A pin's level comes from the port's own driver (push-pull
// output, or open drain pulling low), from outside (a board chip or a test
// driving it, open drain wired-AND with the port's), and from the pulls: the
// port's pull-up or pull-down and the board's resistors. A floating pin keeps
// its last level.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::chip {

constexpr unsigned kGpioPorts = 10;  // A (0) to J (9)
constexpr unsigned kGpioPins = 16;

enum class PinDrive { Released, Low, High };
enum class PinPull { None, Up, Down };

// Outside drive of a pin (Low wins over everything but a push-pull output).
void pin_drive(unsigned port, unsigned pin, PinDrive drive);
// The board's resistor on a pin.
void pin_board_pull(unsigned port, unsigned pin, PinPull pull);
// A peripheral's drive of a pin in alternate-function mode.
void pin_alternate_drive(unsigned port, unsigned pin, PinDrive drive);
// The pin's level now.
bool pin_level(unsigned port, unsigned pin);

// Called on every change of the pin's level (a board chip listening to a
// line), with the pin model's lock held: a watcher must not call the pin
// functions. Returns an id for pin_unwatch.
using PinWatch = std::function<void(bool level)>;
unsigned pin_watch(unsigned port, unsigned pin, PinWatch watch);
void pin_unwatch(unsigned id);

}  // namespace sim::chip
