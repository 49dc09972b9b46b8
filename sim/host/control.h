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

}  // namespace k47sim
