// The co-processor link's frame check on any bytes, as its receive DMA fills a
// frame: the first byte chooses whether the input's own check word stands or
// the right one is put in (so the fuzzer gets past the CRC to the size rule).
// A frame the check passes must name a payload inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intercom_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const bool fix_check = data[0] & 1;
    data++;
    size--;
    // The DMA always fills a whole frame; what the peer did not send is what the buffer held.
    IntercomFrame* frame = static_cast<IntercomFrame*>(malloc(sizeof(IntercomFrame)));
    memset(frame, 0xA5, sizeof(*frame));
    memcpy(frame, data, size < sizeof(*frame) ? size : sizeof(*frame));
    if(fix_check && frame->data_size <= INTERCOM_FRAME_DATA_SIZE) frame->check = intercom_frame_get_checksum(frame);
    if(intercom_frame_is_valid(frame)) {
        if(frame->data_size > INTERCOM_FRAME_DATA_SIZE) abort();
        if(frame->check != intercom_crc16(reinterpret_cast<const uint8_t*>(frame), 3 + frame->data_size)) abort();
    } else if(!fix_check) {
        // A refused frame goes to the log as the link's error handler writes it.
        intercom_dump_frame(frame);
    }
    free(frame);
    return 0;
}
