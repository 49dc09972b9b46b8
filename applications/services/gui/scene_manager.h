/**
 * @file scene_manager.h
 * The screens of an application as a stack of scenes over a constant table of handler rows.
 * The manager calls each scene's enter, event and exit handlers and keeps a zero-filled data
 * block per scene from alloc to free. It has no thread or lock: every call is made on the
 * application's thread. Misuse (null arguments, ids out of range, an empty stack where a scene
 * is needed) stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2, /**< for the applications' own use */
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /**< the custom event's value; 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/** True when the event was consumed. */
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /**< bytes of the scene's persistent data block; 0 = none */
} Scene;

/** Rows indexed by scene id. */
typedef const Scene* const SceneArray;
typedef void SceneData;
typedef struct SceneManager SceneManager;

/** An empty stack over `scene_count` (above 0) rows; no scene is entered. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
/** Exits the current scene, if any, then frees the data blocks and the manager. */
void scene_manager_free(SceneManager* manager);

/** Exits the current scene, pushes `scene_id` and enters it (an id may be stacked again). */
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/** Exits and pops the current scene and enters the one below; false when none is left (or
 *  there was none). */
bool scene_manager_previous_scene(SceneManager* manager);
/** Offers Back to the current scene; unconsumed, goes to the previous scene (its result). */
bool scene_manager_handle_back_event(SceneManager* manager);
/** Offers a custom event to the current scene; false without one. */
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
/** Exits and pops the current scene, drops the stack down to the topmost `scene_id` below it
 *  (which must be there) and enters that one again; false without a current scene. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

uint32_t scene_manager_get_current_scene_id(SceneManager* manager);
/** The current scene's data block (null when its size is 0). */
SceneData* scene_manager_get_current_scene_data(SceneManager* manager);
/** The current row, or null with an empty stack. */
const Scene* scene_manager_get_current_scene(SceneManager* manager);

#ifdef __cplusplus
}
#endif
