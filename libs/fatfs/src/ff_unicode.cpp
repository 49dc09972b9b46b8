// Character tables of the FAT library: up-case mapping, code page 437 and the
// exFAT up-case table built from the same mapping.
#include "ff_i.h"

namespace ffi {
namespace {

// Maps characters between cases and between code page 437 and Unicode from small constant tables.
// The same array serves both code page directions, by index one way and by search the other. The
// exFAT up-case table is generated from wtoupper on each call, so the table on a volume agrees
// with the mapping used for names. The checksum function builds that table again piece by piece.
constexpr WCHAR kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Ranges where lower and upper case alternate: the odd (or even) member of
// each pair is the lower-case one.
struct PairRange {
    WCHAR first;
    WCHAR last;
    // With true, 0x0101 maps to 0x0100; with false, 0x013A maps to 0x0139. The upper-case member
    // comes first either way.
    bool odd_is_lower;
};
constexpr PairRange kPairs[] = {
    {0x0100, 0x012F, true}, {0x0132, 0x0137, true}, {0x0139, 0x0148, false}, {0x014A, 0x0177, true},
    {0x0179, 0x017E, false}, {0x0460, 0x0481, true}, {0x048A, 0x04BF, true}, {0x1E00, 0x1E95, true},
    {0x1EA0, 0x1EFF, true},
};

// Ranges mapped by a constant offset.
struct ShiftRange {
    // Both ends are included. Gaps matter: 0x00F7 and 0x03C2 lie between shifted letters but must
    // not move by the same offset.
    WCHAR first;
    WCHAR last;
    int shift;
};
constexpr ShiftRange kShifts[] = {
    {0x0061, 0x007A, -0x20}, {0x00E0, 0x00F6, -0x20}, {0x00F8, 0x00FE, -0x20}, {0x03AD, 0x03AF, -0x25},
    {0x03B1, 0x03C1, -0x20}, {0x03C3, 0x03CB, -0x20}, {0x03CD, 0x03CE, -0x3F}, {0x0430, 0x044F, -0x20},
    {0x0450, 0x045F, -0x50}, {0x0561, 0x0586, -0x30}, {0x2170, 0x217F, -0x10}, {0x24D0, 0x24E9, -0x1A},
    {0xFF41, 0xFF5A, -0x20},
};

struct Single {
    WCHAR lower;
    WCHAR upper;
};
// 0x03C2 and 0x03C3 both map to 0x03A3, so this mapping cannot be reversed.
constexpr Single kSingles[] = {
    {0x00FF, 0x0178}, {0x03AC, 0x0386}, {0x03C2, 0x03A3}, {0x03CC, 0x038C},
};

} // namespace

// No unit occurs in two of the tables, so their order does not affect the result. Units found in
// none map to themselves.
WCHAR wtoupper(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 0x20) : c;
    for (const ShiftRange& r : kShifts) {
        if (c >= r.first && c <= r.last) return (WCHAR)(c + r.shift);
    }
    for (const PairRange& r : kPairs) {
        if (c >= r.first && c <= r.last) return ((c & 1) == (r.odd_is_lower ? 1 : 0)) ? (WCHAR)(c - 1) : c;
    }
    for (const Single& s : kSingles) {
        if (c == s.lower) return s.upper;
    }
    return c;
}

WCHAR oem2uni(BYTE c) { return c < 0x80 ? c : kCp437High[c - 0x80]; }

// A zero result means no match, except for the input 0 itself.
BYTE uni2oem(WCHAR c) {
    if (c < 0x80) return (BYTE)c;
    for (UINT i = 0; i < 128; i++) {
        if (kCp437High[i] == c) return (BYTE)(0x80 + i);
    }
    return 0;
}

// Identity runs of three or more characters are stored as 0xFFFF, length.
DWORD exfat_upcase_table(BYTE* out, DWORD ofs, DWORD cap) {
    // Counts each byte of the table, stored or not. A null out therefore yields the size, and
    // calls with rising offsets yield matching pieces.
    DWORD pos = 0;
    auto emit = [&](WCHAR w) {
        for (int k = 0; k < 2; k++, pos++) {
            // Low byte first. Testing pos against ofs first keeps the subtraction from wrapping.
            if (out && pos >= ofs && pos - ofs < cap) out[pos - ofs] = (BYTE)(w >> (8 * k));
        }
    };
    DWORD c = 0;
    while (c < 0x10000) {
        DWORD run = 0;
        while (c + run < 0x10000 && wtoupper((WCHAR)(c + run)) == (WCHAR)(c + run)) run++;
        // The marker and length take two units, so shorter runs gain nothing. The table opens with
        // 0xFFFF, 0x0061 for the 97 units 0x0000-0x0060.
        if (run >= 3) {
            emit(0xFFFF);
            emit((WCHAR)(run == 0x10000 ? 0xFFFF : run));
            c += run;
        } else if (run > 0) {
            for (DWORD k = 0; k < run; k++) emit((WCHAR)(c + k));
            c += run;
        } else {
            emit(wtoupper((WCHAR)c));
            c++;
        }
    }
    return pos;
}

DWORD exfat_upcase_checksum() {
    BYTE buf[kSectorSize];
    DWORD size = exfat_upcase_table(nullptr, 0, 0);
    DWORD sum = 0;
    for (DWORD ofs = 0; ofs < size; ofs += kSectorSize) {
        exfat_upcase_table(buf, ofs, kSectorSize);
        // Stops at the table's real size, so what is left in the buffer from the piece before is
        // not summed.
        for (DWORD i = 0; i < kSectorSize && ofs + i < size; i++) {
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + buf[i];
        }
    }
    return sum;
}

} // namespace ffi
