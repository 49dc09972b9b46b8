/**
 * @file event_loop_i.h
 * The event loop's records, shared by the loop and its timers.
 */
#pragma once

#include "containers.h"
#include "event_loop.h"
#include "thread.h"

#include <cstddef>
#include <cstdint>

/** Link of an intrusive circular list; both pointers null while unlinked. */
struct VexaEventLoopListNode {
    VexaEventLoopListNode* prev;
    VexaEventLoopListNode* next;
};

/** Intrusive circular list of T through the node at byte offset `Offset` of T. */
template <class T, size_t Offset>
class VexaEventLoopList {
public:
    VexaEventLoopList() : sentinel_{&sentinel_, &sentinel_} {
    }
    VexaEventLoopList(const VexaEventLoopList&) = delete;
    VexaEventLoopList& operator=(const VexaEventLoopList&) = delete;

    static bool is_linked(const T* item) {
        const VexaEventLoopListNode* node = node_of(item);
        return node->prev != nullptr || node->next != nullptr;
    }
    bool empty() const {
        return sentinel_.next == &sentinel_;
    }
    T* front() const {
        return empty() ? nullptr : item_of(sentinel_.next);
    }
    T* back() const {
        return empty() ? nullptr : item_of(sentinel_.prev);
    }
    T* prev(const T* item) const {
        VexaEventLoopListNode* node = node_of(item)->prev;
        return node == &sentinel_ ? nullptr : item_of(node);
    }
    T* next(const T* item) const {
        VexaEventLoopListNode* node = node_of(item)->next;
        return node == &sentinel_ ? nullptr : item_of(node);
    }
    void push_back(T* item) {
        insert_between(node_of(item), sentinel_.prev, &sentinel_);
    }
    void push_front(T* item) {
        insert_between(node_of(item), &sentinel_, sentinel_.next);
    }
    /** Right after `position`. */
    void insert_after(T* position, T* item) {
        VexaEventLoopListNode* at = node_of(position);
        insert_between(node_of(item), at, at->next);
    }
    void remove(T* item) {
        VexaEventLoopListNode* node = node_of(item);
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->prev = nullptr;
        node->next = nullptr;
    }
    T* pop_front() {
        T* item = front();
        if(item) remove(item);
        return item;
    }

private:
    static VexaEventLoopListNode* node_of(const T* item) {
        return reinterpret_cast<VexaEventLoopListNode*>(
            reinterpret_cast<uintptr_t>(item) + Offset);
    }
    static T* item_of(VexaEventLoopListNode* node) {
        return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(node) - Offset);
    }
    static void insert_between(VexaEventLoopListNode* node, VexaEventLoopListNode* before,
                               VexaEventLoopListNode* after) {
        node->prev = before;
        node->next = after;
        before->next = node;
        after->prev = node;
    }

    VexaEventLoopListNode sentinel_;
};

/** One subscription. */
struct VexaEventLoopItem {
    VexaEventLoop* owner; /* null once the item is doomed */
    VexaEventLoopEvent event;
    void* object;
    const VexaEventLoopContract* contract;
    VexaEventLoopEventCallback callback;
    void* callback_context;
    VexaEventLoopListNode waiting;
};

typedef enum {
    VexaEventLoopTimerRequestNone = 0,
    VexaEventLoopTimerRequestStart = 1,
    VexaEventLoopTimerRequestStop = 2,
    VexaEventLoopTimerRequestFree = 3,
} VexaEventLoopTimerRequest;

struct VexaEventLoopTimer {
    VexaEventLoop* owner;
    VexaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    VexaEventLoopListNode timer_node;
    VexaEventLoopListNode request_node;
    VexaEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

typedef VexaEventLoopList<VexaEventLoopItem, offsetof(VexaEventLoopItem, waiting)> VexaEventLoopWaitingList;
typedef VexaEventLoopList<VexaEventLoopTimer, offsetof(VexaEventLoopTimer, timer_node)> VexaEventLoopTimerList;
typedef VexaEventLoopList<VexaEventLoopTimer, offsetof(VexaEventLoopTimer, request_node)> VexaEventLoopTimerQueue;

typedef struct {
    VexaEventLoopPendingCallback callback;
    void* context;
} VexaEventLoopPendingQueueItem;

struct VexaEventLoop {
    VexaThreadId thread_id;
    VexaEventLoopState state;
    VexaEventLoopItem* current_item;

    VexaMap<void*, VexaEventLoopItem*> tree;
    VexaEventLoopWaitingList waiting_list; /* touched in critical sections only */

    VexaEventLoopTimerList timer_list; /* sorted by remaining time */
    VexaEventLoopTimerQueue timer_queue;
    size_t timer_count; /* allocated and not yet released */

    VexaDeque<VexaEventLoopPendingQueueItem> pending_queue;

    struct {
        uint32_t interval;
        uint32_t prev_time;
        VexaEventLoopTickCallback callback;
        void* callback_context;
    } tick;

    struct {
        uint32_t events; /* touched in critical sections only */
        VexaEventLoopCustomEventCallback callback;
        void* context;
    } custom;
};

/** Ors wake-up bits into the owner's notification slot; any context. */
void __vexa_event_loop_notify(VexaEventLoop* instance, uint32_t flags);

/** The owner-thread contract every owner-only call checks. */
void __vexa_event_loop_check_owner(const VexaEventLoop* instance);

/** Applies every queued timer request in queue order. */
void __vexa_event_loop_process_timer_queue(VexaEventLoop* instance);

/** Fires the first timer when it has expired; true when one fired. */
bool __vexa_event_loop_process_expired_timer(VexaEventLoop* instance);

/** Ticks until the first timer expires, VexaWaitForever without active timers. */
uint32_t __vexa_event_loop_get_timer_wait_time(const VexaEventLoop* instance);

/** Remaining part of `interval` since `start` in wrapping tick arithmetic. */
uint32_t __vexa_event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now);
