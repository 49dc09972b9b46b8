"""Running k47-sim from a test: a fresh state folder, its console and
launcher lines read as they come, waits bounded by a deadline."""
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

DEFAULT_TIMEOUT = 60.0  # an event happens within this, however loaded the host


class Sim:
    def __init__(self, binary, state_dir=None, args=(), env=None):
        """`env`: variables added to the environment (K47_SIM_TIME_SCALE, for example)."""
        self.own_state = state_dir is None
        self.state = state_dir or tempfile.mkdtemp(prefix="k47-state-")
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen([binary, "--state", self.state, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=dict(os.environ, **(env or {})))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)

    def expect(self, text, timeout=DEFAULT_TIMEOUT, forbid=()):
        """The next line containing `text`; fails on a line containing any of
        `forbid` first, on the end of the output or at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line with %r within %.0f s; seen:\n%s" % (text, timeout, self.tail()))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("k47-sim ended before a line with %r; seen:\n%s" % (text, self.tail()))
            self.seen.append(line)
            for f in forbid:
                if f in line:
                    raise AssertionError("line %r came before one with %r" % (line, text))
            if text in line:
                return line

    def expect_in_order(self, texts, timeout=DEFAULT_TIMEOUT, forbid=()):
        return [self.expect(t, timeout, forbid) for t in texts]

    def expect_all(self, texts, timeout=DEFAULT_TIMEOUT, forbid=()):
        """Lines containing each of `texts`, in any order (lines of threads
        that run side by side); fails as expect does."""
        left = list(texts)
        deadline = time.monotonic() + timeout
        while left:
            line = self.expect("", max(deadline - time.monotonic(), 0.001), forbid)
            left = [t for t in left if t not in line]

    def tail(self, n=40):
        return "\n".join(self.seen[-n:])

    def press_reset(self):
        self.proc.send_signal(signal.SIGUSR1)

    def power_off(self, timeout=DEFAULT_TIMEOUT):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=timeout)

    def control(self, line, timeout=DEFAULT_TIMEOUT):
        """One command on the control socket; its reply's text (k47control)."""
        import k47control
        return k47control.send(k47control.socket_path(self.state), line, timeout)

    def drain(self):
        """Takes the lines that came so far into `seen`."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return
            if line is None:
                return
            self.seen.append(line)

    def path(self, name):
        return os.path.join(self.state, name)

    def close(self):
        if self.proc.poll() is None:
            # Powered off, k47-sim removes what it made (its network namespaces).
            self.proc.terminate()
            try:
                self.proc.wait(timeout=DEFAULT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.own_state:
            shutil.rmtree(self.state, ignore_errors=True)


def cli_peer(peer_script, netns, steps, timeout=60):
    """The command-line peer (lib/cli/tests/cli_peer.py) run from the device's namespace
    `netns` against its port 23 with `steps`; what it printed ("OK" last when every step held)."""
    command = ["ip", "netns", "exec", netns, "python3", peer_script, "127.0.0.1", "23", *steps]
    r = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    return r.stdout + r.stderr


# One session on the device's command line from inside `namespace` (port 23 there; loopback
# is always let in): each step's command is sent at the prompt, and its answer is read up to
# the given text.
_CLI_SESSION_CLIENT = r"""
import json, socket, sys, time
steps = json.loads(sys.argv[1])
s = socket.create_connection(("127.0.0.1", 23), timeout=30)
data = b""
def until(text):
    global data
    deadline = time.monotonic() + 30
    while text not in data:
        if time.monotonic() > deadline:
            sys.exit("no %r in %r" % (text, data))
        data += s.recv(4096)
for command, end in steps:
    until(b">: ")
    s.sendall(command.encode() + b"\r")
    until(end.encode())
sys.stdout.write(data.decode("utf-8", "replace"))
s.sendall(b"exit\r")
"""


def cli_session(namespace, steps, timeout=60):
    """Everything the session read, or an AssertionError with what it read and said."""
    import json
    r = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, "-c", _CLI_SESSION_CLIENT,
                        json.dumps(steps)], capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout
