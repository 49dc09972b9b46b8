/* Port selection and the heap interface the firmware's allocator provides. */
#pragma once

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

#ifdef __cplusplus
}
#endif
