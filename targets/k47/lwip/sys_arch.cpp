// The stack's OS layer on the core runtime: semaphores, mailboxes, threads,
// the protection lock, time, per-thread netconn semaphores and the check that
// the stack's core runs on its own thread.
#include "lwip/sys.h"

#include <k47_device.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/thread.h>
#include <vexa_hal_random.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lwip/mem.h"
#include "lwip/stats.h"

#define TAG "LwipGlue"

namespace {

// The stack's thread-local slot: the netconn semaphore of the thread.
constexpr uint32_t netconn_sem_slot = 0;

VexaThread* tcpip_thread = nullptr;
bool sys_arch_ready = false;

// The protection level packs the critical section's state into the stack's word: the mask
// to restore in the low byte, then whether it was entered masked or with the kernel running.
constexpr sys_prot_t kProtFromIsr = 1u << 30;
constexpr sys_prot_t kProtKernelRunning = 1u << 31;

int32_t sys_thread_body(void* context) {
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(context);
    wrapper->function(wrapper->arg);
    return 0;
}

}  // namespace

extern "C" {

void sys_init(void) {
    vexa_check(!sys_arch_ready);
    sys_arch_ready = true;
}

u32_t sys_now(void) {
    return vexa_get_tick();
}

// The stack protects only a few words at a time (pool lists, reference counts, its heap's
// budget), so a critical section does: no task ever waits for another to leave it.
sys_prot_t sys_arch_protect(void) {
    const __VexaCriticalInfo info = __vexa_critical_enter();
    return (info.isrm & 0xFFu) | (info.from_isr ? kProtFromIsr : 0u) | (info.kernel_running ? kProtKernelRunning : 0u);
}

void sys_arch_unprotect(sys_prot_t pval) {
    __VexaCriticalInfo info;
    info.isrm = pval & 0xFFu;
    info.from_isr = (pval & kProtFromIsr) != 0;
    info.kernel_running = (pval & kProtKernelRunning) != 0;
    __vexa_critical_exit(info);
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    vexa_check(count <= 1);
    *sem = vexa_semaphore_alloc(1, count);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    vexa_semaphore_release(*sem);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    if(timeout == 0) {
        vexa_check(vexa_semaphore_acquire(*sem, VexaWaitForever) == VexaStatusOk);
        return 1;
    }
    if(vexa_semaphore_acquire(*sem, vexa_ms_to_ticks(timeout)) == VexaStatusOk) {
        return 1;
    }
    return SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    vexa_semaphore_free(*sem);
    SYS_STATS_DEC(sem.used);
    *sem = nullptr;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vexa_check(size > 0);
    *mbox = vexa_message_queue_alloc((uint32_t)size, sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    vexa_check(vexa_message_queue_put(*mbox, &msg, VexaWaitForever) == VexaStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if(vexa_message_queue_put(*mbox, &msg, 0) == VexaStatusOk) {
        return ERR_OK;
    }
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* received = nullptr;
    const uint32_t ticks = timeout == 0 ? VexaWaitForever : vexa_ms_to_ticks(timeout);
    const VexaStatus status = vexa_message_queue_get(*mbox, &received, ticks);
    if(status == VexaStatusOk) {
        if(msg != nullptr) *msg = received;
        return 1;
    }
    if(status == VexaStatusErrorTimeout && timeout != 0) {
        if(msg != nullptr) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    vexa_crash("sys_arch_mbox_fetch: unexpected error");
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* received = nullptr;
    if(vexa_message_queue_get(*mbox, &received, 0) == VexaStatusOk) {
        if(msg != nullptr) *msg = received;
        return 0;
    }
    if(msg != nullptr) *msg = nullptr;
    return SYS_MBOX_EMPTY;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    vexa_message_queue_free(*mbox);
    SYS_STATS_DEC(mbox.used);
    *mbox = nullptr;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
    // Every stack thread runs at the core's normal priority.
    (void)prio;
    vexa_check(stacksize > 0);
    ThreadWrapper* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    wrapper->function = thread;
    wrapper->arg = arg;
    wrapper->thread = vexa_thread_alloc_ex(name, (uint32_t)stacksize, sys_thread_body, wrapper);
    vexa_thread_start(wrapper->thread);
    return wrapper;
}

void sys_msleep(u32_t ms) {
    if(ms > 0) vexa_delay_ms(ms);
}

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return static_cast<sys_sem_t*>(vexa_thread_local_storage_pointer_get(netconn_sem_slot));
}

void sys_arch_netconn_sem_alloc(void) {
    if(sys_arch_netconn_sem_get() != nullptr) return;
    sys_sem_t* sem = static_cast<sys_sem_t*>(mem_malloc(sizeof(sys_sem_t)));
    LWIP_ASSERT("sem != NULL", sem != nullptr);
    const err_t err = sys_sem_new(sem, 0);
    LWIP_ASSERT("err == ERR_OK", err == ERR_OK);
    LWIP_ASSERT("sem invalid", sys_sem_valid(sem));
    vexa_thread_local_storage_pointer_set(netconn_sem_slot, sem);
}

void sys_arch_netconn_sem_free(void) {
    sys_sem_t* sem = sys_arch_netconn_sem_get();
    if(sem == nullptr) return;
    sys_sem_free(sem);
    mem_free(sem);
    vexa_thread_local_storage_pointer_set(netconn_sem_slot, nullptr);
}

void sys_mark_tcpip_thread(void) {
    tcpip_thread = vexa_thread_get_current();
}

void sys_check_core_locking(void) {
    // Masked means either mask: PRIMASK, or BASEPRI as the kernel's critical sections set it.
    if(vexa_kernel_is_irq_or_masked() || __get_BASEPRI() != 0U) {
        vexa_crash("Function called from an ISR");
    }
    if(tcpip_thread != nullptr && vexa_thread_get_current() != tcpip_thread) {
        vexa_crash("Function called from wrong thread");
    }
}

void lwip_glue_log(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const char* start = text;
    while(*start == '\r' || *start == '\n') start++;
    size_t len = strlen(start);
    while(len > 0 && (start[len - 1] == '\r' || start[len - 1] == '\n')) len--;
    if(len == 0) return;
    vexa_log_print_format(VexaLogLevelDebug, TAG, "%.*s", (int)len, start);
}

void lwip_glue_notice(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    vexa_log_print_format(VexaLogLevelInfo, TAG, "%s", text);
}

void lwip_glue_assert(const char* message) {
    vexa_crash(message);
}

uint32_t lwip_glue_random(void) {
    return vexa_hal_random_get();
}

}  // extern "C"
