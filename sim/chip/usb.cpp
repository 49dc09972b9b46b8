// The OTG_HS controller at transfer level (see sim/chip/usb.h). One lock guards
// both sides; each endpoint has a condition of its own, so a transfer wakes only
// the host call waiting on its endpoint, and a change of the bus wakes them all.
// The host's calls wait on the device's transfers with a bound of host time that
// only a device that never answers reaches (a stalled firmware), so no answer
// depends on host speed.
#include "sim/chip/usb.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "k47_device.h"
#include "sim/chip/core.h"
#include "sim/chip/stack_meter.h"

namespace sim::chip {
namespace {

constexpr uint32_t kIrq = kExceptionIrq0 + static_cast<uint32_t>(OTG_HS_IRQn);

using Clock = std::chrono::steady_clock;

// What a paced bus lets run ahead of its rate, in device time: a lone transfer never waits,
// a stream of them goes at the bus's rate.
constexpr double kBusAheadNs = 1e6;

struct Endpoint {
    bool open = false;
    bool stalled = false;
    bool busy = false;
    uint16_t max_packet = 0;
    uint8_t* buffer = nullptr;
    uint32_t len = 0;
    uint64_t serial = 0;     // the transfer queued here (numbered across the model)
    bool delivered = false;  // the host's sink took it; its completion waits for the bus
};

unsigned slot(uint8_t ep) { return (ep & 0x0Fu) * 2u + ((ep & 0x80u) ? 1u : 0u); }

class UsbModel {
public:
    std::mutex m;
    std::condition_variable cv;  // the bus: attach, connect, reset, interrupt
    std::array<Endpoint, 32> eps{};
    std::array<std::condition_variable, 32> ep_cv;
    std::deque<UsbDeviceEvent> events;
    bool irq_enabled = false;
    bool connected = false;   // the device's pull-up
    bool attached = false;    // a host on the cable
    bool suspended = false;
    UsbSpeed speed = UsbSpeed::High;
    uint8_t address = 0;
    uint64_t generation = 0;  // bumped by detach and interrupt: waiters give up
    UsbStats stats{};
    std::array<UsbInSink, 16> sinks{};  // by IN endpoint number
    uint64_t next_serial = 0;
    // The paced bus (k47-sim): data transfers take the wire's time one after another.
    bool paced = false;
    Clock::time_point bus_free{};
    struct Deferred {
        bool pending = false;
        Clock::time_point at{};
        uint64_t serial = 0;
    };
    std::array<Deferred, 16> deferred{};  // completions of delivered IN transfers, by endpoint number
    std::condition_variable bus_cv;
    bool bus_thread = false;

    void push_locked(const UsbDeviceEvent& event) {
        events.push_back(event);
        if(irq_enabled) exception_pend(kIrq);
    }

    void reset_endpoints_locked() {
        for(Endpoint& ep : eps) ep = Endpoint{};
        // Endpoint 0 is always there.
        eps[slot(0x00)].open = eps[slot(0x80)].open = true;
        eps[slot(0x00)].max_packet = eps[slot(0x80)].max_packet = 64;
    }

    void bus_reset_locked() {
        stats.resets++;
        address = 0;
        suspended = false;
        reset_endpoints_locked();
        UsbDeviceEvent event{UsbDeviceEvent::BusReset};
        event.speed = speed;
        push_locked(event);
    }

    bool present_locked() const { return attached && connected; }

    void notify_ep_locked(uint8_t ep) { ep_cv[slot(ep)].notify_all(); }

    // High speed carries 13 bulk packets of 512 bytes in a 125 us microframe, full speed 19
    // of 64 in a 1 ms frame; a transfer takes whole packets (a zero-length one, one).
    Clock::duration bus_time_locked(uint32_t len) const {
        const bool high = speed == UsbSpeed::High;
        const uint32_t packet = high ? 512u : 64u;
        const double packet_ns = high ? 125000.0 / 13 : 1000000.0 / 19;
        const uint32_t packets = len == 0 ? 1u : (len + packet - 1) / packet;
        return std::chrono::nanoseconds(static_cast<int64_t>(packets * packet_ns / time_scale()));
    }

    // Takes the wire for a transfer of `len` bytes on `ep`: the time before which it may not
    // complete (now, for control transfers and an unpaced bus).
    Clock::time_point bus_claim_locked(uint8_t ep, uint32_t len) {
        const Clock::time_point now = Clock::now();
        if(!paced || (ep & 0x0Fu) == 0) return now;
        bus_free = std::max(bus_free, now) + bus_time_locked(len);
        return bus_free - std::chrono::nanoseconds(static_cast<int64_t>(kBusAheadNs / time_scale()));
    }

    // A host call's transfer of `len` bytes completes once the bus has carried it; meanwhile
    // no other call takes it. False: the cable went, or the endpoint was reset meanwhile.
    bool take_bus_locked(std::unique_lock<std::mutex>& lk, uint8_t ep, uint32_t len) {
        const Clock::time_point at = bus_claim_locked(ep, len);
        if(Clock::now() >= at) return true;
        const uint64_t gen = generation;
        const uint64_t serial = eps[slot(ep)].serial;
        eps[slot(ep)].delivered = true;
        while(Clock::now() < at) {
            ep_cv[slot(ep)].wait_until(lk, at);
            const Endpoint& e = eps[slot(ep)];
            if(gen != generation || !present_locked() || !e.busy || e.serial != serial) return false;
        }
        eps[slot(ep)].delivered = false;
        return true;
    }

    void bus_loop();

    void notify_all_locked() {
        cv.notify_all();
        for(auto& c : ep_cv) c.notify_all();
    }

    // Waits until `ready` holds for the endpoint, or its stall, the cable going or the bound.
    template <typename Ready>
    UsbResult wait_locked(std::unique_lock<std::mutex>& lk, uint8_t ep, std::chrono::milliseconds bound,
                          Ready ready) {
        const uint64_t gen = generation;
        const auto until = std::chrono::steady_clock::now() + bound;
        for(;;) {
            if(gen != generation || !present_locked()) return UsbResult::Detached;
            Endpoint& e = eps[slot(ep)];
            if(e.stalled) {
                stats.stalls++;
                return UsbResult::Stall;
            }
            if(suspended) {
                // A suspended bus carries nothing; the host resumes first.
            } else if(e.open && ready(e)) {
                return UsbResult::Ok;
            }
            if(ep_cv[slot(ep)].wait_until(lk, until) == std::cv_status::timeout) {
                if(gen != generation || !present_locked()) return UsbResult::Detached;
                Endpoint& again = eps[slot(ep)];
                if(again.stalled) return UsbResult::Stall;
                if(!suspended && again.open && ready(again)) return UsbResult::Ok;
                return UsbResult::Timeout;
            }
        }
    }

    // Completes the queued transfer on `ep` with `len` bytes.
    void complete_locked(uint8_t ep, uint32_t len) {
        Endpoint& e = eps[slot(ep)];
        e.busy = false;
        e.buffer = nullptr;
        UsbDeviceEvent event{UsbDeviceEvent::XferComplete};
        event.ep = ep;
        event.len = len;
        push_locked(event);
        notify_ep_locked(ep);
    }

    // Hands the transfer queued on IN endpoint `ep` to its sink, if it has one and the bus
    // carries it now.
    void deliver_locked(uint8_t ep) {
        ep = static_cast<uint8_t>(ep | 0x80u);
        const UsbInSink& sink = sinks[ep & 0x0Fu];
        Endpoint& e = eps[slot(ep)];
        if(!sink || !present_locked() || suspended || !e.open || !e.busy || e.stalled || e.delivered) return;
        {
            // The host's driver on the device's thread: not the device's stack.
            HostFrames host;
            sink(e.buffer, e.len);
        }
        stats.in_transfers++;
        const Clock::time_point at = bus_claim_locked(ep, e.len);
        if(at <= Clock::now()) return complete_locked(ep, e.len);
        // The bus is still carrying what went before: the completion comes when it is through.
        e.delivered = true;
        deferred[ep & 0x0Fu] = {true, at, e.serial};
        if(!bus_thread) {
            bus_thread = true;
            std::thread([this] { bus_loop(); }).detach();
        }
        bus_cv.notify_one();
    }

    void deliver_all_locked() {
        for(unsigned n = 1; n < sinks.size(); n++) deliver_locked(static_cast<uint8_t>(n));
    }

    UsbResult in_locked(std::unique_lock<std::mutex>& lk, uint8_t ep, std::vector<uint8_t>* data,
                        std::chrono::milliseconds bound) {
        const UsbResult r = wait_locked(lk, ep, bound, [](const Endpoint& e) { return e.busy && !e.delivered; });
        if(r != UsbResult::Ok) return r;
        Endpoint& e = eps[slot(ep)];
        data->assign(e.buffer, e.buffer + e.len);
        if(!take_bus_locked(lk, ep, e.len)) return UsbResult::Detached;
        stats.in_transfers++;
        complete_locked(ep, eps[slot(ep)].len);
        return UsbResult::Ok;
    }

    UsbResult out_locked(std::unique_lock<std::mutex>& lk, uint8_t ep, const std::vector<uint8_t>& data,
                         std::chrono::milliseconds bound) {
        const UsbResult r = wait_locked(lk, ep, bound, [](const Endpoint& e) { return e.busy && !e.delivered; });
        if(r != UsbResult::Ok) return r;
        Endpoint& e = eps[slot(ep)];
        const uint32_t n = std::min<uint32_t>(e.len, static_cast<uint32_t>(data.size()));
        if(n > 0) std::memcpy(e.buffer, data.data(), n);
        if(!take_bus_locked(lk, ep, n)) return UsbResult::Detached;
        stats.out_transfers++;
        complete_locked(ep, n);
        return UsbResult::Ok;
    }
};

// Completes delivered IN transfers once the paced bus has carried them; their interrupt
// runs on this thread after the model's lock is given back.
void UsbModel::bus_loop() {
    for(;;) {
        HandlersHere here;
        std::unique_lock<std::mutex> lk(m);
        int next = -1;
        for(int n = 0; n < static_cast<int>(deferred.size()); n++) {
            if(deferred[n].pending && (next < 0 || deferred[n].at < deferred[next].at)) next = n;
        }
        if(next < 0) {
            bus_cv.wait(lk);
            continue;
        }
        if(Clock::now() < deferred[next].at) {
            bus_cv.wait_until(lk, deferred[next].at);
            continue;
        }
        deferred[next].pending = false;
        const uint8_t ep = static_cast<uint8_t>(0x80u | next);
        Endpoint& e = eps[slot(ep)];
        // A reset, a stall or a closed endpoint meanwhile has ended the transfer; so has the cable.
        if(!e.busy || !e.delivered || e.serial != deferred[next].serial || !present_locked()) continue;
        e.delivered = false;
        complete_locked(ep, e.len);
    }
}

UsbModel& model() {
    static UsbModel* usb = [] {
        auto* m = new UsbModel;  // immortal: the host's threads outlive main
        m->reset_endpoints_locked();
        return m;
    }();
    return *usb;
}

void deliver_later(void* ep) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.deliver_locked(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(ep)));
}

}  // namespace

const char* usb_result_name(UsbResult result) {
    switch(result) {
    case UsbResult::Ok: return "ok";
    case UsbResult::Stall: return "stall";
    case UsbResult::Timeout: return "timeout";
    case UsbResult::Detached: return "detached";
    }
    return "?";
}

void usb_device_irq_enable(bool enable) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.irq_enabled = enable;
    if(enable && !u.events.empty()) exception_pend(kIrq);
}

void usb_device_connect(bool connect) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(u.connected == connect) return;
    u.connected = connect;
    u.generation++;
    if(connect && u.attached) u.bus_reset_locked();
    u.notify_all_locked();
}

void usb_device_set_address(uint8_t address) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.address = address;
}

void usb_device_open(uint8_t ep, uint16_t max_packet) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    Endpoint& e = u.eps[slot(ep)];
    e = Endpoint{};
    e.open = true;
    e.max_packet = max_packet;
    u.notify_ep_locked(ep);
}

void usb_device_close_all() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    for(unsigned i = 2; i < u.eps.size(); i++) u.eps[i] = Endpoint{};
    u.notify_all_locked();
}

bool usb_device_xfer(uint8_t ep, uint8_t* buffer, uint32_t len) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    Endpoint& e = u.eps[slot(ep)];
    if(!e.open || e.busy) return false;
    e.busy = true;
    e.buffer = buffer;
    e.len = len;
    e.serial = ++u.next_serial;
    e.delivered = false;
    // The host's side of an IN pipe it keeps asked for runs once the caller unmasks: the
    // device's critical section does not wait for the host's driver.
    if((ep & 0x80u) && u.sinks[ep & 0x0Fu] &&
       !mask_lock_after_release(deliver_later, reinterpret_cast<void*>(static_cast<uintptr_t>(ep))))
        u.deliver_locked(ep);
    u.notify_ep_locked(ep);
    return true;
}

void usb_device_stall(uint8_t ep, bool stall) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if((ep & 0x0Fu) == 0) {
        // A control endpoint stalls both ways until the next SETUP.
        u.eps[slot(0x00)].stalled = u.eps[slot(0x80)].stalled = stall;
        u.eps[slot(0x00)].busy = u.eps[slot(0x80)].busy = false;
    } else {
        u.eps[slot(ep)].stalled = stall;
    }
    u.notify_ep_locked(ep);
    if((ep & 0x0Fu) == 0) u.notify_ep_locked(static_cast<uint8_t>(ep ^ 0x80u));
}

bool usb_device_event_take(UsbDeviceEvent* event) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(u.events.empty()) return false;
    *event = u.events.front();
    u.events.pop_front();
    return true;
}

void usb_host_attach(UsbSpeed speed) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(u.attached) return;
    u.attached = true;
    u.speed = speed;
    u.suspended = false;
    u.generation++;
    if(u.connected) u.bus_reset_locked();
    u.notify_all_locked();
}

void usb_host_detach() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(!u.attached) return;
    u.attached = false;
    u.generation++;
    // Without VBUS sensing the device sees a bus that went idle: a suspend.
    if(u.connected && !u.suspended) u.push_locked(UsbDeviceEvent{UsbDeviceEvent::Suspend});
    u.suspended = false;
    u.notify_all_locked();
}

void usb_host_suspend(bool suspend) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(!u.present_locked() || u.suspended == suspend) return;
    u.suspended = suspend;
    u.push_locked(UsbDeviceEvent{suspend ? UsbDeviceEvent::Suspend : UsbDeviceEvent::Resume});
    if(!suspend) u.deliver_all_locked();
    u.notify_all_locked();
}

bool usb_host_attached() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    return u.attached;
}

bool usb_host_device_present() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    return u.present_locked();
}

bool usb_host_wait_device(std::chrono::milliseconds bound) {
    UsbModel& u = model();
    std::unique_lock<std::mutex> lk(u.m);
    const uint64_t gen = u.generation;
    return u.cv.wait_for(lk, bound, [&] { return u.present_locked() || gen != u.generation; }) && u.present_locked();
}

bool usb_host_reset(UsbSpeed* speed) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    if(!u.present_locked()) return false;
    u.bus_reset_locked();
    if(speed != nullptr) *speed = u.speed;
    return true;
}

UsbResult usb_host_control(const uint8_t setup[8], std::vector<uint8_t>* data, std::chrono::milliseconds bound) {
    UsbModel& u = model();
    std::unique_lock<std::mutex> lk(u.m);
    if(!u.present_locked()) return UsbResult::Detached;
    if(u.suspended) return UsbResult::Timeout;
    // A SETUP ends whatever the control endpoint was doing, stall included.
    for(uint8_t ep : {uint8_t{0x00}, uint8_t{0x80}}) {
        Endpoint& e = u.eps[slot(ep)];
        e.stalled = false;
        e.busy = false;
        e.buffer = nullptr;
    }
    UsbDeviceEvent event{UsbDeviceEvent::Setup};
    std::memcpy(event.setup, setup, 8);
    u.stats.setups++;
    u.push_locked(event);
    const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    const bool in = setup[0] & 0x80u;
    UsbResult r = UsbResult::Ok;
    if(length > 0 && in) {
        std::vector<uint8_t> got;
        r = u.in_locked(lk, 0x80, &got, bound);
        if(r != UsbResult::Ok) return r;
        if(got.size() > length) got.resize(length);
        *data = std::move(got);
        return u.out_locked(lk, 0x00, {}, bound);
    }
    if(length > 0) {
        std::vector<uint8_t> out = *data;
        out.resize(length);
        r = u.out_locked(lk, 0x00, out, bound);
        if(r != UsbResult::Ok) return r;
    }
    std::vector<uint8_t> status;
    return u.in_locked(lk, 0x80, &status, bound);
}

UsbResult usb_host_in(uint8_t ep, std::vector<uint8_t>* data, std::chrono::milliseconds bound) {
    UsbModel& u = model();
    // The completion's interrupt runs on the host's thread once the model's lock is given back
    // (declared first, so it ends last): no hand-off to the dispatcher and back per transfer.
    HandlersHere here;
    std::unique_lock<std::mutex> lk(u.m);
    return u.in_locked(lk, static_cast<uint8_t>(ep | 0x80u), data, bound);
}

UsbResult usb_host_out(uint8_t ep, const std::vector<uint8_t>& data, std::chrono::milliseconds bound) {
    UsbModel& u = model();
    HandlersHere here;  // as in usb_host_in
    std::unique_lock<std::mutex> lk(u.m);
    return u.out_locked(lk, static_cast<uint8_t>(ep & 0x7Fu), data, bound);
}

void usb_host_in_sink(uint8_t ep, UsbInSink sink) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.sinks[ep & 0x0Fu] = std::move(sink);
    u.deliver_locked(ep);
}

void usb_host_interrupt() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.generation++;
    u.notify_all_locked();
}

void usb_set_bus_paced(bool paced) {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    u.paced = paced;
}

UsbStats usb_stats() {
    UsbModel& u = model();
    std::lock_guard<std::mutex> lk(u.m);
    return u.stats;
}

}  // namespace sim::chip
