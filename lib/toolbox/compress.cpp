/*
 * Decodes heatshrink data pulled through a callback, so the caller asks for plain bytes and input
 * is fetched as needed. Compressed bytes go from the callback into decode_buffer, from there into
 * the heatshrink decoder, and out of it straight into the caller's memory. Reads and seeks run
 * through compress_stream_decoder_read_some, which alone advances stream_position. The decoder
 * keeps a running state, so the position only grows until a rewind puts it back to 0.
 */
#include "compress.h"

#include "core/check.h"

#include <heatshrink_decoder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Compressed bytes held between reads of the source.
constexpr size_t compress_decode_buffer_size = 16384;

} // namespace

struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    size_t stream_position;
    size_t decode_buffer_size;
    // Count of compressed bytes waiting in decode_buffer; they start at offset 0, so this is also
    // where the next callback data goes.
    size_t decode_buffer_position;
    // Set once the callback returns 0; it isn't called again until a rewind.
    bool source_ended;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type,
    const void* config,
    CompressIoCallback read_cb,
    void* read_context) {
    vexa_check(type == CompressTypeHeatshrink);
    vexa_check(config);
    vexa_check(read_cb);
    const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    // The decoder's own fields are 8 bits wide: wider values are out of range, not truncated.
    if(hs_config->window_sz2 > UINT8_MAX || hs_config->lookahead_sz2 > UINT8_MAX) return nullptr;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(
        hs_config->input_buffer_sz, (uint8_t)hs_config->window_sz2, (uint8_t)hs_config->lookahead_sz2);
    // Nothing else is allocated yet, so there is nothing to release.
    if(!hsd) return nullptr;

    auto* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    vexa_check(decoder);
    decoder->decoder = hsd;
    decoder->decode_buffer_size = compress_decode_buffer_size;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(compress_decode_buffer_size));
    vexa_check(decoder->decode_buffer);
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vexa_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

size_t compress_stream_decoder_read_some(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vexa_check(decoder);
    vexa_check(out || size == 0);
    size_t produced = 0;
    while(produced < size) {
        size_t polled = 0;
        const HSD_poll_res poll =
            heatshrink_decoder_poll(decoder->decoder, out + produced, size - produced, &polled);
        if(poll < 0) break;
        produced += polled;
        // Either more output is ready and the next pass polls again, or the request is met and the
        // loop ends without touching the source.
        if(poll == HSDR_POLL_MORE || produced == size) continue;

        // The decoder is empty: refill the compressed buffer, then feed it.
        bool progress = polled > 0;
        // One callback per pass at most, and none while the buffer is full; a callback may deliver
        // less than asked.
        if(!decoder->source_ended && decoder->decode_buffer_position < decoder->decode_buffer_size) {
            const int32_t got = decoder->read_cb(
                decoder->read_context,
                decoder->decode_buffer + decoder->decode_buffer_position,
                decoder->decode_buffer_size - decoder->decode_buffer_position);
            if(got < 0) break;
            if(got == 0) {
                decoder->source_ended = true;
            } else {
                decoder->decode_buffer_position += (size_t)got;
            }
            progress = true;
        }
        bool sink_failed = false;
        while(decoder->decode_buffer_position > 0) {
            size_t sunk = 0;
            const HSD_sink_res sink = heatshrink_decoder_sink(
                decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &sunk);
            if(sink < 0) {
                sink_failed = true;
                break;
            }
            // The decoder's input buffer is full: the rest waits here until polling has made room.
            if(sunk == 0) break;
            memmove(decoder->decode_buffer, decoder->decode_buffer + sunk,
                decoder->decode_buffer_position - sunk);
            decoder->decode_buffer_position -= sunk;
            progress = true;
        }
        // A source that ended short must not make the reader wait for ever.
        if(sink_failed || !progress) break;
    }
    // Counted even after a failure, so the position matches the bytes really handed out.
    decoder->stream_position += produced;
    return produced;
}

// On false, the bytes produced so far are in `out` and the position has moved past them.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    return compress_stream_decoder_read_some(decoder, out, size) == size;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    vexa_check(decoder);
    return decoder->stream_position;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vexa_check(decoder);
    vexa_check(position >= decoder->stream_position, "compressed stream seeks forward only");
    size_t remaining = position - decoder->stream_position;
    // Leaves before the allocation below, where a size of 0 could give a null pointer and trip the
    // check.
    if(!remaining) return true;
    const size_t chunk_max = std::min(remaining, decoder->decode_buffer_size);
    const std::unique_ptr<uint8_t, decltype(&std::free)> scratch(
        static_cast<uint8_t*>(std::malloc(chunk_max)), &std::free);
    vexa_check(scratch);
    // From 0 to 40000 this drops 16384, 16384 and 7232 bytes. If the data ends early, the position
    // stays where decoding stopped.
    while(remaining) {
        const size_t chunk = std::min(remaining, chunk_max);
        if(!compress_stream_decoder_read(decoder, scratch.get(), chunk)) return false;
        remaining -= chunk;
    }
    return true;
}

// Buffered compressed bytes are dropped too, so the source must be back at its start before the
// next read.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    vexa_check(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->source_ended = false;
    return true;
}
