// Creating file systems (f_mkfs) and MBR partition tables (f_fdisk).
//
// The type and cluster-size choice follows the upstream rules, so a volume
// formatted here has the layout the device's own library would give it.
#include "ff_i.h"

using namespace ffi;

namespace {

// Creates FAT12, FAT16, FAT32 and exFAT volumes and MBR partition tables by writing raw sectors
// through the disk layer. f_mkfs checks the options, finds the sector range, picks a type and
// hands over to format_exfat, or to plan_fat and then format_fat. The MBR is changed last, once
// the volume itself has been written. The steps share the caller's work buffer, so contents must
// be on the disk before the next step refills it. f_fdisk uses the same partition writer without
// formatting anything.
constexpr UINT SS = kSectorSize;
constexpr LBA_t kSecPerTrack = 63; // the first partition starts here

// Cluster size steps: FAT12/16 in units of 4K sectors, FAT32 of 128K sectors.
constexpr WORD kFatSteps[] = {1, 4, 16, 64, 256, 512, 0};
// Each step that the volume reaches doubles the cluster size, starting from one sector; the 0 ends
// the list. For example, 2,097,152 sectors / 0x20000 = 16 passes five steps and gives 32 sectors
// per cluster.
constexpr WORD kFat32Steps[] = {1, 2, 4, 8, 16, 32, 0};

// The buffer belongs to the caller. It holds at least one sector, because f_mkfs refuses less; a
// larger one just means fewer disk calls.
struct Writer {
    BYTE pdrv;
    BYTE* buf;
    UINT sz_buf; // sectors
};

FRESULT write_sectors(const Writer& w, const BYTE* data, LBA_t sect, UINT n) {
    return disk_write(w.pdrv, data, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Fill `count` sectors from `sect` with zeros.
FRESULT write_zeros(const Writer& w, LBA_t sect, DWORD count) {
    // One clearing serves the whole loop, since the writes only read the buffer. Anything the
    // caller had in it is lost.
    memset(w.buf, 0, (size_t)w.sz_buf * SS);
    while (count) {
        // With a 32-sector buffer, 70 sectors go out as 32, 32 and 6.
        UINT n = count < w.sz_buf ? count : w.sz_buf;
        FRESULT res = write_sectors(w, w.buf, sect, n);
        if (res != FR_OK) return res;
        sect += n;
        count -= n;
    }
    return FR_OK;
}

// Cylinders past 1023 wrap as upstream writes them; systems read the LBA fields.
void put_chs(BYTE* p, LBA_t lba, UINT n_hd) {
    // Sector 63 with 255 heads gives cylinder 0, head 1, sector 1: sectors count from 1, the other
    // two from 0.
    DWORD cy = lba / kSecPerTrack / n_hd;
    DWORD hd = lba / kSecPerTrack % n_hd;
    DWORD sc = lba % kSecPerTrack + 1;
    p[0] = (BYTE)hd;
    // The sector number takes the low six bits and cylinder bits 8-9 the top two. Cylinder 0x2A5
    // puts 0x80 here and 0xA5 in the next byte.
    p[1] = (BYTE)(((cy >> 2) & 0xC0) | sc);
    p[2] = (BYTE)cy;
}

// Write an MBR with partitions of the sizes in `plst` (<= 100: percent of
// the drive), the first at sector 63, each following the previous and none
// past the end of the drive.
FRESULT create_partition(BYTE pdrv, const LBA_t* plst, BYTE sys, BYTE* buf) {
    LBA_t sz_drv;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    UINT n_hd;
    // Doubles the heads until the drive fits in 1024 cylinders. A drive of 1,000,000 sectors has
    // 1984 cylinders with 8 heads and 992 with 16, so it gets 16. Reaching 256 is cut to 255, as
    // the head number must fit in a byte.
    for (n_hd = 8; n_hd != 0 && sz_drv / n_hd / kSecPerTrack > 1024; n_hd *= 2) {}
    if (n_hd == 0 || n_hd > 255) n_hd = 255;
    // Also erases old boot code and the entries that stay unused; a zero type byte marks an entry
    // as free.
    memset(buf, 0, SS);
    BYTE* pte = buf + 446;
    LBA_t start = kSecPerTrack;
    for (UINT i = 0; i < 4 && start != 0 && start < sz_drv; i++) {
        LBA_t n = plst[i];
        // Dividing first keeps the product within the drive size. 100 is handled apart so that the
        // remainder of the division is not lost.
        if (n <= 100) n = (n == 100) ? sz_drv : sz_drv / 100 * n;
        // Cuts the partition at the end of the drive; the second test catches a sum that wraps
        // around. On 1,000,000 sectors, a 100 percent entry starting at 524,351 becomes 475,649
        // sectors.
        if (start + n > sz_drv || start + n < start) n = sz_drv - start;
        // A zero size ends the list, so entries after it are not read.
        if (n == 0) break;
        st_dword(pte + 8, start);
        st_dword(pte + 12, n);
        pte[4] = sys;
        put_chs(pte + 1, start, n_hd);
        put_chs(pte + 5, start + n - 1, n_hd);
        pte += 16;
        start += n;
    }
    st_word(buf + 510, 0xAA55);
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Rotates the 32-bit sum right by one bit and adds the next byte: sum 1 and byte 2 give
// 0x80000002. The caller passes the result back in for each following sector.
DWORD boot_sum(DWORD sum, const BYTE* sect, bool first) {
    for (UINT i = 0; i < SS; i++) {
        // These bytes hold the volume flags and the percentage in use, which change while the
        // volume is used, so exFAT leaves them out of the checksum.
        if (first && (i == 106 || i == 107 || i == 112)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sect[i];
    }
    return sum;
}

// Volume serial: the time mixed with the volume size, as upstream makes it.
DWORD volume_serial(LBA_t sz_vol) { return (DWORD)sz_vol + get_fattime(); }

// Positions and sizes are in sectors. sz_au 0 selects the cluster size here, and sz_blk must be a
// power of two. The boot region is written after the structures it points to.
FRESULT format_exfat(const Writer& w, LBA_t b_vol, LBA_t sz_vol, DWORD sz_au, UINT sz_blk) {
    if (sz_vol < 0x1000) return FR_MKFS_ABORTED;
    if (sz_au == 0) {
        sz_au = 8;
        if (sz_vol >= 0x80000) sz_au = 64;
        if (sz_vol >= 0x4000000) sz_au = 256;
    }
    LBA_t b_fat = b_vol + 32;
    // Four bytes per cluster plus the two reserved entries, rounded up to sectors. The count comes
    // from the whole volume, so the table is never too short: 131,072 sectors with 8 per cluster
    // need 65,544 bytes, or 129 sectors.
    DWORD sz_fat = (DWORD)(((QWORD)sz_vol / sz_au + 2) * 4 + SS - 1) / SS;
    // Aligns the absolute sector number, not the offset in the volume. With the volume at 63, the
    // FAT at 95 and 129 FAT sectors, 224 rounds up to 256 for blocks of 128.
    LBA_t b_data = (b_fat + sz_fat + sz_blk - 1) & ~((LBA_t)sz_blk - 1);
    if (b_data - b_vol >= sz_vol / 2) return FR_MKFS_ABORTED;
    DWORD n_clst = (DWORD)((sz_vol - (b_data - b_vol)) / sz_au);
    if (n_clst < 16 || n_clst > kMaxExfat) return FR_MKFS_ABORTED;

    DWORD au_bytes = sz_au * SS;
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD szb_case = exfat_upcase_table(nullptr, 0, 0);
    // Whole clusters for the bitmap, the up-case table and the root directory, in the order they
    // lie on the disk.
    DWORD clen[3] = {(szb_bit + au_bytes - 1) / au_bytes, (szb_case + au_bytes - 1) / au_bytes, 1};
    DWORD used = clen[0] + clen[1] + clen[2];
    if (used >= n_clst) return FR_MKFS_ABORTED;
    // Cluster numbers start at 2, so the bitmap begins at 2 and the root follows the up-case
    // table.
    DWORD root = 2 + clen[0] + clen[1];
    BYTE* buf = w.buf;
    FRESULT res;

    // Allocation bitmap: the first `used` clusters are taken.
    LBA_t sect = b_data;
    DWORD bit = 0;
    for (DWORD left = clen[0] * sz_au; left; ) {
        UINT n = left < w.sz_buf ? left : w.sz_buf;
        memset(buf, 0, (size_t)n * SS);
        // bit counts on across buffers while i restarts with each one, so a long run of used
        // clusters continues in the next write. Four used clusters give a first byte of 0x0F.
        for (DWORD i = 0; i < n * SS * 8 && bit < used; i++, bit++) buf[i / 8] |= (BYTE)(1u << (i % 8));
        res = write_sectors(w, buf, sect, n);
        if (res != FR_OK) return res;
        sect += n;
        left -= n;
    }
    // Up-case table.
    for (DWORD ofs = 0, left = clen[1] * sz_au; left; ) {
        UINT n = left < w.sz_buf ? left : w.sz_buf;
        memset(buf, 0, (size_t)n * SS);
        // Writes just the part of the table that falls into this buffer; the cleared rest pads the
        // last cluster.
        exfat_upcase_table(buf, ofs, n * SS);
        res = write_sectors(w, buf, sect, n);
        if (res != FR_OK) return res;
        ofs += n * SS;
        sect += n;
        left -= n;
    }
    // FAT: media entries, then a chain for each of the three objects.
    DWORD next_clst = 2, chain_left = clen[0], obj = 0;
    sect = b_fat;
    for (DWORD left = sz_fat, entry = 0; left; ) {
        UINT n = left < w.sz_buf ? left : w.sz_buf;
        memset(buf, 0, (size_t)n * SS);
        for (DWORD i = 0; i < n * SS / 4; i++, entry++) {
            DWORD v = 0;
            if (entry == 0) {
                v = 0xFFFFFFF8;
            } else if (entry == 1) {
                v = 0xFFFFFFFF;
            } else if (obj < 3 && entry == next_clst) {
                // Links each cluster to the next and closes the chain at its last one. Lengths 1,
                // 2, 1 give entry 2 = end, 3 = 4, 4 = end, 5 = end.
                chain_left--;
                v = chain_left ? next_clst + 1 : 0xFFFFFFFF;
                next_clst++;
                if (!chain_left && ++obj < 3) chain_left = clen[obj];
            } else {
                // Entries past the chains stay zero, meaning free. After the break, entry keeps
                // its value, so later buffers leave the loop at once and go out as zeros.
                if (entry > used + 2) break;
                continue;
            }
            st_dword(buf + i * 4, v);
        }
        res = write_sectors(w, buf, sect, n);
        if (res != FR_OK) return res;
        sect += n;
        left -= n;
    }
    // Root directory: empty label, bitmap, up-case table.
    memset(buf, 0, SS);
    // Each entry takes 32 bytes. The zero byte after the third one marks the end of the directory.
    buf[0] = 0x83;
    buf[32] = 0x81;
    st_dword(buf + 32 + 20, 2);
    st_qword(buf + 32 + 24, szb_bit);
    buf[64] = 0x82;
    st_dword(buf + 64 + 4, exfat_upcase_checksum());
    st_dword(buf + 64 + 20, 2 + clen[0]);
    st_qword(buf + 64 + 24, szb_case);
    LBA_t root_sect = b_data + (LBA_t)(root - 2) * sz_au;
    res = write_sectors(w, buf, root_sect, 1);
    // Old data in the rest of the cluster could otherwise be taken for directory entries.
    if (res == FR_OK && sz_au > 1) res = write_zeros(w, root_sect + 1, sz_au - 1);
    if (res != FR_OK) return res;

    // Boot region and its backup (one serial for both).
    const DWORD vsn = volume_serial(sz_vol);
    for (UINT copy = 0; copy < 2; copy++) {
        // A copy is eleven summed sectors and one checksum sector. Two copies take 24 of the 32
        // sectors in front of the FAT.
        LBA_t base = b_vol + copy * 12;
        DWORD sum = 0;
        for (UINT s = 0; s < 11; s++) {
            memset(buf, 0, SS);
            if (s == 0) {
                memcpy(buf, "\xEB\x76\x90" "EXFAT   ", 11);
                st_qword(buf + 64, b_vol);
                st_qword(buf + 72, sz_vol);
                // The FAT and data positions are stored relative to the volume start, while the
                // field at 64 holds the absolute one.
                st_dword(buf + 80, (DWORD)(b_fat - b_vol));
                st_dword(buf + 84, sz_fat);
                st_dword(buf + 88, (DWORD)(b_data - b_vol));
                st_dword(buf + 92, n_clst);
                st_dword(buf + 96, root);
                st_dword(buf + 100, vsn);
                st_word(buf + 104, 0x100);
                buf[108] = 9;
                // The cluster size is stored as a power of two: 64 sectors give 6.
                BYTE shift = 0;
                while ((1u << shift) < sz_au) shift++;
                buf[109] = shift;
                buf[110] = 1;
                buf[111] = 0x80;
                st_word(buf + 120, 0xFEEB); // boot code: jump to itself
                st_word(buf + 510, 0xAA55);
            } else if (s <= 8) {
                st_word(buf + 510, 0xAA55);
            }
            sum = boot_sum(sum, buf, s == 0);
            res = write_sectors(w, buf, base + s, 1);
            if (res != FR_OK) return res;
        }
        // The checksum fills the whole sector, repeated every four bytes.
        for (UINT i = 0; i < SS; i += 4) st_dword(buf + i, sum);
        res = write_sectors(w, buf, base + 11, 1);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// The result of plan_fat. Sizes are in sectors, sz_fat is for one FAT, and sz_dir is 0 on FAT32,
// where the root is an ordinary cluster.
struct FatLayout {
    BYTE fsty;
    DWORD pau, sz_rsv, sz_fat, sz_dir, n_clst;
};

FRESULT plan_fat(BYTE fsopt, BYTE fsty, LBA_t b_vol, LBA_t sz_vol, DWORD sz_au, UINT sz_blk, UINT n_fat, UINT n_root,
                 FatLayout* out) {
    // Each pass lays out the volume for one type and cluster size, and starts over with another if
    // the cluster count does not suit the type. A retry that changes the size sets sz_au, which
    // rules out a second such retry, so the loop ends.
    for (;;) {
        DWORD pau = sz_au, n_clst, n, sz_fat, sz_rsv, sz_dir;
        if (fsty == FS_FAT32) {
            if (!pau) {
                n = (DWORD)(sz_vol / 0x20000);
                pau = 1;
                for (UINT i = 0; kFat32Steps[i] && kFat32Steps[i] <= n; i++) pau <<= 1;
            }
            n_clst = (DWORD)(sz_vol / pau);
            sz_fat = (n_clst * 4 + 8 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= kMaxFat16 || n_clst > kMaxFat32) return FR_MKFS_ABORTED;
        } else {
            if (!pau) {
                n = (DWORD)(sz_vol / 0x1000);
                pau = 1;
                for (UINT i = 0; kFatSteps[i] && kFatSteps[i] <= n; i++) pau <<= 1;
            }
            n_clst = (DWORD)(sz_vol / pau);
            // The cluster count decides between FAT12 and FAT16. 8,000 sectors with 2 per cluster
            // give 4,000, hence FAT12.
            if (n_clst > kMaxFat12) {
                n = n_clst * 2 + 4;
            } else {
                fsty = FS_FAT12;
                // FAT12 entries take one and a half bytes; the 3 covers the two reserved entries.
                // 4,000 clusters need 6,003 bytes, or 12 sectors.
                n = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (n + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = (DWORD)n_root * kDirEntrySize / SS;
        }
        LBA_t b_fat = b_vol + sz_rsv;
        LBA_t b_data = b_fat + sz_fat * n_fat + sz_dir;
        // Start the data area on an erase block boundary.
        n = (DWORD)(((b_data + sz_blk - 1) & ~((LBA_t)sz_blk - 1)) - b_data);
        // The padding must belong to some area, as the data area is located by adding up the sizes
        // before it. FAT32 puts it in the reserved sectors, the others in the FATs.
        if (fsty == FS_FAT32) {
            sz_rsv += n;
        } else {
            // With two FATs an odd sector cannot be shared and goes to the reserved area: 7
            // becomes 1 reserved and 3 for each FAT.
            if (n % n_fat) {
                n--;
                sz_rsv++;
            }
            sz_fat += n / n_fat;
        }
        if (sz_vol < b_data + pau * 16 - b_vol) return FR_MKFS_ABORTED;
        n_clst = (DWORD)((sz_vol - sz_rsv - sz_fat * n_fat - sz_dir) / pau);
        // Taking off the FAT can drop the count below the FAT32 minimum. 131,072 sectors with 2
        // per cluster, one FAT and no padding leave 65,263 clusters, so the next pass uses 1 and
        // gets 130,015.
        if (fsty == FS_FAT32 && n_clst <= kMaxFat16) {
            if (!sz_au && (sz_au = pau / 2) != 0) continue;
            return FR_MKFS_ABORTED;
        }
        if (fsty == FS_FAT16) {
            if (n_clst > kMaxFat16) {
                if (!sz_au && pau * 2 <= 64) {
                    sz_au = pau * 2;
                    continue;
                }
                // Reached when the cluster size was given or would grow past 64 sectors; FAT32 is
                // preferred to 128-sector clusters.
                if (fsopt & FM_FAT32) {
                    fsty = FS_FAT32;
                    continue;
                }
                if (!sz_au && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
            // The first estimate was just above the FAT12 limit. Doubling the cluster size halves
            // it, and the next pass picks FAT12.
            if (n_clst <= kMaxFat12) {
                if (!sz_au && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (fsty == FS_FAT12 && n_clst > kMaxFat12) return FR_MKFS_ABORTED;
        *out = FatLayout{fsty, pau, sz_rsv, sz_fat, sz_dir, n_clst};
        return FR_OK;
    }
}

// Writes the boot sector, the FSINFO sector on FAT32, the FATs and an empty root directory, using
// the sizes from plan_fat unchanged.
FRESULT format_fat(const Writer& w, const FatLayout& L, LBA_t b_vol, LBA_t sz_vol, UINT n_fat, UINT n_root) {
    BYTE* buf = w.buf;
    DWORD vsn = volume_serial(sz_vol);
    memset(buf, 0, SS);
    memcpy(buf, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(buf + 11, SS);
    buf[13] = (BYTE)L.pau;
    st_word(buf + 14, (WORD)L.sz_rsv);
    buf[16] = (BYTE)n_fat;
    st_word(buf + 17, (WORD)((L.fsty == FS_FAT32) ? 0 : n_root));
    // The 16-bit field holds sizes below 65,536 sectors. Larger ones go into the 32-bit field and
    // leave this one zero.
    if (sz_vol < 0x10000) {
        st_word(buf + 19, (WORD)sz_vol);
    } else {
        st_dword(buf + 32, sz_vol);
    }
    buf[21] = 0xF8;
    st_word(buf + 24, 63);
    st_word(buf + 26, 255);
    st_dword(buf + 28, b_vol);
    if (L.fsty == FS_FAT32) {
        st_dword(buf + 67, vsn);
        st_dword(buf + 36, L.sz_fat);
        // The root directory starts at cluster 2, FSINFO is in sector 1 and the backup boot sector
        // in sector 6.
        st_dword(buf + 44, 2);
        st_word(buf + 48, 1);
        st_word(buf + 50, 6);
        buf[64] = 0x80;
        buf[66] = 0x29;
        memcpy(buf + 71, "NO NAME    " "FAT32   ", 19);
    } else {
        st_dword(buf + 39, vsn);
        st_word(buf + 22, (WORD)L.sz_fat);
        buf[36] = 0x80;
        buf[38] = 0x29;
        memcpy(buf + 43, "NO NAME    " "FAT     ", 19);
    }
    st_word(buf + 510, 0xAA55);
    FRESULT res = write_sectors(w, buf, b_vol, 1);
    if (res != FR_OK) return res;
    if (L.fsty == FS_FAT32) {
        // Must come before the buffer is cleared for FSINFO, as the backup is the same boot
        // sector.
        res = write_sectors(w, buf, b_vol + 6, 1);
        if (res != FR_OK) return res;
        memset(buf, 0, SS);
        st_dword(buf + 0, 0x41615252);
        st_dword(buf + 484, 0x61417272);
        // The root directory already uses one cluster.
        st_dword(buf + 488, L.n_clst - 1);
        st_dword(buf + 492, 2);
        st_dword(buf + 508, 0xAA550000);
        res = write_sectors(w, buf, b_vol + 7, 1);
        if (res == FR_OK) res = write_sectors(w, buf, b_vol + 1, 1);
        if (res != FR_OK) return res;
    }
    LBA_t sect = b_vol + L.sz_rsv;
    for (UINT i = 0; i < n_fat; i++) {
        memset(buf, 0, SS);
        if (L.fsty == FS_FAT32) {
            st_dword(buf + 0, 0xFFFFFFF8);
            st_dword(buf + 4, 0xFFFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else {
            // One value covers the two reserved entries: 0xFF8 and 0xFFF in three bytes for FAT12,
            // 0xFFF8 and 0xFFFF in four for FAT16.
            st_dword(buf + 0, (L.fsty == FS_FAT12) ? 0xFFFFF8 : 0xFFFFFFF8);
        }
        res = write_sectors(w, buf, sect, 1);
        if (res == FR_OK && L.sz_fat > 1) res = write_zeros(w, sect + 1, L.sz_fat - 1);
        if (res != FR_OK) return res;
        sect += L.sz_fat;
    }
    // sect now stands right behind the last FAT. That is the fixed root area on FAT12/16 and
    // cluster 2 on FAT32.
    return write_zeros(w, sect, (L.fsty == FS_FAT32) ? L.pau : L.sz_dir);
}

} // namespace

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM kDefault = {FM_ANY, 0, 0, 0, 0};
    int vol = get_ldnumber(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    // Happens before the checks below, so open files and mounts go stale even if formatting then
    // stops with an error.
    forget_volume(vol);
    BYTE pdrv = VolToPart[vol].pd;
    BYTE ipart = VolToPart[vol].pt;
    DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (!opt) opt = &kDefault;
    DWORD sz_blk = opt->align;
    if (sz_blk == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK) sz_blk = 1;
    // The rounding masks work for powers of two only; 1 means no alignment.
    if (sz_blk == 0 || sz_blk > 0x8000 || (sz_blk & (sz_blk - 1))) sz_blk = 1;
    BYTE fsopt = opt->fmt & (FM_ANY | FM_SFD);
    UINT n_fat = (opt->n_fat >= 1 && opt->n_fat <= 2) ? opt->n_fat : 1;
    UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && (opt->n_root % (SS / kDirEntrySize)) == 0)
                      ? opt->n_root
                      : 512;
    // Anything but a power of two up to 16 MiB falls back to 0, the automatic choice. A size
    // smaller than a sector also ends up as 0 after the division.
    DWORD sz_au = (opt->au_size <= 0x1000000 && (opt->au_size & (opt->au_size - 1)) == 0) ? opt->au_size : 0;
    sz_au /= SS;
    if (!work || len < SS) return FR_NOT_ENOUGH_CORE;
    Writer w{pdrv, (BYTE*)work, len / SS};

    LBA_t b_vol = 0, sz_vol = 0;
    if (ipart != 0) {
        if (disk_read(pdrv, w.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld_word(w.buf + 510) != 0xAA55 || ipart > 4) return FR_MKFS_ABORTED;
        // Partition numbers count from 1, entries from 0. The partition must already exist, as its
        // place and size come from the table.
        const BYTE* pte = w.buf + 446 + (ipart - 1) * 16;
        if (!pte[4]) return FR_MKFS_ABORTED;
        b_vol = ld_dword(pte + 8);
        sz_vol = ld_dword(pte + 12);
    } else {
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_vol) != RES_OK) return FR_DISK_ERR;
        if (!(fsopt & FM_SFD) && sz_vol > kSecPerTrack) {
            b_vol = kSecPerTrack;
            sz_vol -= b_vol;
        }
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    BYTE fsty;
    // exFAT is taken if it is the only type allowed, or from 0x4000000 sectors up, or for clusters
    // of more than 128 sectors.
    if ((fsopt & FM_EXFAT) && ((fsopt & FM_ANY) == FM_EXFAT || sz_vol >= 0x4000000 || sz_au > 128)) {
        fsty = FS_EXFAT;
    } else {
        // The FAT boot sector stores the sectors per cluster in one byte, where 128 is the largest
        // power of two.
        if (sz_au > 128) sz_au = 128;
        if ((fsopt & FM_FAT32) && !(fsopt & FM_FAT)) {
            fsty = FS_FAT32;
        } else if (!(fsopt & FM_FAT)) {
            return FR_INVALID_PARAMETER;
        } else {
            // A starting point: plan_fat can still turn it into FAT12, or into FAT32 if the
            // options allow that.
            fsty = FS_FAT16;
        }
    }

    FRESULT res;
    LBA_t sz_fs = sz_vol;
    if (fsty == FS_EXFAT) {
        res = format_exfat(w, b_vol, sz_vol, sz_au, sz_blk);
    } else {
        FatLayout L;
        res = plan_fat(fsopt, fsty, b_vol, sz_vol, sz_au, sz_blk, n_fat, n_root, &L);
        if (res == FR_OK) res = format_fat(w, L, b_vol, sz_vol, n_fat, n_root);
        fsty = L.fsty;
    }
    if (res != FR_OK) return res;

    BYTE sys;
    if (fsty == FS_EXFAT) {
        sys = 0x07;
    } else if (fsty == FS_FAT32) {
        sys = 0x0C;
    } else if (sz_fs >= 0x10000) {
        sys = 0x06;
    } else {
        sys = (fsty == FS_FAT16) ? 0x04 : 0x01;
    }
    // The table is read again because formatting has overwritten the buffer. Changing just the
    // type byte keeps the other partitions.
    if (ipart != 0) {
        if (disk_read(pdrv, w.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        w.buf[446 + (ipart - 1) * 16 + 4] = sys;
        if (disk_write(pdrv, w.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    } else if (!(fsopt & FM_SFD)) {
        // The 100 percent is cut to the drive size less 63 sectors, the same range that was
        // formatted above.
        static const LBA_t kWhole[] = {100, 0};
        res = create_partition(pdrv, kWhole, sys, w.buf);
        if (res != FR_OK) return res;
    }
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Reads up to four sizes and stops at a zero, so a shorter list needs one at its end. work must
// hold one sector.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!work || !ptbl) return FR_INVALID_PARAMETER;
    DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    // The type is provisional: f_mkfs needs a nonzero one to accept the partition and then stores
    // the type that fits.
    FRESULT res = create_partition(pdrv, ptbl, 0x07, (BYTE*)work);
    if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}
