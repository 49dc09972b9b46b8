// The scene manager: a stack of scene ids over the application's table of handler rows.
#include "scene_manager.h"

#include "core/check.h"

#include <cstdlib>
#include <vector>

// Runs an application's scenes by calling handlers from a constant table, with the top of an id
// stack choosing which row is current. Navigation calls exit the current scene, change the stack
// and then enter the new top, so each handler runs while its own id is on top. Events go to the
// top scene alone, and a Back it doesn't consume becomes a pop. Data blocks are indexed by scene
// id, not by stack position, so they outlive pops and are shared when an id is stacked twice.
struct SceneManager {
    const SceneArray* scenes;
    SceneData** scene_data;
    uint32_t scene_count;
    std::vector<uint32_t> scene_id_stack; // the last element is the current scene
    void* context;
};

namespace {

SceneManager* scene_manager_checked(SceneManager* manager) {
    vexa_check(manager);
    return manager;
}

// No range check here: ids are compared with scene_count before they are pushed.
const Scene* scene_manager_row(SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

void scene_manager_exit_current(SceneManager* manager) {
    if(manager->scene_id_stack.empty()) return;
    const Scene* scene = scene_manager_row(manager, manager->scene_id_stack.back());
    if(scene->exit_callback) scene->exit_callback(manager->context);
}

void scene_manager_enter_current(SceneManager* manager) {
    const Scene* scene = scene_manager_row(manager, manager->scene_id_stack.back());
    if(scene->enter_callback) scene->enter_callback(manager->context);
}

// An empty stack and a row without an event handler both count as not consumed. The event lives
// only for the call, so a handler must copy what it keeps.
bool scene_manager_send(SceneManager* manager, SceneManagerEventType type, uint32_t value) {
    if(manager->scene_id_stack.empty()) return false;
    const Scene* scene = scene_manager_row(manager, manager->scene_id_stack.back());
    if(scene->event_callback == nullptr) return false;
    const SceneManagerEvent event = {type, value};
    return scene->event_callback(&event, manager->context);
}

} // namespace

extern "C" {

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    vexa_check(scenes);
    vexa_check(scene_count > 0);
    // The table is kept by pointer, so it must outlive the manager.
    SceneManager* manager = new SceneManager{scenes, nullptr, scene_count, {}, context};
    // Zeroed slots stay null for scenes with no data, which lets the free loop pass over them
    // harmlessly.
    manager->scene_data = static_cast<SceneData**>(std::calloc(scene_count, sizeof(SceneData*)));
    for(uint32_t id = 0; id < scene_count; id++) {
        const Scene* scene = scenes[id];
        vexa_check(scene);
        if(scene->data_size > 0) manager->scene_data[id] = std::calloc(1, scene->data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    // Exit runs before the blocks are freed because the handler may still use its scene's data.
    scene_manager_exit_current(scene_manager_checked(manager));
    manager->scene_id_stack.clear();
    for(uint32_t id = 0; id < manager->scene_count; id++) std::free(manager->scene_data[id]);
    std::free(manager->scene_data);
    delete manager;
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    vexa_check(scene_id < scene_manager_checked(manager)->scene_count);
    scene_manager_exit_current(manager);
    manager->scene_id_stack.push_back(scene_id);
    scene_manager_enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    if(scene_manager_checked(manager)->scene_id_stack.empty()) return false;
    scene_manager_exit_current(manager);
    manager->scene_id_stack.pop_back();
    // Popping the last scene still runs its exit handler, but returns false with the stack left
    // empty.
    if(manager->scene_id_stack.empty()) return false;
    scene_manager_enter_current(manager);
    return true;
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    if(scene_manager_send(scene_manager_checked(manager), SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    return scene_manager_send(scene_manager_checked(manager), SceneManagerEventTypeCustom, event);
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vexa_check(scene_id < scene_manager_checked(manager)->scene_count);
    std::vector<uint32_t>& stack = manager->scene_id_stack;
    if(stack.empty()) return false;
    scene_manager_exit_current(manager);
    // The current scene is popped first so the search can't match it. With 1, 2, 3, 2 stacked and
    // 2 wanted, 1, 2, 3 remain, found is 2, the resize leaves 1, and the push gives 1, 2.
    stack.pop_back();
    size_t found = stack.size();
    while(found > 0 && stack[found - 1] != scene_id) found--;
    vexa_check(found > 0, "Scene not found");
    // Drop the found one and everything above it, then stack it again.
    stack.resize(found - 1);
    stack.push_back(scene_id);
    scene_manager_enter_current(manager);
    return true;
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    vexa_check(!scene_manager_checked(manager)->scene_id_stack.empty());
    return manager->scene_id_stack.back();
}

SceneData* scene_manager_get_current_scene_data(SceneManager* manager) {
    return scene_manager_checked(manager)->scene_data[scene_manager_get_current_scene_id(manager)];
}

const Scene* scene_manager_get_current_scene(SceneManager* manager) {
    if(scene_manager_checked(manager)->scene_id_stack.empty()) return nullptr;
    return scene_manager_row(manager, manager->scene_id_stack.back());
}

} // extern "C"
