/**
 * @file file_stream.h
 * The stream over a storage file. Its handle waits like any open while another thread
 * holds the path.
 */
#pragma once

#include "stream.h"

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A new file stream with its own closed handle on `storage`. */
Stream* file_stream_alloc(Storage* storage);

/** Opens the stream's handle (once); a stream of another kind stops the system. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/** Closes the handle; the stream can then be freed or opened again. */
bool file_stream_close(Stream* stream);

/** The handle's error of the last operation. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
