/**
 * @file supervisor_view.h
 * Where the supervisor's warnings show: one warning at a time on both
 * displays, above everything else, and the keys offered to the supervisor
 * before anybody else. The supervisor makes every change between lock and
 * unlock on its own thread; the input callback runs on the view's thread.
 */
#pragma once

#include <stdbool.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

/** True when the key was consumed. */
typedef bool (*SupervisorViewInputCallback)(const InputEvent* event, void* context);

typedef struct {
    void (*lock)(void* view);
    void (*unlock)(void* view);
    /** Shows the warning's texts, creating the warning when none shows. */
    void (*show)(void* view, const char* front_text, const char* back_text);
    /** Replaces the texts of the warning that shows; a null text stays as it is. */
    void (*set_texts)(void* view, const char* front_text, const char* back_text);
    /** True while a warning shows. */
    bool (*is_shown)(void* view);
    void (*hide)(void* view);
    /** Once, before the first warning. */
    void (*set_input_callback)(void* view, SupervisorViewInputCallback callback, void* context);
} SupervisorViewApi;

typedef struct {
    const SupervisorViewApi* api;
    void* view;
} SupervisorView;

/** The view on the GUI's System layer of both displays. */
SupervisorView supervisor_view_gui_alloc(void);

#ifdef __cplusplus
}
#endif
