// The OTG_HS controller in device mode, modelled at the level of its
// transfers (the device stack's controller driver is the seam): endpoints the
// driver opens, transfers it queues on them, and the host's side of the wire,
// which attaches at a speed, sends SETUP packets, takes IN transfers and
// fills OUT transfers. Every event for the driver (bus reset, SETUP, transfer
// complete, suspend, resume, unplug) waits in a queue and raises the USB line
// (IRQ 73) while interrupts are enabled; the driver's handler takes them.
// A transfer completes whole: packets are not modelled, so an IN transfer
// reaches the host as one piece. The wire is instantaneous unless paced
// (usb_set_bus_paced): then data transfers share the bus at its rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim::chip {

enum class UsbSpeed : uint8_t { Full = 0, High = 2 };

struct UsbDeviceEvent {
    enum Kind : uint8_t { BusReset, Setup, XferComplete, Suspend, Resume, Unplugged } kind;
    UsbSpeed speed = UsbSpeed::Full;  // BusReset
    uint8_t setup[8] = {};            // Setup
    uint8_t ep = 0;                   // XferComplete: endpoint address (bit 7: IN)
    uint32_t len = 0;                 // XferComplete: bytes moved
};

// ---- the device's side (the controller driver) ----
void usb_device_irq_enable(bool enable);
/** The D+ pull-up: a device that connects is seen by an attached host (bus reset). */
void usb_device_connect(bool connect);
void usb_device_set_address(uint8_t address);
void usb_device_open(uint8_t ep, uint16_t max_packet);
void usb_device_close_all();
/** Queues a transfer; `buffer` belongs to the model until its completion is taken. */
bool usb_device_xfer(uint8_t ep, uint8_t* buffer, uint32_t len);
void usb_device_stall(uint8_t ep, bool stall);
/** The next event for the driver (from its handler); false when none waits. */
bool usb_device_event_take(UsbDeviceEvent* event);

// ---- the host's side of the cable ----
enum class UsbResult { Ok, Stall, Timeout, Detached };
const char* usb_result_name(UsbResult result);

void usb_host_attach(UsbSpeed speed);
void usb_host_detach();
void usb_host_suspend(bool suspend);
bool usb_host_attached();
/** The device's pull-up is on while the host is attached (it answers on the bus). */
bool usb_host_device_present();
/** Waits up to `bound` for the device's pull-up while attached; whether it is there. */
bool usb_host_wait_device(std::chrono::milliseconds bound);
/** Bus reset and the speed both sides agree on (high only when both can). */
bool usb_host_reset(UsbSpeed* speed);
/** A control transfer on endpoint 0: SETUP, data stage (`data` in or out) and status. */
UsbResult usb_host_control(const uint8_t setup[8], std::vector<uint8_t>* data,
                           std::chrono::milliseconds bound = std::chrono::milliseconds(5000));
/** Takes the transfer the device queued on IN endpoint `ep`, waiting up to `bound`. */
UsbResult usb_host_in(uint8_t ep, std::vector<uint8_t>* data, std::chrono::milliseconds bound);
/** Fills the transfer the device queued on OUT endpoint `ep`, waiting up to `bound`. */
UsbResult usb_host_out(uint8_t ep, const std::vector<uint8_t>& data, std::chrono::milliseconds bound);
/** A host that keeps an IN transfer asked for on endpoint `ep` (a bulk pipe it always
 *  reads): each transfer the device queues there is taken on the thread that queued
 *  it once it unmasks (a queueing inside a critical section does not wait for the host), and
 *  handed to `sink` (the bytes are the device's until it returns), then completes as
 *  usb_host_in's would. No reader thread stands between the device and the host's driver.
 *  Taken only while attached and not suspended (a transfer waiting then goes at resume). The
 *  sink runs under the model's lock: it does a bounded step, such as a non-blocking write. An
 *  empty sink ends this; once that call returns no sink call runs. */
using UsbInSink = std::function<void(const uint8_t* data, uint32_t len)>;
void usb_host_in_sink(uint8_t ep, UsbInSink sink);
/** Wakes every waiting host call (they return Detached or Timeout); for the host's shutdown. */
void usb_host_interrupt();

/** Paces the bus (k47-sim): transfers on endpoints other than 0 take the bus one after another
 *  for the time their packets need at the agreed speed (high speed: 13 bulk packets of 512
 *  bytes per 125 us; full speed: 19 of 64 per ms), in device time (host time times the time
 *  scale). Up to 1 ms of that may run ahead, so a lone transfer never waits; a stream goes at
 *  the bus's rate: a transfer completes (and its endpoint is free for the next) only once the
 *  bus is through with it. Off by default: the wire is instantaneous. */
void usb_set_bus_paced(bool paced);

struct UsbStats {
    uint64_t resets, setups, in_transfers, out_transfers, stalls;
};
UsbStats usb_stats();

}  // namespace sim::chip
