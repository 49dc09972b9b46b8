// Private helpers shared by the parts of the FAT library.
#pragma once

#include <string.h>

#include "diskio.h"
#include "ff.h"

namespace ffi {

constexpr UINT kSectorSize = FF_MAX_SS;
constexpr UINT kDirEntrySize = 32;
constexpr DWORD kMaxFat12 = 0xFF5;
constexpr DWORD kMaxFat16 = 0xFFF5;
constexpr DWORD kMaxFat32 = 0x0FFFFFF5;
constexpr DWORD kMaxExfat = 0x7FFFFFFD;

inline WORD ld_word(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
inline DWORD ld_dword(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline QWORD ld_qword(const BYTE* p) { return (QWORD)ld_dword(p) | ((QWORD)ld_dword(p + 4) << 32); }
inline void st_word(BYTE* p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st_dword(BYTE* p, DWORD v) {
    st_word(p, (WORD)v);
    st_word(p + 2, (WORD)(v >> 16));
}
inline void st_qword(BYTE* p, QWORD v) {
    st_dword(p, (DWORD)v);
    st_dword(p + 4, (DWORD)(v >> 32));
}

// Up-case mapping of one UTF-16 unit: the exFAT recommended up-case table,
// complete over the 65,536 units. Names are compared and hashed with it, and
// f_mkfs writes the same table to exFAT volumes.
WCHAR wtoupper(WCHAR c);
// Code page 437: byte (0x80-0xFF) to Unicode, and Unicode to byte (0 if none).
WCHAR oem2uni(BYTE c);
BYTE uni2oem(WCHAR c);

// The compressed exFAT up-case table: writes up to `cap` bytes of it from byte
// offset `ofs` into `out`, returns the table's total size in bytes.
DWORD exfat_upcase_table(BYTE* out, DWORD ofs, DWORD cap);
DWORD exfat_upcase_checksum();

// Logical drive number of a path ("N:" prefix), advancing the path past it;
// -1 for a drive that does not exist.
int get_ldnumber(const TCHAR** path);
// Forget the mount of a logical drive (its objects go stale).
void forget_volume(int vol);

} // namespace ffi
