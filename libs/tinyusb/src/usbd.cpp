// The device stack's core: the event queue the controller's interrupt fills,
// the task that drains it, enumeration (the standard requests), the control
// transfer's stages and the dispatch to the class driver and the
// application's vendor callback.
#include <FreeRTOS.h>
#include <queue.h>

#include <array>
#include <atomic>
#include <cstring>

#include "usbd_i.h"

namespace {

// The longest IN answer a control request can carry; tud_control_xfer refuses more, which ends in
// a stall.
constexpr size_t kControlBufferSize = 1024;

// The one control transfer in progress. A SETUP starts it afresh, and the end of the status stage,
// a refused data stage or a bus reset clears it. Just the stack's task touches it, so it needs no
// lock.
struct ControlState {
    tusb_control_request_t request{};
    uint8_t* buffer = nullptr;  // the answer's bytes (IN) or where OUT data lands
    uint16_t data_len = 0;
    // Decides what control_start_data_or_status queues next: the data stage while false, the
    // status stage once true.
    bool data_stage_done = false;
    // Who answers this request's later stages: a class driver or the vendor callback.
    bool (*stage_cb)(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request) = nullptr;
};

// The states other tasks ask about (tud_mounted and the rest) are atomic: the
// stack's task changes them while another task may read them.
struct DeviceState {
    std::atomic<bool> inited{false};
    std::atomic<bool> connected{false};
    bool addressed = false;
    uint8_t address = 0;
    std::atomic<uint8_t> config{0};
    std::atomic<bool> suspended{false};
    std::atomic<bool> remote_wakeup_en{false};
    std::atomic<tusb_speed_t> speed{TUSB_SPEED_FULL};
    uint8_t pending_address = 0;
    bool address_pending = false;
    // Interface and endpoint to the driver that took it (0xFF: none).
    std::array<uint8_t, 8> itf_driver{};
    // Indexed by ep_slot: 16 endpoint numbers in two directions make 32 entries.
    std::array<uint8_t, 32> ep_driver{};
};

// A driver's index here is the number kept in itf_driver and ep_driver. usbd_edpt_open writes 0,
// so it counts on ncmd_driver standing first.
const usbd_class_driver_t* const kDrivers[] = {&ncmd_driver};
constexpr uint8_t kNoDriver = 0xFF;

DeviceState dev;
ControlState ctrl;
// Holds small answers built in place and copies of longer IN data, so the bytes outlive the
// function that made them while the controller sends them.
alignas(4) uint8_t ctrl_buffer[kControlBufferSize];

StaticQueue_t event_queue_buffer;
// Events are stored by value, so the senders can build them on their own stacks.
uint8_t event_queue_storage[CFG_TUD_TASK_QUEUE_SZ * sizeof(dcd_event_t)];
QueueHandle_t event_queue = nullptr;

// Gives each direction of an endpoint its own slot: 0x81 is 1 * 2 + 1 = 3, 0x02 is 2 * 2 + 0 = 4.
unsigned ep_slot(uint8_t ep) { return tu_edpt_number(ep) * 2u + tu_edpt_dir(ep); }

// Lets the drivers drop their state and then forgets who owned what, so a late completion on a
// data endpoint finds no driver and is dropped.
void drivers_reset(uint8_t rhport) {
    for(const usbd_class_driver_t* d : kDrivers) d->reset(rhport);
    dev.itf_driver.fill(kNoDriver);
    dev.ep_driver.fill(kNoDriver);
}

// Takes the device back to its unconfigured state at address 0. It serves a real bus reset and an
// unplug alike.
void bus_reset(uint8_t rhport, tusb_speed_t speed) {
    // Read before config is cleared below; afterwards there would be no telling whether the
    // application had seen a mount.
    const bool was_mounted = dev.config != 0;
    dcd_edpt_close_all(rhport);
    drivers_reset(rhport);
    dev.connected = true;
    dev.addressed = false;
    dev.address = 0;
    dev.config = 0;
    dev.suspended = false;
    dev.remote_wakeup_en = false;
    dev.address_pending = false;
    dev.speed = speed;
    ctrl = ControlState{};
    // Called last, so tud_mounted is already false inside the callback, and just when a mount came
    // before.
    if(was_mounted) tud_umount_cb();
}

// Takes the configuration for the speed running now: every interface goes to the driver that opens it.
bool configure(uint8_t rhport, uint8_t config_num) {
    // Configuration values count from 1 and descriptor indexes from 0: value 1 asks for index 0.
    const uint8_t* desc = tud_descriptor_configuration_cb(config_num - 1);
    if(desc == nullptr || desc[1] != TUSB_DESC_CONFIGURATION) return false;
    // The total length is little-endian in bytes 2 and 3, so 94 is stored as 94, 0. It covers the
    // configuration descriptor and all that follows it.
    const uint16_t total = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
    uint16_t at = desc[0];
    // Two bytes must remain, since the length and type are read before anything else.
    while(at + 2 <= total) {
        const uint8_t len = desc[at];
        // A length below 2 would stop the walk from moving on (0 would loop forever), and one past
        // the total would read outside the configuration. Either fails the request.
        if(len < 2 || at + len > total) return false;
        // Descriptors ahead of an interface, such as an interface association, are stepped over
        // one by one. Those behind it belong to the driver that opens it.
        if(desc[at + 1] != TUSB_DESC_INTERFACE) {
            at = static_cast<uint16_t>(at + len);
            continue;
        }
        const auto* itf = reinterpret_cast<const tusb_desc_interface_t*>(desc + at);
        uint16_t used = 0;
        for(uint8_t d = 0; d < TU_ARRAY_SIZE(kDrivers) && used == 0; d++) {
            // The driver gets all the bytes left and answers how many it took. In a 94-byte
            // configuration with a 9-byte header and an 8-byte association, the interface is at 17
            // and 77 bytes are offered; taking all 77 ends the walk.
            used = kDrivers[d]->open(rhport, itf, static_cast<uint16_t>(total - at));
            if(used > 0 && itf->bInterfaceNumber < dev.itf_driver.size()) {
                dev.itf_driver[itf->bInterfaceNumber] = d;
                // A driver takes its function's interfaces together (interface association).
                if(itf->bInterfaceNumber + 1u < dev.itf_driver.size()) dev.itf_driver[itf->bInterfaceNumber + 1u] = d;
            }
        }
        // An interface no driver wants fails the whole configuration, and the host sees
        // SET_CONFIGURATION stalled.
        if(used == 0) return false;
        at = static_cast<uint16_t>(at + used);
    }
    return true;
}

// Queues the control data stage or the status stage.
void control_start_data_or_status(uint8_t rhport) {
    const tusb_control_request_t& r = ctrl.request;
    // The first pass for a request with data goes this way; control_xfer_complete sets
    // data_stage_done and calls again for the status. Reading a descriptor thus sends on 0x80 and
    // then takes an empty packet on 0x00.
    if(r.wLength > 0 && !ctrl.data_stage_done) {
        const uint8_t ep = r.bmRequestType_bit.direction ? 0x80 : 0x00;
        dcd_edpt_xfer(rhport, ep, ctrl.buffer, ctrl.data_len);
        return;
    }
    // Status: the opposite way of the data (IN after an OUT or no data stage).
    const uint8_t ep = (r.wLength > 0 && r.bmRequestType_bit.direction) ? 0x00 : 0x80;
    dcd_edpt_xfer(rhport, ep, nullptr, 0);
}

// Finds the descriptor and its length; tud_control_xfer trims it to what the host asked for. A
// missing descriptor returns false and becomes a stall.
bool send_descriptor(uint8_t rhport, const tusb_control_request_t* r) {
    // wValue carries the type in its high byte and the index in its low byte: 0x0302 is string 2.
    const uint8_t type = TU_U16_HIGH(r->wValue);
    const uint8_t index = TU_U16_LOW(r->wValue);
    const uint8_t* desc = nullptr;
    uint16_t len = 0;
    switch(type) {
    case TUSB_DESC_DEVICE:
        desc = tud_descriptor_device_cb();
        len = sizeof(tusb_desc_device_t);
        break;
    case TUSB_DESC_CONFIGURATION:
    case TUSB_DESC_OTHER_SPEED_CONFIG:
        desc = type == TUSB_DESC_CONFIGURATION ? tud_descriptor_configuration_cb(index)
                                               : tud_descriptor_other_speed_configuration_cb(index);
        // The first length byte covers just the header, so the total in bytes 2 and 3 is used to
        // send the interfaces and endpoints too.
        if(desc != nullptr) len = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
        break;
    case TUSB_DESC_BOS:
        desc = tud_descriptor_bos_cb();
        if(desc != nullptr) len = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
        break;
    case TUSB_DESC_DEVICE_QUALIFIER:
        desc = tud_descriptor_device_qualifier_cb();
        len = sizeof(tusb_desc_device_qualifier_t);
        break;
    case TUSB_DESC_STRING: {
        const uint16_t* s = tud_descriptor_string_cb(index, r->wIndex);
        desc = reinterpret_cast<const uint8_t*>(s);
        // The string comes as 16-bit units whose first one holds the length in its low byte, which
        // is byte 0 on a little-endian processor. The length counts bytes, including the two of
        // that header.
        if(desc != nullptr) len = desc[0];
        break;
    }
    default: return false;
    }
    if(desc == nullptr || len == 0) return false;
    return tud_control_xfer(rhport, r, const_cast<uint8_t*>(desc), len);
}

bool standard_device_request(uint8_t rhport, const tusb_control_request_t* r) {
    switch(r->bRequest) {
    case TUSB_REQ_SET_ADDRESS:
        // The address takes effect after the status stage.
        dev.pending_address = TU_U16_LOW(r->wValue);
        // control_xfer_complete looks at this flag and passes the address to the controller. Doing
        // it here would change the address before the host has its status answer.
        dev.address_pending = true;
        return tud_control_status(rhport, r);
    case TUSB_REQ_GET_CONFIGURATION:
        ctrl_buffer[0] = dev.config;
        return tud_control_xfer(rhport, r, ctrl_buffer, 1);
    case TUSB_REQ_SET_CONFIGURATION: {
        const uint8_t config = TU_U16_LOW(r->wValue);
        // Setting the configuration already in force just gets a status; the drivers and the
        // application notice nothing.
        if(config != dev.config) {
            const bool was_mounted = dev.config != 0;
            dcd_edpt_close_all(rhport);
            drivers_reset(rhport);
            // Cleared before the unmount callback and set again just before the mount callback, so
            // tud_mounted agrees with each of them. Going from 1 to 0 unmounts without a new
            // mount.
            dev.config = 0;
            if(was_mounted) tud_umount_cb();
            if(config != 0) {
                if(!configure(rhport, config)) {
                    // Clears the tables a failed walk had partly filled. config stays 0, so the
                    // device is left unconfigured.
                    drivers_reset(rhport);
                    return false;
                }
                dev.config = config;
                tud_mount_cb();
            }
        }
        return tud_control_status(rhport, r);
    }
    case TUSB_REQ_GET_DESCRIPTOR: return send_descriptor(rhport, r);
    case TUSB_REQ_GET_STATUS:
        // Bit 1 of the status word tells whether remote wakeup is enabled, hence 2.
        ctrl_buffer[0] = dev.remote_wakeup_en ? 2 : 0;  // bus powered
        ctrl_buffer[1] = 0;
        return tud_control_xfer(rhport, r, ctrl_buffer, 2);
    case TUSB_REQ_SET_FEATURE:
    case TUSB_REQ_CLEAR_FEATURE:
        if(r->wValue != TUSB_REQ_FEATURE_REMOTE_WAKEUP) return false;
        dev.remote_wakeup_en = r->bRequest == TUSB_REQ_SET_FEATURE;
        return tud_control_status(rhport, r);
    default: return false;
    }
}

// Chooses who answers a SETUP. False means refused, and setup_received turns it into a stall.
// Standard requests to the device or an endpoint leave stage_cb null, as they have no later stages
// to hand on.
bool control_request(uint8_t rhport, const tusb_control_request_t* r) {
    const uint8_t type = r->bmRequestType_bit.type;
    const uint8_t recipient = r->bmRequestType_bit.recipient;
    // Checked before the recipient, so vendor requests to an interface or endpoint reach the
    // application too, not the class driver.
    if(type == TUSB_REQ_TYPE_VENDOR) {
        ctrl.stage_cb = tud_vendor_control_xfer_cb;
        return tud_vendor_control_xfer_cb(rhport, CONTROL_STAGE_SETUP, r);
    }
    if(recipient == TUSB_REQ_RCPT_DEVICE && type == TUSB_REQ_TYPE_STANDARD) return standard_device_request(rhport, r);
    if(recipient == TUSB_REQ_RCPT_INTERFACE) {
        const uint8_t itf = TU_U16_LOW(r->wIndex);
        // Interfaces exist just while configured. The bound comes before the table lookup, and the
        // lookup before kNoDriver could be used as an index into kDrivers.
        if(dev.config == 0 || itf >= dev.itf_driver.size() || dev.itf_driver[itf] == kNoDriver) return false;
        const usbd_class_driver_t* d = kDrivers[dev.itf_driver[itf]];
        ctrl.stage_cb = d->control_xfer_cb;
        return d->control_xfer_cb(rhport, CONTROL_STAGE_SETUP, r);
    }
    if(recipient == TUSB_REQ_RCPT_ENDPOINT && type == TUSB_REQ_TYPE_STANDARD) {
        const uint8_t ep = TU_U16_LOW(r->wIndex);
        switch(r->bRequest) {
        case TUSB_REQ_GET_STATUS:
            ctrl_buffer[0] = ctrl_buffer[1] = 0;
            return tud_control_xfer(rhport, r, ctrl_buffer, 2);
        case TUSB_REQ_CLEAR_FEATURE:
            if(r->wValue == TUSB_REQ_FEATURE_EDPT_HALT) dcd_edpt_clear_stall(rhport, ep);
            return tud_control_status(rhport, r);
        case TUSB_REQ_SET_FEATURE:
            if(r->wValue == TUSB_REQ_FEATURE_EDPT_HALT) dcd_edpt_stall(rhport, ep);
            return tud_control_status(rhport, r);
        default: return false;
        }
    }
    return false;
}

// One call: the controller stalls its control endpoint both ways until the next SETUP, and a
// second call could land after the host's next SETUP.
void control_stall(uint8_t rhport) { dcd_edpt_stall(rhport, 0x00); }

void setup_received(uint8_t rhport, const tusb_control_request_t* r) {
    // A new SETUP ends whatever control transfer was under way, so its leftover stage and callback
    // must not carry over.
    ctrl = ControlState{};
    // Copied because the later stages need the request after the event holding it has been
    // overwritten by the next one.
    ctrl.request = *r;
    if(!control_request(rhport, r)) {
        ctrl.stage_cb = nullptr;
        control_stall(rhport);
    }
}

void control_xfer_complete(uint8_t rhport, uint8_t ep, uint32_t len) {
    const tusb_control_request_t& r = ctrl.request;
    const bool data_dir_in = r.bmRequestType_bit.direction;
    // A completion is the status stage if the data is done, if there was none, or if it ran
    // against the data's direction. For a request reading 18 bytes, 0x80 is the data and 0x00 the
    // status.
    const bool is_status = ctrl.data_stage_done || r.wLength == 0 ||
                           (data_dir_in ? ep == 0x00 : ep == 0x80);
    if(is_status) {
        if(dev.address_pending) {
            dev.address_pending = false;
            dev.address = dev.pending_address;
            dev.addressed = dev.address != 0;
            dcd_set_address(rhport, dev.address);
        }
        if(ctrl.stage_cb != nullptr) ctrl.stage_cb(rhport, CONTROL_STAGE_ACK, &r);
        // Cleared after the callback, because r refers to the request inside ctrl.
        ctrl = ControlState{};
        return;
    }
    // Must be set before control_start_data_or_status below, which would otherwise queue the same
    // data again.
    ctrl.data_stage_done = true;
    ctrl.data_len = static_cast<uint16_t>(len);
    // For OUT data this is where the receiver sees the bytes that arrived; refusing them stalls
    // instead of sending the status.
    if(ctrl.stage_cb != nullptr && !ctrl.stage_cb(rhport, CONTROL_STAGE_DATA, &r)) {
        control_stall(rhport);
        ctrl = ControlState{};
        return;
    }
    control_start_data_or_status(rhport);
}

void process_event(const dcd_event_t& e) {
    const uint8_t rhport = e.rhport;
    switch(e.event_id) {
    case DCD_EVENT_BUS_RESET: bus_reset(rhport, e.bus_reset.speed); break;
    case DCD_EVENT_UNPLUGGED:
        bus_reset(rhport, dev.speed);
        // Comes after bus_reset, which marks the device connected.
        dev.connected = false;
        break;
    case DCD_EVENT_SUSPEND:
        // A repeated suspend, or one without a connection, does not reach the application.
        if(dev.connected && !dev.suspended) {
            dev.suspended = true;
            tud_suspend_cb(dev.remote_wakeup_en);
        }
        break;
    case DCD_EVENT_RESUME:
        if(dev.suspended) {
            dev.suspended = false;
            tud_resume_cb();
        }
        break;
    case DCD_EVENT_SETUP_RECEIVED:
        // A SETUP shows the bus is awake, so the flag goes even if no resume event came first.
        dev.suspended = false;
        setup_received(rhport, &e.setup_received);
        break;
    case DCD_EVENT_XFER_COMPLETE: {
        const uint8_t ep = e.xfer_complete.ep_addr;
        if(tu_edpt_number(ep) == 0) {
            control_xfer_complete(rhport, ep, e.xfer_complete.len);
            break;
        }
        const uint8_t d = dev.ep_driver[ep_slot(ep)];
        // A completion queued before a reset may be handled after it; its slot then reads
        // kNoDriver and the event is dropped.
        if(d != kNoDriver) kDrivers[d]->xfer_cb(rhport, ep, e.xfer_complete.result, e.xfer_complete.len);
        break;
    }
    case USBD_EVENT_FUNC_CALL: e.func_call.func(e.func_call.param); break;
    default: break;
    }
}

// The one way into the queue. Events raised before the queue exists are dropped.
void queue_event(const dcd_event_t& event, bool in_isr) {
    if(event_queue == nullptr) return;
    if(in_isr) {
        BaseType_t woken = pdFALSE;
        xQueueSendFromISR(event_queue, &event, &woken);
        // Switches at once to the stack's task if the send woke it and it has the higher priority,
        // rather than at the next tick.
        portYIELD_FROM_ISR(woken);
    } else {
        // A task can wait for a free slot when the queue is full, which an interrupt must not do.
        xQueueSend(event_queue, &event, portMAX_DELAY);
    }
}

}  // namespace

// ---- the stack's start and task ----

extern "C" bool tusb_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    if(rh_init == nullptr || rh_init->role != TUSB_ROLE_DEVICE) return false;
    return tud_rhport_init(rhport, rh_init);
}

extern "C" bool tusb_inited(void) { return tud_inited(); }

extern "C" void tusb_int_handler(uint8_t rhport, bool in_isr) {
    (void)in_isr;
    dcd_int_handler(rhport);
}

// Brings the stack up; a second call once it runs changes nothing. After a failed dcd_init, inited
// stays false and another call may try again.
extern "C" bool tud_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    if(dev.inited) return true;
    // Made once and kept, and ready before the controller starts, since its interrupt fills it.
    if(event_queue == nullptr) {
        event_queue = xQueueCreateStatic(CFG_TUD_TASK_QUEUE_SZ, sizeof(dcd_event_t), event_queue_storage,
                                         &event_queue_buffer);
    }
    dev.inited = false;
    dev.connected = false;
    dev.addressed = false;
    dev.address = 0;
    dev.config = 0;
    dev.suspended = false;
    dev.remote_wakeup_en = false;
    dev.speed = TUSB_SPEED_FULL;
    dev.pending_address = 0;
    dev.address_pending = false;
    dev.itf_driver.fill(0);
    dev.ep_driver.fill(0);
    drivers_reset(rhport);
    for(const usbd_class_driver_t* d : kDrivers) d->init();
    if(!dcd_init(rhport, rh_init)) return false;
    dev.inited = true;
    // Last, so that the first interrupt finds the queue, the drivers and the state ready.
    dcd_int_enable(rhport);
    return true;
}

extern "C" bool tud_inited(void) { return dev.inited; }

// Runs all the stack's work, callbacks included, so just one task may call it: most of dev and all
// of ctrl have no lock.
extern "C" void tud_task_ext(uint32_t timeout_ms, bool in_isr) {
    (void)in_isr;
    if(!dev.inited) return;
    // UINT32_MAX means wait forever rather than a number of milliseconds.
    const TickType_t wait = timeout_ms == UINT32_MAX ? portMAX_DELAY : pdMS_TO_TICKS(timeout_ms);
    dcd_event_t event;
    if(xQueueReceive(event_queue, &event, wait) != pdTRUE) return;
    do {
        // The timeout applies to the first event alone; the rest are taken without waiting until
        // the queue is empty.
        process_event(event);
    } while(xQueueReceive(event_queue, &event, 0) == pdTRUE);
}

extern "C" void tud_int_handler(uint8_t rhport) { dcd_int_handler(rhport); }

extern "C" tusb_speed_t tud_speed_get(void) { return dev.speed; }
extern "C" bool tud_connected(void) { return dev.connected; }
extern "C" bool tud_mounted(void) { return dev.config != 0; }
extern "C" bool tud_suspended(void) { return dev.suspended; }

extern "C" bool tud_remote_wakeup(void) {
    // The host must have enabled remote wakeup with SET_FEATURE, and there is nothing to wake
    // unless the bus is suspended.
    if(!dev.suspended || !dev.remote_wakeup_en) return false;
    dcd_remote_wakeup(0);
    return true;
}

extern "C" bool tud_disconnect(void) {
    dcd_disconnect(0);
    return true;
}

extern "C" bool tud_connect(void) {
    dcd_connect(0);
    return true;
}

extern "C" bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer, uint16_t len) {
    (void)request;
    // Never sends more than the host asked for: a 94-byte configuration requested with wLength 9
    // goes out as 9 bytes.
    const uint16_t n = TU_MIN(len, ctrl.request.wLength);
    if(ctrl.request.bmRequestType_bit.direction && n > 0) {
        // IN data is copied: the caller's buffer may be its stack.
        if(n > kControlBufferSize) return false;
        // Answers built in ctrl_buffer are already in place, and memcpy must not be given
        // overlapping memory.
        if(buffer != ctrl_buffer) std::memcpy(ctrl_buffer, buffer, n);
        ctrl.buffer = ctrl_buffer;
    } else {
        // OUT data lands straight in the caller's buffer, so that buffer must stay valid until the
        // data stage completes.
        ctrl.buffer = static_cast<uint8_t*>(buffer);
    }
    ctrl.data_len = n;
    // With nothing to move there is no data stage, so the status is queued right away.
    if(n == 0) ctrl.data_stage_done = true;
    control_start_data_or_status(rhport);
    return true;
}

extern "C" bool tud_control_status(uint8_t rhport, const tusb_control_request_t* request) {
    (void)request;
    // Skips the data stage, so the call below queues the empty status packet.
    ctrl.data_stage_done = true;
    ctrl.data_len = 0;
    control_start_data_or_status(rhport);
    return true;
}

// ---- for the class drivers ----

bool usbd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc_ep) {
    // The owner is recorded just for an endpoint the controller accepted.
    if(!dcd_edpt_open(rhport, desc_ep)) return false;
    // The driver opening it is the one whose interface is being taken or switched.
    dev.ep_driver[ep_slot(desc_ep->bEndpointAddress)] = 0;
    return true;
}

bool usbd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes) {
    return dcd_edpt_xfer(rhport, ep_addr, buffer, total_bytes);
}

void usbd_edpt_stall(uint8_t rhport, uint8_t ep_addr) { dcd_edpt_stall(rhport, ep_addr); }

// The call waits its turn among the bus events, so func may use the stack's state without a lock.
// Whatever param points to must live until then.
void usbd_defer_func(void (*func)(void*), void* param, bool in_isr) {
    dcd_event_t event{};
    event.event_id = USBD_EVENT_FUNC_CALL;
    event.func_call.func = func;
    event.func_call.param = param;
    queue_event(event, in_isr);
}

// ---- from the controller driver ----

extern "C" void dcd_event_handler(const dcd_event_t* event, bool in_isr) { queue_event(*event, in_isr); }

extern "C" void dcd_event_bus_signal(uint8_t rhport, dcd_eventid_t eid, bool in_isr) {
    dcd_event_t event{};
    event.rhport = rhport;
    event.event_id = static_cast<uint8_t>(eid);
    queue_event(event, in_isr);
}

extern "C" void dcd_event_bus_reset(uint8_t rhport, tusb_speed_t speed, bool in_isr) {
    dcd_event_t event{};
    event.rhport = rhport;
    event.event_id = DCD_EVENT_BUS_RESET;
    event.bus_reset.speed = speed;
    queue_event(event, in_isr);
}

extern "C" void dcd_event_setup_received(uint8_t rhport, const uint8_t* setup, bool in_isr) {
    dcd_event_t event{};
    event.rhport = rhport;
    event.event_id = DCD_EVENT_SETUP_RECEIVED;
    // A SETUP packet is 8 bytes. They are copied into the event, so the controller's buffer is
    // free for the next one.
    std::memcpy(&event.setup_received, setup, 8);
    queue_event(event, in_isr);
}

extern "C" void dcd_event_xfer_complete(uint8_t rhport, uint8_t ep_addr, uint32_t xferred_bytes, uint8_t result,
                                        bool in_isr) {
    dcd_event_t event{};
    event.rhport = rhport;
    event.event_id = DCD_EVENT_XFER_COMPLETE;
    event.xfer_complete.ep_addr = ep_addr;
    event.xfer_complete.result = result;
    event.xfer_complete.len = xferred_bytes;
    queue_event(event, in_isr);
}

// ---- the application's optional callbacks ----

extern "C" TU_ATTR_WEAK const uint8_t* tud_descriptor_bos_cb(void) { return nullptr; }
// A null descriptor makes send_descriptor refuse the request, so an application without this one
// answers with a stall.
extern "C" TU_ATTR_WEAK const uint8_t* tud_descriptor_device_qualifier_cb(void) { return nullptr; }
extern "C" TU_ATTR_WEAK const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index) {
    (void)index;
    return nullptr;
}
extern "C" TU_ATTR_WEAK void tud_mount_cb(void) {}
extern "C" TU_ATTR_WEAK void tud_umount_cb(void) {}
extern "C" TU_ATTR_WEAK void tud_suspend_cb(bool remote_wakeup_en) { (void)remote_wakeup_en; }
extern "C" TU_ATTR_WEAK void tud_resume_cb(void) {}
// Without an application's version, vendor requests are refused at the setup stage and stalled.
extern "C" TU_ATTR_WEAK bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage,
                                                        const tusb_control_request_t* request) {
    (void)rhport;
    (void)stage;
    (void)request;
    return false;
}
