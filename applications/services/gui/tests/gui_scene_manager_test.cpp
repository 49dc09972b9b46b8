// The scene manager: stacks, operations and handler results against the calls made, the result
// and the final stack; the scenes' data blocks; misuse.
#include "gui_test_support.h"

#include "scene_manager.h"

#include "expect_crash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace gui_test;

namespace {

// Valid scene ids run from 0 to 5, so scene_count doubles as the first id out of range in the
// misuse cases below.
constexpr uint32_t scene_count = 6;

// What the scenes' handlers saw, and what each scene's event handler answers.
struct Trace {
    // One text per handler call, in call order, such as "enter 4", "back 0 to 5" or "custom 7 to
    // 3".
    std::vector<std::string> calls;
    // Indexed by scene id. With all entries false, every event handler answers "not consumed"
    // unless a case sets its scene here.
    bool consumes[scene_count] = {};
};

// The handlers get only the shared context, which does not tell which scene is called. The id is
// therefore a template argument, and each scene has its own function.
template <uint32_t Id> void enter(void* context) {
    static_cast<Trace*>(context)->calls.push_back("enter " + std::to_string(Id));
}
template <uint32_t Id> void exit_scene(void* context) {
    static_cast<Trace*>(context)->calls.push_back("exit " + std::to_string(Id));
}
template <uint32_t Id> bool event(const SceneManagerEvent* e, void* context) {
    Trace* trace = static_cast<Trace*>(context);
    // Every type other than back is logged as "custom". The number that follows is e->event, which
    // the cases expect to be 0 for back and the caller's value for custom.
    const char* type = e->type == SceneManagerEventTypeBack ? "back" : "custom";
    trace->calls.push_back(std::string(type) + " " + std::to_string(e->event) + " to " + std::to_string(Id));
    return trace->consumes[Id];
}

template <uint32_t Id> constexpr Scene row(size_t data_size) {
    return {enter<Id>, exit_scene<Id>, event<Id>, data_size};
}

// Scenes 1, 3 and 5 have data blocks of 16, 4 and 8 bytes, the others none. The data test relies
// on scene 1 having 16 bytes and scene 0 having none.
const Scene scene_rows[scene_count] = {row<0>(0), row<1>(16), row<2>(0), row<3>(4), row<4>(0), row<5>(8)};
const Scene* const scenes[scene_count] = {&scene_rows[0], &scene_rows[1], &scene_rows[2],
                                          &scene_rows[3], &scene_rows[4], &scene_rows[5]};

// One row: the stack to build, the operation, and the calls, result and stack expected after it.
struct Case {
    const char* what;
    std::vector<uint32_t> stack;   // pushed before the operation (calls not traced)
    std::vector<uint32_t> consume; // scenes whose event handler returns true
    std::function<bool(SceneManager*)> op;
    std::vector<std::string> calls;
    bool result;
    std::vector<uint32_t> final_stack;
};

// The final stack, read by popping it down (exits traced apart).
std::vector<uint32_t> drain(SceneManager* m) {
    std::vector<uint32_t> ids;
    // The current scene is tested before its id is read, because asking for the id on an empty
    // stack stops the system.
    while(scene_manager_get_current_scene(m)) {
        // The top is read first, so each id goes in at the front: popping 5, 2, 0 gives {0, 2, 5},
        // the bottom-first order used in the table.
        ids.insert(ids.begin(), scene_manager_get_current_scene_id(m));
        scene_manager_previous_scene(m);
    }
    return ids;
}

TEST(GuiSceneManager, OperationsOnStacks) {
    auto back = [](SceneManager* m) { return scene_manager_handle_back_event(m); };
    auto previous = [](SceneManager* m) { return scene_manager_previous_scene(m); };
    // The result is false when the operation leaves the stack empty or finds it empty. A custom
    // event instead returns the current scene's own answer, and no lower scene is asked: with {1,
    // 3} and only scene 1 consuming, the call is "custom 9 to 3" and the result false.
    const Case cases[] = {
        {"back not consumed", {0, 2, 5}, {}, back, {"back 0 to 5", "exit 5", "enter 2"}, true, {0, 2}},
        {"back consumed", {0, 2, 5}, {5}, back, {"back 0 to 5"}, true, {0, 2, 5}},
        {"back on the last scene", {0}, {}, back, {"back 0 to 0", "exit 0"}, false, {}},
        {"back on an empty stack", {}, {}, back, {}, false, {}},
        {"custom consumed", {1, 3}, {3}, [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); },
         {"custom 7 to 3"}, true, {1, 3}},
        {"custom not consumed", {1, 3}, {1}, [](SceneManager* m) { return scene_manager_handle_custom_event(m, 9); },
         {"custom 9 to 3"}, false, {1, 3}},
        {"custom on an empty stack", {}, {}, [](SceneManager* m) { return scene_manager_handle_custom_event(m, 1); },
         {}, false, {}},
        {"next", {0, 1}, {},
         [](SceneManager* m) {
             // The fixed true only fills the result column. Rows for the next operation are
             // decided by their calls and final stack.
             scene_manager_next_scene(m, 4);
             return true;
         },
         {"exit 1", "enter 4"}, true, {0, 1, 4}},
        {"next on an empty stack", {}, {},
         [](SceneManager* m) {
             scene_manager_next_scene(m, 2);
             return true;
         },
         {"enter 2"}, true, {2}},
        {"next stacks an id again", {0, 1}, {},
         [](SceneManager* m) {
             scene_manager_next_scene(m, 1);
             return true;
         },
         {"exit 1", "enter 1"}, true, {0, 1, 1}},
        {"previous", {0, 3}, {}, previous, {"exit 3", "enter 0"}, true, {0}},
        {"previous of the last", {4}, {}, previous, {"exit 4"}, false, {}},
        {"previous on an empty stack", {}, {}, previous, {}, false, {}},
        {"search skips the scenes between", {0, 1, 2, 3}, {},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 1); },
         {"exit 3", "enter 1"}, true, {0, 1}},
        {"search finds the upper one first", {0, 1, 1, 3}, {},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 1); },
         {"exit 3", "enter 1"}, true, {0, 1, 1}},
        {"search on an empty stack", {}, {},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 1); }, {}, false, {}},
    };
    run([&](Env&) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Trace trace;
            for(uint32_t id : c.consume) trace.consumes[id] = true;
            SceneManager* m = scene_manager_alloc(scenes, scene_count, &trace);
            for(uint32_t id : c.stack) scene_manager_next_scene(m, id);
            // Building the stack has already run enter and exit handlers, so the log is emptied to
            // leave only what the operation itself causes.
            trace.calls.clear();
            EXPECT_EQ(c.op(m), c.result);
            // The calls must be compared before drain, which pops every scene and so adds more
            // exits and enters to the same log.
            EXPECT_EQ(trace.calls, c.calls);
            EXPECT_EQ(drain(m), c.final_stack);
            scene_manager_free(m);
        }
    });
}

TEST(GuiSceneManager, DataBlocksLastFromAllocToFreeAndFreeExitsTheCurrentScene) {
    run([](Env&) {
        Trace trace;
        SceneManager* m = scene_manager_alloc(scenes, scene_count, &trace);
        EXPECT_EQ(scene_manager_get_current_scene(m), nullptr);
        scene_manager_next_scene(m, 1);
        EXPECT_EQ(scene_manager_get_current_scene(m), &scene_rows[1]);
        uint8_t* data = static_cast<uint8_t*>(scene_manager_get_current_scene_data(m));
        ASSERT_NE(data, nullptr);
        // The block must be zeroed before its scene first uses it.
        for(size_t i = 0; i < 16; i++) EXPECT_EQ(data[i], 0) << i;
        // Five bytes are the four letters and the terminating zero, which the string comparison
        // below needs.
        std::memcpy(data, "kept", 5);
        scene_manager_next_scene(m, 0);
        EXPECT_EQ(scene_manager_get_current_scene_data(m), nullptr);
        EXPECT_TRUE(scene_manager_previous_scene(m));
        // Scene 1 was left and entered again, yet the block has the same address and contents: it
        // belongs to the manager, not to one visit of the scene.
        EXPECT_EQ(scene_manager_get_current_scene_data(m), data);
        EXPECT_STREQ(static_cast<const char*>(scene_manager_get_current_scene_data(m)), "kept");
        scene_manager_next_scene(m, 5);
        trace.calls.clear();
        scene_manager_free(m);
        // The stack is {1, 5} at this point. Freeing exits only the current scene, so scene 1
        // below it gets no call.
        EXPECT_EQ(trace.calls, std::vector<std::string>{"exit 5"});
    });
}

TEST(GuiSceneManagerDeathTest, MisuseStopsTheSystem) {
    struct Misuse {
        const char* what;
        std::function<void(SceneManager*)> op;
        const char* message;
    } const cases[] = {
        {"a null table", [](SceneManager*) { scene_manager_alloc(nullptr, 1, nullptr); }, "vexa_check failed"},
        {"no scenes", [](SceneManager*) { scene_manager_alloc(scenes, 0, nullptr); }, "vexa_check failed"},
        {"a null manager", [](SceneManager*) { scene_manager_handle_back_event(nullptr); }, "vexa_check failed"},
        {"next to id 6", [](SceneManager* m) { scene_manager_next_scene(m, scene_count); }, "vexa_check failed"},
        {"search for id 6",
         [](SceneManager* m) { scene_manager_search_and_switch_to_previous_scene(m, scene_count); },
         "vexa_check failed"},
        {"the current id of an empty stack", [](SceneManager* m) { scene_manager_get_current_scene_id(m); },
         "vexa_check failed"},
        {"the data of an empty stack", [](SceneManager* m) { scene_manager_get_current_scene_data(m); },
         "vexa_check failed"},
        {"a search for a scene not below",
         [](SceneManager* m) {
             scene_manager_next_scene(m, 0);
             scene_manager_next_scene(m, 2);
             // The stack is {0, 2} and 2 is the current scene. The search starts below the top, so
             // it does not match and the system stops, whereas a search on an empty stack just
             // returns false.
             scene_manager_search_and_switch_to_previous_scene(m, 2);
         },
         "Scene not found"},
    };
    for(const Misuse& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_CRASH(run([&](Env&) {
                         Trace trace;
                         // Each operation gets a fresh manager with an empty stack, including
                         // those that ignore it. The manager is not freed, as the operation is
                         // expected not to return.
                         c.op(scene_manager_alloc(scenes, scene_count, &trace));
                     }),
                     c.message);
    }
}

} // namespace
