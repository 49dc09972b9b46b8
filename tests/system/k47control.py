"""Client of k47-sim's control socket: one command per line, the reply is
the command's text followed by "ok", or a line "error <reason>"."""
import os
import socket
import time


class ControlError(RuntimeError):
    pass


def send(path, line, timeout=20.0):
    """Sends one command to the socket at `path` (waiting for it to accept,
    e.g. across a reset) and returns the reply's text without the final
    "ok"; raises ControlError with the reason on "error"."""
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            break
        except OSError:
            s.close()
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.05)
    with s:
        s.settimeout(max(deadline - time.monotonic(), 1.0))
        s.sendall(line.encode() + b"\n")
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                raise ControlError("connection closed before the reply ended: %r" % data)
            data += chunk
            if not data.endswith(b"\n"):
                continue
            lines = data.decode("utf-8", "replace").split("\n")[:-1]
            if lines[-1] == "ok":
                return "".join(l + "\n" for l in lines[:-1])
            if lines[-1].startswith("error"):
                raise ControlError(lines[-1][len("error "):])


def socket_path(state):
    return os.path.join(state, "control.sock")
