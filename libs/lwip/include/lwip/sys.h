/**
 * @file sys.h
 * The OS abstraction the stack runs on; the port (arch/sys_arch.h and its
 * source) implements it.
 */
#pragma once

#include "lwip/opt.h"
#include "lwip/err.h"
#include "arch/sys_arch.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYS_ARCH_TIMEOUT 0xffffffffUL
/* Same value as SYS_ARCH_TIMEOUT, so one comparison covers an empty mailbox and an expired wait. */
#define SYS_MBOX_EMPTY SYS_ARCH_TIMEOUT

void sys_init(void);
u32_t sys_now(void);

err_t sys_sem_new(sys_sem_t* sem, u8_t count);
void sys_sem_signal(sys_sem_t* sem);
u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout);
void sys_sem_free(sys_sem_t* sem);
/* By lwIP's convention a timeout of 0 waits without limit; it does not poll. To look without
   blocking, use sys_arch_mbox_tryfetch. */
#define sys_sem_wait(sem) sys_arch_sem_wait(sem, 0)

err_t sys_mbox_new(sys_mbox_t* mbox, int size);
void sys_mbox_post(sys_mbox_t* mbox, void* msg);
err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg);
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg);
u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout);
u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg);
void sys_mbox_free(sys_mbox_t* mbox);
#define sys_mbox_fetch(mbox, msg) sys_arch_mbox_fetch(mbox, msg, 0)
#define sys_mbox_tryfetch(mbox, msg) sys_arch_mbox_tryfetch(mbox, msg)

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio);

sys_prot_t sys_arch_protect(void);
void sys_arch_unprotect(sys_prot_t pval);

/* Declares the variable that carries the saved protection state from SYS_ARCH_PROTECT to
   SYS_ARCH_UNPROTECT, so all three must name the same `lev` in one scope, and each path out of the
   section must unprotect. */
#define SYS_ARCH_DECL_PROTECT(lev) sys_prot_t lev
#define SYS_ARCH_PROTECT(lev) lev = sys_arch_protect()
#define SYS_ARCH_UNPROTECT(lev) sys_arch_unprotect(lev)

/** Sleeps for `ms` milliseconds (on a semaphore that nobody signals). */
void sys_msleep(u32_t ms);

#ifdef __cplusplus
}
#endif
