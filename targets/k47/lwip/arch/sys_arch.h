/**
 * @file sys_arch.h
 * The stack's OS types on the core runtime: semaphores and mailboxes are the
 * core's primitives, threads are core threads behind a small wrapper.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaSemaphore VexaSemaphore;
typedef struct VexaMessageQueue VexaMessageQueue;
typedef struct VexaThread VexaThread;

typedef VexaSemaphore* sys_sem_t;
typedef VexaMessageQueue* sys_mbox_t;

typedef void (*lwip_thread_fn)(void* arg);

typedef struct {
    VexaThread* thread;
    lwip_thread_fn function;
    void* arg;
} ThreadWrapper;

typedef ThreadWrapper* sys_thread_t;
typedef uint32_t sys_prot_t;

#define sys_sem_valid(sem) ((sem) != NULL && *(sem) != NULL)
#define sys_sem_set_invalid(sem) \
    do {                         \
        if((sem) != NULL) {      \
            *(sem) = NULL;       \
        }                        \
    } while(0)
#define sys_mbox_valid(mbox) ((mbox) != NULL && *(mbox) != NULL)
#define sys_mbox_set_invalid(mbox) \
    do {                           \
        if((mbox) != NULL) {       \
            *(mbox) = NULL;        \
        }                          \
    } while(0)

/** The calling thread's netconn semaphore (thread-local slot 0), or null. */
sys_sem_t* sys_arch_netconn_sem_get(void);
/** Creates the calling thread's netconn semaphore unless it has one. */
void sys_arch_netconn_sem_alloc(void);
/** Frees the calling thread's netconn semaphore and clears its slot. */
void sys_arch_netconn_sem_free(void);

#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()

/** Records the calling thread as the TCP/IP thread. */
void sys_mark_tcpip_thread(void);
/** The core-locking assertion at the entry of the stack's core functions. */
void sys_check_core_locking(void);

#ifdef __cplusplus
}
#endif
