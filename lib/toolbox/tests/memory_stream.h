#pragma once

// A stream over a byte vector that the test owns, so the bytes outlive the stream. Seeks
// behave as a file stream's: a target before the start goes to 0, one past the end goes
// to the end, both returning false.

#include "toolbox/stream/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

Stream* memory_stream_alloc(std::vector<uint8_t>* data);

/** At most `size` bytes per read (0: no limit), to exercise readers that must loop. */
void memory_stream_set_read_chunk(Stream* stream, size_t size);

/** Writes stop after `size` more bytes in total, as on a full card. */
void memory_stream_set_write_budget(Stream* stream, size_t size);
