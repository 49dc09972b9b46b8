// The simulator's control interface: named commands that tests and the
// person use to stimulate a running device (keys, switch, encoder, ...).
// k47-sim listens on a Unix socket ("<state>/control.sock" by default); one
// command per line, words separated by spaces. The reply is the handler's
// text followed by a line "ok", or a line "error <reason>".
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace k47sim {

using ControlHandler = std::function<std::string(const std::vector<std::string>& args)>;

// registers a command of the control interface; reply text is returned to the client
// (args[0] is the command's name). A handler reports a failure by throwing
// std::runtime_error, whose text becomes the "error" line.
void control_register(const std::string& name, const std::string& help, ControlHandler handler);

// Runs one command line as the socket would and returns the whole reply
// ("...ok\n" or "error ...\n"); an empty line gives an empty reply.
std::string control_execute(const std::string& line);

// Serves the interface on a listening Unix socket (owned by the caller, kept
// open across firmware runs) on a thread of its own.
void control_serve(int listen_fd);

// Serves the socket k47-sim handed to this process in K47_CONTROL_FD, if any.
void control_serve_from_environment();

// Client side: connects to the socket at `path` (waiting up to `timeout_ms`
// for it to accept, e.g. across a reset), sends `line` and returns the reply
// in `reply`; true when the reply ends with "ok".
bool control_send(const std::string& path, const std::string& line, std::string* reply, int timeout_ms = 10000);

// Creates the listening socket at `path` (replacing a stale one); -1 on failure.
int control_listen(const std::string& path);

// The words of a command, for handlers: a decimal whole number from `lo` to `hi` (the whole
// word; nothing else, not an empty word) into `value`; false, `value` untouched, otherwise.
bool control_integer(const std::string& word, long lo, long hi, long* value);

// control_integer or the error "not a number from <lo> to <hi>: <word>" (thrown).
long control_number(const std::string& word, long lo, long hi);

// A number from 0 to `hi` in C's notation (decimal, 0x... hexadecimal, 0... octal), the whole
// word, or the error "not a number up to <hi>: <word>" (thrown).
unsigned long control_unsigned(const std::string& word, unsigned long hi);

// args[at] as on (also where there is no such word) or off, or the error "on or off, not <word>".
bool control_on_off(const std::vector<std::string>& args, size_t at);

}  // namespace k47sim
