/**
 * @file microtar.h
 * Tar reading behind an operations table (microtar 0.1.0 interface, read side),
 * forward-only: the reader never seeks backwards except on rewind, so the stream
 * under it may be a decompressor.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_VERSION "0.1.0"

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

/** Room for an entry name with its terminator: ustar's prefix/name split, GNU and pax long names. */
#define MTAR_NAME_MAX 256
#define MTAR_LINKNAME_MAX 100

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type; /**< MTAR_T*; a '\0' type (old regular file) reads as MTAR_TREG */
    char name[MTAR_NAME_MAX];
    char linkname[MTAR_LINKNAME_MAX];
} mtar_header_t;

typedef struct mtar_t mtar_t;

/**
 * The operations. `read` returns the count read (fewer than asked only at the end of the
 * stream) or a negative MTAR_E* code; `seek` goes to an absolute offset and returns
 * MTAR_ESUCCESS or a code; `close` releases the stream. `write` is not used by the reader.
 */
struct mtar_t {
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, unsigned pos);
    int (*close)(mtar_t* tar);
    void* stream;
    unsigned pos; /**< bytes consumed from the stream */
    unsigned remaining_data; /**< unread data bytes of the current entry */
    unsigned last_header; /**< offset of the current entry's first header */
    unsigned data_start; /**< offset of the current entry's data */
    int header_valid; /**< `header` holds the current entry */
    mtar_header_t header;
};

/** Per-entry callback of mtar_foreach; a non-zero result stops the walk and is returned. */
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* param);

const char* mtar_strerror(int err);

/** Calls the close operation. */
int mtar_close(mtar_t* tar);

/** Back to the first entry: the one backward seek, to offset 0. */
int mtar_rewind(mtar_t* tar);

/** Moves past the current entry's data to the next header. */
int mtar_next(mtar_t* tar);

/** Rewinds, then walks the entries until one is named `name`. */
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);

/**
 * The current entry's header; MTAR_ENULLRECORD at the end of the archive (a zero block,
 * or the end of the stream where a header would start, for archives without end blocks).
 */
int mtar_read_header(mtar_t* tar, mtar_header_t* h);

/** Reads `size` bytes of the current entry's data, continuing where the last read ended. */
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);

/**
 * Rewinds and calls `callback` for every entry in archive order; MTAR_ESUCCESS when the end
 * of the archive was reached.
 */
int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* param);

#ifdef __cplusplus
}
#endif
