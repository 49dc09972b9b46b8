// What the entries of the tests' service table saw on their threads.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char name[32];
    char appid[32];
    bool null_context; /**< the entry got a null context */
} ServicesTestSeen;

/** By table row; `services_test_seen_count` counts the entries that have noted theirs. */
extern ServicesTestSeen services_test_seen[3];
extern uint32_t services_test_seen_count;

#ifdef __cplusplus
}
#endif
