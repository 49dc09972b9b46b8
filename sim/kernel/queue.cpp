// Queues, semaphores and mutexes: one record kept in the caller's StaticQueue_t.
#include <cstring>
#include <new>

#include "kernel_i.h"
#include "queue.h"
#include "semphr.h"

// Queues, semaphores and mutexes share one ring-buffer record; the last two have items of size 0,
// so only the count matters. Public calls check the handle and the calling context, then try
// put_locked or take_locked under the mask lock. When that fails, send and receive block on a wait
// list and try again until the timeout is used up. A successful put wakes a receiver and a
// successful take wakes a sender, but nothing is handed over directly: the woken task has to
// compete for it. Mutexes add a holder, priority inheritance and, for the recursive type, a
// nesting depth.
struct QueueDefinition {
    static constexpr uint32_t kMagic = 0x51E0E0E1u;
    // Tested by checked() on each public call; vQueueDelete zeroes it, so a stale handle then
    // fails the assertion.
    uint32_t magic = kMagic;
    uint8_t type = queueQUEUE_TYPE_BASE;
    uint8_t* storage = nullptr;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    // Items stored, or gives available for a semaphore. For a mutex, 1 means free and 0 means
    // held.
    UBaseType_t count = 0;
    // Slot of the oldest item. No tail is kept: the next free slot is (head + count) % length.
    UBaseType_t head = 0;
    sim::kernel::Task* holder = nullptr;
    // Nested takes by the holder, maintained only by the recursive calls.
    UBaseType_t recursion = 0;
    sim::kernel::WaitList senders;
    sim::kernel::WaitList receivers;
};
static_assert(sizeof(QueueDefinition) <= sizeof(StaticQueue_t), "StaticQueue_t holds the queue record");

using namespace sim::kernel;

namespace {

QueueDefinition* checked(QueueHandle_t q) {
    configASSERT(q != nullptr && q->magic == QueueDefinition::kMagic);
    return q;
}

bool is_mutex(const QueueDefinition* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// Priority inheritance as the kernel does it. Priorities are not enforced here, but
// they are recorded and reported: a holder runs at the highest priority of the tasks
// waiting for its mutex, and returns to its base once it holds no mutex any more.
void inherit_locked(Task* holder, const Task* waiter) {
    // Only ever raises: a holder at 2 goes to 5 for a waiter at 5, and a later waiter at 3 leaves
    // it there.
    if(holder->priority < waiter->priority) holder->priority = waiter->priority;
}

void disinherit_locked(Task* holder) {
    configASSERT(holder->mutexes_held > 0);
    // A task holding two mutexes keeps its raised priority after giving the first one back,
    // whichever of them the waiter wanted.
    if(--holder->mutexes_held == 0) holder->priority = holder->base_priority;
}

// A waiter gave up: the holder keeps only what the remaining waiters lend it (when
// this is the only mutex it holds; with more, the kernel keeps the priority too).
void disinherit_after_timeout_locked(QueueDefinition* q) {
    Task* holder = q->holder;
    if(holder == nullptr || holder->mutexes_held != 1) return;
    UBaseType_t priority = holder->base_priority;
    // The list is sorted by priority, so its head alone gives the highest remaining claim. With a
    // base of 1 and a holder raised to 5, a remaining waiter at 3 brings it down to 3, and no
    // waiter brings it to 1.
    if(q->receivers.head != nullptr && q->receivers.head->task->priority > priority) {
        priority = q->receivers.head->task->priority;
    }
    holder->priority = priority;
}

// Puts one item; for a mutex, gives it back. Returns false when full.
bool put_locked(QueueDefinition* q, const void* item, BaseType_t position, bool* woke) {
    // This comes before any change of ownership, so giving a free mutex (count 1, length 1) fails
    // with nothing modified.
    if(q->count >= q->length && position != queueOVERWRITE) return false;
    if(is_mutex(q)) {
        // The holder gives the mutex back; anybody else giving a held mutex breaks its contract.
        // (Taken in the main context before any task existed, it has no holder.)
        configASSERT(q->holder == nullptr || q->holder == acting_task());
        // Must run before the holder is cleared, as it works on the holder's own count and
        // priority.
        if(q->holder != nullptr) disinherit_locked(q->holder);
        q->holder = nullptr;
    }
    if(q->item_size > 0) {
        UBaseType_t slot;
        if(position == queueOVERWRITE) {
            configASSERT(q->length == 1);
            // Dropping to 0 lets the shared increment below end at 1, whether or not the slot was
            // occupied.
            q->count = 0;
            slot = q->head;
        } else if(position == queueSEND_TO_FRONT) {
            // Adding length - 1 steps back one slot without going below zero in unsigned
            // arithmetic: head 0 of 4 becomes 3.
            q->head = (q->head + q->length - 1) % q->length;
            slot = q->head;
        } else {
            // Wraps past the end: head 3 with 2 items in a length of 4 writes slot 1.
            slot = (q->head + q->count) % q->length;
        }
        std::memcpy(q->storage + static_cast<size_t>(slot) * q->item_size, item, q->item_size);
    } else if(position == queueOVERWRITE) {
        q->count = 0;
    }
    q->count++;
    wake_first(q->receivers, woke);
    return true;
}

// Takes (or peeks at) the oldest item; for a mutex, the taker becomes its holder.
bool take_locked(QueueDefinition* q, void* buffer, bool peek, bool* woke) {
    if(q->count == 0) return false;
    if(q->item_size > 0 && buffer != nullptr)
        std::memcpy(buffer, q->storage + static_cast<size_t>(q->head) * q->item_size, q->item_size);
    if(peek) {
        // Another reader may be waiting for the same item.
        wake_first(q->receivers);
        return true;
    }
    // Items of size 0 have no slots, so head stays put for semaphores and mutexes.
    if(q->item_size > 0) q->head = (q->head + 1) % q->length;
    q->count--;
    if(is_mutex(q)) {
        q->holder = acting_task();
        // Balances the decrement in disinherit_locked. A mutex taken with no acting task has a
        // null holder, and both sides skip the count.
        if(q->holder != nullptr) q->holder->mutexes_held++;
    }
    wake_first(q->senders, woke);
    return true;
}

// The start tick is taken once, so being woken does not restart the timeout: with 10 ticks
// allowed, a sender woken after 4 that finds the queue full again waits at most 6 more. The result
// of block is ignored because the loop tries the put once more even after a timeout.
BaseType_t send(QueueDefinition* q, const void* item, TickType_t ticks, BaseType_t position) {
    Guard g;
    const TickType_t since = tick_now();
    for(;;) {
        if(put_locked(q, item, position, nullptr)) return pdPASS;
        // A mutex that is not held cannot be given (it is full): refused without waiting.
        if(is_mutex(q)) return errQUEUE_FULL;
        const TickType_t left = remaining(since, ticks);
        if(left == 0) return errQUEUE_FULL;
        WaitNode node;
        block(&q->senders, node, left);
    }
}

BaseType_t receive(QueueDefinition* q, void* buffer, TickType_t ticks, bool peek) {
    Guard g;
    const TickType_t since = tick_now();
    for(;;) {
        if(take_locked(q, buffer, peek, nullptr)) return pdPASS;
        const TickType_t left = remaining(since, ticks);
        if(left == 0) {
            // A call with a zero timeout never reached the inheritance step below, so it has no
            // lent priority to take back.
            if(is_mutex(q) && ticks != 0) disinherit_after_timeout_locked(q);
            return errQUEUE_EMPTY;
        }
        // Repeated on each pass, since another task may have become the holder while this one
        // slept.
        if(is_mutex(q) && q->holder != nullptr) inherit_locked(q->holder, current());
        WaitNode node;
        block(&q->receivers, node, left);
    }
}

QueueHandle_t create(UBaseType_t length, UBaseType_t item_size, uint8_t* storage, StaticQueue_t* block, uint8_t type) {
    check_task_call();
    configASSERT(block != nullptr && length > 0);
    // Storage and item size go together: a buffer without a size, or a size without a buffer, is
    // refused.
    configASSERT((item_size == 0) == (storage == nullptr));
    auto* q = new(block) QueueDefinition;
    q->type = type;
    q->storage = storage;
    q->length = length;
    q->item_size = item_size;
    return q;
}

}  // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, uint8_t ucQueueType) {
    return create(uxQueueLength, uxItemSize, pucQueueStorage, pxStaticQueue, ucQueueType);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t q = create(1, 0, nullptr, pxStaticQueue, ucQueueType);
    q->count = 1;  // created given
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t q = create(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->count = uxInitialCount;
    return q;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(pvItemToQueue != nullptr || q->item_size == 0);
    return send(q, pvItemToQueue, xTicksToWait, xCopyPosition);
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
    QueueDefinition* q = checked(xQueue);
    check_isr_call();
    // A mutex belongs to a task, and a handler has no task identity to own or return it with.
    configASSERT(!is_mutex(q));
    configASSERT(pvItemToQueue != nullptr || q->item_size == 0);
    Guard g;
    bool woke = false;
    const bool ok = put_locked(q, pvItemToQueue, xCopyPosition, &woke);
    // Written only when true, so the caller must set the flag to pdFALSE first and can pass the
    // same one through several calls.
    if(woke && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
    return ok ? pdPASS : errQUEUE_FULL;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(checked(xQueue)->item_size == 0);
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(pvBuffer != nullptr || q->item_size == 0);
    return receive(q, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    check_can_block(xTicksToWait);
    // Unlike a receive, a peek needs real items, so semaphores and mutexes are refused.
    configASSERT(pvBuffer != nullptr && q->item_size > 0);
    return receive(q, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(q->item_size == 0);
    return receive(q, nullptr, xTicksToWait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    QueueDefinition* q = checked(xQueue);
    check_isr_call();
    configASSERT(!is_mutex(q));
    configASSERT(pvBuffer != nullptr || q->item_size == 0);
    Guard g;
    bool woke = false;
    const bool ok = take_locked(q, pvBuffer, false, &woke);
    if(woke && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
    return ok ? pdPASS : pdFAIL;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    Guard g;
    return q->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    QueueDefinition* q = checked(xQueue);
    check_isr_call();
    Guard g;
    return q->count;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    QueueDefinition* q = checked(xQueue);
    check_any_call();
    Guard g;
    return q->length - q->count;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    Guard g;
    // The stored bytes are left as they are; with a count of 0 they can no longer be read.
    // Receivers are not woken, as there is nothing to take.
    q->count = 0;
    q->head = 0;
    wake_first(q->senders);
    return pdPASS;
}

void vQueueDelete(QueueHandle_t xQueue) {
    QueueDefinition* q = checked(xQueue);
    check_task_call();
    Guard g;
    // Waiting tasks are linked through lists inside this record, so it must not go away while any
    // remain.
    configASSERT(q->senders.empty() && q->receivers.empty());
    q->~QueueDefinition();
    std::memset(static_cast<void*>(q), 0, sizeof(*q));
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    QueueDefinition* q = checked(xSemaphore);
    check_any_call();
    Guard g;
    // A snapshot: once the guard is released the holder may change, unless the caller is the
    // holder.
    return is_mutex(q) ? handle_of(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) { return xQueueGetMutexHolder(xSemaphore); }

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    QueueDefinition* q = checked(xMutex);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    {
        Guard g;
        // The holder must be caught here, because receive would find the count at 0 and make it
        // wait for itself.
        if(q->holder != nullptr && q->holder == acting_task()) {
            q->recursion++;
            return pdPASS;
        }
    }
    const BaseType_t r = receive(q, nullptr, xTicksToWait, false);
    if(r == pdPASS) {
        // The lock was dropped after the take, but the caller is already the holder, so no other
        // task passes the holder tests that guard this field.
        Guard g;
        q->recursion = 1;
    }
    return r;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    QueueDefinition* q = checked(xMutex);
    check_task_call();
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    Guard g;
    if(q->holder == nullptr || q->holder != acting_task()) return pdFAIL;
    // Only the outermost give frees the mutex: after three takes the depth goes 3, 2, 1, 0, and
    // the put happens at 0.
    if(--q->recursion == 0) put_locked(q, nullptr, queueSEND_TO_BACK, nullptr);
    return pdPASS;
}

}  // extern "C"
