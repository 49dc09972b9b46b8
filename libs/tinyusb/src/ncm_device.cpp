// The CDC-NCM function: 16-bit network transfer blocks (NTB16) both ways.
// From the host, each block's datagrams go to the application one at a time
// (the next after tud_network_recv_renew); a block that does not parse is
// dropped whole. To the host, frames go into CFG_TUD_NCM_IN_NTB_N buffers: a
// frame finds the line idle and leaves at once in a block of its own, or joins
// the block that fills while another is on its way (up to NCM_IN_DATAGRAMS
// frames), so a burst costs a transfer per block rather than per frame;
// tud_network_can_xmit says whether a frame finds room. The state the network
// stack's thread shares with the stack's task is kept under the kernel's
// critical section.
#include <FreeRTOS.h>
#include <task.h>

#include <cstring>

#include "ncm_i.h"
#include "usbd_i.h"

namespace {

enum : uint8_t {
    NCM_GET_NTB_PARAMETERS = 0x80,
    NCM_GET_NTB_INPUT_SIZE = 0x85,
    NCM_SET_NTB_INPUT_SIZE = 0x86,
    CDC_NOTIF_NETWORK_CONNECTION = 0x00,
    CDC_NOTIF_CONNECTION_SPEED_CHANGE = 0x2A,
};

enum class InState : uint8_t { Free, Open, Sending };

// Frames one block towards the host carries at most; its pointer table has room for them.
constexpr uint8_t NCM_IN_DATAGRAMS = 16;
// NTH16, then the NDP16 with its entries and the closing one, then the datagrams.
constexpr uint16_t NCM_IN_NDP_LEN = 8 + 4 * (NCM_IN_DATAGRAMS + 1);
constexpr uint16_t NCM_IN_FIRST = (12 + NCM_IN_NDP_LEN + 3) & ~3;
static_assert(NCM_IN_FIRST + CFG_TUD_NET_MTU <= CFG_TUD_NCM_IN_NTB_MAX_SIZE, "a block holds a frame");

struct InBlock {
    InState state;
    bool writing;  // a frame is being copied in, outside the critical section
    uint8_t count;
    uint16_t end;  // where the next datagram may go (before alignment)
    uint16_t offset[NCM_IN_DATAGRAMS];
    uint16_t len[NCM_IN_DATAGRAMS];
};

struct NcmState {
    uint8_t itf_num = 0;
    uint8_t ep_notif = 0, ep_in = 0, ep_out = 0;
    uint16_t notif_size = 0;
    bool opened = false;
    uint8_t alt = 0;
    // From the host.
    alignas(4) uint8_t out[CFG_TUD_NCM_OUT_NTB_MAX_SIZE];
    uint32_t out_len = 0;
    uint16_t out_next = 0;   // next datagram entry of the block's NDP (byte offset)
    bool recv_waiting = false;  // a datagram is with the application
    // To the host.
    alignas(4) uint8_t in[CFG_TUD_NCM_IN_NTB_N][CFG_TUD_NCM_IN_NTB_MAX_SIZE];
    InBlock in_block[CFG_TUD_NCM_IN_NTB_N] = {};
    uint8_t in_order[CFG_TUD_NCM_IN_NTB_N] = {};  // blocks taken, oldest first
    uint8_t in_ready = 0;
    bool in_busy = false;
    uint16_t sequence = 0;
    // Notifications: connection, then speed.
    alignas(4) uint8_t notif[16];
    uint8_t notif_step = 0;
};

NcmState ncm;
alignas(4) uint8_t ntb_params[28];

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void wr16(uint8_t* p, uint16_t v) {
    p[0] = TU_U16_LOW(v);
    p[1] = TU_U16_HIGH(v);
}
void wr32(uint8_t* p, uint32_t v) {
    wr16(p, static_cast<uint16_t>(v));
    wr16(p + 2, static_cast<uint16_t>(v >> 16));
}

void out_start(uint8_t rhport) {
    ncm.out_len = 0;
    ncm.out_next = 0;
    ncm.recv_waiting = false;
    usbd_edpt_xfer(rhport, ncm.ep_out, ncm.out, sizeof(ncm.out));
}

// Hands the next datagram of the block to the application, or takes the next block.
void recv_next(uint8_t rhport) {
    while(ncm.out_next != 0) {
        ncm_datagram_t dg{};
        const uint16_t entry = ncm.out_next;
        if(!ncm_ntb_datagram(ncm.out, ncm.out_len, entry, &dg)) break;
        ncm.out_next = static_cast<uint16_t>(entry + 4);
        if(dg.len == 0) continue;
        ncm.recv_waiting = true;
        if(!tud_network_recv_cb(ncm.out + dg.offset, dg.len)) {
            // Refused: the application did not take it; the block goes.
            break;
        }
        return;
    }
    out_start(rhport);
}

void renew_on_task(void*) {
    if(!ncm.recv_waiting || ncm.alt != 1) return;
    ncm.recv_waiting = false;
    recv_next(0);
}

uint16_t align4(uint32_t v) { return static_cast<uint16_t>((v + 3u) & ~3u); }

// The block a frame may join: the newest, still open, not being written, with room for one
// of the largest.
int in_open_locked() {
    if(ncm.in_ready == 0) return -1;
    const uint8_t b = ncm.in_order[ncm.in_ready - 1];
    const InBlock& k = ncm.in_block[b];
    if(k.state != InState::Open || k.writing || k.count >= NCM_IN_DATAGRAMS) return -1;
    if(align4(k.end) + CFG_TUD_NET_MTU > CFG_TUD_NCM_IN_NTB_MAX_SIZE) return -1;
    return b;
}

int in_free_locked() {
    for(int i = 0; i < CFG_TUD_NCM_IN_NTB_N; i++)
        if(ncm.in_block[i].state == InState::Free) return i;
    return -1;
}

// The headers of a block of `k.count` datagrams (already in place); the block's length.
uint16_t in_finish(uint8_t* ntb, uint16_t sequence, const InBlock& k) {
    const uint16_t block = k.end;
    wr32(ntb, 0x484D434Eu);
    wr16(ntb + 4, 12);
    wr16(ntb + 6, sequence);
    wr16(ntb + 8, block);
    wr16(ntb + 10, 12);
    const uint16_t ndp_len = static_cast<uint16_t>(8 + 4 * (k.count + 1));
    wr32(ntb + 12, 0x304D434Eu);
    wr16(ntb + 16, ndp_len);
    wr16(ntb + 18, 0);
    for(uint8_t i = 0; i < k.count; i++) {
        wr16(ntb + 20 + 4 * i, k.offset[i]);
        wr16(ntb + 22 + 4 * i, k.len[i]);
    }
    wr16(ntb + 20 + 4 * k.count, 0);
    wr16(ntb + 22 + 4 * k.count, 0);
    return block;
}

// The oldest block goes once the line is idle and no frame is still being copied into it.
void in_kick_locked(uint8_t rhport) {
    if(ncm.in_busy || ncm.in_ready == 0 || ncm.alt != 1) return;
    const uint8_t b = ncm.in_order[0];
    InBlock& k = ncm.in_block[b];
    if(k.state != InState::Open || k.writing || k.count == 0) return;
    k.state = InState::Sending;
    ncm.in_busy = true;
    usbd_edpt_xfer(rhport, ncm.ep_in, ncm.in[b], in_finish(ncm.in[b], ncm.sequence++, k));
}

void notify_next(uint8_t rhport) {
    std::memset(ncm.notif, 0, sizeof(ncm.notif));
    ncm.notif[0] = 0xA1;
    wr16(ncm.notif + 4, ncm.itf_num);
    if(ncm.notif_step == 0) {
        ncm.notif[1] = CDC_NOTIF_NETWORK_CONNECTION;
        wr16(ncm.notif + 2, 1);  // connected
        ncm.notif_step = 1;
        usbd_edpt_xfer(rhport, ncm.ep_notif, ncm.notif, 8);
    } else if(ncm.notif_step == 1) {
        ncm.notif[1] = CDC_NOTIF_CONNECTION_SPEED_CHANGE;
        wr16(ncm.notif + 6, 8);
        const uint32_t bps = tud_speed_get() == TUSB_SPEED_HIGH ? 480000000u : 12000000u;
        wr32(ncm.notif + 8, bps);
        wr32(ncm.notif + 12, bps);
        ncm.notif_step = 2;
        usbd_edpt_xfer(rhport, ncm.ep_notif, ncm.notif, 16);
    }
}

void data_stop() {
    taskENTER_CRITICAL();
    ncm.alt = 0;
    for(auto& k : ncm.in_block) k = InBlock{};
    ncm.in_ready = 0;
    ncm.in_busy = false;
    taskEXIT_CRITICAL();
    ncm.recv_waiting = false;
    ncm.out_next = 0;
}

void ncmd_init() { ncm = NcmState{}; }

void ncmd_reset(uint8_t rhport) {
    (void)rhport;
    data_stop();
    ncm.opened = false;
    ncm.notif_step = 0;
}

uint16_t ncmd_open(uint8_t rhport, const tusb_desc_interface_t* itf, uint16_t max_len) {
    if(itf->bInterfaceClass != TUSB_CLASS_CDC || itf->bInterfaceSubClass != CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL)
        return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(itf);
    uint16_t at = 0;
    ncm.itf_num = itf->bInterfaceNumber;
    // The control interface's descriptors up to the data interface, then both data alternates.
    int data_alts = 0;
    while(at + 2 <= max_len) {
        const uint8_t len = p[at];
        const uint8_t type = p[at + 1];
        if(len < 2 || at + len > max_len) return 0;
        if(type == TUSB_DESC_INTERFACE && at > 0) {
            const auto* d = reinterpret_cast<const tusb_desc_interface_t*>(p + at);
            if(d->bInterfaceClass != TUSB_CLASS_CDC_DATA) break;
            data_alts++;
        } else if(type == TUSB_DESC_INTERFACE_ASSOCIATION && at > 0) {
            break;
        } else if(type == TUSB_DESC_ENDPOINT) {
            const auto* ep = reinterpret_cast<const tusb_desc_endpoint_t*>(p + at);
            const uint8_t kind = ep->bmAttributes & 3u;
            if(kind == TUSB_XFER_INTERRUPT) {
                ncm.ep_notif = ep->bEndpointAddress;
                ncm.notif_size = ep->wMaxPacketSize;
                if(!usbd_edpt_open(rhport, ep)) return 0;
            } else if(kind == TUSB_XFER_BULK) {
                if(ep->bEndpointAddress & TU_DIR_IN_MASK) ncm.ep_in = ep->bEndpointAddress;
                else ncm.ep_out = ep->bEndpointAddress;
            }
        }
        at = static_cast<uint16_t>(at + len);
    }
    if(data_alts != 2 || ncm.ep_in == 0 || ncm.ep_out == 0 || ncm.ep_notif == 0) return 0;
    ncm.opened = true;
    return at;
}

// The bulk endpoints of alternate 1, from the configuration descriptor.
bool data_open(uint8_t rhport) {
    const uint8_t* desc = tud_descriptor_configuration_cb(0);
    const uint16_t total = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
    for(uint16_t at = desc[0]; at + 2 <= total && desc[at] >= 2; at = static_cast<uint16_t>(at + desc[at])) {
        if(desc[at + 1] != TUSB_DESC_ENDPOINT) continue;
        const auto* ep = reinterpret_cast<const tusb_desc_endpoint_t*>(desc + at);
        if(ep->bEndpointAddress == ncm.ep_in || ep->bEndpointAddress == ncm.ep_out) {
            if(!usbd_edpt_open(rhport, ep)) return false;
        }
    }
    return true;
}

void ntb_parameters_fill() {
    std::memset(ntb_params, 0, sizeof(ntb_params));
    wr16(ntb_params + 0, sizeof(ntb_params));
    wr16(ntb_params + 2, 1);  // NTB16 only
    wr32(ntb_params + 4, CFG_TUD_NCM_IN_NTB_MAX_SIZE);
    wr16(ntb_params + 8, 4);   // divisor
    wr16(ntb_params + 10, 0);  // remainder
    wr16(ntb_params + 12, 4);  // NDP alignment
    wr32(ntb_params + 16, CFG_TUD_NCM_OUT_NTB_MAX_SIZE);
    wr16(ntb_params + 20, 4);
    wr16(ntb_params + 22, 0);
    wr16(ntb_params + 24, 4);
    wr16(ntb_params + 26, 0);  // any number of datagrams in a block
}

bool ncmd_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* r) {
    static uint8_t value[4];
    const uint8_t itf = TU_U16_LOW(r->wIndex);
    if(r->bmRequestType_bit.type == TUSB_REQ_TYPE_STANDARD) {
        if(itf != ncm.itf_num + 1u && itf != ncm.itf_num) return false;
        switch(r->bRequest) {
        case TUSB_REQ_GET_INTERFACE:
            if(stage != CONTROL_STAGE_SETUP) return true;
            value[0] = itf == ncm.itf_num ? 0 : ncm.alt;
            return tud_control_xfer(rhport, r, value, 1);
        case TUSB_REQ_SET_INTERFACE:
            if(stage == CONTROL_STAGE_SETUP) {
                const uint8_t alt = TU_U16_LOW(r->wValue);
                if(itf == ncm.itf_num) return alt == 0 && tud_control_status(rhport, r);
                if(alt > 1) return false;
                data_stop();
                if(alt == 1) {
                    if(!data_open(rhport)) return false;
                    ncm.alt = 1;
                    tud_network_init_cb();
                    out_start(rhport);
                    ncm.notif_step = 0;
                    notify_next(rhport);
                }
                return tud_control_status(rhport, r);
            }
            return true;
        default: return false;
        }
    }
    if(r->bmRequestType_bit.type != TUSB_REQ_TYPE_CLASS || itf != ncm.itf_num) return false;
    if(stage != CONTROL_STAGE_SETUP) return true;
    switch(r->bRequest) {
    case NCM_GET_NTB_PARAMETERS:
        ntb_parameters_fill();
        return tud_control_xfer(rhport, r, ntb_params, sizeof(ntb_params));
    case NCM_GET_NTB_INPUT_SIZE:
        wr32(value, CFG_TUD_NCM_IN_NTB_MAX_SIZE);
        return tud_control_xfer(rhport, r, value, 4);
    case NCM_SET_NTB_INPUT_SIZE:
        // Blocks never exceed the size given in the parameters; the host's own is taken as is.
        return tud_control_xfer(rhport, r, value, sizeof(value));
    default: return false;
    }
}

bool ncmd_xfer_cb(uint8_t rhport, uint8_t ep, uint8_t result, uint32_t len) {
    (void)result;
    if(ep == ncm.ep_out) {
        if(ncm.alt != 1) return true;
        ncm.out_len = len;
        ncm.out_next = ncm_ntb_first_datagram(ncm.out, len);
        recv_next(rhport);
    } else if(ep == ncm.ep_in) {
        taskENTER_CRITICAL();
        if(ncm.in_busy && ncm.in_ready > 0) {
            const uint8_t b = ncm.in_order[0];
            ncm.in_block[b] = InBlock{};
            for(uint8_t i = 1; i < ncm.in_ready; i++) ncm.in_order[i - 1] = ncm.in_order[i];
            ncm.in_ready--;
        }
        ncm.in_busy = false;
        in_kick_locked(rhport);
        taskEXIT_CRITICAL();
        tud_network_xmit_room_cb();
    } else if(ep == ncm.ep_notif) {
        notify_next(rhport);
    }
    return true;
}

}  // namespace

const usbd_class_driver_t ncmd_driver = {
    "NCM", ncmd_init, ncmd_reset, ncmd_open, ncmd_control_xfer_cb, ncmd_xfer_cb,
};

uint16_t ncm_ntb_first_datagram(const uint8_t* ntb, uint32_t len) {
    // NTH16: "NCMH", header length 12, sequence, block length, first NDP.
    if(len < 12 || rd32(ntb) != 0x484D434Eu || rd16(ntb + 4) != 12) return 0;
    const uint16_t block = rd16(ntb + 8);
    if(block > len || block < 12) return 0;
    const uint16_t ndp = rd16(ntb + 10);
    // NDP16: "NCM0" (no CRC), length, next NDP (only one is read), then entries.
    if(ndp < 12 || ndp % 4 != 0 || ndp + 16u > block) return 0;
    if(rd32(ntb + ndp) != 0x304D434Eu) return 0;
    const uint16_t ndp_len = rd16(ntb + ndp + 4);
    if(ndp_len < 16 || ndp_len % 4 != 0 || ndp + ndp_len > block) return 0;
    return static_cast<uint16_t>(ndp + 8);
}

bool ncm_ntb_datagram(const uint8_t* ntb, uint32_t len, uint16_t entry, ncm_datagram_t* out) {
    if(entry < 20 || entry + 4u > len) return false;
    const uint16_t block = rd16(ntb + 8);
    const uint16_t ndp = rd16(ntb + 10);
    const uint16_t ndp_len = rd16(ntb + ndp + 4);
    if(entry + 4u > static_cast<uint32_t>(ndp) + ndp_len || entry + 4u > block) return false;
    const uint16_t offset = rd16(ntb + entry);
    const uint16_t size = rd16(ntb + entry + 2);
    if(offset == 0 || size == 0) return false;  // the list's end
    out->offset = offset;
    out->len = size;
    if(static_cast<uint32_t>(offset) + size > block || size > CFG_TUD_NET_MTU) out->len = 0;  // skipped
    return true;
}

uint16_t ncm_ntb_build(uint8_t* ntb, uint16_t sequence, uint16_t datagram_len) {
    const uint16_t datagram_at = ncm_ntb_datagram_offset();
    const uint16_t block = static_cast<uint16_t>(datagram_at + datagram_len);
    wr32(ntb, 0x484D434Eu);
    wr16(ntb + 4, 12);
    wr16(ntb + 6, sequence);
    wr16(ntb + 8, block);
    wr16(ntb + 10, 12);
    wr32(ntb + 12, 0x304D434Eu);
    wr16(ntb + 16, 16);
    wr16(ntb + 18, 0);
    wr16(ntb + 20, datagram_at);
    wr16(ntb + 22, datagram_len);
    wr16(ntb + 24, 0);
    wr16(ntb + 26, 0);
    return block;
}

extern "C" void tud_network_recv_renew(void) { usbd_defer_func(renew_on_task, nullptr, false); }

extern "C" bool tud_network_can_xmit(uint16_t size) {
    if(size > CFG_TUD_NET_MTU || ncm_ntb_datagram_offset() + size > CFG_TUD_NCM_IN_NTB_MAX_SIZE) return false;
    taskENTER_CRITICAL();
    const bool room = ncm.alt == 1 && (in_open_locked() >= 0 || in_free_locked() >= 0);
    taskEXIT_CRITICAL();
    return room;
}

extern "C" void tud_network_xmit(void* ref, uint16_t arg) {
    taskENTER_CRITICAL();
    int b = ncm.alt == 1 ? in_open_locked() : -1;
    if(b < 0 && ncm.alt == 1) {
        b = in_free_locked();
        if(b >= 0) {
            ncm.in_block[b] = InBlock{};
            ncm.in_block[b].state = InState::Open;
            ncm.in_block[b].end = NCM_IN_FIRST;
            ncm.in_order[ncm.in_ready++] = static_cast<uint8_t>(b);
        }
    }
    uint16_t at = 0;
    if(b >= 0) {
        ncm.in_block[b].writing = true;
        at = align4(ncm.in_block[b].end);
    }
    taskEXIT_CRITICAL();
    if(b < 0) return;
    const uint16_t len = tud_network_xmit_cb(ncm.in[b] + at, ref, arg);
    taskENTER_CRITICAL();
    InBlock& k = ncm.in_block[b];
    // A stop of the data interface meanwhile has freed the block.
    if(k.state == InState::Open && k.writing) {
        k.writing = false;
        if(len > 0 && len <= CFG_TUD_NET_MTU) {
            k.offset[k.count] = at;
            k.len[k.count] = len;
            k.count++;
            k.end = static_cast<uint16_t>(at + len);
        }
        if(k.count == 0) {
            // Nothing went in: the block is given back.
            k = InBlock{};
            uint8_t kept = 0;
            for(uint8_t i = 0; i < ncm.in_ready; i++)
                if(ncm.in_order[i] != b) ncm.in_order[kept++] = ncm.in_order[i];
            ncm.in_ready = kept;
        }
        in_kick_locked(0);
    }
    taskEXIT_CRITICAL();
}

extern "C" TU_ATTR_WEAK void tud_network_init_cb(void) {}

extern "C" TU_ATTR_WEAK void tud_network_xmit_room_cb(void) {}
