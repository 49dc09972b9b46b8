#!/usr/bin/env python3
"""A second, independent exFAT writer and reader for the FAT library tests.

It hashes names with the up-case table found on the volume (as other
systems do), so a volume made by mkfs.exfat gets the entries those systems
would write.

  exfat_peer.py create IMAGE OFFSET NAME...   add empty files to the root
  exfat_peer.py names IMAGE OFFSET            print the root's names, one a line

OFFSET is the volume's byte offset in IMAGE; names are UTF-8.
"""
import struct
import sys


class Volume:
    def __init__(self, path, offset):
        self.f = open(path, "r+b")
        self.offset = offset
        boot = self.read(0, 512)
        if boot[3:11] != b"EXFAT   ":
            sys.exit("not an exFAT volume")
        self.sector = 1 << boot[108]
        self.cluster = self.sector << boot[109]
        self.fat = struct.unpack_from("<I", boot, 80)[0] * self.sector
        self.heap = struct.unpack_from("<I", boot, 88)[0] * self.sector
        self.root = struct.unpack_from("<I", boot, 96)[0]
        self.upcase = self.load_upcase()

    def read(self, at, n):
        self.f.seek(self.offset + at)
        return self.f.read(n)

    def write(self, at, data):
        self.f.seek(self.offset + at)
        self.f.write(data)

    def cluster_at(self, c):
        return self.heap + (c - 2) * self.cluster

    def chain(self, c):
        out = []
        while 2 <= c < 0xFFFFFFF7 and len(out) < 1 << 16:
            out.append(c)
            c = struct.unpack("<I", self.read(self.fat + 4 * c, 4))[0]
        return out

    def root_entries(self):
        """(byte position, 32-byte entry) of every root directory slot."""
        for c in self.chain(self.root):
            base = self.cluster_at(c)
            data = self.read(base, self.cluster)
            for i in range(0, self.cluster, 32):
                yield base + i, data[i:i + 32]

    def load_upcase(self):
        for _, e in self.root_entries():
            if e[0] == 0x82:
                first, size = struct.unpack_from("<IQ", e, 20)
                raw = self.read(self.cluster_at(first), size)
                words = struct.unpack("<%dH" % (size // 2), raw)
                table = []
                i = 0
                while i < len(words) and len(table) < 0x10000:
                    if words[i] == 0xFFFF and i + 1 < len(words):
                        table.extend(range(len(table), len(table) + words[i + 1]))
                        i += 2
                    else:
                        table.append(words[i])
                        i += 1
                table.extend(range(len(table), 0x10000))
                return table
            if e[0] == 0:
                break
        sys.exit("no up-case table")

    def name_hash(self, units):
        h = 0
        for u in units:
            v = self.upcase[u]
            for b in (v & 0xFF, v >> 8):
                h = ((0x8000 if h & 1 else 0) + (h >> 1) + b) & 0xFFFF
        return h

    def create(self, name):
        units = struct.unpack("<%dH" % (len(name.encode("utf-16-le")) // 2), name.encode("utf-16-le"))
        n_name = (len(units) + 14) // 15
        entries = [bytearray(32) for _ in range(2 + n_name)]
        f, s = entries[0], entries[1]
        f[0] = 0x85
        f[1] = 1 + n_name
        struct.pack_into("<H", f, 4, 0x20)
        stamp = (46 << 25) | (3 << 21) | (4 << 16) | (5 << 11)  # 2026-03-04 05:00
        struct.pack_into("<III", f, 8, stamp, stamp, stamp)
        s[0] = 0xC0
        s[1] = 0x01  # allocation possible, FAT chain; empty
        s[3] = len(units)
        struct.pack_into("<H", s, 4, self.name_hash(units))
        for k in range(n_name):
            e = entries[2 + k]
            e[0] = 0xC1
            part = units[15 * k:15 * k + 15]
            struct.pack_into("<%dH" % len(part), e, 2, *part)
        blob = b"".join(entries)
        total = 0
        for i, b in enumerate(blob):
            if i in (2, 3):
                continue
            total = ((0x8000 if total & 1 else 0) + (total >> 1) + b) & 0xFFFF
        struct.pack_into("<H", entries[0], 2, total)
        slots = [pos for pos, e in self.root_entries()]
        used = [e[0] for _, e in self.root_entries()]
        end = used.index(0)
        if end + len(entries) > len(slots):
            sys.exit("root directory full")
        for k, e in enumerate(entries):
            self.write(slots[end + k], bytes(e))

    def names(self):
        out = []
        cur = None
        for _, e in self.root_entries():
            if e[0] == 0:
                break
            if e[0] == 0x85:
                cur = []
            elif e[0] == 0xC0 and cur is not None:
                cur_len = e[3]
            elif e[0] == 0xC1 and cur is not None:
                cur.extend(struct.unpack_from("<15H", e, 2))
                if len(cur) >= cur_len:
                    out.append(struct.pack("<%dH" % cur_len, *cur[:cur_len]).decode("utf-16-le"))
                    cur = None
        return out


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    vol = Volume(sys.argv[2], int(sys.argv[3]))
    if sys.argv[1] == "create":
        for name in sys.argv[4:]:
            vol.create(name)
    elif sys.argv[1] == "names":
        for name in vol.names():
            print(name)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
