/*
 * Packs blocks into run and literal packets, working through the source from front to back. At
 * each position rle_compress measures the run; three or more identical blocks go out as one,
 * otherwise rle_literal_length decides how many blocks to send as they are. No state outlives a
 * call.
 */
#include "toolbox/rle.h"

#include "core/check.h"

#include <cstring>

namespace {

struct RleBlocks {
    const uint8_t* src;
    size_t blk_size;
    size_t count;

    bool equal(size_t a, size_t b) const {
        return std::memcmp(src + a * blk_size, src + b * blk_size, blk_size) == 0;
    }
};

// Identical blocks starting at `first`, at most RLE_PACKET_MAX.
size_t rle_run_length(const RleBlocks& blocks, size_t first) {
    size_t run = 1;
    while(first + run < blocks.count && run < RLE_PACKET_MAX && blocks.equal(first, first + run)) {
        run++;
    }
    return run;
}

// Blocks to send literally from `first`: short repeats stay in, five identical blocks
// in a row end the packet so they can go out as a run.
size_t rle_literal_length(const RleBlocks& blocks, size_t first) {
    size_t literal = 0;
    size_t equal_neighbours = 0;
    for(size_t block = first; block < blocks.count && literal < RLE_PACKET_MAX; block++) {
        const bool has_next = block + 1 < blocks.count;
        if(has_next && blocks.equal(block, block + 1)) {
            equal_neighbours++;
            // Four equal neighbours in a row mean five identical blocks. They are not in `literal`
            // yet, so A B B B B B gives 1 and the B blocks start the next packet; with only four B
            // blocks, all five blocks stay literal.
            if(equal_neighbours == 4) break;
        } else {
            literal += 1 + equal_neighbours;
            equal_neighbours = 0;
        }
    }
    // A pending repeat is added whole and can overshoot: 126 plus 4 is cut to 127.
    return literal < RLE_PACKET_MAX ? literal : RLE_PACKET_MAX;
}

} // namespace

bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len) {
    vexa_check(src);
    vexa_check(dest);
    vexa_check(result_len);
    vexa_check(blk_size > 0);
    vexa_check(dest_len > src_len);

    const RleBlocks blocks = {src, blk_size, src_len / blk_size};
    size_t out = 0;
    size_t block = 0;
    while(block < blocks.count) {
        const size_t run = rle_run_length(blocks, block);
        size_t emitted;
        size_t packet_blocks;
        uint8_t header;
        if(run >= RLE_RUN_MIN) {
            header = static_cast<uint8_t>(run);
            packet_blocks = 1;
            emitted = run;
        } else {
            const size_t literal = rle_literal_length(blocks, block);
            vexa_assert(literal > 0);
            header = static_cast<uint8_t>(RLE_LITERAL_FLAG + literal);
            packet_blocks = literal;
            emitted = literal;
        }
        // The encoder never fills dest to its last byte.
        const size_t packet_size = 1 + packet_blocks * blk_size;
        // `out` stays below `dest_len`, so the subtraction cannot wrap. Four differing 1-byte
        // blocks make a 5-byte packet, which needs a `dest_len` of 6.
        if(packet_size >= dest_len - out) {
            *result_len = 0;
            return false;
        }
        dest[out] = header;
        std::memcpy(dest + out + 1, src + block * blk_size, packet_blocks * blk_size);
        out += packet_size;
        block += emitted;
    }
    *result_len = out;
    return true;
}
