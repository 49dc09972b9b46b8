#pragma once

// The standard-I/O file layer: descriptors of the C library's system-call names over
// storage handles, so code written against fopen/fread/fseek/fclose reaches the card.
//
// In firmware objects `fopen` is redirected at link time to storage_posix_fopen, which
// opens the file here and hands back a C library stream whose reads, writes, seeks and
// close come back to these calls; host code keeps the C library's own fopen.

#include "storage.h"

#include <stdio.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Once, at the end of the service's start-up; a second call stops the system. */
void storage_posix_api_init(Storage* storage);

/** Lowest free descriptor; more than 65,534 open stops the system. */
int _open(const char* filename, int oflag, ...);
int _close(int fd);
int _read(int fd, char* buf, int count);
int _write(int fd, const char* buf, int count);
int _lseek(int fd, int pos, int whence);
int _fstat(int fd, struct stat* buf);
int _isatty(int fd);

/** fopen over the descriptors above; null when the open failed. */
FILE* storage_posix_fopen(const char* filename, const char* mode);

#ifdef __cplusplus
}
#endif
