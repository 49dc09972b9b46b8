/**
 * @file compress.h
 * Stream decoder for compressed data read through a callback (heatshrink).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/** Supplies up to `size` compressed bytes; 0 marks the end of the source, negative a failure. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/**
 * A decoder of `type` (only heatshrink) with `config` (required). NULL when the decoder
 * cannot take the configuration (window or look-ahead out of range).
 */
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type,
    const void* config,
    CompressIoCallback read_cb,
    void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

/** True when exactly `size` bytes were produced. */
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);

/**
 * Produces up to `size` bytes, fewer only where the compressed data ends or fails;
 * returns the count produced.
 */
size_t compress_stream_decoder_read_some(CompressStreamDecoder* decoder, uint8_t* out, size_t size);

/** Decompressed bytes handed out since the start. */
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

/** Forward only, by decoding and dropping; a position behind the current one stops the system. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

/** Back to the start of the decompressed data; the source's position is the caller's business. */
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
