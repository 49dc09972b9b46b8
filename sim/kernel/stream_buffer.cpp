// Stream buffers: a byte ring with one spare byte, one writer and one reader.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_i.h"
#include "stream_buffer.h"

// Moves bytes from one writer to one reader through a ring in storage the caller supplies. The
// send and receive calls, from a task or an interrupt, end in write_locked or read_locked, which
// copy under a Guard, advance one index and may wake the other side. A task that must wait stores
// itself in waiting_send or waiting_receive, blocks, and tests the ring again when it wakes.
// Creation comes first, since the other calls check the magic it sets; deletion clears that magic
// and frees no memory.
struct StreamBufferDef_t {
    static constexpr uint32_t kMagic = 0x5B5B0B0Fu;
    uint32_t magic = kMagic;
    uint8_t* storage = nullptr;
    size_t length = 0;  // storage bytes; one of them always stays free
    size_t head = 0;    // next byte to read
    size_t tail = 0;    // next byte to write
    size_t trigger = 1;
    // Set by the blocking task itself. It is cleared by the wake-up from the other side, or by the
    // task after a time-out.
    sim::kernel::Task* waiting_send = nullptr;
    sim::kernel::Task* waiting_receive = nullptr;
};
static_assert(sizeof(StreamBufferDef_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t holds the buffer");

using namespace sim::kernel;

namespace {

StreamBufferDef_t* checked(StreamBufferHandle_t sb) {
    configASSERT(sb != nullptr && sb->magic == StreamBufferDef_t::kMagic);
    return sb;
}

// Adding length before subtracting keeps the unsigned result from wrapping when tail is behind
// head: with length 8, head 6 and tail 2, (2 + 8 - 6) % 8 gives 4 bytes stored and 3 free. Equal
// indices mean empty, which is why a full ring must stop one byte short.
size_t available(const StreamBufferDef_t* sb) { return (sb->tail + sb->length - sb->head) % sb->length; }
size_t spaces(const StreamBufferDef_t* sb) { return sb->length - 1 - available(sb); }

void wake_waiter(sim::kernel::Task*& waiter, bool* preempting) {
    if(waiter == nullptr) return;
    Task* t = waiter;
    // The slot is emptied here because wake() knows nothing of it; the task may have to wait again
    // and asserts that it finds the slot free.
    waiter = nullptr;
    wake(t, Wake::Event);
    if(preempting != nullptr && preempts(t)) *preempting = true;
}

size_t write_locked(StreamBufferDef_t* sb, const uint8_t* data, size_t length, bool* woke) {
    const size_t n = std::min(length, spaces(sb));
    // Leaves before the copies, so a null pointer with length 0 never reaches memcpy.
    if(n == 0) return 0;
    // The part up to the end of the storage; the rest continues at its start. With length 8, tail
    // 6 and n 5, 2 bytes go to offsets 6 and 7, 3 go to offset 0 onwards, and tail becomes 11 % 8
    // = 3. Without a wrap the second copy has length 0.
    const size_t first = std::min(n, sb->length - sb->tail);
    std::memcpy(sb->storage + sb->tail, data, first);
    std::memcpy(sb->storage, data + first, n - first);
    sb->tail = (sb->tail + n) % sb->length;
    // The reader wakes once the trigger level is reached.
    if(available(sb) >= sb->trigger) wake_waiter(sb->waiting_receive, woke);
    return n;
}

size_t read_locked(StreamBufferDef_t* sb, uint8_t* data, size_t length, bool* woke) {
    const size_t n = std::min(length, available(sb));
    if(n == 0) return 0;
    const size_t first = std::min(n, sb->length - sb->head);
    std::memcpy(data, sb->storage + sb->head, first);
    std::memcpy(data + first, sb->storage, n - first);
    sb->head = (sb->head + n) % sb->length;
    // Even one byte read wakes the writer, which checks the room again and blocks once more if it
    // is still too little.
    wake_waiter(sb->waiting_send, woke);
    return n;
}

}  // namespace

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xStreamBufferType,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer,
                                                      StreamBufferCallbackFunction_t pxSendCompletedCallback,
                                                      StreamBufferCallbackFunction_t pxReceiveCompletedCallback) {
    check_task_call();
    configASSERT(xStreamBufferType == sbTYPE_STREAM_BUFFER);
    configASSERT(pxSendCompletedCallback == nullptr && pxReceiveCompletedCallback == nullptr);
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 1 && xTriggerLevelBytes <= xBufferSizeBytes);
    // Built in the caller's memory, which must outlast the handle. The member initialisers set the
    // magic and leave the ring empty.
    auto* sb = new(pxStaticStreamBuffer) StreamBufferDef_t;
    sb->storage = pucStreamBufferStorageArea;
    sb->length = xBufferSizeBytes;
    sb->trigger = xTriggerLevelBytes == 0 ? 1 : xTriggerLevelBytes;
    return sb;
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    Guard g;
    // Wait for room for all of it, then write what fits. More than the buffer holds
    // needs only the room of the empty buffer, as the device's kernel caps it.
    const size_t needed = std::min(xDataLengthBytes, sb->length - 1);
    // Taken once, before the loop, so repeated wake-ups share one time-out instead of each
    // starting a new one.
    const TickType_t since = tick_now();
    while(spaces(sb) < needed) {
        const TickType_t left = remaining(since, xTicksToWait);
        // Also the way out for a zero wait. The write below then stores what fits, so the result
        // can be less than was asked for.
        if(left == 0) break;
        configASSERT(sb->waiting_send == nullptr);  // one writer
        sb->waiting_send = current();
        WaitNode node;
        // After a time-out the slot normally still names this task. The reader may have cleared it
        // before this task got the lock back, hence the comparison.
        if(block(nullptr, node, left) == Wake::Timeout && sb->waiting_send == current()) sb->waiting_send = nullptr;
    }
    return write_locked(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes, nullptr);
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_isr_call();
    Guard g;
    bool woke = false;
    const size_t n = write_locked(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes, &woke);
    if(woke && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_task_call();
    check_can_block(xTicksToWait);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    Guard g;
    // Whatever is stored is returned at once; an empty buffer waits for the trigger level.
    const TickType_t since = tick_now();
    // With a trigger level of 4, a write of 2 bytes does not wake a blocked reader; it sleeps
    // until more arrive or its time runs out, and then gets those 2.
    while(available(sb) == 0) {
        const TickType_t left = remaining(since, xTicksToWait);
        if(left == 0) break;
        configASSERT(sb->waiting_receive == nullptr);  // one reader
        sb->waiting_receive = current();
        WaitNode node;
        if(block(nullptr, node, left) == Wake::Timeout && sb->waiting_receive == current())
            sb->waiting_receive = nullptr;
    }
    return read_locked(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes, nullptr);
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_isr_call();
    Guard g;
    bool woke = false;
    const size_t n = read_locked(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes, &woke);
    // Only ever set to pdTRUE, so one flag can collect the result of several calls in an interrupt
    // handler.
    if(woke && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_any_call();
    // Both indices must be read under one hold; the count can be out of date as soon as it is
    // released.
    Guard g;
    return available(sb);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_any_call();
    Guard g;
    return spaces(sb);
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_task_call();
    Guard g;
    // Refused while a task waits, since moving the indices would not wake it.
    if(sb->waiting_send != nullptr || sb->waiting_receive != nullptr) return pdFAIL;
    sb->head = sb->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_any_call();
    Guard g;
    if(xTriggerLevel == 0) xTriggerLevel = 1;
    if(xTriggerLevel >= sb->length) return pdFALSE;  // a level the buffer can hold, below its storage size
    // A reader already blocked is not woken here; the next write compares against the new level.
    sb->trigger = xTriggerLevel;
    return pdTRUE;
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBufferDef_t* sb = checked(xStreamBuffer);
    check_task_call();
    Guard g;
    configASSERT(sb->waiting_send == nullptr && sb->waiting_receive == nullptr);
    // Later calls with this handle fail the check in checked().
    sb->magic = 0;
}

}  // extern "C"
