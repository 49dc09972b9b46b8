#!/usr/bin/env python3
"""A scripted peer of the command line over TCP. Steps (escapes as in Python strings):
  send:TEXT   sends the bytes
  repeat:N:TEXT sends TEXT N times over
  expect:TEXT reads until TEXT arrived (10 s)
  closed      reads until the device closes the connection (10 s)
  close       closes our side
  sleep:S     waits S seconds
  dump        prints everything received so far (repr)
  flood:N     reads until N numbered lines "line %06d" arrived, checks their order
A single argument @FILE takes the steps from FILE, one a line.
With --many N instead of steps: N sessions at once, one more that must be refused,
then each of the N runs "echo <i>" and exits.
With --churn N: N connections one after the other, every other one closed at once, the
others once their first byte came.
With --flood N BYTES: N connections at once, each sending BYTES bytes without reading
(what the device takes within 20 s), then closing.
Prints OK, or FAIL with the step and what arrived."""
import socket
import sys
import time


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def many(host, port, count):
    socks = [socket.create_connection((host, port), timeout=20) for _ in range(count)]
    for i, sock in enumerate(socks):
        if not read_until(sock, b">: "):
            print("FAIL no prompt on", i)
            return 1
    # One more than the stack has connections for: refused, the others go on.
    try:
        extra = socket.create_connection((host, port), timeout=20)
        refused = read_until(extra, None)
    except ConnectionResetError:
        refused = True
    if not refused:
        print("FAIL the extra connection was served")
        return 1
    for i, sock in enumerate(socks):
        sock.sendall(b"echo session%d\r" % i)
    for i, sock in enumerate(socks):
        if not read_until(sock, b"\r\nsession%d\r\n" % i):
            print("FAIL no echo on", i)
            return 1
        sock.sendall(b"exit\r")
    for i, sock in enumerate(socks):
        if not read_until(sock, None):
            print("FAIL not closed", i)
            return 1
    print("OK")
    return 0


def churn(host, port, count):
    for i in range(count):
        sock = socket.create_connection((host, port), timeout=20)
        if i % 2 and not sock.recv(1):
            print("FAIL nothing on", i)
            return 1
        sock.close()
    print("OK")
    return 0


def flood(host, port, count, size):
    import threading
    sent = [0] * count

    def one(i):
        try:
            sock = socket.create_connection((host, port), timeout=20)
            data = b"\x01" * 65536
            deadline = time.time() + 20
            while sent[i] < size and time.time() < deadline:
                try:
                    sent[i] += sock.send(data[:min(len(data), size - sent[i])])
                except socket.timeout:
                    continue
            sock.close()
        except OSError:
            pass

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("OK", sum(sent))
    return 0


def read_until(sock, want):
    seen = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        if want is not None and want in seen:
            return True
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            return want is None
        seen += chunk
    return False


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    if sys.argv[3] == "--many":
        return many(host, port, int(sys.argv[4]))
    if sys.argv[3] == "--churn":
        return churn(host, port, int(sys.argv[4]))
    if sys.argv[3] == "--flood":
        return flood(host, port, int(sys.argv[4]), int(sys.argv[5]))
    steps = sys.argv[3:]
    if len(steps) == 1 and steps[0].startswith("@"):
        with open(steps[0][1:], encoding="latin-1") as listing:
            steps = listing.read().split("\n")[:-1]
    sock = socket.create_connection((host, port), timeout=10)
    seen = b""
    mark = 0
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind == "send":
            sock.sendall(unescape(arg))
        elif kind == "repeat":
            count, _, text = arg.partition(":")
            data = unescape(text) * int(count)
            # The device echoes what it is sent: read it meanwhile, or both sides stall.
            sock.setblocking(False)
            sent = 0
            deadline = time.time() + 30
            while sent < len(data) and time.time() < deadline:
                try:
                    sent += sock.send(data[sent:sent + 65536])
                except BlockingIOError:
                    pass
                try:
                    seen += sock.recv(65536)
                except BlockingIOError:
                    time.sleep(0.01)
            sock.setblocking(True)
            sock.settimeout(10)
            if sent < len(data):
                print("FAIL", kind, "sent", sent, "of", len(data))
                return 1
        elif kind in ("expect", "closed"):
            want = unescape(arg) if kind == "expect" else None
            deadline = time.time() + 10
            while True:
                if want is not None:
                    at = seen.find(want, mark)
                    if at >= 0:
                        mark = at + len(want)
                        break
                if time.time() > deadline:
                    print("FAIL", step, repr(seen))
                    return 1
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    if want is None:
                        break
                    print("FAIL", step, "closed", repr(seen))
                    return 1
                seen += chunk
        elif kind == "close":
            sock.close()
        elif kind == "sleep":
            time.sleep(float(arg))
        elif kind == "dump":
            print(repr(seen))
        elif kind == "flood":
            count = int(arg)
            last = b"line %06d\r\n" % (count - 1)
            deadline = time.time() + 30
            while seen.find(last, mark) < 0:
                if time.time() > deadline:
                    print("FAIL flood", len(seen))
                    return 1
                chunk = sock.recv(65536)
                if not chunk:
                    print("FAIL flood closed", len(seen))
                    return 1
                seen += chunk
            start = seen.find(b"line 000000\r\n", mark)
            expected = b"".join(b"line %06d\r\n" % i for i in range(count))
            if seen[start:start + len(expected)] != expected:
                print("FAIL flood order")
                return 1
            mark = start + len(expected)
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
