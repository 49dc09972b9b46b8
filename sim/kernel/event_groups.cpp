// Event groups: 24 bits with waiters that wait for any or all of theirs.
#include <new>

#include "event_groups.h"
#include "kernel_i.h"

// The group itself, built inside the caller's StaticEventGroup_t. `magic` marks a live group:
// deletion zeroes it, so later use of the handle stops at the assert in `checked`.
struct EventGroupDef_t {
    static constexpr uint32_t kMagic = 0xE7E7B175u;
    uint32_t magic = kMagic;
    EventBits_t bits = 0;
    sim::kernel::WaitList waiters;
};
static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t holds the group");

using namespace sim::kernel;

namespace {

// With 32-bit ticks the top byte belongs to the kernel.
constexpr EventBits_t kControlBits = 0xFF000000u;

EventGroupDef_t* checked(EventGroupHandle_t group) {
    configASSERT(group != nullptr && group->magic == EventGroupDef_t::kMagic);
    return group;
}

// With bits 0x1 and wanted 0x3, waiting for any is satisfied and waiting for all is not.
bool satisfied(EventBits_t bits, EventBits_t wanted, bool all) {
    return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

// Sets bits and wakes every waiter they satisfy; the caller holds the Guard. Clears are gathered
// and applied after the walk, so that one waiter's clear cannot take a bit from the next. Setting
// 0x3 in an empty group wakes both a waiter for 0x1 that clears and one for all of 0x3; each gets
// 0x3, and 0x2 stays.
EventBits_t set_locked(EventGroupDef_t* g, EventBits_t bits) {
    g->bits |= bits;
    EventBits_t clear = 0;
    WaitNode* node = g->waiters.head;
    while(node != nullptr) {
        // Read before the wake, which takes the node off the list and lets go of a node that lives
        // on the waiter's stack.
        WaitNode* next = node->next;
        if(satisfied(g->bits, node->bits, node->wait_all)) {
            if(node->clear_on_exit) clear |= node->bits;
            node->task->wait_value = g->bits;
            wake(node->task, Wake::Event);
        }
        node = next;
    }
    g->bits &= ~clear;
    return g->bits;
}

}  // namespace

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    check_task_call();
    configASSERT(pxEventGroupBuffer != nullptr);
    // Nothing is allocated: the handle points into the caller's buffer, which must outlive the
    // group.
    return new(pxEventGroupBuffer) EventGroupDef_t;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    EventGroupDef_t* g = checked(xEventGroup);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT((uxBitsToWaitFor & kControlBits) == 0 && uxBitsToWaitFor != 0);
    Guard guard;
    const bool all = xWaitForAllBits != pdFALSE;
    if(satisfied(g->bits, uxBitsToWaitFor, all)) {
        const EventBits_t result = g->bits;
        if(xClearOnExit != pdFALSE) g->bits &= ~uxBitsToWaitFor;
        return result;
    }
    // Zero ticks makes this a poll: the caller gets the bits as they are and must test them
    // itself, as after a timeout.
    if(xTicksToWait == 0) return g->bits;
    // The list links to this node on the task's own stack, which stays valid because the task does
    // not leave `block` while it is queued.
    WaitNode node;
    node.bits = uxBitsToWaitFor;
    node.clear_on_exit = xClearOnExit != pdFALSE;
    node.wait_all = all;
    // The setter stored the bits before any clearing and has already done this waiter's clear, so
    // the group is not touched again here.
    if(block(&g->waiters, node, xTicksToWait) == Wake::Event)
        return static_cast<EventBits_t>(current()->wait_value) & ~kControlBits;
    // Timed out: report the bits now, and consume them if they arrived after all.
    const EventBits_t result = g->bits;
    if(satisfied(result, uxBitsToWaitFor, all) && xClearOnExit != pdFALSE) g->bits &= ~uxBitsToWaitFor;
    return result;
}

// Returns the bits after waiters have cleared theirs: setting 0x1 for a waiter that clears it can
// return 0.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroupDef_t* g = checked(xEventGroup);
    check_task_call();
    configASSERT((uxBitsToSet & kControlBits) == 0);
    Guard guard;
    return set_locked(g, uxBitsToSet);
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroupDef_t* g = checked(xEventGroup);
    check_task_call();
    configASSERT((uxBitsToClear & kControlBits) == 0);
    Guard guard;
    // Unlike setting, clearing reports the bits from before the change. It wakes nobody, since
    // waiters wait only for bits to be set.
    const EventBits_t before = g->bits;
    g->bits &= ~uxBitsToClear;
    return before;
}

// Has the signature of a pended function, so the timer-service task can run it, where the
// task-only call inside is allowed.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

// The ISR forms change the bits on the timer-service task, through its command queue.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    checked(xEventGroup);
    configASSERT((uxBitsToSet & kControlBits) == 0);
    // Success means only that the command was queued; the bits change when the timer-service task
    // gets to it, and a full queue makes this fail.
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                         pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    checked(xEventGroup);
    configASSERT((uxBitsToClear & kControlBits) == 0);
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    EventGroupDef_t* g = checked(xEventGroup);
    check_isr_call();
    // Reading wakes no one, so it is done here directly instead of through the timer-service task.
    Guard guard;
    return g->bits;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroupDef_t* g = checked(xEventGroup);
    check_task_call();
    Guard guard;
    // Waiters are released with no bits.
    while(!g->waiters.empty()) {
        // The loop ends because `wake` removes the head from the list. The released task's wait
        // returns 0, which no satisfied wait can, since waiting for no bits is refused.
        Task* t = g->waiters.head->task;
        t->wait_value = 0;
        wake(t, Wake::Event);
    }
    // Only the mark is cleared; the memory belongs to the caller and may be used for a new group.
    g->magic = 0;
}

}  // extern "C"
