// The controller driver for the simulated OTG_HS controller (sim/chip's
// transfer-level model): the stack's calls become the model's, the model's
// events become the stack's in the controller's interrupt.
#include <sim/chip/usb.h>

#include "device/dcd.h"

using sim::chip::UsbDeviceEvent;

// Endpoints are closed before connecting, so the host meets a device with none left over.
// tud_rhport_init enables the interrupt after this returns true.
extern "C" bool dcd_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    (void)rhport;
    (void)rh_init;
    sim::chip::usb_device_close_all();
    sim::chip::usb_device_connect(true);
    return true;
}

// Takes events until the model has none left. The calls pass in_isr as true and just queue, so
// this must run in interrupt context; the stack acts on the events later, in tud_task_ext.
extern "C" void dcd_int_handler(uint8_t rhport) {
    UsbDeviceEvent e{};
    while(sim::chip::usb_device_event_take(&e)) {
        switch(e.kind) {
        case UsbDeviceEvent::BusReset:
            // A speed other than High is reported as full speed.
            dcd_event_bus_reset(rhport, e.speed == sim::chip::UsbSpeed::High ? TUSB_SPEED_HIGH : TUSB_SPEED_FULL, true);
            break;
        case UsbDeviceEvent::Setup: dcd_event_setup_received(rhport, e.setup, true); break;
        case UsbDeviceEvent::XferComplete:
            // Completions are always reported as successes here, with the model's own byte count.
            dcd_event_xfer_complete(rhport, e.ep, e.len, XFER_RESULT_SUCCESS, true);
            break;
        case UsbDeviceEvent::Suspend: dcd_event_bus_signal(rhport, DCD_EVENT_SUSPEND, true); break;
        case UsbDeviceEvent::Resume: dcd_event_bus_signal(rhport, DCD_EVENT_RESUME, true); break;
        case UsbDeviceEvent::Unplugged: dcd_event_bus_signal(rhport, DCD_EVENT_UNPLUGGED, true); break;
        }
    }
}

extern "C" void dcd_int_enable(uint8_t rhport) {
    (void)rhport;
    sim::chip::usb_device_irq_enable(true);
}

extern "C" void dcd_int_disable(uint8_t rhport) {
    (void)rhport;
    sim::chip::usb_device_irq_enable(false);
}

// The stack calls this after the status stage of SET_ADDRESS, so that stage still runs at the old
// address.
extern "C" void dcd_set_address(uint8_t rhport, uint8_t dev_addr) {
    (void)rhport;
    sim::chip::usb_device_set_address(dev_addr);
}

extern "C" void dcd_remote_wakeup(uint8_t rhport) { (void)rhport; }

extern "C" void dcd_connect(uint8_t rhport) {
    (void)rhport;
    sim::chip::usb_device_connect(true);
}

extern "C" void dcd_disconnect(uint8_t rhport) {
    (void)rhport;
    sim::chip::usb_device_connect(false);
}

extern "C" bool dcd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc_ep) {
    (void)rhport;
    // Just the address and the packet size reach the model; the endpoint's transfer type does not.
    sim::chip::usb_device_open(desc_ep->bEndpointAddress, desc_ep->wMaxPacketSize);
    return true;
}

extern "C" void dcd_edpt_close_all(uint8_t rhport) {
    (void)rhport;
    sim::chip::usb_device_close_all();
}

extern "C" bool dcd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes) {
    (void)rhport;
    // A status stage arrives here as a null buffer with 0 bytes. The model's refusal goes back to
    // the caller as false.
    return sim::chip::usb_device_xfer(ep_addr, buffer, total_bytes);
}

extern "C" void dcd_edpt_stall(uint8_t rhport, uint8_t ep_addr) {
    (void)rhport;
    sim::chip::usb_device_stall(ep_addr, true);
}

extern "C" void dcd_edpt_clear_stall(uint8_t rhport, uint8_t ep_addr) {
    (void)rhport;
    sim::chip::usb_device_stall(ep_addr, false);
}
