/* Stream buffers: bytes between one writer and one reader, with a trigger level. */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;
/* Completion callbacks are not supported: pass NULL. */
typedef void (*StreamBufferCallbackFunction_t)(StreamBufferHandle_t xStreamBuffer, BaseType_t xIsInsideISR,
                                               BaseType_t* const pxHigherPriorityTaskWoken);

/* The storage holds xBufferSizeBytes bytes, of which one always stays free. */
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xStreamBufferType,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer,
                                                      StreamBufferCallbackFunction_t pxSendCompletedCallback,
                                                      StreamBufferCallbackFunction_t pxReceiveCompletedCallback);
/* Returns the number of bytes written, which can be less than asked when the wait runs out with
   too little room. Callers that need all of them sent must check the result and go on from there. */
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* const pxHigherPriorityTaskWoken);
/* Blocks only if the buffer is empty, and then until the trigger level is reached or time runs
   out; it returns what is there. With a trigger level of 10 and 3 bytes already stored, it returns
   those 3 at once. */
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
/* One storage byte stays free, so an empty buffer made with 64 bytes reports 63. */
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
/* Fails with pdFAIL while a task is blocked on the buffer, since the reset would pull the state
   out from under it. */
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
/* A level of 0 is taken as 1; a level above the buffer size is refused with pdFALSE. */
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

#define sbTYPE_STREAM_BUFFER ((BaseType_t)0)

#define xStreamBufferCreateStatic(xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, \
                                  pxStaticStreamBuffer) \
    xStreamBufferGenericCreateStatic((xBufferSizeBytes), (xTriggerLevelBytes), sbTYPE_STREAM_BUFFER, \
                                     (pucStreamBufferStorageArea), (pxStaticStreamBuffer), NULL, NULL)

#ifdef __cplusplus
}
#endif
