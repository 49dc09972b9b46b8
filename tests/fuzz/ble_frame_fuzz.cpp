// The BLE service's readers of a channel-5 frame from the co-processor, on any
// bytes as the link's receive thread hands them over: the header, a status
// answer and the records of a ServiceInit. What a reader takes must lie
// inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ble_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > BLE_RX_FRAME_MAX) size = BLE_RX_FRAME_MAX;
    // A copy of exactly the frame's size, so that any read past it is caught.
    uint8_t* frame = static_cast<uint8_t*>(malloc(size ? size : 1));
    if(size) memcpy(frame, data, size);
    BleIntercomHeader header;
    if(ble_frame_header(frame, size, &header)) {
        if(size < BLE_HEADER_SIZE || header.data_size > size - BLE_HEADER_SIZE) abort();
        BleServiceState state;
        if(ble_frame_status(frame, size, &state) && state > BleServiceStateError) abort();
        const int n = ble_frame_service_init_count(frame + BLE_HEADER_SIZE, header.data_size);
        if(n > 255) abort();
    }
    free(frame);
    return 0;
}
