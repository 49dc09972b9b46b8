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

// Called on every level change of the pin (a 10 us pulse shows as two calls),
// with the pin model's lock held: it must not call the pin functions. One
// listener per pin; an empty function removes it.
// The level is the wire's, as the outside sees it (an analog pin drives
// nothing, so its board resistor decides).
using PinListener = std::function<void(bool level)>;
void pin_set_listener(unsigned port, unsigned pin, PinListener listener);
// The wire's level of a pin (a model that samples a line it shares with another listener).
bool pin_wire_level(unsigned port, unsigned pin);
// The same from inside a listener, which runs with the pin model's lock held.
bool pin_wire_level_in_listener(unsigned port, unsigned pin);

}  // namespace sim::chip
