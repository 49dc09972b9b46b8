// The firmware heap: first fit over one address-ordered free list with
// coalescing. Blocks are zero-filled when handed out and when given back,
// exhaustion stops the system, and a thread's allocations can be traced.
//
// Block headers keep the device's 8 bytes on the 64-bit host: the free-list
// link is a 32-bit offset into the region instead of a pointer.
#include "memmgr_heap_i.h"

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "thread.h"
#include "vexa_hal_memory.h"

#include <FreeRTOS.h>
#include <task.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>

// gcc names the sanitizer in a macro, clang in a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_ASAN 1
#endif
#endif

#if defined(HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#define HEAP_NO_SANITIZE __attribute__((no_sanitize_address))
#else
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#define HEAP_NO_SANITIZE
#endif

namespace {

struct HeapBlock {
    // Links are region offsets biased by 8, so the block at offset 0 has link 8 and the one at
    // offset 64 has link 72. A free block never holds the null link, because the last one points
    // at the end marker.
    uint32_t next; // link to the next free block while free, null while allocated
    // The mark shares this word with the size, so it must be masked off before the size is used in
    // arithmetic.
    uint32_t size; // whole block with header; top bit marks it allocated
};
static_assert(sizeof(HeapBlock) == 8, "the block header is 8 bytes, as on the device");

constexpr uint32_t kHeaderSize = sizeof(HeapBlock);
constexpr uint32_t kAlignment = 8;
constexpr uint32_t kAllocatedMark = 0x80000000U;
// A remainder is split off only when it is larger than 16 bytes, so with 8-byte granularity the
// smallest one is 24 bytes: a header and 16 bytes of payload.
constexpr uint32_t kSplitThreshold = kHeaderSize * 2;
constexpr uint32_t kLinkNull = 0;

// Takes the trace maps' storage straight from the heap's own entries. It has no state, so
// instances compare equal and memory taken through one can be given back through another, as the
// containers require when they rebind it to their node types.
template <class T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <class U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(__memmgr_heap_malloc(count * sizeof(T))); }
    void deallocate(T* pointer, size_t) { __memmgr_heap_free(pointer); }
    template <class U>
    bool operator==(const HeapAllocator<U>&) const { return true; }
};

using ThreadTrace = std::unordered_map<uintptr_t, uint32_t, std::hash<uintptr_t>, std::equal_to<uintptr_t>,
    HeapAllocator<std::pair<const uintptr_t, uint32_t>>>;
using TraceTable = std::unordered_map<const void*, ThreadTrace*, std::hash<const void*>,
    std::equal_to<const void*>, HeapAllocator<std::pair<const void* const, ThreadTrace*>>>;

// Apart from the atomic figures and the ready flag, these fields are read and changed with the
// scheduler suspended once the heap is in use. The free list runs from start through ascending
// addresses to end.
struct Heap {
    bool ready;
    uint8_t* base;     // 8-aligned region start; links are offsets from here
    HeapBlock start;   // start marker, outside the region
    HeapBlock* end;    // end marker, last header slot of the region
    size_t total;
    size_t free_bytes;
    size_t minimum_free;
    TraceTable* trace;
    // Above zero while the trace tables themselves are being changed. Their allocations and frees
    // re-enter the heap, and this keeps them from being traced in turn without end.
    uint32_t trace_depth;
};

// Static storage starts zeroed, so ready is false and trace is null until heap_init runs.
Heap heap;

// The figures are read without the scheduler suspension, from any thread.
inline void heap_counter_set(size_t* counter, size_t value) {
    // Writers already run under the scheduler suspension, so a separate load and store loses no
    // update; the atomic store is there for readers that do not suspend.
    __atomic_store_n(counter, value, __ATOMIC_RELAXED);
}

inline size_t heap_counter_get(const size_t* counter) {
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

inline bool heap_is_ready() {
    // Pairs with the release store in heap_init: whoever sees true here also sees the total and
    // the counters written before it.
    return __atomic_load_n(&heap.ready, __ATOMIC_ACQUIRE);
}

// Offsets are biased by one header so that 0 stays the null link.
inline uint32_t heap_link(const HeapBlock* block) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - heap.base) + kHeaderSize;
}

inline HeapBlock* heap_block_at(uint32_t link) {
    return reinterpret_cast<HeapBlock*>(heap.base + link - kHeaderSize);
}

inline uint8_t* heap_block_payload(HeapBlock* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

inline HeapBlock* heap_payload_block(void* payload) {
    return reinterpret_cast<HeapBlock*>(static_cast<uint8_t*>(payload) - kHeaderSize);
}

// Reads a header that may lie in poisoned memory: a freed or merged block's
// header is judged by the heap's own rules, not by the sanitizer.
HEAP_NO_SANITIZE HeapBlock heap_header_read(const HeapBlock* block) {
    // The fields are copied one by one, since a whole-struct copy may become a memcpy call, which
    // the sanitizer checks despite the attribute.
    HeapBlock copy;
    copy.next = block->next;
    copy.size = block->size;
    return copy;
}

// Both conditions are needed to recognise a live block. A free block has no mark and a non-null
// link, and a header dissolved by a merge reads as zero, so freeing the same pointer twice fails
// this test in either state.
bool heap_block_is_allocated(const HeapBlock* block) {
    const HeapBlock header = heap_header_read(block);
    return (header.size & kAllocatedMark) != 0 && header.next == kLinkNull;
}

// A header absorbed by a merge becomes free payload: zero and poisoned.
void heap_header_dissolve(HeapBlock* block) {
    std::memset(block, 0, kHeaderSize);
    HEAP_POISON(block, kHeaderSize);
}

// Puts a block back in address order and merges it with free neighbours on both sides. With free
// blocks of 32 bytes at offsets 0 and 64, inserting 32 bytes at 32 first grows the lower one to
// 64, then absorbs the upper one, leaving one block of 96. The caller suspends the scheduler and
// accounts for the free bytes.
void heap_free_list_insert(HeapBlock* block) {
    HeapBlock* before = &heap.start;
    // The end marker lies above the blocks of the region, so the walk stops there at the latest.
    while(reinterpret_cast<uintptr_t>(heap_block_at(before->next)) < reinterpret_cast<uintptr_t>(block)) {
        before = heap_block_at(before->next);
    }

    // The start marker lies outside the region and has no memory to merge with.
    if(before != &heap.start &&
       reinterpret_cast<uint8_t*>(before) + before->size == reinterpret_cast<uint8_t*>(block)) {
        before->size += block->size;
        heap_header_dissolve(block);
        block = before;
    }

    // The lower merge changed only the size of before, so its link still names the next free
    // block.
    HeapBlock* after = heap_block_at(before->next);
    // The end marker must survive as the list's terminator, so a block that touches it is linked
    // to it and never merged.
    if(after != heap.end && reinterpret_cast<uint8_t*>(block) + block->size == reinterpret_cast<uint8_t*>(after)) {
        block->size += after->size;
        // The link and size of the absorbed block must be taken before its header is zeroed.
        block->next = after->next;
        heap_header_dissolve(after);
    } else {
        block->next = heap_link(after);
    }

    // After a merge downwards block and before are the same, and linking it here would make it
    // point at itself.
    if(before != block) before->next = heap_link(block);
}

struct HeapSpan {
    uintptr_t start; // first block
    uintptr_t end;   // end marker
    size_t total;
};

// Rounds the start up and the end marker down to 8 bytes. A region at 0x1004 of 100 bytes gives a
// start of 0x1008 and an end of 0x1060, so 88 bytes are usable while total stays 100.
HeapSpan heap_span() {
    const VexaHalMemoryRegion* region = vexa_hal_memory_get_region(0);
    vexa_check(region && region->start && region->size_bytes > 4 * kHeaderSize);
    // Keeps the top bit of the size word free for the allocated mark, and lets biased offsets fit
    // in 32 bits.
    vexa_check(region->size_bytes < kAllocatedMark);
    const uintptr_t region_start = reinterpret_cast<uintptr_t>(region->start);
    return {
        (region_start + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1),
        (region_start + region->size_bytes - kHeaderSize) & ~static_cast<uintptr_t>(kAlignment - 1),
        region->size_bytes,
    };
}

// Lays out the region as one free block followed by the end marker. Callers hold the scheduler
// suspension and have seen ready as false, so it runs once.
void heap_init() {
    const HeapSpan span = heap_span();
    const uintptr_t start = span.start;
    const uintptr_t end = span.end;

    heap.base = reinterpret_cast<uint8_t*>(start);
    heap.end = reinterpret_cast<HeapBlock*>(end);
    heap.end->next = kLinkNull;
    // Size 0 together with the null link makes the search in malloc stop here without ever taking
    // the marker for a fit.
    heap.end->size = 0;

    HeapBlock* first = reinterpret_cast<HeapBlock*>(start);
    first->size = static_cast<uint32_t>(end - start);
    first->next = heap_link(heap.end);
    heap.start.next = heap_link(first);
    heap.start.size = 0;

    // Free payload is kept zero from the start, which the slack of later blocks relies on. The
    // memory must be cleared before it is poisoned.
    std::memset(heap_block_payload(first), 0, first->size - kHeaderSize);
    HEAP_POISON(heap_block_payload(first), first->size - kHeaderSize);

    heap.total = span.total;
    heap_counter_set(&heap.free_bytes, first->size);
    heap_counter_set(&heap.minimum_free, first->size);
    __atomic_store_n(&heap.ready, true, __ATOMIC_RELEASE);

    // The table's entries live on the heap; the empty table itself takes none.
    alignas(TraceTable) static uint8_t trace_storage[sizeof(TraceTable)];
    heap.trace = new(trace_storage) TraceTable();
}

// The calling core thread's trace, when it is traced and no trace bookkeeping runs.
ThreadTrace* heap_trace_current() {
    // The depth is shared by all threads; that works because it is raised and lowered within one
    // scheduler suspension.
    if(heap.trace_depth != 0 || !heap.trace) return nullptr;
    const VexaThread* thread = vexa_thread_get_current();
    if(!thread) return nullptr;
    auto found = heap.trace->find(thread);
    return found == heap.trace->end() ? nullptr : found->second;
}

void heap_trace_record(void* payload, uint32_t size) {
    ThreadTrace* trace = heap_trace_current();
    if(!trace) return;
    // Inserting may allocate a node or buckets, which calls malloc again; the raised depth makes
    // that inner call skip the trace.
    heap.trace_depth++;
    (*trace)[reinterpret_cast<uintptr_t>(payload)] = size;
    heap.trace_depth--;
}

// Looks only in the trace of the thread that frees. A block freed by another thread keeps its
// entry in the allocating thread's trace, and memmgr_heap_get_thread_memory filters it by its
// header.
void heap_trace_erase(void* payload) {
    ThreadTrace* trace = heap_trace_current();
    if(!trace) return;
    heap.trace_depth++;
    trace->erase(reinterpret_cast<uintptr_t>(payload));
    heap.trace_depth--;
}

void heap_check_context() {
    if(__vexa_kernel_is_isr()) vexa_crash("memmgt in ISR");
}

} // namespace

// Unlinks the first block that is large enough, splits off a usable remainder, and then clears the
// payload. Failure is reported after the scheduler has been resumed.
extern "C" void* __memmgr_heap_malloc(size_t size) {
    heap_check_context();

    void* payload = nullptr;
    vTaskSuspendAll();
    if(!heap.ready) heap_init();

    // The upper bound keeps the rounding below from wrapping in 32 bits.
    if(size != 0 && size < kAllocatedMark) {
        // Adds the header and rounds up to 8: a request for 20 bytes takes 32, leaving 24 of
        // payload, and so does a request for 24.
        const uint32_t wanted = (static_cast<uint32_t>(size) + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
        if(wanted <= heap.free_bytes) {
            HeapBlock* previous = &heap.start;
            HeapBlock* block = heap_block_at(previous->next);
            // The end marker has a null link, so the loop ends there when nothing fits, even if
            // the free total would have been enough in scattered pieces.
            while(block->size < wanted && block->next != kLinkNull) {
                previous = block;
                block = heap_block_at(block->next);
            }
            if(block != heap.end) {
                // Must come before the remainder is inserted. If the block were still listed, the
                // insert would find it directly below the remainder and merge the two again.
                previous->next = block->next;
                // For a wanted size of 40, a 64-byte block leaves 24 and is split; for 48 it
                // leaves 16, and the caller gets all 64.
                if(block->size - wanted > kSplitThreshold) {
                    HeapBlock* rest = reinterpret_cast<HeapBlock*>(reinterpret_cast<uint8_t*>(block) + wanted);
                    HEAP_UNPOISON(rest, kHeaderSize);
                    rest->size = block->size - wanted;
                    block->size = wanted;
                    heap_free_list_insert(rest);
                }
                // Uses the final size, which includes a remainder too small to split, and does so
                // before the mark is set in the same word.
                heap_counter_set(&heap.free_bytes, heap.free_bytes - block->size);
                if(heap.free_bytes < heap.minimum_free) heap_counter_set(&heap.minimum_free, heap.free_bytes);
                block->size |= kAllocatedMark;
                block->next = kLinkNull;
                payload = heap_block_payload(block);
                // The block is off the list and its header is complete by now, so the allocation
                // this may trigger finds a consistent heap.
                heap_trace_record(payload, wanted);
            }
        }
    }
    (void)xTaskResumeAll();

    if(!payload) vexa_crash(size == 0 ? "malloc(0)" : "out of memory");
    if((reinterpret_cast<uintptr_t>(payload) & (kAlignment - 1)) != 0) vexa_crash("FreeRTOS Assert");

    // Read from the header, as an unsplit block may hold more than the request was rounded to.
    const size_t capacity = (heap_payload_block(payload)->size & ~kAllocatedMark) - kHeaderSize;
    HEAP_UNPOISON(payload, size);
    // Poisons the slack, so that an access beyond the requested size is reported even inside the
    // block.
    HEAP_POISON(static_cast<uint8_t*>(payload) + size, capacity - size);
    std::memset(payload, 0, size);
    return payload;
}

extern "C" void __memmgr_heap_free(void* payload) {
    heap_check_context();
    if(!payload) return;

    HeapBlock* block = heap_payload_block(payload);
    // Judged before the header is changed: a foreign pointer or a block already freed stops the
    // system here and cannot damage the list.
    if(!heap_block_is_allocated(block)) vexa_crash("FreeRTOS Assert");
    block->size &= ~kAllocatedMark;

    vTaskSuspendAll();
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    vexa_assert(address >= reinterpret_cast<uintptr_t>(heap.base) && address < reinterpret_cast<uintptr_t>(heap.end));
    vexa_assert(block->size >= kHeaderSize);
    vexa_assert(block->size - kHeaderSize < heap.total);

    heap_counter_set(&heap.free_bytes, heap.free_bytes + block->size);
    // Erasing may free a map node and so re-enter this function. This block is not on the list
    // yet, and the inner call completes its own insert first.
    heap_trace_erase(payload);
    HEAP_UNPOISON(payload, block->size - kHeaderSize);
    // The whole payload is cleared, slack included, because later allocations clear only the bytes
    // requested.
    std::memset(payload, 0, block->size - kHeaderSize);
    HEAP_POISON(payload, block->size - kHeaderSize);
    heap_free_list_insert(block);
    (void)xTaskResumeAll();
}

extern "C" size_t __memmgr_heap_capacity(void* payload) {
    HeapBlock* block = heap_payload_block(payload);
    if(!heap_block_is_allocated(block)) vexa_crash("FreeRTOS Assert");
    return (block->size & ~kAllocatedMark) - kHeaderSize;
}

// Always moves to a new block, so both must fit at the same time. The old one is freed last, and a
// null payload acts as a plain allocation.
extern "C" void* __memmgr_heap_realloc(void* payload, size_t size) {
    if(size == 0) {
        __memmgr_heap_free(payload);
        return nullptr;
    }
    void* fresh = __memmgr_heap_malloc(size);
    if(payload) {
        // The requested size is not stored, so the copy is bounded by the block's capacity.
        // Growing a 20-byte allocation to 100 copies 24 bytes, the last 4 from slack.
        const size_t capacity = __memmgr_heap_capacity(payload);
        const size_t copied = capacity < size ? capacity : size;
        // The old block's slack is zero by construction; the copy may read it.
        HEAP_UNPOISON(payload, capacity);
        std::memcpy(fresh, payload, copied);
        __memmgr_heap_free(payload);
    }
    return fresh;
}

// Before the first allocation builds the heap, the figures are those it will start with.
extern "C" size_t memmgr_get_free_heap(void) {
    if(!heap_is_ready()) return heap_span().end - heap_span().start;
    return heap_counter_get(&heap.free_bytes);
}

extern "C" size_t memmgr_get_total_heap(void) {
    if(!heap_is_ready()) return heap_span().total;
    return heap.total;
}

extern "C" size_t memmgr_get_minimum_free_heap(void) {
    if(!heap_is_ready()) return memmgr_get_free_heap();
    return heap_counter_get(&heap.minimum_free);
}

extern "C" size_t memmgr_heap_get_max_free_block(void) {
    // Before the heap is built this figure is also the answer, since the region will start as a
    // single block.
    size_t largest = memmgr_get_free_heap();
    vTaskSuspendAll();
    if(heap.ready) {
        largest = 0;
        for(HeapBlock* block = heap_block_at(heap.start.next); block != heap.end; block = heap_block_at(block->next)) {
            if(block->size > largest) largest = block->size;
        }
    }
    (void)xTaskResumeAll();
    return largest;
}

extern "C" void memmgr_heap_printf_free_blocks(void) {
    // Printing may block on the thread's stdout, which the scheduler
    // suspension forbids: copy a batch of blocks, print it, continue after it.
    struct Entry {
        const void* address;
        uint32_t size;
    };
    constexpr size_t kBatch = 32;
    uintptr_t after = 0;
    for(;;) {
        Entry batch[kBatch];
        size_t count = 0;
        vTaskSuspendAll();
        if(heap.ready) {
            for(HeapBlock* block = heap_block_at(heap.start.next); block != heap.end && count < kBatch;
                block = heap_block_at(block->next)) {
                // The list may change between batches, so the walk restarts from its head and
                // skips by address; a saved block pointer could have been merged away.
                if(reinterpret_cast<uintptr_t>(block) > after) batch[count++] = {block, block->size};
            }
        }
        (void)xTaskResumeAll();
        for(size_t i = 0; i < count; i++) {
            printf("A %p S %lu\r\n", batch[i].address, static_cast<unsigned long>(batch[i].size));
        }
        // A full batch may have more behind it. With exactly 32 free blocks a second pass finds
        // none and ends the loop.
        if(count < kBatch) break;
        after = reinterpret_cast<uintptr_t>(batch[count - 1].address);
    }
}

extern "C" void memmgr_heap_enable_thread_trace(void* thread_id) {
    vTaskSuspendAll();
    // The trace table exists only once the heap is built, so tracing a thread before the first
    // allocation builds it here.
    if(!heap.ready) heap_init();
    heap.trace_depth++;
    const bool fresh = heap.trace->find(thread_id) == heap.trace->end();
    if(fresh) {
        void* table = __memmgr_heap_malloc(sizeof(ThreadTrace));
        (*heap.trace)[thread_id] = new(table) ThreadTrace();
    }
    heap.trace_depth--;
    (void)xTaskResumeAll();
    // Checked after the scheduler is running again, with the table left unchanged for a thread
    // that was already traced.
    vexa_check(fresh);
}

extern "C" void memmgr_heap_disable_thread_trace(void* thread_id) {
    vTaskSuspendAll();
    bool found = false;
    if(heap.ready) {
        // Raised so that freeing the table's nodes does not look up traces while one is being
        // taken apart.
        heap.trace_depth++;
        auto entry = heap.trace->find(thread_id);
        found = entry != heap.trace->end();
        if(found) {
            ThreadTrace* trace = entry->second;
            heap.trace->erase(entry);
            // The table was built by placement new, so its destructor must give back the nodes
            // before the block itself is freed.
            trace->~ThreadTrace();
            __memmgr_heap_free(trace);
        }
        heap.trace_depth--;
    }
    (void)xTaskResumeAll();
    vexa_check(found);
}

extern "C" size_t memmgr_heap_get_thread_memory(void* thread_id) {
    size_t total = MEMMGR_HEAP_UNKNOWN;
    vTaskSuspendAll();
    if(heap.ready) {
        auto entry = heap.trace->find(thread_id);
        if(entry != heap.trace->end()) {
            total = 0;
            for(const auto& [address, size] : *entry->second) {
                // The size recorded at allocation includes the header. Reading the header also
                // works for a block that has been freed or merged since.
                if(heap_block_is_allocated(heap_payload_block(reinterpret_cast<void*>(address)))) total += size;
            }
        }
    }
    (void)xTaskResumeAll();
    return total;
}
