"""Clients of the device's screens: the run-length decoder of the stream's frames,
the back frame's packing undone, and the snapshots a frame is compared with."""
import base64

FRONT_SIZE, BACK_SIZE = 72 * 16 * 3, 160 * 80 // 2
DARK_LEVEL = 18  # a dark LED's disc in the front snapshot


def rle_decode(data, block, size):
    """Packets over blocks: a header below 0x80 repeats the one block after it that many
    times; 0x80 + n is followed by n blocks as they are. Fails on a frame that does not
    come out at `size` bytes."""
    out, i = bytearray(), 0
    while i < len(data):
        h = data[i]
        i += 1
        if h & 0x80:
            n = (h & 0x7F) * block
            assert i + n <= len(data), "literal past the end"
            out += data[i:i + n]
            i += n
        else:
            assert 3 <= h <= 127 and i + block <= len(data), "bad run %d" % h
            out += data[i:i + block] * h
            i += block
    assert len(out) == size, "frame of %d bytes, %d wanted" % (len(out), size)
    return bytes(out)


def decode_frame(display, data):
    return rle_decode(data, 3, FRONT_SIZE) if display == 0 else rle_decode(data, 2, BACK_SIZE)


def single_frame(body):
    """The body of /api/screen: Base64 and "\\r\\n"."""
    assert body.endswith(b"\r\n"), body[-8:]
    return base64.b64decode(body[:-2], validate=True)


def back_levels(frame):
    """The 160 x 80 grey levels (0..15) of a packed back frame, row by row."""
    out = bytearray()
    for b in frame:
        out += bytes((b & 0x0F, b >> 4))
    return bytes(out)


def back_matches(frame, png):
    """True when the OLED's display RAM (back_panel png: level x 17) shows the frame."""
    width, height, channels, rows = png
    assert (width, height, channels) == (160, 80, 1), png[:3]
    return back_levels(frame) == bytes(v // 17 for row in rows for v in row)


def front_mismatches(frame, png, scale=10):
    """LEDs whose lighting in the front snapshot (a disc per LED, scale x scale) disagrees
    with the frame: a black pixel must be dark, a bright one (a channel of 64 or more) lit.
    Dimmer pixels depend on the brightness and are not judged."""
    width, height, channels, rows = png
    assert (width, height, channels) == (72 * scale, 16 * scale, 3), png[:3]
    bad = []
    for y in range(16):
        for x in range(72):
            b, g, r = frame[(y * 72 + x) * 3:(y * 72 + x) * 3 + 3]
            cy, cx = y * scale + scale // 2, x * scale + scale // 2
            seen = rows[cy][cx * 3:cx * 3 + 3]
            lit = max(seen) > DARK_LEVEL
            if max(b, g, r) == 0 and lit or max(b, g, r) >= 64 and not lit:
                bad.append((x, y))
    return bad
