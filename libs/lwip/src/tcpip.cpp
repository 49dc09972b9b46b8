// The TCP/IP thread: its mailbox of messages (callbacks, received frames,
// host readiness), its timers, and the work deferred to the end of a message.
#include "lwip/tcpip.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lwip/init.h"
#include "lwip/mem.h"
#include "lwip/stats.h"
#include "lwip/timeouts.h"
#include "lwip_i.h"
#include "netif/ethernet.h"

namespace {

enum class MsgType : uint8_t {
    Callback,
    CallbackStatic,
    Inpkt,
    HostIo,
};

}  // namespace

// Shared by the four message kinds: a callback uses function and ctx, a frame uses p, netif and
// input_fn, and the host readiness message uses the type alone.
struct tcpip_msg {
    MsgType type;
    tcpip_callback_fn function;
    void* ctx;
    struct pbuf* p;
    struct netif* netif;
    netif_input_fn input_fn;
};

// Adds no fields, so a pointer to it that went through the mailbox as void* can be read back as a
// tcpip_msg.
struct tcpip_callback_msg : tcpip_msg {};

namespace {

sys_mbox_t tcpip_mbox = nullptr;
tcpip_init_done_fn tcpip_init_done = nullptr;
void* tcpip_init_done_arg = nullptr;

// The one message that tells the thread host descriptors are ready; at most
// one is in the mailbox, and a report that found the mailbox full is
// picked up after the next message.
tcpip_msg host_io_msg = {MsgType::HostIo, nullptr, nullptr, nullptr, nullptr, nullptr};
// True from the moment the message is posted until the thread starts handling it, which keeps the
// same message from being queued twice.
std::atomic<bool> host_io_posted{false};
std::atomic<bool> host_io_missed{false};

struct sys_timeo {
    sys_timeo* next;
    // Absolute due time on the sys_now() clock, in milliseconds. It wraps, so two times are
    // compared through their signed difference.
    u32_t time;
    sys_timeout_handler h;
    void* arg;
};
// Sorted by due time, soonest first, so checking for expiry and computing the sleep time need only
// the head.
sys_timeo* timeouts = nullptr;

// Timers never come from the stack's heap, so a heap that connections have filled cannot
// stop the timers that would drain it: a pool of their own, and beyond it the firmware heap.
sys_timeo timeout_pool[MEMP_NUM_SYS_TIMEOUT];
sys_timeo* timeout_free = nullptr;
bool timeout_pool_ready = false;

// Takes an entry from the free list, which is threaded through the pool on first use. With the
// pool empty, err counts the miss and the entry comes from malloc; used and max count both kinds.
sys_timeo* timeout_take() {
    if(!timeout_pool_ready) {
        for(sys_timeo& t : timeout_pool) {
            t.next = timeout_free;
            timeout_free = &t;
        }
        timeout_pool_ready = true;
    }
    stats_mem& s = lwip_stats.memp[MEMP_SYS_TIMEOUT];
    sys_timeo* t = timeout_free;
    if(t != nullptr) {
        timeout_free = t->next;
    } else {
        s.err++;
        t = static_cast<sys_timeo*>(malloc(sizeof(sys_timeo)));
        LWIP_ASSERT("sys_timeout: out of memory", t != nullptr);
    }
    s.used++;
    if(s.max < s.used) s.max = s.used;
    return t;
}

void timeout_give(sys_timeo* t) {
    lwip_stats.memp[MEMP_SYS_TIMEOUT].used--;
    // The address tells where the entry came from: inside the array it returns to the free list,
    // otherwise malloc supplied it.
    if(t >= timeout_pool && t < timeout_pool + MEMP_NUM_SYS_TIMEOUT) {
        t->next = timeout_free;
        timeout_free = t;
    } else {
        free(t);
    }
}

// First-in, first-out queue linked through the work items themselves; head and tail are both null
// when it is empty.
LwipDeferred* deferred_head = nullptr;
LwipDeferred* deferred_tail = nullptr;

struct WatchSlot {
    LwipWatch* watch;
    // Goes up on each release, so a token handed out for an earlier user of the slot no longer
    // matches.
    uint32_t generation;
};
// The index has to fit in the low 16 bits of a token.
constexpr size_t watch_slots = 128;
WatchSlot watch_table[watch_slots];

uint8_t* scratch = nullptr;

void host_irq_handler() {
    if(host_io_posted.exchange(true)) return;
    // With the mailbox full, the posted flag is taken back so that a later interrupt can try
    // again, and the missed flag makes the thread drain the host anyway.
    if(sys_mbox_trypost_fromisr(&tcpip_mbox, &host_io_msg) != ERR_OK) {
        host_io_posted = false;
        host_io_missed = true;
    }
}

// Drains host events in batches of 32, then host calls in batches of 8, until each source returns
// none. One message can therefore stand for many interrupts.
void host_io_process() {
    LwipHostEvent events[32];
    size_t n;
    while((n = lwip_host_take_events(events, LWIP_ARRAYSIZE(events))) > 0) {
        for(size_t i = 0; i < n; i++) {
            const size_t index = events[i].token & 0xFFFF;
            const uint32_t generation = (uint32_t)(events[i].token >> 16);
            if(index >= watch_slots) continue;
            WatchSlot& slot = watch_table[index];
            // Checked for each event just before its call, because a ready handler earlier in the
            // batch may have released this watch or let another take the slot.
            if(slot.watch == nullptr || slot.generation != generation) continue;
            slot.watch->ready(slot.watch, events[i].events);
        }
    }
    LwipHostCall calls[8];
    while((n = lwip_host_take_calls(calls, LWIP_ARRAYSIZE(calls))) > 0) {
        for(size_t i = 0; i < n; i++) calls[i].fn(calls[i].arg);
    }
}

void deferred_process() {
    while(deferred_head != nullptr) {
        LwipDeferred* work = deferred_head;
        // The item is unlinked and marked free before it runs, so run may defer it again or
        // dispose of it. Work added meanwhile runs in this same loop, so an item that always
        // defers itself would keep the loop from ending.
        deferred_head = work->next;
        if(deferred_head == nullptr) deferred_tail = nullptr;
        work->next = nullptr;
        work->queued = false;
        work->run(work);
    }
}

void tcpip_handle(tcpip_msg* msg) {
    switch(msg->type) {
    case MsgType::Callback:
        msg->function(msg->ctx);
        mem_free(msg);
        break;
    case MsgType::CallbackStatic:
        msg->function(msg->ctx);
        break;
    case MsgType::Inpkt:
        // An input function that fails has not taken the buffer, so it is freed here; on success
        // the buffer belongs to that function.
        if(msg->input_fn(msg->p, msg->netif) != ERR_OK) pbuf_free(msg->p);
        mem_free(msg);
        break;
    case MsgType::HostIo:
        // Cleared before draining: an interrupt during the drain then posts a new message, where
        // clearing afterwards could lose its report.
        host_io_posted = false;
        host_io_process();
        break;
    }
}

void tcpip_thread(void* arg) {
    (void)arg;
    LWIP_MARK_TCPIP_THREAD();
    if(tcpip_init_done != nullptr) tcpip_init_done(tcpip_init_done_arg);
    for(;;) {
        sys_check_timeouts();
        deferred_process();
        // Computed after timers and deferred work have run, since either may add or cancel a
        // timer.
        const u32_t sleep = sys_timeouts_sleeptime();
        void* msg = nullptr;
        u32_t got;
        // A timeout of 0 means wait forever to sys_arch_mbox_fetch, so a timer already due needs
        // the non-blocking fetch instead.
        if(sleep == 0) {
            got = sys_arch_mbox_tryfetch(&tcpip_mbox, &msg) == 0 ? 1 : SYS_ARCH_TIMEOUT;
        } else {
            got = sys_arch_mbox_fetch(&tcpip_mbox, &msg, sleep == SYS_TIMEOUTS_SLEEPTIME_INFINITE ? 0 : sleep);
        }
        if(got != SYS_ARCH_TIMEOUT && msg != nullptr) tcpip_handle(static_cast<tcpip_msg*>(msg));
        if(host_io_missed.exchange(false)) host_io_process();
    }
}

tcpip_msg* msg_new(MsgType type) {
    tcpip_msg* msg = static_cast<tcpip_msg*>(mem_calloc(1, sizeof(tcpip_msg)));
    if(msg != nullptr) msg->type = type;
    return msg;
}

}  // namespace

// Claims the first free slot and packs generation and index into the token: slot 5 at generation 3
// gives 0x30005, which host_io_process splits again. The watch must stay valid until its token is
// released.
uint64_t lwip_watch_register(LwipWatch* watch) {
    for(size_t i = 0; i < watch_slots; i++) {
        if(watch_table[i].watch == nullptr) {
            watch_table[i].watch = watch;
            return ((uint64_t)watch_table[i].generation << 16) | i;
        }
    }
    LWIP_ASSERT("lwip_watch_register: table full", 0);
    return 0;
}

void lwip_watch_release(uint64_t token) {
    WatchSlot& slot = watch_table[token & 0xFFFF];
    slot.watch = nullptr;
    slot.generation++;
}

// Queuing an item that is already queued does nothing, so it runs once however often it was
// deferred. No lock is taken here.
void lwip_defer(LwipDeferred* work) {
    if(work->queued) return;
    work->queued = true;
    work->next = nullptr;
    if(deferred_tail != nullptr) {
        deferred_tail->next = work;
    } else {
        deferred_head = work;
    }
    deferred_tail = work;
}

void lwip_defer_cancel(LwipDeferred* work) {
    if(!work->queued) return;
    LwipDeferred* prev = nullptr;
    for(LwipDeferred* w = deferred_head; w != nullptr; prev = w, w = w->next) {
        if(w != work) continue;
        if(prev != nullptr) {
            prev->next = w->next;
        } else {
            deferred_head = w->next;
        }
        // Removing the last item moves the tail back to its predecessor, or to null if it was the
        // only one.
        if(deferred_tail == w) deferred_tail = prev;
        break;
    }
    work->queued = false;
    work->next = nullptr;
}

uint8_t* lwip_scratch(void) {
    return scratch;
}

// Copies the chain into the shared scratch buffer, leaving out the first skip bytes, and returns
// the number copied, at most lwip_scratch_size. With segments of 10 and 20 bytes and skip 15, the
// first uses up 10, the second starts at offset 5, and 15 bytes are copied. The next use of the
// buffer overwrites the result.
size_t lwip_flatten(const struct pbuf* p, size_t skip) {
    size_t n = 0;
    for(const struct pbuf* q = p; q != nullptr && n < lwip_scratch_size; q = q->next) {
        const uint8_t* data = static_cast<const uint8_t*>(q->payload);
        size_t len = q->len;
        if(skip >= len) {
            skip -= len;
            continue;
        }
        data += skip;
        len -= skip;
        skip = 0;
        if(len > lwip_scratch_size - n) len = lwip_scratch_size - n;
        std::memcpy(scratch + n, data, len);
        n += len;
    }
    return n;
}

void lwip_notice(const char* format, ...) {
    char text[192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format
    // again. Text beyond 191 characters is cut.
    LWIP_PLATFORM_NOTICE(("%s", text));
}

extern "C" {

void lwip_init(void) {
    sys_init();
    lwip_pbuf_pool_init();
    scratch = static_cast<uint8_t*>(malloc(lwip_scratch_size));
}

void tcpip_init(tcpip_init_done_fn initfunc, void* arg) {
    lwip_init();
    tcpip_init_done = initfunc;
    tcpip_init_done_arg = arg;
    // The mailbox must exist before the host starts, because host_irq_handler posts to it, and
    // before the thread, which reads from it.
    sys_mbox_new(&tcpip_mbox, TCPIP_MBOX_SIZE);
    lwip_host_start(host_irq_handler);
    lwip_notice("%s", lwip_host_describe());
    sys_thread_new(TCPIP_THREAD_NAME, tcpip_thread, nullptr, TCPIP_THREAD_STACKSIZE, TCPIP_THREAD_PRIO);
}

// On ERR_MEM the caller still owns p; after ERR_OK the thread hands it to input_fn or frees it.
err_t tcpip_inpkt(struct pbuf* p, struct netif* inp, netif_input_fn input_fn) {
    tcpip_msg* msg = msg_new(MsgType::Inpkt);
    if(msg == nullptr) return ERR_MEM;
    msg->p = p;
    msg->netif = inp;
    msg->input_fn = input_fn;
    if(sys_mbox_trypost(&tcpip_mbox, msg) != ERR_OK) {
        mem_free(msg);
        return ERR_MEM;
    }
    return ERR_OK;
}

err_t tcpip_input(struct pbuf* p, struct netif* inp) {
    return tcpip_inpkt(p, inp, ethernet_input);
}

err_t tcpip_callback(tcpip_callback_fn function, void* ctx) {
    tcpip_msg* msg = msg_new(MsgType::Callback);
    if(msg == nullptr) return ERR_MEM;
    msg->function = function;
    msg->ctx = ctx;
    // Waits for room in the mailbox. The TCP/IP thread is its reader, so calling this there with a
    // full mailbox would wait on itself; tcpip_try_callback returns ERR_MEM instead.
    sys_mbox_post(&tcpip_mbox, msg);
    return ERR_OK;
}

err_t tcpip_try_callback(tcpip_callback_fn function, void* ctx) {
    tcpip_msg* msg = msg_new(MsgType::Callback);
    if(msg == nullptr) return ERR_MEM;
    msg->function = function;
    msg->ctx = ctx;
    if(sys_mbox_trypost(&tcpip_mbox, msg) != ERR_OK) {
        mem_free(msg);
        return ERR_MEM;
    }
    return ERR_OK;
}

// Builds a message that tcpip_handle does not free, so it can be posted repeatedly without
// allocating, even from an interrupt. Delete it only when it is no longer in the mailbox.
struct tcpip_callback_msg* tcpip_callbackmsg_new(tcpip_callback_fn function, void* ctx) {
    tcpip_callback_msg* msg = static_cast<tcpip_callback_msg*>(mem_calloc(1, sizeof(tcpip_callback_msg)));
    if(msg == nullptr) return nullptr;
    msg->type = MsgType::CallbackStatic;
    msg->function = function;
    msg->ctx = ctx;
    return msg;
}

void tcpip_callbackmsg_delete(struct tcpip_callback_msg* msg) {
    mem_free(msg);
}

err_t tcpip_callbackmsg_trycallback(struct tcpip_callback_msg* msg) {
    return sys_mbox_trypost(&tcpip_mbox, msg);
}

err_t tcpip_callbackmsg_trycallback_fromisr(struct tcpip_callback_msg* msg) {
    return sys_mbox_trypost_fromisr(&tcpip_mbox, msg);
}

// Inserts after timers due at the same moment, so equal times fire in the order they were set. The
// signed comparison survives wraparound: a timer due at 0xFFFFFFF8 stays ahead of one due at 0x10,
// the difference being -24. Delays must stay below 2^31 ms.
void sys_timeout(u32_t msecs, sys_timeout_handler handler, void* arg) {
    LWIP_ASSERT_CORE_LOCKED();
    sys_timeo* t = timeout_take();
    t->time = sys_now() + msecs;
    t->h = handler;
    t->arg = arg;
    sys_timeo** at = &timeouts;
    while(*at != nullptr && (s32_t)((*at)->time - t->time) <= 0) at = &(*at)->next;
    t->next = *at;
    *at = t;
}

// Removes every timer with this handler and argument, not just the first; finding none is fine.
void sys_untimeout(sys_timeout_handler handler, void* arg) {
    LWIP_ASSERT_CORE_LOCKED();
    sys_timeo** at = &timeouts;
    while(*at != nullptr) {
        if((*at)->h == handler && (*at)->arg == arg) {
            sys_timeo* t = *at;
            *at = t->next;
            timeout_give(t);
        } else {
            at = &(*at)->next;
        }
    }
}

void sys_check_timeouts(void) {
    for(;;) {
        sys_timeo* t = timeouts;
        if(t == nullptr || (s32_t)(sys_now() - t->time) < 0) return;
        timeouts = t->next;
        sys_timeout_handler h = t->h;
        void* arg = t->arg;
        // Handler and argument are copied out first, because the entry goes back before the call
        // and the handler may get the same one from sys_timeout. The list head is read afresh each
        // round, so handlers may change the list.
        timeout_give(t);
        h(arg);
    }
}

u32_t sys_timeouts_sleeptime(void) {
    if(timeouts == nullptr) return SYS_TIMEOUTS_SLEEPTIME_INFINITE;
    const s32_t left = (s32_t)(timeouts->time - sys_now());
    return left <= 0 ? 0 : (u32_t)left;
}

}  // extern "C"
