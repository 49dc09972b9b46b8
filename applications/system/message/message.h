/**
 * @file message.h
 * The message application (name "Message", application id "message"): a text on the front
 * display until a Short Back; "Hello There" without an argument.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MessageApp MessageApp;

/** The application's entry: `arg` is the text (a `const char*`) or null. Returns 0. */
int32_t message_app(void* arg);

MessageApp* message_app_alloc(const char* message);
void message_app_free(MessageApp* app);

#ifdef __cplusplus
}
#endif
