/*
 * Keeps a refreshable table of the kernel's tasks and works out how much processor time each used
 * between the last two snapshots. Each enumeration copies the kernel's task data into items while
 * the scheduler is suspended, drops the items of vanished tasks, then computes the loads. Items
 * are owned by the list and found through a map keyed by task handle, while a vector gives access
 * by position. Loads need two enumerations, since they come from counter differences.
 */
#include "thread_list.h"
#include "thread_i.h"

#include "check.h"
#include "vexa_hal_interrupt.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

struct ThreadListEntry {
    VexaThreadListItem* item;
    // Compared with the list's own number after a pass; an entry left with an older number belongs
    // to a task that is gone.
    uint32_t snapshot; // the last snapshot that saw the task
};

const char* thread_list_state_text(eTaskState state) {
    switch(state) {
    case eRunning:
        return "Running";
    case eReady:
        return "Ready";
    case eBlocked:
        return "Blocked";
    case eSuspended:
        return "Suspended";
    case eDeleted:
        return "Deleted";
    case eInvalid:
        return "Invalid";
    }
    return "?";
}

} // namespace

struct VexaThreadList {
    std::vector<VexaThreadListItem*> items;
    std::unordered_map<VexaThreadId, ThreadListEntry> index;
    uint32_t snapshot;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

extern "C" VexaThreadList* vexa_thread_list_alloc(void) {
    // The parentheses zero the counters, so the first enumeration is snapshot 1.
    return new VexaThreadList();
}

extern "C" void vexa_thread_list_free(VexaThreadList* instance) {
    vexa_check(instance);
    for(VexaThreadListItem* item : instance->items) delete item;
    delete instance;
}

extern "C" size_t vexa_thread_list_size(VexaThreadList* instance) {
    vexa_check(instance);
    return instance->items.size();
}

extern "C" VexaThreadListItem* vexa_thread_list_get_at(VexaThreadList* instance, size_t position) {
    vexa_check(instance);
    vexa_check(position < instance->items.size());
    return instance->items[position];
}

extern "C" float vexa_thread_list_get_isr_time(VexaThreadList* instance) {
    vexa_check(instance);
    const uint32_t runtime = instance->runtime_current - instance->runtime_previous;
    if(runtime == 0U) return 0.0f;
    // A fraction, not a percentage like an item's cpu: 50 counts of 2000 give 0.025.
    return static_cast<float>(instance->isr_current - instance->isr_previous) / static_cast<float>(runtime);
}

extern "C" bool vexa_thread_enumerate(VexaThreadList* instance) {
    vexa_check(instance);

    // No other task can run, end or be created until the resume, so the task count, the handles
    // and the thread objects read below stay consistent.
    vTaskSuspendAll();
    const uint32_t tick = xTaskGetTickCount();
    const UBaseType_t capacity = uxTaskGetNumberOfTasks();
    TaskStatus_t* status = static_cast<TaskStatus_t*>(malloc(capacity * sizeof(TaskStatus_t)));
    configRUN_TIME_COUNTER_TYPE total_runtime = 0;
    const UBaseType_t count = uxTaskGetSystemState(status, capacity, &total_runtime);

    const uint32_t snapshot = ++instance->snapshot;
    for(UBaseType_t i = 0; i < count; i++) {
        const TaskStatus_t& task = status[i];
        // An unknown handle gets a zeroed entry here, and its null item marks the task as new.
        ThreadListEntry& entry = instance->index[task.xHandle];
        if(!entry.item) {
            entry.item = new VexaThreadListItem();
            instance->items.push_back(entry.item);
        }
        entry.snapshot = snapshot;

        VexaThreadListItem* item = entry.item;
        const VexaThread* thread = static_cast<const VexaThread*>(pvTaskGetThreadLocalStoragePointer(task.xHandle, 1));
        item->thread = task.xHandle;
        item->app_id = vexa_thread_get_appid(task.xHandle);
        item->name = task.pcTaskName;
        item->priority = static_cast<uint32_t>(task.uxCurrentPriority);
        item->stack_address = reinterpret_cast<uintptr_t>(task.pxStackBase);
        item->heap = thread ? __vexa_thread_get_heap_trace(thread) : 0U;
        // The end address is that of the last stack word, so one word is added: 0x20001000 to
        // 0x20001FFC with 4-byte words gives 4096.
        item->stack_size = static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(task.pxEndOfStack) - reinterpret_cast<uintptr_t>(task.pxStackBase) +
            sizeof(StackType_t));
        item->stack_min_free = static_cast<uint32_t>(task.usStackHighWaterMark * sizeof(StackType_t));
        item->state = thread_list_state_text(task.eCurrentState);
        // Must come before the new reading is stored; a new item gets 0 here.
        item->counter_previous = item->counter_current;
        item->counter_current = static_cast<uint32_t>(task.ulRunTimeCounter);
        item->tick = tick;
    }
    instance->runtime_previous = instance->runtime_current;
    instance->runtime_current = static_cast<uint32_t>(total_runtime);
    instance->isr_previous = instance->isr_current;
    instance->isr_current = vexa_hal_interrupt_get_time_in_isr_total();
    (void)xTaskResumeAll();
    free(status);

    // Tasks the snapshot did not see no longer exist. A snapshot number rather
    // than the tick tells them apart, so two snapshots in one tick work too.
    for(auto entry = instance->index.begin(); entry != instance->index.end();) {
        if(entry->second.snapshot != snapshot) {
            // The vector drops the pointer before the item is deleted, and erasing from the map
            // yields the next valid iterator.
            std::erase(instance->items, entry->second.item);
            delete entry->second.item;
            entry = instance->index.erase(entry);
        } else {
            ++entry;
        }
    }

    const uint32_t runtime = instance->runtime_current - instance->runtime_previous;
    for(VexaThreadListItem* item : instance->items) {
        item->cpu = 0.0f;
        // A zero previous counter usually means a first sighting, with no interval to measure yet.
        if(runtime == 0U || item->counter_previous == 0U || item->counter_current == 0U) continue;
        const float cpu = static_cast<float>(item->counter_current - item->counter_previous) /
                          static_cast<float>(runtime) * 100.0f;
        // A counter going from 1000 to 1500 over a runtime of 2000 gives 25. One that went
        // backwards wraps to a huge difference, and such a result leaves the load at 0.
        if(cpu <= 200.0f) item->cpu = cpu;
    }
    return true;
}
