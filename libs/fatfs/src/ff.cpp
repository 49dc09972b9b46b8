// FAT12/16/32 and exFAT: volumes, clusters, directories and the file and
// directory functions of the library interface.
//
// Every value read from the medium is range-checked before it is used as a
// cluster, sector or length, so a damaged or hostile volume gives FR_INT_ERR
// or FR_NO_FILESYSTEM instead of a wild access. Cluster chains are walked
// with a step bound, so loops end.
#include "ff_i.h"

using namespace ffi;

namespace {

// Implements the interface functions on layers that build on each other: a one-sector window,
// cluster chains, directory positions, names, entry sets, path walking and mounting. A call with a
// path goes through mount_volume and follow_path, which leaves a DIR on the entry; a call on an
// open object goes through validate. FAT, bitmap and directory sectors are edited in fs->win and
// marked with wflag, and stay there until move_window or sync_fs writes them. The current name
// (g_lfn) and exFAT entry set (g_xdir) are single static buffers, so calls must not overlap and a
// nested search replaces them.
constexpr DWORD kMaxDirFat = 0x200000;    // bytes of a FAT directory
constexpr DWORD kMaxDirExfat = 0x10000000; // bytes of an exFAT directory
constexpr UINT kMaxXdirEntries = 19;       // file + stream + 17 name entries
constexpr BYTE kDeleted = 0xE5;

// Name status flags in DIR::fn[11].
constexpr BYTE NS_LOSS = 0x01;  // lossy conversion to the short name
constexpr BYTE NS_LFN = 0x02;   // needs long name entries
constexpr BYTE NS_LAST = 0x04;  // last path component
constexpr BYTE NS_BODY = 0x08;  // short body in lower case
constexpr BYTE NS_EXT = 0x10;   // short extension in lower case
constexpr BYTE NS_NOLFN = 0x40; // searching a numbered short name only
constexpr BYTE NS_NONAME = 0x80; // the path names the root
constexpr UINT NSFLAG = 11;

// File status flags beyond the access mode.
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// Object status (FFOBJID::stat) on exFAT.
constexpr BYTE kStatContiguous = 0x02;
constexpr BYTE kStatGrown = 0x04; // directory size changed, parent entry stale

// FAT short entry fields.
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_ModTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;

// exFAT entry types and fields.
constexpr BYTE ET_BITMAP = 0x81;
constexpr BYTE ET_VLABEL = 0x83;
constexpr BYTE ET_FILEDIR = 0x85;
constexpr BYTE ET_STREAM = 0xC0;
constexpr BYTE ET_FILENAME = 0xC1;
constexpr UINT XDIR_NumSec = 1;
constexpr UINT XDIR_SetSum = 2;
constexpr UINT XDIR_Attr = 4;
constexpr UINT XDIR_CrtTime = 8;
constexpr UINT XDIR_ModTime = 12;
constexpr UINT XDIR_AccTime = 16;
// Offsets count from the start of the whole set, so those from 32 on lie in the stream entry: 33
// is byte 1 of that entry.
constexpr UINT XDIR_GenFlags = 33;
constexpr UINT XDIR_NumName = 35;
constexpr UINT XDIR_NameHash = 36;
constexpr UINT XDIR_ValidFileSize = 40;
constexpr UINT XDIR_FstClus = 52;
constexpr UINT XDIR_FileSize = 56;

// Byte positions of the 13 UTF-16 units in a long name entry. The gaps hold the attribute, the
// checksum and the cluster field.
constexpr UINT kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

FATFS* g_volumes[FF_VOLUMES];
// Counts successful mounts. The value goes into FATFS::id and from there into opened objects, and
// validate refuses an object whose number no longer matches.
WORD g_mount_id;
WCHAR g_lfn[FF_MAX_LFN + 1];
BYTE g_xdir[kMaxXdirEntries * kDirEntrySize];

// ---- sector window ---------------------------------------------------------

FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // A sector of the first FAT is written again fsize sectors further on, into the second FAT.
    // The subtraction is unsigned, so a sector before the FAT wraps to a huge value and fails the
    // test too. With fatbase 32 and fsize 100, sector 40 also goes to 140.
    if (fs->fs_type != FS_EXFAT && fs->n_fats == 2 && fs->winsect - fs->fatbase < fs->fsize) {
        if (disk_write(fs->pdrv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Loads a sector into the window after writing back a changed one. Pointers into fs->win refer to
// other data once this has loaded another sector, so callers fetch them again through dir_entry.
FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // The buffer contents are unknown after a failed read. The impossible sector number makes
        // the next call read again instead of taking the old sector as present.
        fs->winsect = (LBA_t)-1;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // The flag must be exactly 1: with b7 set, as in 0x81, the volume has no usable FSINFO sector
    // and none is written.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // The window serves as the buffer for the FSINFO sector, which is why it was written back
        // first. winsect is then set to that sector, so the window still describes its contents.
        memset(fs->win, 0, sizeof fs->win);
        st_dword(fs->win + 0, 0x41615252);
        st_dword(fs->win + 484, 0x61417272);
        st_dword(fs->win + 488, fs->free_clst);
        st_dword(fs->win + 492, fs->last_clst);
        st_dword(fs->win + 508, 0xAA550000);
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
    }
    // The device sync comes last, behind the window and FSINFO writes, so that it covers them.
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

BYTE* window_at(FATFS* fs, DWORD byte_ofs) { return fs->win + byte_ofs % kSectorSize; }

// ---- clusters ---------------------------------------------------------------

LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    // Data clusters are numbered from 2, and 0 serves as the error value. With csize 8 and
    // database 1000, cluster 5 starts at 1000 + 8 * 3 = 1024.
    if (clst < 2 || clst >= fs->n_fatent) return 0;
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

DWORD cluster_bytes(const FATFS* fs) { return (DWORD)fs->csize * kSectorSize; }

DWORD clusters_for(const FATFS* fs, FSIZE_t size) {
    QWORD bytes = cluster_bytes(fs);
    // Rounds up in 64 bits: with clusters of 4096 bytes, size 0 needs 0 clusters, 4096 needs 1 and
    // 4097 needs 2.
    return (DWORD)((size + bytes - 1) / bytes);
}

// Next cluster of a chain: 0 free, 1 broken (out of range), 0xFFFFFFFF disk
// error, >= n_fatent end of chain.
DWORD get_fat(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    DWORD val = 0xFFFFFFFF;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // An entry takes 12 bits. Cluster 4 starts at byte 6 and uses the low 12 bits of the two
        // bytes there; cluster 5 starts at byte 7 and uses the high 12. The two bytes can lie in
        // different sectors, so the window is moved for both.
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) break;
        UINT wc = fs->win[bc % kSectorSize];
        bc++;
        if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) break;
        wc |= (UINT)fs->win[bc % kSectorSize] << 8;
        val = (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
        break;
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK) break;
        val = ld_word(fs->win + clst * 2 % kSectorSize);
        break;
    case FS_FAT32:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) break;
        val = ld_dword(fs->win + clst * 4 % kSectorSize) & 0x0FFFFFFF;
        break;
    case FS_EXFAT:
        // Such an object has no valid FAT entries, so the links are computed from its start and
        // size. With sclust 10 and three clusters, 10 leads to 11, 11 to 12, and 12 gives an end
        // mark; 13 counts as broken.
        if ((obj->stat & kStatContiguous) && obj->objsize) {
            DWORD n = clusters_for(fs, obj->objsize);
            DWORD idx = clst - obj->sclust;
            if (clst < obj->sclust || idx >= n) return 1;
            val = (idx + 1 < n) ? clst + 1 : 0x7FFFFFFF;
            break;
        }
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) break;
        // Dropping the top bit turns the end mark 0xFFFFFFFF into 0x7FFFFFFF, which is still
        // beyond n_fatent but can no longer be confused with the disk error value.
        val = ld_dword(fs->win + clst * 4 % kSectorSize) & 0x7FFFFFFF;
        break;
    default:
        val = 1;
    }
    return val;
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    // Entries 0 and 1 are reserved and stand for no cluster, so writing them is refused like a
    // cluster past the end.
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / kSectorSize);
        if (res != FR_OK) return res;
        // The byte shared with the neighbouring entry keeps the neighbour's half. Storing 0xABC
        // for cluster 5 puts 0xC into the upper half of byte 7 and 0xAB into byte 8.
        BYTE* p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
        // Must be set before the second move_window: if the entry crosses a sector boundary, that
        // call writes this first half back.
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / kSectorSize);
        if (res != FR_OK) return res;
        p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 2));
        if (res != FR_OK) return res;
        st_word(fs->win + clst * 2 % kSectorSize, (WORD)val);
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT: {
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 4));
        if (res != FR_OK) return res;
        BYTE* p = fs->win + clst * 4 % kSectorSize;
        // The top four bits of a FAT32 entry are reserved and keep the value found on the medium.
        if (fs->fs_type == FS_FAT32) val = (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000);
        st_dword(p, val);
        fs->wflag = 1;
        return FR_OK;
    }
    default:
        return FR_INT_ERR;
    }
}

// For FAT12 and FAT16 put_fat stores just the low 12 or 16 bits, so the same value becomes 0xFFF
// or 0xFFFF there.
DWORD end_of_chain(const FATFS* fs) { return fs->fs_type == FS_EXFAT ? 0xFFFFFFFF : 0x0FFFFFFF; }

// exFAT allocation bitmap: read or change the bit of one cluster.
FRESULT bitmap_get(FATFS* fs, DWORD clst, bool* used) {
    // Bit 0 stands for cluster 2. Cluster 12 is bit 10, which is bit 2 of byte 1. There is no
    // range check here, so callers pass a cluster from 2 to n_fatent - 1.
    DWORD bit = clst - 2;
    FRESULT res = move_window(fs, fs->bitbase + bit / (kSectorSize * 8));
    if (res != FR_OK) return res;
    *used = (fs->win[bit / 8 % kSectorSize] >> (bit % 8)) & 1;
    return FR_OK;
}

// Reports the former state through `was`, so that remove_chain counts a cluster as freed only if
// it was marked in use.
FRESULT bitmap_set(FATFS* fs, DWORD clst, bool used, bool* was) {
    DWORD bit = clst - 2;
    FRESULT res = move_window(fs, fs->bitbase + bit / (kSectorSize * 8));
    if (res != FR_OK) return res;
    BYTE* p = fs->win + bit / 8 % kSectorSize;
    BYTE m = (BYTE)(1u << (bit % 8));
    *was = (*p & m) != 0;
    *p = used ? (BYTE)(*p | m) : (BYTE)(*p & ~m);
    fs->wflag = 1;
    return FR_OK;
}

void note_freed(FATFS* fs, DWORD n) {
    // A count above the number of clusters means unknown, and it then stays unknown until
    // f_getfree counts. A sum that grows past the volume shows the count was wrong and makes it
    // unknown too.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst += n;
        if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
        fs->fsi_flag |= 1;
    }
}

// An exFAT object stored contiguously without FAT entries gets a FAT chain
// before its chain changes, so every later change is an ordinary chain edit.
FRESULT make_chain(FFOBJID* obj) {
    FATFS* fs = obj->fs;
    if (fs->fs_type != FS_EXFAT || !(obj->stat & kStatContiguous)) return FR_OK;
    DWORD n = clusters_for(fs, obj->objsize);
    // The whole run is checked before the first entry is written. Comparing n with the distance to
    // the end avoids an overflow in sclust + n.
    if (n && (obj->sclust < 2 || obj->sclust >= fs->n_fatent || n > fs->n_fatent - obj->sclust)) {
        return FR_INT_ERR;
    }
    for (DWORD i = 0; i < n; i++) {
        DWORD c = obj->sclust + i;
        FRESULT res = put_fat(fs, c, i + 1 < n ? c + 1 : 0xFFFFFFFF);
        if (res != FR_OK) return res;
    }
    // Cleared after the last entry is in place: until then get_fat must go on computing the links,
    // and an error on the way leaves the object contiguous.
    obj->stat &= (BYTE)~kStatContiguous;
    return FR_OK;
}

// Find a free cluster after `start` (wrapping): 0 none, 0xFFFFFFFF disk error.
DWORD find_free(FFOBJID* obj, DWORD start) {
    FATFS* fs = obj->fs;
    DWORD n = fs->n_fatent - 2;
    // The search begins behind `start` and takes one step per cluster, so `start` itself is looked
    // at last and a full volume ends the loop. With start = 1 it begins at cluster 2.
    DWORD c = start;
    for (DWORD i = 0; i < n; i++) {
        c++;
        if (c >= fs->n_fatent) c = 2;
        if (fs->fs_type == FS_EXFAT) {
            bool used;
            if (bitmap_get(fs, c, &used) != FR_OK) return 0xFFFFFFFF;
            if (!used) return c;
        } else {
            DWORD v = get_fat(obj, c);
            if (v == 0xFFFFFFFF) return v;
            if (v == 0) return c;
        }
    }
    return 0;
}

// Follow or stretch a chain: returns the cluster after `clst` (a new one when
// `clst` ends the chain), or the first cluster of a new chain when `clst` is
// 0. 0 means the volume is full, 1 a broken chain, 0xFFFFFFFF a disk error.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // Without a usable hint the search is to begin at cluster 2, the one after this value.
        if (scl < 2 || scl >= fs->n_fatent) scl = 1;
    } else {
        // A contiguous exFAT object has to get real FAT entries first, because the cluster added
        // below may lie elsewhere.
        if (make_chain(obj) != FR_OK) return 1;
        DWORD cs = get_fat(obj, clst);
        if (cs < 2) return 1;
        if (cs == 0xFFFFFFFF) return cs;
        // The chain already goes on, so nothing is allocated. f_write and f_lseek rely on this to
        // walk existing clusters and append with the same call.
        if (cs < fs->n_fatent) return cs;
        scl = clst;
    }
    // Zero means known to be full. The unknown value 0xFFFFFFFF passes and leaves the answer to
    // the search.
    if (fs->free_clst == 0) return 0;
    DWORD ncl = 0;
    // True for stretching alone: for a new chain clst is 0 while scl is at least 1.
    if (scl == clst) {
        // Stretching: keep the chain contiguous when the next cluster is
        // free, else search on from the last allocation.
        DWORD next = clst + 1 < fs->n_fatent ? clst + 1 : 2;
        bool used;
        if (fs->fs_type == FS_EXFAT) {
            if (bitmap_get(fs, next, &used) != FR_OK) return 0xFFFFFFFF;
        } else {
            DWORD cs = get_fat(obj, next);
            if (cs == 1 || cs == 0xFFFFFFFF) return cs;
            used = cs != 0;
        }
        if (!used) {
            ncl = next;
        } else if (fs->last_clst >= 2 && fs->last_clst < fs->n_fatent) {
            scl = fs->last_clst;
        }
    }
    if (ncl == 0) ncl = find_free(obj, scl);
    if (ncl == 0 || ncl == 0xFFFFFFFF) return ncl;
    // The new cluster gets its end mark, and on exFAT its bitmap bit, before the old end is linked
    // to it. A failure in between costs a lost cluster but leaves no chain running into a free
    // one.
    if (put_fat(fs, ncl, end_of_chain(fs)) != FR_OK) return 0xFFFFFFFF;
    if (fs->fs_type == FS_EXFAT) {
        bool was;
        if (bitmap_set(fs, ncl, true, &was) != FR_OK) return 0xFFFFFFFF;
    }
    if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return 0xFFFFFFFF;
    fs->last_clst = ncl;
    if (fs->free_clst <= fs->n_fatent - 2 && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag |= 1;
    return ncl;
}

// Free the chain from `clst` on; `pclst` (if not 0) becomes its new end.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT && (obj->stat & kStatContiguous)) {
        // The run length comes from objsize, so the caller must still have the old size in the
        // object; f_truncate changes it after this call. No FAT entries are touched here, and
        // pclst plays no part because the recorded size ends the object.
        DWORD n = clusters_for(fs, obj->objsize);
        if (clst < obj->sclust || clst - obj->sclust >= n || n > fs->n_fatent - obj->sclust) return FR_INT_ERR;
        DWORD freed = 0;
        for (DWORD c = clst; c < obj->sclust + n; c++) {
            bool was;
            res = bitmap_set(fs, c, false, &was);
            if (res != FR_OK) return res;
            if (was) freed++;
        }
        note_freed(fs, freed);
        return FR_OK;
    }
    if (pclst != 0) {
        // The part that stays is closed before the rest is freed, so it does not end in a freed
        // cluster if an error stops the loop below.
        res = put_fat(fs, pclst, end_of_chain(fs));
        if (res != FR_OK) return res;
    }
    do {
        // The link is read before the entry is cleared, as clearing destroys it. An entry that is
        // already free ends the walk without an error, and so a loop in a damaged chain ends where
        // it meets its own freed clusters.
        DWORD nxt = get_fat(obj, clst);
        if (nxt == 0) break;
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == 0xFFFFFFFF) return FR_DISK_ERR;
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        bool was = true;
        if (fs->fs_type == FS_EXFAT) {
            res = bitmap_set(fs, clst, false, &was);
            if (res != FR_OK) return res;
        }
        if (was) note_freed(fs, 1);
        clst = nxt;
    } while (clst < fs->n_fatent);
    return FR_OK;
}

FRESULT clear_cluster(FATFS* fs, DWORD clst) {
    LBA_t sect = clst2sect(fs, clst);
    if (!sect) return FR_INT_ERR;
    // The window is about to become the block of zeros, so a changed sector in it must go out
    // first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    memset(fs->win, 0, sizeof fs->win);
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs->pdrv, fs->win, sect + i, 1) != RES_OK) return FR_DISK_ERR;
    }
    // The window now holds zeros, and so does the last sector just written; naming that sector
    // keeps the window and winsect in agreement.
    fs->winsect = sect + fs->csize - 1;
    return FR_OK;
}

// ---- directory positions ----------------------------------------------------

DWORD max_dir(const FATFS* fs) { return fs->fs_type == FS_EXFAT ? kMaxDirExfat : kMaxDirFat; }

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= max_dir(fs) || ofs % kDirEntrySize) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    // Start cluster 0 stands for the root. On FAT32 and exFAT the root is an ordinary chain
    // starting at dirbase. On FAT12/16 clst stays 0, meaning the fixed area of n_rootdir entries,
    // and dir_next recognises that root by the same 0 in dp->clust.
    if (clst == 0 && fs->fs_type >= FS_FAT32) clst = fs->dirbase;
    if (clst == 0) {
        if (ofs / kDirEntrySize >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = cluster_bytes(fs);
        // Follows one link per full cluster. With clusters of 4096 bytes, offset 9216 takes two
        // steps and leaves 1024, which is sector 2 of the third cluster.
        while (ofs >= csz) {
            clst = get_fat(&dp->obj, clst);
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        dp->sect = clst2sect(fs, clst);
        if (!dp->sect) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect += ofs / kSectorSize;
    return FR_OK;
}

// Advance to the next entry; FR_NO_FILE at the end (or FR_DENIED when a
// stretch finds the volume full).
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + kDirEntrySize;
    // Sector 0 marks a directory already read to its end, so further calls keep answering
    // FR_NO_FILE.
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs >= max_dir(fs)) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % kSectorSize == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / kDirEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / kSectorSize) % fs->csize == 0) {
            // Reached when the offset crosses into a new cluster: with csize 8, offset 4096 is
            // sector 8, and 8 % 8 is 0.
            DWORD clst = get_fat(&dp->obj, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
                // The new cluster may hold old data. Zeroed, its entries read as unused and as the
                // end of the directory.
                FRESULT res = clear_cluster(fs, clst);
                if (res != FR_OK) return res;
                if (fs->fs_type == FS_EXFAT) {
                    // On exFAT the size of a directory is recorded in its parent. The flag tells
                    // dir_alloc to have update_grown_dir write it there once the search is over.
                    dp->obj.objsize += cluster_bytes(fs);
                    dp->obj.stat |= kStatGrown;
                }
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// The pointer goes into the sector window and holds until the next window move. It is set even
// when the read failed, so callers test the result before using it. Whoever changes the entry sets
// wflag.
FRESULT dir_entry(DIR* dp, BYTE** e) {
    FRESULT res = move_window(dp->obj.fs, dp->sect);
    *e = window_at(dp->obj.fs, dp->dptr);
    return res;
}

DWORD ld_clust(const FATFS* fs, const BYTE* e) {
    DWORD cl = ld_word(e + DIR_FstClusLO);
    // The high half is read on FAT32 alone; FAT12/16 cluster numbers fit the low 16 bits.
    if (fs->fs_type == FS_FAT32) cl |= (DWORD)ld_word(e + DIR_FstClusHI) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* e, DWORD cl) {
    st_word(e + DIR_FstClusLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) st_word(e + DIR_FstClusHI, (WORD)(cl >> 16));
}

// ---- names ------------------------------------------------------------------

BYTE sum_sfn(const BYTE* sfn) {
    BYTE sum = 0;
    // Rotates the sum right by one bit and adds the next byte. Long name entries carry this value,
    // which ties them to the short entry behind them and exposes leftovers of another name.
    for (UINT i = 0; i < 11; i++) sum = (BYTE)((sum >> 1) + (sum << 7) + sfn[i]);
    return sum;
}

WORD xdir_sum(const BYTE* dir) {
    UINT size = ((UINT)dir[XDIR_NumSec] + 1) * kDirEntrySize;
    WORD sum = 0;
    for (UINT i = 0; i < size; i++) {
        // The checksum's own two bytes are left out, as they receive the result.
        if (i == XDIR_SetSum || i == XDIR_SetSum + 1) continue;
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[i]);
    }
    return sum;
}

WORD xname_sum(const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        // Hashing upper-case characters gives names that differ only in case the same value, which
        // dir_find needs for its search without regard to case.
        WCHAR c = wtoupper(*name);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

UINT wlen(const WCHAR* s) {
    UINT n = 0;
    while (s[n]) n++;
    return n;
}

// Compare one long-name entry with the part of `lfn` it holds.
bool cmp_lfn(const WCHAR* lfn, const BYTE* e) {
    if (ld_word(e + DIR_FstClusLO) != 0) return false;
    // Part numbers start at 1, so part 2 holds characters 13 to 25. A number of 0 wraps to a huge
    // index, which the bound in the loop turns into a mismatch.
    UINT i = ((e[0] & 0x3F) - 1u) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(e + kLfnOffsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1 || wtoupper(uc) != wtoupper(lfn[i++])) return false;
            // After the terminator the remaining places must hold 0xFFFF; other contents mean that
            // the entry is damaged.
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The last part was full and had no terminator, but the wanted name goes on: 13 stored
    // characters do not match a name of 20.
    if ((e[0] & 0x40) && wc && lfn[i]) return false;
    return true;
}

bool pick_lfn(WCHAR* lfn, const BYTE* e) {
    if (ld_word(e + DIR_FstClusLO) != 0 || (e[0] & 0x3F) == 0) return false;
    UINT i = ((e[0] & 0x3F) - 1u) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(e + kLfnOffsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last part filled with all 13 characters has no terminator on the medium, so one is added.
    // This part is stored first in the directory, so the name has its end before the earlier
    // characters arrive.
    if ((e[0] & 0x40) && wc) {
        if (i >= FF_MAX_LFN + 1) return false;
        lfn[i] = 0;
    }
    return true;
}

void put_lfn(const WCHAR* lfn, BYTE* e, BYTE ord, BYTE sum) {
    e[13] = sum;
    e[DIR_Attr] = AM_LFN;
    e[12] = 0;
    st_word(e + DIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        // The name is followed by one 0 and then by 0xFFFF up to the end of the entry.
        if (wc != 0xFFFF) wc = lfn[i++];
        st_word(e + kLfnOffsets[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // 0x40 marks the last part, either because the name ended inside it or because it ends exactly
    // at its edge. A name of 13 characters fills one entry without a terminator and is caught by
    // the second test.
    if (wc == 0xFFFF || !lfn[i]) ord |= 0x40;
    e[0] = ord;
}

// Numbered short name: the body cut to make room for "~N".
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    // With seq 1, "LONGNAMETXT" becomes "LONGNA~1TXT", and the short body in "AB      TXT" gives
    // "AB~1    TXT". The extension is not touched.
    memcpy(dst, src, 11);
    if (seq > 5) {
        // Many collisions: derive the number from the long name, so names
        // that share a prefix spread over different numbers.
        DWORD h = 2166136261u;
        for (; *lfn; lfn++) h = (h ^ *lfn) * 16777619u;
        seq = (UINT)((h ^ (h >> 16)) + seq) & 0xFFFF;
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        // Digits are hexadecimal. A value of up to 16 bits takes at most four of them, so with the
        // tilde at least three places of the body remain.
        BYTE c = (BYTE)(seq % 16 + '0');
        if (c > '9') c += 7;
        ns[i--] = c;
        seq /= 16;
    } while (seq);
    ns[i] = '~';
    UINT j;
    // Finds where the number goes: at the first blank of the body, or far enough left for the
    // number to end in the eighth place.
    for (j = 0; j < i && dst[j] != ' '; j++) {}
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// Decode one UTF-8 character; 0xFFFFFFFF when malformed.
DWORD utf8_next(const TCHAR** str) {
    const BYTE* p = (const BYTE*)*str;
    DWORD c = *p++;
    UINT n = 0;
    if (c >= 0x80) {
        if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            n = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            n = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            n = 3;
        } else {
            return 0xFFFFFFFF;
        }
        for (UINT k = 0; k < n; k++) {
            // A terminator is not a continuation byte, so a sequence cut off by the end of the
            // string stops here and nothing behind the end is read. The bytes C3 A9 give 3 << 6 |
            // 0x29 = 0xE9.
            if ((*p & 0xC0) != 0x80) return 0xFFFFFFFF;
            c = (c << 6) | (*p++ & 0x3F);
        }
        // Smallest value that needs 1, 2 or 3 continuation bytes. It rejects overlong forms, such
        // as C0 AF for '/', which would otherwise get a separator past a check of the plain bytes.
        static constexpr DWORD kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
    }
    *str = (const TCHAR*)p;
    return c;
}

// Append UTF-16 `src` as UTF-8 to `dst` of `cap` bytes (with terminator);
// returns the length, or 0 when it does not fit or is malformed.
UINT put_utf8(TCHAR* dst, UINT cap, const WCHAR* src, UINT n) {
    UINT len = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = src[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || src[i + 1] < 0xDC00 || src[i + 1] > 0xDFFF) return 0;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The increment consumes the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (src[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return 0;
        }
        BYTE b[4];
        UINT k;
        if (c < 0x80) {
            b[0] = (BYTE)c;
            k = 1;
        } else if (c < 0x800) {
            b[0] = (BYTE)(0xC0 | (c >> 6));
            b[1] = (BYTE)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = (BYTE)(0xE0 | (c >> 12));
            b[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
            b[2] = (BYTE)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = (BYTE)(0xF0 | (c >> 18));
            b[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
            b[3] = (BYTE)(0x80 | (c & 0x3F));
            k = 4;
        }
        // The extra 1 keeps room for the terminator. On this return dst holds an unterminated
        // beginning, so callers put a terminator or a substitute name there themselves. Empty
        // input gives 0 as well.
        if (len + k + 1 > cap) return 0;
        memcpy(dst + len, b, k);
        len += k;
    }
    dst[len] = 0;
    return len;
}

// Parse one path component into g_lfn and its short form into dp->fn.
FRESULT create_name(DIR* dp, const TCHAR** path) {
    const TCHAR* p = *path;
    WCHAR* lfn = g_lfn;
    UINT di = 0;
    DWORD uc;
    for (;;) {
        const TCHAR* before = p;
        uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        if (uc < ' ' || uc == '/' || uc == '\\') {
            // The end of the string is not consumed, so *path stays on it and follow_path sees
            // that the walk is over. A separator is consumed, together with repeats of it further
            // down.
            if (uc < ' ') p = before;
            break;
        }
        if (uc < 0x80 && strchr("*:<>|\"?\x7F", (int)uc)) return FR_INVALID_NAME;
        if (uc >= 0x10000) {
            // Characters above 0xFFFF are stored as a surrogate pair and use two of the 255
            // places.
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = (WCHAR)(0xD800 + ((uc - 0x10000) >> 10));
            lfn[di++] = (WCHAR)(0xDC00 + ((uc - 0x10000) & 0x3FF));
        } else {
            if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = (WCHAR)uc;
        }
    }
    BYTE cf;
    if (uc < ' ') {
        cf = NS_LAST;
    } else {
        while (*p == '/' || *p == '\\') p++;
        cf = ((BYTE)*p < ' ') ? NS_LAST : 0;
    }
    *path = p;
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
    lfn[di] = 0;
    // Trailing blanks and dots are gone by now, so a component made of nothing else, such as "..",
    // is refused here.
    if (di == 0) return FR_INVALID_NAME;

    // Short name: leading spaces dropped, the last dot starts the extension.
    BYTE* fn = dp->fn;
    // Example: "Read Me.txt" gives "README  TXT". The blank is dropped, which sets NS_LOSS, and
    // dir_register then searches for a free numbered form such as README~1.TXT.
    memset(fn, ' ', 11);
    UINT si = 0;
    while (lfn[si] == ' ') si++;
    if (si > 0 || lfn[si] == '.') cf |= NS_LOSS | NS_LFN;
    while (di > 0 && lfn[di - 1] != '.') di--; // di: just past the last dot (0: none)

    UINT i = 0, ni = 8;
    BYTE b = 0; // b0/b1: lower/upper seen in the current field
    for (;;) {
        WCHAR wc = lfn[si++];
        if (wc == 0) break;
        if (wc == ' ' || (wc == '.' && si != di)) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        // Either the current field is full or the last dot was reached. A full extension ends the
        // name. A body that is too long jumps to the extension: "longfilename.txt" keeps LONGFILE
        // and goes on at "txt".
        if (i >= ni || si == di) {
            if (ni == 11) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            if (si != di) cf |= NS_LOSS | NS_LFN;
            // With no dot left ahead, as in a long name without an extension, di is 0 and there is
            // nothing to jump to.
            if (si > di) break;
            si = di;
            i = 8;
            ni = 11;
            // Moves the case bits of the body to b2/b3, making b0/b1 free for the extension.
            b = (BYTE)(b << 2);
            continue;
        }
        BYTE c;
        if (wc >= 0x80) {
            cf |= NS_LFN;
            WCHAR up = wtoupper(wc);
            c = uni2oem(up);
            // A character without a code page equivalent, and either half of a surrogate pair,
            // becomes an underscore. The short name then no longer identifies the file.
            if (c == 0 || (wc >= 0xD800 && wc <= 0xDFFF)) {
                c = '_';
                cf |= NS_LOSS;
            }
        } else if (strchr("+,;=[]", wc)) {
            c = '_';
            cf |= NS_LOSS | NS_LFN;
        } else {
            c = (BYTE)wc;
            if (c >= 'A' && c <= 'Z') {
                b |= 2;
            } else if (c >= 'a' && c <= 'z') {
                b |= 1;
                c = (BYTE)(c - 0x20);
            }
        }
        fn[i++] = c;
    }
    // A first byte of 0xE5 would mark the entry as deleted, so 0x05 is stored in its place;
    // sfn_to_name turns it back.
    if (fn[0] == kDeleted) fn[0] = 0x05;
    // No extension was reached, so the shift of the body's case bits is made up here.
    if (ni == 8) b = (BYTE)(b << 2);
    // Upper and lower case mixed within one field cannot be expressed by the case flags and needs
    // a long name. "readme.TXT" is uniform in both fields, so it keeps a short entry with NS_BODY
    // alone.
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) cf |= NS_LFN;
    if (!(cf & NS_LFN)) {
        if (b & 0x01) cf |= NS_EXT;
        if (b & 0x04) cf |= NS_BODY;
    }
    fn[NSFLAG] = cf;
    return FR_OK;
}

// ---- exFAT entry sets ------------------------------------------------------

// Load the entry set whose file entry is at dp into g_xdir; dp ends on its
// last entry.
FRESULT load_xdir(DIR* dp) {
    BYTE* e;
    FRESULT res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    if (e[0] != ET_FILEDIR) return FR_INT_ERR;
    memcpy(g_xdir, e, kDirEntrySize);
    UINT n = g_xdir[XDIR_NumSec] + 1u;
    // A set needs a file, a stream and at least one name entry. The upper bound keeps the copies
    // below inside g_xdir.
    if (n < 3 || n > kMaxXdirEntries) return FR_INT_ERR;
    for (UINT i = 1; i < n; i++) {
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK) return res;
        res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        memcpy(g_xdir + i * kDirEntrySize, e, kDirEntrySize);
    }
    if (g_xdir[kDirEntrySize] != ET_STREAM) return FR_INT_ERR;
    // A name entry holds 15 characters, so 15 characters need 1 entry and 16 need 2.
    UINT names = (g_xdir[XDIR_NumName] + 14u) / 15;
    if (g_xdir[XDIR_NumName] == 0 || n < 2 + names) return FR_INT_ERR;
    for (UINT i = 0; i < names; i++) {
        if (g_xdir[(2 + i) * kDirEntrySize] != ET_FILENAME) return FR_INT_ERR;
    }
    // Checked over the complete set, so a half-written or damaged one is reported as an error and
    // not used.
    if (xdir_sum(g_xdir) != ld_word(g_xdir + XDIR_SetSum)) return FR_INT_ERR;
    return FR_OK;
}

// Write g_xdir back at dp->blk_ofs with a fresh checksum.
FRESULT store_xdir(DIR* dp) {
    // The caller has filled g_xdir and set dp->blk_ofs. The checksum comes first because it is
    // part of the bytes copied out below.
    st_word(g_xdir + XDIR_SetSum, xdir_sum(g_xdir));
    UINT n = g_xdir[XDIR_NumSec] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK; ) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        memcpy(e, g_xdir + i * kDirEntrySize, kDirEntrySize);
        dp->obj.fs->wflag = 1;
        // Leaves before the next step, since the set may end with the directory and dir_next would
        // then report FR_NO_FILE.
        if (++i >= n) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void create_xdir(BYTE* dir, const WCHAR* lfn) {
    memset(dir, 0, kMaxXdirEntries * kDirEntrySize);
    dir[0] = ET_FILEDIR;
    dir[kDirEntrySize] = ET_STREAM;
    dir[XDIR_GenFlags] = 0x01;
    UINT nlen = 0, nent = 0;
    WCHAR wc = 1;
    UINT i = kDirEntrySize * 2;
    do {
        dir[i++] = ET_FILENAME;
        dir[i++] = 0;
        do {
            // Once the terminator is met, wc stays 0 and the rest of the entry is filled with
            // zeros, without nlen moving on.
            if (wc != 0 && (wc = lfn[nlen]) != 0) nlen++;
            st_word(dir + i, wc);
            i += 2;
        } while (i % kDirEntrySize != 0);
        nent++;
    } while (lfn[nlen]);
    dir[XDIR_NumName] = (BYTE)nlen;
    // Counts the entries behind the first: the stream entry and the name entries. A name of 20
    // characters has two of the latter and gives 3.
    dir[XDIR_NumSec] = (BYTE)(1 + nent);
    st_word(dir + XDIR_NameHash, xname_sum(lfn));
}

void load_obj_xdir(FFOBJID* obj, const BYTE* xdir) {
    obj->sclust = ld_dword(xdir + XDIR_FstClus);
    obj->objsize = ld_qword(xdir + XDIR_FileSize);
    obj->stat = xdir[XDIR_GenFlags] & kStatContiguous;
    obj->attr = xdir[XDIR_Attr] & AM_MASK;
}

// A directory object of the parent recorded in an exFAT object.
void parent_dir(DIR* dj, const FFOBJID* obj) {
    memset(dj, 0, sizeof *dj);
    dj->obj.fs = obj->fs;
    dj->obj.sclust = obj->c_scl;
    // c_size packs two values. A directory's size is a multiple of at least 512 bytes, so its low
    // 8 bits are free for the status: size 0x8000 with status 2 is kept as 0x8002.
    dj->obj.objsize = obj->c_size & ~0xFFu;
    dj->obj.stat = (BYTE)(obj->c_size & 0xFF);
    dj->blk_ofs = obj->c_ofs;
}

// After an exFAT directory grew, record its new size in its parent.
FRESULT update_grown_dir(DIR* dp) {
    if (!(dp->obj.stat & kStatGrown)) return FR_OK;
    dp->obj.stat &= (BYTE)~kStatGrown;
    if (dp->obj.sclust == 0) return FR_OK; // the root has no entry
    DIR pj;
    parent_dir(&pj, &dp->obj);
    FRESULT res = dir_sdi(&pj, pj.blk_ofs);
    // Replaces the contents of g_xdir. That is why dir_register allocates its place first and
    // builds the new set afterwards.
    if (res == FR_OK) res = load_xdir(&pj);
    if (res != FR_OK) return res;
    st_qword(g_xdir + XDIR_FileSize, dp->obj.objsize);
    st_qword(g_xdir + XDIR_ValidFileSize, dp->obj.objsize);
    g_xdir[XDIR_GenFlags] = (BYTE)(0x01 | (dp->obj.stat & kStatContiguous));
    return store_xdir(&pj);
}

// ---- directory reading and searching ----------------------------------------

// Read the next live entry (vol: the volume label instead); FR_NO_FILE at
// the end. Leaves dp on the entry (its short entry, or the last of a set).
FRESULT dir_read(DIR* dp, bool vol) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // ord is the part number expected next; 0xFF means that no valid sequence is running. Three
    // parts arrive as 3, 2, 1 and bring it down to 0.
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        BYTE c = e[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol ? c == ET_VLABEL : c == ET_FILEDIR) {
                if (vol) {
                    res = FR_OK;
                    break;
                }
                dp->blk_ofs = dp->dptr;
                res = load_xdir(dp);
                if (res == FR_OK) dp->obj.attr = g_xdir[XDIR_Attr] & AM_MASK;
                break;
            }
        } else {
            BYTE attr = e[DIR_Attr] & AM_MASK;
            // Deleted entries, the dot entries of a sub-directory and entries of the kind not
            // asked for break a running sequence.
            if (c == kDeleted || c == '.' || (((attr & ~AM_ARC) == AM_VOL) != vol)) {
                ord = 0xFF;
            } else if (attr == AM_LFN) {
                if (c & 0x40) {
                    sum = e[13];
                    c &= 0xBF;
                    ord = c;
                    // Remembers where the name's first entry lies, so that dir_remove can delete
                    // the long name entries together with the short one.
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == e[13] && pick_lfn(g_lfn, e)) ? (BYTE)(ord - 1) : 0xFF;
            } else {
                // The parts were incomplete or belong to another short name. The marker makes
                // get_fileinfo fall back to the short name.
                if (ord != 0 || sum != sum_sfn(e)) dp->blk_ofs = 0xFFFFFFFF;
                dp->obj.attr = attr;
                res = FR_OK;
                break;
            }
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    // Keeps later reads at the end and makes get_fileinfo return empty names.
    if (res != FR_OK) dp->sect = 0;
    return res;
}

FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        WORD hash = xname_sum(g_lfn);
        UINT len = wlen(g_lfn);
        while ((res = dir_read(dp, false)) == FR_OK) {
            // Hash and length are compared first, which spares most entries the comparison by
            // character.
            if (ld_word(g_xdir + XDIR_NameHash) == hash && g_xdir[XDIR_NumName] == len) {
                bool same = true;
                for (UINT i = 0; i < len && same; i++) {
                    // Characters start 2 bytes into a name entry, 15 to an entry. Character 16 is
                    // the second one of the second name entry: 64 + 32 + 2 + 2 = 100.
                    UINT at = 2 * kDirEntrySize + (i / 15) * kDirEntrySize + 2 + (i % 15) * 2;
                    same = wtoupper(ld_word(g_xdir + at)) == wtoupper(g_lfn[i]);
                }
                if (same) return FR_OK;
            }
            res = dir_next(dp, false);
            if (res != FR_OK) break;
        }
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        BYTE c = e[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE attr = e[DIR_Attr] & AM_MASK;
        if (c == kDeleted || ((attr & AM_VOL) && attr != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (attr == AM_LFN) {
            // While a numbered short name is tested for being free, g_lfn holds the name of the
            // new file, so long name entries are passed over.
            if (!(dp->fn[NSFLAG] & NS_NOLFN)) {
                if (c & 0x40) {
                    sum = e[13];
                    c &= 0xBF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == e[13] && cmp_lfn(g_lfn, e)) ? (BYTE)(ord - 1) : 0xFF;
            }
        } else {
            // The parts matched down to the first and belong to this short entry, so the long name
            // is the one sought.
            if (ord == 0 && sum == sum_sfn(e)) {
                dp->obj.attr = attr;
                return FR_OK;
            }
            // A short name that lost information can equal that of another file, so it is compared
            // only when the conversion was exact.
            if (!(dp->fn[NSFLAG] & NS_LOSS) && !memcmp(e, dp->fn, 11)) {
                dp->obj.attr = attr;
                return FR_OK;
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Find `n` free consecutive entries (stretching the directory); dp ends on
// the last of them.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT found = 0;
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        // exFAT marks an entry in use by the top bit of its type. FAT frees an entry with 0xE5 and
        // has 0 from the first unused one on.
        bool free = fs->fs_type == FS_EXFAT ? !(e[0] & 0x80) : (e[0] == kDeleted || e[0] == 0);
        if (free) {
            if (++found == n) break;
        } else {
            found = 0;
        }
        res = dir_next(dp, true);
    }
    // The directory reached its greatest size or the end of the fixed root. For the caller that is
    // a refusal and not a missing file.
    if (res == FR_NO_FILE) res = FR_DENIED;
    if (res == FR_OK && fs->fs_type == FS_EXFAT) res = update_grown_dir(dp);
    return res;
}

// Register the name in g_lfn / dp->fn: for FAT the entries are written with
// an empty short entry left at dp; for exFAT the new set is in g_xdir and its
// place in dp->blk_ofs (the caller stores it).
FRESULT dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    UINT len = wlen(g_lfn);
    if (fs->fs_type == FS_EXFAT) {
        // One file entry, one stream entry and a name entry per 15 characters: 20 characters need
        // 2 + 2 = 4 entries. dir_alloc ends on the last of them, so the set begins three entries
        // earlier.
        UINT n_ent = (len + 14) / 15 + 2;
        FRESULT res = dir_alloc(dp, n_ent);
        if (res != FR_OK) return res;
        dp->blk_ofs = dp->dptr - kDirEntrySize * (n_ent - 1);
        create_xdir(g_xdir, g_lfn);
        return FR_OK;
    }
    BYTE sn[12];
    // Keeps the original short form and its flags, because the numbered candidates are built in
    // dp->fn itself.
    memcpy(sn, dp->fn, 12);
    FRESULT res;
    if (sn[NSFLAG] & NS_LOSS) {
        dp->fn[NSFLAG] = NS_NOLFN;
        UINT n;
        for (n = 1; n < 100; n++) {
            gen_numname(dp->fn, sn, g_lfn, n);
            res = dir_find(dp);
            // The loop runs on while the candidate exists. FR_NO_FILE is the wanted result: the
            // name is free. After 99 taken candidates the call gives up.
            if (res != FR_OK) break;
        }
        if (n == 100) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    // One long name entry per 13 characters and the short entry: 20 characters need 2 + 1 = 3.
    UINT n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        // dp is on the last free entry, and n_ent now counts the long name entries alone, so this
        // goes back to the first of the run.
        res = dir_sdi(dp, dp->dptr - n_ent * kDirEntrySize);
        if (res == FR_OK) {
            // Taken from the final short name, after numbering; a sum over the original form would
            // separate the long name from its entry.
            BYTE sum = sum_sfn(dp->fn);
            do {
                BYTE* e;
                res = dir_entry(dp, &e);
                if (res != FR_OK) break;
                // The parts are written in falling order: the first place gets the end of the name
                // with the highest number, and part 1 lies right before the short entry.
                put_lfn(g_lfn, e, (BYTE)n_ent, sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res == FR_OK) {
            memset(e, 0, kDirEntrySize);
            memcpy(e, dp->fn, 11);
            e[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    // The length is taken from g_xdir, which must therefore still hold the set being removed.
    if (fs->fs_type == FS_EXFAT) last = dp->blk_ofs + g_xdir[XDIR_NumSec] * kDirEntrySize;
    FRESULT res = (dp->blk_ofs == 0xFFFFFFFF) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        // exFAT clears the in-use bit and keeps the rest of the type. FAT overwrites the first
        // byte.
        e[0] = fs->fs_type == FS_EXFAT ? (BYTE)(e[0] & 0x7F) : kDeleted;
        fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void sfn_to_name(const BYTE* e, TCHAR* out, UINT cap, bool apply_case) {
    WCHAR w[13];
    UINT n = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = e[i];
        if (c == ' ') continue;
        if (i == 0 && c == 0x05) c = kDeleted;
        // The dot is added when the first extension character is met, so a blank extension yields
        // none. "README  TXT" with NS_BODY set comes out as "readme.TXT".
        if (i == 8) w[n++] = '.';
        if (apply_case && c >= 'A' && c <= 'Z' && (e[DIR_NTres] & (i >= 8 ? NS_EXT : NS_BODY))) c += 0x20;
        w[n++] = oem2uni(c);
    }
    if (put_utf8(out, cap, w, n) == 0) out[0] = 0;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    // The end of the directory is reported by two empty names.
    if (dp->sect == 0) return;
    if (fs->fs_type == FS_EXFAT) {
        UINT nlen = g_xdir[XDIR_NumName];
        WCHAR name[FF_MAX_LFN + 1];
        for (UINT i = 0; i < nlen; i++) {
            name[i] = ld_word(g_xdir + 2 * kDirEntrySize + (i / 15) * kDirEntrySize + 2 + (i % 15) * 2);
        }
        if (nlen == 0 || put_utf8(fno->fname, sizeof fno->fname, name, nlen) == 0) {
            // A name that cannot be converted becomes "?", since an empty one would look like the
            // end of the directory.
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        fno->fattrib = g_xdir[XDIR_Attr] & AM_MASK;
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld_qword(g_xdir + XDIR_FileSize);
        DWORD tm = ld_dword(g_xdir + XDIR_ModTime);
        fno->ftime = (WORD)tm;
        fno->fdate = (WORD)(tm >> 16);
        return;
    }
    BYTE* e;
    if (dir_entry(dp, &e) != FR_OK) return;
    bool have_lfn = false;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        // The long name is used if it converts to UTF-8; otherwise the short name takes its place
        // and altname stays empty.
        have_lfn = put_utf8(fno->fname, sizeof fno->fname, g_lfn, wlen(g_lfn)) != 0;
    }
    if (have_lfn) {
        sfn_to_name(e, fno->altname, sizeof fno->altname, false);
    } else {
        sfn_to_name(e, fno->fname, sizeof fno->fname, true);
    }
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = ld_dword(e + DIR_FileSize);
    fno->ftime = ld_word(e + DIR_ModTime);
    fno->fdate = ld_word(e + DIR_ModTime + 2);
}

// Walk the path from the root; dp ends on the last component's entry (or
// on the root with NS_NONAME).
FRESULT follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    // The walk begins in the root, which is start cluster 0 with no parent recorded.
    dp->obj.sclust = 0;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    dp->obj.c_scl = 0;
    dp->obj.c_size = 0;
    dp->obj.c_ofs = 0;
    // An empty path names the root itself. There is no entry to look at, so callers test NS_NONAME
    // before they use dp as one.
    if ((BYTE)*path < ' ') {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    FRESULT res;
    for (;;) {
        res = create_name(dp, &path);
        if (res != FR_OK) break;
        res = dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            // Missing on the way is FR_NO_PATH; missing as the last component stays FR_NO_FILE. In
            // the latter case dp->obj is the parent directory and the name is still in g_lfn and
            // dp->fn, which is what dir_register needs.
            if (res == FR_NO_FILE && !(ns & NS_LAST)) res = FR_NO_PATH;
            break;
        }
        if (ns & NS_LAST) break;
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            // The place of the directory's own entry is saved before load_obj_xdir replaces sclust
            // and size with those of the directory entered.
            dp->obj.c_scl = dp->obj.sclust;
            dp->obj.c_size = ((DWORD)dp->obj.objsize & ~0xFFu) | dp->obj.stat;
            dp->obj.c_ofs = dp->blk_ofs;
            load_obj_xdir(&dp->obj, g_xdir);
        } else {
            BYTE* e;
            res = dir_entry(dp, &e);
            if (res != FR_OK) break;
            dp->obj.sclust = ld_clust(fs, e);
        }
    }
    return res;
}

// ---- volumes ----------------------------------------------------------------

// 0 FAT boot sector, 1 exFAT boot sector, 2 other boot record, 3 none, 4 disk error.
UINT check_fs(FATFS* fs, LBA_t sect) {
    fs->wflag = 0;
    // Forces a read from the medium, since the window may hold the same sector number from an
    // earlier mount.
    fs->winsect = (LBA_t)-1;
    if (move_window(fs, sect) != FR_OK) return 4;
    const BYTE* w = fs->win;
    WORD sign = ld_word(w + 510);
    if (sign == 0xAA55 && !memcmp(w + 3, "EXFAT   ", 8)) return 1;
    if (w[0] == 0xEB || w[0] == 0xE9 || w[0] == 0xE8) {
        if (sign == 0xAA55 && !memcmp(w + 82, "FAT32   ", 8)) return 0;
        WORD bps = ld_word(w + 11);
        BYTE spc = w[13];
        // Older FAT volumes have no reliable name field, so the record must be plausible as a
        // whole: power-of-two sizes, reserved sectors, one or two FATs, root entries, a total size
        // and a FAT size. In the test of the FAT count 0 wraps to a large value and fails as well.
        if ((bps & (bps - 1)) == 0 && bps >= FF_MIN_SS && bps <= FF_MAX_SS && spc != 0 && (spc & (spc - 1)) == 0 &&
            ld_word(w + 14) != 0 && (UINT)w[16] - 1 <= 1 && ld_word(w + 17) != 0 &&
            (ld_word(w + 19) >= 128 || ld_dword(w + 32) >= 0x10000) && ld_word(w + 22) != 0) {
            return 0;
        }
    }
    return sign == 0xAA55 ? 2 : 3;
}

UINT find_volume(FATFS* fs, UINT part, LBA_t* bsect) {
    *bsect = 0;
    UINT fmt = check_fs(fs, 0);
    if (part == 0) {
        if (fmt <= 1 || fmt >= 3) return fmt;
        for (UINT i = 0; i < 4; i++) {
            // check_fs on the previous partition has replaced the partition table in the window,
            // so it is read again.
            if (move_window(fs, 0) != FR_OK) return 4;
            const BYTE* pte = fs->win + 446 + i * 16;
            LBA_t start = ld_dword(pte + 8);
            if (!pte[4] || !start) continue;
            *bsect = start;
            fmt = check_fs(fs, start);
            if (fmt <= 1 || fmt == 4) return fmt;
        }
        return 3;
    }
    if (fmt >= 3) return fmt;
    if (part > 4) return 3;
    // Table entries are 16 bytes from offset 446 on, so partition 2 is at 462. Byte 4 is the type,
    // 0 for an empty entry, and the start sector is at byte 8.
    const BYTE* pte = fs->win + 446 + (part - 1) * 16;
    LBA_t start = ld_dword(pte + 8);
    if (!pte[4] || !start) return 3;
    *bsect = start;
    return check_fs(fs, start);
}

FRESULT mount_exfat(FATFS* fs, LBA_t bsect) {
    const BYTE* w = fs->win;
    for (UINT i = 11; i < 64; i++) {
        if (w[i]) return FR_NO_FILESYSTEM;
    }
    if ((ld_word(w + 104) >> 8) != 1) return FR_NO_FILESYSTEM;
    if (w[108] != 9) return FR_NO_FILESYSTEM;
    // The sum is made in 64 bits, so a volume that ends beyond the 32-bit sector range is noticed
    // instead of wrapping.
    QWORD maxlba = ld_qword(w + 72) + bsect;
    if (maxlba > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
    if (w[110] != 1) return FR_NO_FILESYSTEM;
    // The limit of 15 also lets the cluster size fit its 16-bit field: 1 << 15 = 32768 sectors.
    if (w[109] > 15) return FR_NO_FILESYSTEM;
    fs->n_fats = 1;
    fs->csize = (WORD)(1u << w[109]);
    fs->fsize = ld_dword(w + 84);
    DWORD nclst = ld_dword(w + 92);
    if (nclst < 1 || nclst > kMaxExfat) return FR_NO_FILESYSTEM;
    fs->n_fatent = nclst + 2;
    QWORD fatbase = (QWORD)bsect + ld_dword(w + 80);
    QWORD database = (QWORD)bsect + ld_dword(w + 88);
    // A FAT sector holds 128 entries of 4 bytes; the table must cover every cluster number below
    // n_fatent.
    if ((QWORD)fs->fsize * (kSectorSize / 4) < fs->n_fatent) return FR_NO_FILESYSTEM;
    if (fatbase + fs->fsize > maxlba || database + (QWORD)nclst * fs->csize > maxlba) return FR_NO_FILESYSTEM;
    fs->volbase = bsect;
    fs->fatbase = (LBA_t)fatbase;
    fs->database = (LBA_t)database;
    fs->dirbase = ld_dword(w + 96);
    if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;

    // The allocation bitmap is found in the root directory.
    fs->fs_type = FS_EXFAT;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    FRESULT res = dir_sdi(&dj, 0);
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(&dj, &e);
        if (res != FR_OK) break;
        if (e[0] == 0) {
            res = FR_NO_FILESYSTEM;
            break;
        }
        if (e[0] == ET_BITMAP) {
            DWORD cl = ld_dword(e + 20);
            QWORD size = ld_qword(e + 24);
            // The bitmap needs a bit per cluster, rounded up to bytes: 1001 clusters need 126
            // bytes.
            if (cl < 2 || cl >= fs->n_fatent || size < (nclst + 7) / 8) {
                res = FR_NO_FILESYSTEM;
                break;
            }
            QWORD sectors = ((QWORD)nclst + 8 * kSectorSize - 1) / (8 * kSectorSize);
            QWORD bitbase = clst2sect(fs, cl);
            if (bitbase + sectors > maxlba) {
                res = FR_NO_FILESYSTEM;
                break;
            }
            fs->bitbase = (LBA_t)bitbase;
            break;
        }
        res = dir_next(&dj, false);
    }
    fs->fs_type = 0;
    // A root that ends or breaks off without a bitmap is a volume that cannot be used, not a
    // missing file.
    if (res == FR_NO_FILE || res == FR_INT_ERR) res = FR_NO_FILESYSTEM;
    if (res != FR_OK) return res;
    fs->n_rootdir = 0;
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    return FR_OK;
}

FRESULT mount_fat(FATFS* fs, LBA_t bsect, BYTE* fmt) {
    const BYTE* w = fs->win;
    if (ld_word(w + 11) != kSectorSize) return FR_NO_FILESYSTEM;
    DWORD fasize = ld_word(w + 22);
    // The 16-bit field is 0 when the size is kept in the 32-bit one. The total sector count below
    // works the same way.
    if (!fasize) fasize = ld_dword(w + 36);
    fs->fsize = fasize;
    fs->n_fats = w[16];
    if (fs->n_fats != 1 && fs->n_fats != 2) return FR_NO_FILESYSTEM;
    QWORD fat_total = (QWORD)fasize * fs->n_fats;
    fs->csize = w[13];
    if (!fs->csize || (fs->csize & (fs->csize - 1))) return FR_NO_FILESYSTEM;
    fs->n_rootdir = ld_word(w + 17);
    if (fs->n_rootdir % (kSectorSize / kDirEntrySize)) return FR_NO_FILESYSTEM;
    DWORD tsect = ld_word(w + 19);
    if (!tsect) tsect = ld_dword(w + 32);
    DWORD nrsv = ld_word(w + 14);
    if (!nrsv) return FR_NO_FILESYSTEM;
    // Sectors before the data area. One reserved sector, two FATs of 9 and 224 root entries, 16 to
    // a sector, make 1 + 18 + 14 = 33.
    QWORD sysect = nrsv + fat_total + fs->n_rootdir / (kSectorSize / kDirEntrySize);
    if (tsect < sysect || (QWORD)bsect + tsect > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tsect - sysect) / fs->csize);
    if (!nclst) return FR_NO_FILESYSTEM;
    *fmt = 0;
    // The number of clusters alone decides the type. The tests go from the widest range to the
    // narrowest, so the last one that holds wins.
    if (nclst <= kMaxFat32) *fmt = FS_FAT32;
    if (nclst <= kMaxFat16) *fmt = FS_FAT16;
    if (nclst <= kMaxFat12) *fmt = FS_FAT12;
    if (!*fmt) return FR_NO_FILESYSTEM;
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = (LBA_t)(bsect + sysect);
    QWORD szbfat;
    if (*fmt == FS_FAT32) {
        if (ld_word(w + 42) != 0 || fs->n_rootdir != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld_dword(w + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        szbfat = (QWORD)fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = (LBA_t)(fs->fatbase + fat_total);
        // A FAT12 entry takes one and a half bytes, and an odd count is rounded up: 2849 entries
        // need 4273 + 1 = 4274 bytes, which is 9 sectors.
        szbfat = (*fmt == FS_FAT16) ? (QWORD)fs->n_fatent * 2 : (QWORD)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    if (fs->fsize < (szbfat + kSectorSize - 1) / kSectorSize) return FR_NO_FILESYSTEM;
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // The boot sector field is read before the window moves. From here on w, which points into the
    // window, shows the FSINFO sector.
    if (*fmt == FS_FAT32 && ld_word(w + 48) == 1 && move_window(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        if (ld_dword(w + 0) == 0x41615252 && ld_dword(w + 484) == 0x61417272 && ld_dword(w + 508) == 0xAA550000) {
            fs->free_clst = ld_dword(w + 488);
            fs->last_clst = ld_dword(w + 492);
            // A count larger than the volume cannot be right and is treated as unknown, so
            // f_getfree will count.
            if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
        }
    }
    return FR_OK;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (!fs) return FR_NOT_ENABLED;
    *rfs = fs;
    // What remains is nonzero if the caller may write or create, which a protected drive refuses.
    mode &= (BYTE)~FA_READ;
    // The usual case: the volume is mounted and its drive still answers, so the medium is not read
    // again.
    if (fs->fs_type != 0) {
        DSTATUS stat = disk_status(fs->pdrv);
        if (!(stat & STA_NOINIT)) {
            if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    // Cleared until the mount is complete, so a failure below leaves the volume unmounted.
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS stat = disk_initialize(fs->pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    LBA_t bsect;
    UINT kind = find_volume(fs, VolToPart[vol].pt, &bsect);
    if (kind == 4) return FR_DISK_ERR;
    if (kind >= 2) return FR_NO_FILESYSTEM;
    BYTE fmt = FS_EXFAT;
    FRESULT res = kind == 1 ? mount_exfat(fs, bsect) : mount_fat(fs, bsect, &fmt);
    if (res != FR_OK) return res;
    fs->fs_type = fmt;
    // A new number with the mount makes objects opened under the previous one fail in validate.
    fs->id = ++g_mount_id;
    return FR_OK;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id &&
        !(disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        *rfs = obj->fs;
        return FR_OK;
    }
    *rfs = nullptr;
    return FR_INVALID_OBJECT;
}

// Follow a chain `count` clusters from `clst` (bounded by the volume size).
FRESULT walk_chain(FFOBJID* obj, DWORD* clst, QWORD count) {
    for (QWORD i = 0; i < count; i++) {
        DWORD nxt = get_fat(obj, *clst);
        if (nxt == 0xFFFFFFFF) return FR_DISK_ERR;
        // An end mark is an error as well: the caller asks for clusters that the file size says
        // exist.
        if (nxt < 2 || nxt >= obj->fs->n_fatent) return FR_INT_ERR;
        *clst = nxt;
    }
    return FR_OK;
}

} // namespace

// ---- shared helpers ------------------------------------------------------

namespace ffi {

int get_ldnumber(const TCHAR** path) {
    const TCHAR* tp = *path;
    if (!tp) return -1;
    const TCHAR* tt = tp;
    TCHAR tc;
    do {
        tc = *tt++;
    } while ((BYTE)tc >= ' ' && tc != ':');
    if (tc == ':') {
        int i = FF_VOLUMES;
        // A volume is one digit directly before the colon. "1:/big.bin" gives 1 and leaves
        // "/big.bin"; a path without a colon belongs to volume 0 and is left as it is.
        if (*tp >= '0' && *tp <= '9' && tp + 2 == tt) i = *tp - '0';
        if (i < FF_VOLUMES) {
            *path = tt;
            return i;
        }
        return -1;
    }
    return 0;
}

void forget_volume(int vol) {
    // The next call with a path mounts again, and until then objects open on the volume fail in
    // validate.
    if (g_volumes[vol]) g_volumes[vol]->fs_type = 0;
}

} // namespace ffi

// ---- interface -------------------------------------------------------------

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    int vol = get_ldnumber(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    // The file system object registered before becomes unmounted, so files still open on it are
    // refused from now on.
    if (g_volumes[vol]) g_volumes[vol]->fs_type = 0;
    if (fs) {
        fs->fs_type = 0;
        fs->winsect = (LBA_t)-1;
        fs->wflag = 0;
    }
    g_volumes[vol] = fs;
    // With another option the mount is put off until the first call that takes a path.
    if (!fs || opt != 1) return FR_OK;
    FATFS* mounted;
    return mount_volume(&path, &mounted, 0);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    FRESULT res = mount_volume(&path, &fs, mode);
    if (res == FR_OK) {
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
        if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
            bool created = false;
            if (res != FR_OK) {
                if (res == FR_NO_FILE) {
                    res = dir_register(&dj);
                    created = true;
                }
                // A new file goes through the same reset as a truncated one. An existing file
                // opened with FA_OPEN_ALWAYS does not get this bit and keeps its contents.
                mode |= FA_CREATE_ALWAYS;
            } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
            if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
                DWORD tm = get_fattime();
                if (fs->fs_type == FS_EXFAT) {
                    FFOBJID old;
                    memset(&old, 0, sizeof old);
                    old.fs = fs;
                    // Notes the old chain before the fields in g_xdir are cleared. A new file has
                    // none, and `old` stays zero.
                    if (!created) load_obj_xdir(&old, g_xdir);
                    st_dword(g_xdir + XDIR_CrtTime, tm);
                    st_dword(g_xdir + XDIR_ModTime, tm);
                    st_dword(g_xdir + XDIR_AccTime, 0); // access times are not kept
                    g_xdir[XDIR_Attr] = AM_ARC;
                    st_dword(g_xdir + XDIR_FstClus, 0);
                    st_qword(g_xdir + XDIR_FileSize, 0);
                    st_qword(g_xdir + XDIR_ValidFileSize, 0);
                    g_xdir[XDIR_GenFlags] = 0x01;
                    // The emptied entry is stored before its old clusters are freed, so the entry
                    // does not point at free clusters if freeing fails.
                    res = store_xdir(&dj);
                    if (res == FR_OK && old.sclust != 0) {
                        res = remove_chain(&old, old.sclust, 0);
                        // create_chain searches from the cluster after this one, so the file is
                        // likely to get its old place again.
                        fs->last_clst = old.sclust - 1;
                    }
                } else {
                    BYTE* e;
                    res = dir_entry(&dj, &e);
                    if (res == FR_OK) {
                        DWORD cl = ld_clust(fs, e);
                        st_dword(e + DIR_CrtTime, tm);
                        st_dword(e + DIR_ModTime, tm);
                        e[DIR_Attr] = AM_ARC;
                        st_clust(fs, e, 0);
                        st_dword(e + DIR_FileSize, 0);
                        fs->wflag = 1;
                        if (cl != 0) {
                            // remove_chain moves the window through the FAT. The sector of the
                            // entry is loaded again afterwards.
                            LBA_t dw = fs->winsect;
                            FFOBJID old;
                            memset(&old, 0, sizeof old);
                            old.fs = fs;
                            res = remove_chain(&old, cl, 0);
                            if (res == FR_OK) res = move_window(fs, dw);
                            fs->last_clst = cl - 1;
                        }
                    }
                }
            }
        } else if (res == FR_OK) {
            if (dj.obj.attr & AM_DIR) {
                res = FR_NO_FILE;
            } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
                res = FR_DENIED;
            }
        }
        if (res == FR_OK) {
            if (mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
            memset(&fp->obj, 0, sizeof fp->obj);
            fp->obj.fs = fs;
            if (fs->fs_type == FS_EXFAT) {
                // The place of the entry set in the parent is kept in the object, because f_sync
                // has to find it again to record the size.
                fp->obj.c_scl = dj.obj.sclust;
                fp->obj.c_size = ((DWORD)dj.obj.objsize & ~0xFFu) | dj.obj.stat;
                fp->obj.c_ofs = dj.blk_ofs;
                load_obj_xdir(&fp->obj, g_xdir);
                fp->dir_sect = 0;
                fp->dir_ofs = 0;
            } else {
                BYTE* e;
                res = dir_entry(&dj, &e);
                fp->obj.sclust = ld_clust(fs, e);
                fp->obj.objsize = ld_dword(e + DIR_FileSize);
                fp->obj.attr = e[DIR_Attr] & AM_MASK;
                // For FAT the sector and the offset of the short entry are enough for f_sync to
                // update it.
                fp->dir_sect = dj.sect;
                fp->dir_ofs = dj.dptr % kSectorSize;
            }
            fp->obj.id = fs->id;
            fp->flag = mode;
            fp->err = 0;
            fp->sect = 0;
            fp->fptr = 0;
            fp->clust = 0;
            memset(fp->buf, 0, sizeof fp->buf);
            if (res == FR_OK && (mode & FA_SEEKEND) && fp->obj.objsize > 0) {
                DWORD clst = fp->obj.sclust;
                QWORD bcs = cluster_bytes(fs);
                // Counts from the last byte, so a full last cluster is not overshot: size 8192
                // with 4096-byte clusters takes one step to the second cluster.
                res = walk_chain(&fp->obj, &clst, (fp->obj.objsize - 1) / bcs);
                if (res == FR_OK && clst < 2) res = FR_INT_ERR;
                fp->clust = clst;
                fp->fptr = fp->obj.objsize;
                if (res == FR_OK && fp->fptr % kSectorSize) {
                    LBA_t sc = clst2sect(fs, clst);
                    if (!sc) {
                        res = FR_INT_ERR;
                    } else {
                        fp->sect = sc + (DWORD)((fp->fptr % bcs) / kSectorSize);
                        // The last sector is partly filled. It must be in the buffer before an
                        // append, or writing the buffer back would destroy the bytes already
                        // there.
                        if (disk_read(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) res = FR_DISK_ERR;
                    }
                }
            }
        }
    }
    if (res != FR_OK) fp->obj.fs = nullptr;
    return res;
}

// The error stays in the object: reading, writing, seeking and truncating return it from then on
// until the file is opened again.
#define ABORT(fp, res)            \
    do {                          \
        (fp)->err = (BYTE)(res);  \
        return (res);             \
    } while (0)

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    BYTE* rbuff = (BYTE*)buff;
    *br = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) remain = 0;
    if (btr > remain) btr = (UINT)remain;
    for (UINT rcnt; btr > 0; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % kSectorSize == 0) {
            // csize is a power of two, so the mask gives the sector within the cluster: fptr 5120
            // is sector 10, and with csize 8 that is sector 2.
            UINT csect = (UINT)(fp->fptr / kSectorSize & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst = (fp->fptr == 0) ? fp->obj.sclust : get_fat(&fp->obj, fp->clust);
                if (clst < 2) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (!sect) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / kSectorSize;
            if (cc > 0) {
                // A transfer stops at the end of the cluster, as the next one may lie anywhere on
                // the medium.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, rbuff, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                // The buffer may hold a changed sector that the medium does not have yet, so it is
                // laid over what was read. The unsigned difference is also too large when the
                // buffered sector lies before the range.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(rbuff + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                rcnt = kSectorSize * cc;
                continue;
            }
            if (fp->sect != sect) {
                // The buffer is about to be reused, so changed contents are written first.
                if (fp->flag & FA_DIRTY) {
                    if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        // A partial sector ends at its boundary: reading 100 bytes at position 500 copies 12 and
        // then 88 from the next sector.
        rcnt = kSectorSize - (UINT)(fp->fptr % kSectorSize);
        if (rcnt > btr) rcnt = btr;
        memcpy(rbuff, fp->buf + fp->fptr % kSectorSize, rcnt);
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    const BYTE* wbuff = (const BYTE*)buff;
    *bw = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // The size field of a FAT entry has 32 bits, so the request is cut to end at 4 GiB - 1. *bw
    // then shows fewer bytes than asked for.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFull) btw = (UINT)(0xFFFFFFFFull - fp->fptr);
    for (UINT wcnt; btw > 0; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                             fp->obj.objsize = (fp->fptr > fp->obj.objsize) ? fp->fptr : fp->obj.objsize) {
        if (fp->fptr % kSectorSize == 0) {
            UINT csect = (UINT)(fp->fptr / kSectorSize & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = create_chain(&fp->obj, 0);
                } else {
                    // Follows the chain when overwriting and extends it at the end, with the same
                    // call.
                    clst = create_chain(&fp->obj, fp->clust);
                }
                // A full volume is no error: the call returns FR_OK and a *bw below the requested
                // length, which the caller has to compare.
                if (clst == 0) break; // volume full
                if (clst == 1) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            // The position has entered another sector, so the changed one in the buffer goes out
            // before the buffer is reused.
            if (fp->flag & FA_DIRTY) {
                if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                fp->flag &= (BYTE)~FA_DIRTY;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (!sect) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / kSectorSize;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, wbuff, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                // The direct write covered the sector that is also in the buffer. The buffer takes
                // the new data, or a later read would return the old.
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                wcnt = kSectorSize * cc;
                continue;
            }
            // Existing data is loaded so that a partial write keeps the rest of the sector. Beyond
            // the end of the file there is nothing to keep.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = kSectorSize - (UINT)(fp->fptr % kSectorSize);
        if (wcnt > btw) wcnt = btw;
        memcpy(fp->buf + fp->fptr % kSectorSize, wbuff, wcnt);
        fp->flag |= FA_DIRTY;
    }
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    // Without a change since the last sync nothing is written, so closing a file that was just
    // read leaves the medium alone.
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    if (fp->flag & FA_DIRTY) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
        fp->flag &= (BYTE)~FA_DIRTY;
    }
    DWORD tm = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        DIR dj;
        parent_dir(&dj, &fp->obj);
        // g_xdir may hold the set of another file by now, so this file's set is read again from
        // the place noted at opening.
        res = dir_sdi(&dj, dj.blk_ofs);
        if (res == FR_OK) res = load_xdir(&dj);
        if (res != FR_OK) return res;
        g_xdir[XDIR_Attr] |= AM_ARC;
        g_xdir[XDIR_GenFlags] = (BYTE)(0x01 | (fp->obj.stat & kStatContiguous));
        st_dword(g_xdir + XDIR_FstClus, fp->obj.sclust);
        st_qword(g_xdir + XDIR_FileSize, fp->obj.objsize);
        st_qword(g_xdir + XDIR_ValidFileSize, fp->obj.objsize);
        st_dword(g_xdir + XDIR_ModTime, tm);
        g_xdir[21] = 0;
        st_dword(g_xdir + XDIR_AccTime, 0); // access times are not kept
        res = store_xdir(&dj);
    } else {
        res = move_window(fs, fp->dir_sect);
        if (res != FR_OK) return res;
        BYTE* e = fs->win + fp->dir_ofs;
        e[DIR_Attr] |= AM_ARC;
        st_clust(fs, e, fp->obj.sclust);
        st_dword(e + DIR_FileSize, (DWORD)fp->obj.objsize);
        st_dword(e + DIR_ModTime, tm);
        st_word(e + DIR_LstAccDate, 0); // access dates are not kept
        fs->wflag = 1;
    }
    if (res == FR_OK) res = sync_fs(fs);
    // Cleared after the last step, so a failed sync is repeated in full by the next one.
    if (res == FR_OK) fp->flag &= (BYTE)~FA_MODIFIED;
    return res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    // After a failed sync the object stays open, and the caller can try to close it again.
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (fs->fs_type != FS_EXFAT && ofs >= 0x100000000ull) ofs = 0xFFFFFFFF;
    // A file opened for reading alone cannot grow, so the target is cut to its size.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        QWORD bcs = cluster_bytes(fs);
        DWORD clst;
        // A target in the current cluster or a later one is reached from here, otherwise from the
        // start of the chain. From 5000 to 9000 with 4096-byte clusters, fptr goes back to 4096
        // and one link is followed. The - 1 counts a position on a boundary to the cluster before
        // it, which is the one fp->clust names.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                clst = create_chain(&fp->obj, 0);
                if (clst == 1) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->obj.sclust = clst;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FA_WRITE) {
                    // Seeking past the end of a writable file allocates the clusters in between;
                    // their contents are not cleared.
                    clst = create_chain(&fp->obj, clst);
                    if (clst == 0) {
                        // The volume is full, so the position stays at the end of the last cluster
                        // obtained. The caller sees this from f_tell.
                        ofs = 0;
                        break;
                    }
                } else {
                    clst = get_fat(&fp->obj, clst);
                }
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                if (clst <= 1 || clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % kSectorSize) {
                nsect = clst2sect(fs, clst);
                if (!nsect) ABORT(fp, FR_INT_ERR);
                nsect += (DWORD)(ofs / kSectorSize);
            }
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    // A position inside a sector needs that sector in the buffer, since f_read and f_write load
    // one at sector boundaries only.
    if (fp->fptr % kSectorSize && nsect != fp->sect) {
        if (fp->flag & FA_DIRTY) {
            if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            fp->flag &= (BYTE)~FA_DIRTY;
        }
        if (disk_read(fs->pdrv, fp->buf, nsect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr < fp->obj.objsize) {
        if (fp->fptr == 0) {
            // Comes before objsize changes, because remove_chain derives the length of a
            // contiguous object from it.
            res = remove_chain(&fp->obj, fp->obj.sclust, 0);
            fp->obj.sclust = 0;
            fp->obj.stat = 0;
        } else {
            DWORD ncl = get_fat(&fp->obj, fp->clust);
            res = FR_OK;
            if (ncl == 0xFFFFFFFF) res = FR_DISK_ERR;
            if (ncl == 1) res = FR_INT_ERR;
            // If the current cluster is the last one there is nothing behind it to free. Otherwise
            // it becomes the new end of the chain.
            if (res == FR_OK && ncl < fs->n_fatent) res = remove_chain(&fp->obj, ncl, fp->clust);
        }
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        if (res == FR_OK && (fp->flag & FA_DIRTY)) {
            if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) {
                res = FR_DISK_ERR;
            } else {
                fp->flag &= (BYTE)~FA_DIRTY;
            }
        }
        if (res != FR_OK) ABORT(fp, res);
    }
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK) {
        memset(dp, 0, sizeof *dp);
        dp->obj.fs = fs;
        res = follow_path(dp, path);
        if (res == FR_OK) {
            // For the root, follow_path has already set the start; other directories take theirs
            // from the entry found.
            if (!(dp->fn[NSFLAG] & NS_NONAME)) {
                if (!(dp->obj.attr & AM_DIR)) {
                    res = FR_NO_PATH;
                } else if (fs->fs_type == FS_EXFAT) {
                    dp->obj.c_scl = dp->obj.sclust;
                    dp->obj.c_size = ((DWORD)dp->obj.objsize & ~0xFFu) | dp->obj.stat;
                    dp->obj.c_ofs = dp->blk_ofs;
                    load_obj_xdir(&dp->obj, g_xdir);
                } else {
                    BYTE* e;
                    res = dir_entry(dp, &e);
                    dp->obj.sclust = ld_clust(fs, e);
                }
            }
            if (res == FR_OK) {
                dp->obj.id = fs->id;
                res = dir_sdi(dp, 0);
            }
        }
        // For a directory to be opened, a missing last component is a missing path.
        if (res == FR_NO_FILE) res = FR_NO_PATH;
    }
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) return res;
    // A null record rewinds the directory to its first entry.
    if (!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    // The end is not an error to the caller: it gets FR_OK and an empty name from get_fileinfo.
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        if (dp->sect) {
            // dir_read leaves dp on the entry it found, so the step to the next one comes after
            // the information was taken from it.
            res = dir_next(dp, false);
            if (res == FR_NO_FILE) res = FR_OK;
        }
    } else {
        fno->fname[0] = 0;
    }
    return res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK) {
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK) {
            if (dj.fn[NSFLAG] & NS_NONAME) {
                res = FR_INVALID_NAME;
            } else if (fno) {
                // Uses what the search left in g_lfn or g_xdir. On FAT the search compares without
                // loading, so a long name is returned as it was spelled in the path.
                get_fileinfo(&dj, fno);
            }
        }
    }
    return res;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    if (dj.obj.attr & AM_RDO) return FR_DENIED;
    FFOBJID obj;
    memset(&obj, 0, sizeof obj);
    obj.fs = fs;
    if (fs->fs_type == FS_EXFAT) {
        load_obj_xdir(&obj, g_xdir);
    } else {
        BYTE* e;
        res = dir_entry(&dj, &e);
        if (res != FR_OK) return res;
        obj.sclust = ld_clust(fs, e);
    }
    if (dj.obj.attr & AM_DIR) {
        if (obj.sclust < 2) return FR_INT_ERR;
        DIR sdj;
        memset(&sdj, 0, sizeof sdj);
        sdj.obj = obj;
        res = dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            // dir_read passes over the two dot entries, so finding an entry means that the
            // directory is not empty and must stay.
            res = dir_read(&sdj, false);
            if (res == FR_OK) res = FR_DENIED;
            if (res == FR_NO_FILE) res = FR_OK;
        }
        if (res != FR_OK) return res;
        // dir_read of the sub-directory replaced g_xdir; reload our set
        if (fs->fs_type == FS_EXFAT) {
            res = dir_sdi(&dj, dj.blk_ofs);
            if (res == FR_OK) res = load_xdir(&dj);
            if (res != FR_OK) return res;
        }
    }
    // The entry goes first and its clusters after it, so an error in between leaves lost clusters
    // and not an entry that points at free ones.
    res = dir_remove(&dj);
    if (res == FR_OK && obj.sclust != 0) res = remove_chain(&obj, obj.sclust, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) return FR_EXIST;
    // FR_NO_FILE is the one good answer: the parent exists and the name is free.
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj;
    memset(&sobj, 0, sizeof sobj);
    sobj.fs = fs;
    // The cluster is allocated and filled before the name is registered, so the entry does not
    // refer to an unprepared directory.
    DWORD dcl = create_chain(&sobj, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == 0xFFFFFFFF) return FR_DISK_ERR;
    DWORD tm = get_fattime();
    res = clear_cluster(fs, dcl);
    if (res == FR_OK && fs->fs_type != FS_EXFAT) {
        res = move_window(fs, clst2sect(fs, dcl));
        if (res == FR_OK) {
            BYTE* e = fs->win;
            memset(e, ' ', 11);
            e[0] = '.';
            e[DIR_Attr] = AM_DIR;
            st_dword(e + DIR_ModTime, tm);
            st_clust(fs, e, dcl);
            // The second entry starts as a copy of the first and then gets its second dot and the
            // parent's cluster.
            memcpy(e + kDirEntrySize, e, kDirEntrySize);
            e[kDirEntrySize + 1] = '.';
            // Is 0 when the parent is the root, on FAT32 too, because follow_path keeps the root
            // as 0.
            DWORD pcl = dj.obj.sclust;
            st_clust(fs, e + kDirEntrySize, pcl);
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) res = dir_register(&dj);
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            st_dword(g_xdir + XDIR_CrtTime, tm);
            st_dword(g_xdir + XDIR_ModTime, tm);
            st_dword(g_xdir + XDIR_FstClus, dcl);
            st_qword(g_xdir + XDIR_FileSize, cluster_bytes(fs));
            st_qword(g_xdir + XDIR_ValidFileSize, cluster_bytes(fs));
            g_xdir[XDIR_GenFlags] = 0x01;
            g_xdir[XDIR_Attr] = AM_DIR;
            res = store_xdir(&dj);
        } else {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res == FR_OK) {
                st_dword(e + DIR_CrtTime, tm);
                st_dword(e + DIR_ModTime, tm);
                st_clust(fs, e, dcl);
                e[DIR_Attr] = AM_DIR;
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    } else {
        // No entry uses the cluster, so it is given back. The result reported stays that of the
        // step that failed.
        remove_chain(&sobj, dcl, 0);
    }
    return res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    *fatfs = fs;
    // A count within the volume is taken as known. Otherwise the table or bitmap is read through
    // once, and the result is kept for later calls.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    if (fs->fs_type == FS_EXFAT) {
        DWORD clst = fs->n_fatent - 2;
        LBA_t sect = fs->bitbase;
        UINT i = 0;
        while (clst) {
            if (i == 0) {
                res = move_window(fs, sect++);
                if (res != FR_OK) return res;
            }
            for (UINT b = 8; b && clst; b--, clst--) {
                // b falls from 8 to 1, so the shift runs from bit 0 to bit 7, in the order of the
                // clusters. The count in clst also ends the inner loop within a partly used last
                // byte.
                if (!((fs->win[i] >> (8 - b)) & 1)) nfree++;
            }
            i = (i + 1) % kSectorSize;
        }
    } else if (fs->fs_type == FS_FAT12) {
        FFOBJID obj;
        memset(&obj, 0, sizeof obj);
        obj.fs = fs;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            DWORD stat = get_fat(&obj, clst);
            if (stat == 0xFFFFFFFF) return FR_DISK_ERR;
            if (stat == 1) return FR_INT_ERR;
            if (stat == 0) nfree++;
        }
    } else {
        // FAT16/32: count the zero entries of the whole table (entries 0 and 1
        // included), whatever the others hold, as upstream does.
        const UINT step = (fs->fs_type == FS_FAT16) ? 2 : 4;
        LBA_t sect = fs->fatbase;
        UINT i = 0;
        for (DWORD left = fs->n_fatent; left; left--) {
            if (i == 0) {
                res = move_window(fs, sect++);
                if (res != FR_OK) return res;
            }
            DWORD v = (step == 2) ? ld_word(fs->win + i) : (ld_dword(fs->win + i) & 0x0FFFFFFF);
            if (v == 0) nfree++;
            // Returns to 0 at the end of a sector, which makes the next round load the following
            // one.
            i = (i + step) % kSectorSize;
        }
    }
    *nclst = nfree;
    fs->free_clst = nfree;
    // Has sync_fs write the count to the FSINFO sector at the next change, where the volume has
    // one.
    fs->fsi_flag |= 1;
    return FR_OK;
}

namespace {

// Find the volume label entry in the root; dj ends on it (FR_NO_FILE: none).
FRESULT find_label(FATFS* fs, DIR* dj) {
    memset(dj, 0, sizeof *dj);
    dj->obj.fs = fs;
    FRESULT res = dir_sdi(dj, 0);
    if (res == FR_OK) res = dir_read(dj, true);
    return res;
}

// BS_VolLab of a FAT boot sector (and of the FAT32 backup copy): the 11 bytes of
// the label, "NO NAME    " for none. Upstream leaves it as f_mkfs wrote it.
FRESULT put_boot_label(FATFS* fs, const BYTE* name11) {
    const UINT at = fs->fs_type == FS_FAT32 ? 71 : 43;
    FRESULT res = move_window(fs, fs->volbase);
    if (res != FR_OK) return res;
    // The number of the backup sector is taken while the boot sector is still in the window.
    const WORD backup = fs->fs_type == FS_FAT32 ? ld_word(fs->win + 50) : 0;
    // The byte five places before the label must be 0x29, which says that the label field exists.
    // An unchanged label causes no write.
    if (fs->win[at - 5] == 0x29 && memcmp(fs->win + at, name11, 11) != 0) {
        memcpy(fs->win + at, name11, 11);
        fs->wflag = 1;
    }
    // A backup boot sector lies within the reserved area, before the first FAT.
    if (backup == 0 || backup == 0xFFFF || fs->volbase + backup >= fs->fatbase) return FR_OK;
    res = move_window(fs, fs->volbase + backup);
    if (res != FR_OK) return res;
    if (ld_word(fs->win + 510) == 0xAA55 && fs->win[at - 5] == 0x29 && memcmp(fs->win + at, name11, 11) != 0) {
        memcpy(fs->win + at, name11, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

} // namespace

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        res = find_label(fs, &dj);
        label[0] = 0;
        if (res == FR_OK) {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res != FR_OK) return res;
            WCHAR w[11];
            UINT n = 0;
            if (fs->fs_type == FS_EXFAT) {
                // The stored count is cut to 11, the size of w, so a damaged entry cannot lead
                // past the array.
                UINT cnt = e[1] > 11 ? 11 : e[1];
                for (; n < cnt; n++) w[n] = ld_word(e + 2 + n * 2);
            } else {
                for (; n < 11; n++) w[n] = oem2uni(e[n]);
                while (n > 0 && w[n - 1] == ' ') n--;
            }
            // 11 UTF-16 units take at most 3 bytes each, and the terminator makes 34. The caller's
            // buffer must have that size.
            if (put_utf8(label, 34, w, n) == 0) label[0] = 0;
        }
        // A volume without a label gives an empty string and success.
        if (res == FR_NO_FILE) res = FR_OK;
        if (res != FR_OK) return res;
    }
    if (vsn) {
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        UINT at = fs->fs_type == FS_EXFAT ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld_dword(fs->win + at);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    // Room for 11 UTF-16 characters on exFAT; FAT uses the first 11 bytes, padded with blanks.
    BYTE dirvn[22];
    memset(dirvn, 0, sizeof dirvn);
    UINT di = 0;
    if (fs->fs_type == FS_EXFAT) {
        while ((BYTE)*label >= ' ') {
            DWORD uc = utf8_next(&label);
            if (uc == 0xFFFFFFFF || uc >= 0x10000) return FR_INVALID_NAME;
            if (uc < 0x80 && strchr("*/:<>?\\|\"\x7F", (int)uc)) return FR_INVALID_NAME;
            if (di >= 11) return FR_INVALID_NAME;
            st_word(dirvn + di * 2, (WORD)uc);
            di++;
        }
    } else {
        memset(dirvn, ' ', 11);
        while ((BYTE)*label >= ' ') {
            DWORD uc = utf8_next(&label);
            if (uc == 0xFFFFFFFF || uc >= 0x10000) return FR_INVALID_NAME;
            // FAT labels are stored in upper case and in the code page, so a character without an
            // equivalent there is refused.
            WCHAR w = wtoupper((WCHAR)uc);
            BYTE c = uni2oem(w);
            if (c == 0 || (c < 0x80 && strchr("+.,;=[]*/:<>?\\|\"\x7F", c))) return FR_INVALID_NAME;
            if (di >= 11) return FR_INVALID_NAME;
            dirvn[di++] = c;
        }
        // As the first byte of an entry this value would mark the label as deleted.
        if (dirvn[0] == kDeleted) return FR_INVALID_NAME;
        while (di > 0 && dirvn[di - 1] == ' ') di--;
    }
    if (fs->fs_type != FS_EXFAT) {
        // The boot sector names the volume too; checkers want it to agree with the root.
        res = put_boot_label(fs, di != 0 ? dirvn : (const BYTE*)"NO NAME    ");
        if (res != FR_OK) return res;
    }
    DIR dj;
    res = find_label(fs, &dj);
    if (res == FR_OK) {
        BYTE* e;
        res = dir_entry(&dj, &e);
        if (res != FR_OK) return res;
        if (fs->fs_type == FS_EXFAT) {
            // An empty label keeps its entry on exFAT, with a count of 0. On FAT the entry is
            // deleted instead, in the last branch.
            e[1] = (BYTE)di;
            memcpy(e + 2, dirvn, 22);
        } else if (di != 0) {
            memcpy(e, dirvn, 11);
        } else {
            e[0] = kDeleted;
        }
        fs->wflag = 1;
        return sync_fs(fs);
    }
    if (res != FR_NO_FILE) return res;
    // There was no label and none is wanted, so just the boot sector change, if there was one, is
    // written out.
    if (di == 0) return sync_fs(fs);
    // Starts again at the beginning of the root and may extend it where the root is a cluster
    // chain.
    res = dir_alloc(&dj, 1);
    if (res != FR_OK) return res;
    BYTE* e;
    res = dir_entry(&dj, &e);
    if (res != FR_OK) return res;
    memset(e, 0, kDirEntrySize);
    if (fs->fs_type == FS_EXFAT) {
        e[0] = ET_VLABEL;
        e[1] = (BYTE)di;
        memcpy(e + 2, dirvn, 22);
    } else {
        memcpy(e, dirvn, 11);
        e[DIR_Attr] = AM_VOL;
        st_dword(e + DIR_ModTime, get_fattime());
    }
    fs->wflag = 1;
    return sync_fs(fs);
}
