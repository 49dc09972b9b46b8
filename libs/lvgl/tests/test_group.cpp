// Focus groups: focus order, wrap, leaving the group, focus events and states, the default group.
#include "lv_test_env.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace lvtest;

namespace {

// Drives focus groups through the public calls and compares the focused object and the exact order
// of notifications. Objects carry their name as user data; their event callback and the group's
// focus callback append short words to this shared log, such as "Da Fb cbb", which the cases
// compare as one string. A case clears the log just before the action it measures, since set-up
// and earlier steps write to it too. The focus order itself is table-driven: each script runs on a
// new group over the fixture's objects, and the other cases cover membership, states, callbacks,
// bubbling and the default group.
std::string g_log;

// The separator goes in only between words, so an expected string has no leading or trailing space
// and no events at all compare equal to "".
void log_add(const std::string & s)
{
    if(!g_log.empty()) g_log += ' ';
    g_log += s;
}

// A null object gives "-", which the scripts use for "nothing focused". Any other object must have
// its name set as user data, because building a string from a null pointer is undefined; objects
// from make() have it.
std::string name_of(lv_obj_t * obj)
{
    return obj ? static_cast<const char *>(lv_obj_get_user_data(obj)) : "-";
}

// Registered for all events, so everything but the two focus events has to fall through without a
// word in the log.
void focus_events(lv_event_t * e)
{
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    if(lv_event_get_code(e) == LV_EVENT_FOCUSED) log_add("F" + name_of(obj));
    if(lv_event_get_code(e) == LV_EVENT_DEFOCUSED) log_add("D" + name_of(obj));
}

// Asks the group for its focus at the moment of the call instead of logging a fixed word, so "cbb"
// proves that the group already pointed at b when the callback ran.
void focus_cb(lv_group_t * g)
{
    log_add("cb" + name_of(lv_group_get_focused(g)));
}

// Gives each case a display, an empty group and four named objects that are in no group yet. Cases
// add the ones they need, in the order they want to test.
class GroupTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
        group = lv_group_create();
        parent = plain_obj(display->screen(), 100, 80);
        for(const char * n : {"a", "b", "c", "d"}) objs[n] = make(parent, n);
        g_log.clear();
    }
    void TearDown() override
    {
        // A case that deletes the group itself sets the pointer to null, which keeps it from being
        // deleted twice.
        if(group) lv_group_delete(group);
        // The display goes while the library is still up, before the base class tears it down.
        display.reset();
        LvTest::TearDown();
    }
    // The object keeps the name pointer itself, not a copy, so the name must outlive the object.
    // The callers pass string literals.
    lv_obj_t * make(lv_obj_t * p, const char * name)
    {
        lv_obj_t * o = plain_obj(p, 10, 10);
        lv_obj_set_user_data(o, const_cast<char *>(name));
        lv_obj_add_event_cb(o, focus_events, LV_EVENT_ALL, nullptr);
        return o;
    }
    std::unique_ptr<TestDisplay> display;
    lv_group_t * group = nullptr;
    lv_obj_t * parent = nullptr;
    std::map<std::string, lv_obj_t *> objs;
};

/* One step of a focus script: the operation, its object, the focused object afterwards and the
 * focus events it caused, in order ("Db Fa": b defocused, then a focused). */
struct Step {
    const char * op;
    // A key of objs, "on" or "off" for wrap, or empty when the operation takes no object.
    const char * obj;
    // "-" means that nothing is focused. An empty string on a wrap step means that the focus is
    // not checked there.
    const char * focused;
    const char * events;
};

// A script starts with an empty group, wrap at its default and no object hidden or disabled, so
// its steps depend on nothing from the script before.
struct Script {
    const char * name;
    std::vector<Step> steps;
};

// Read a row as operation, object, focus afterwards, events. In the removal script b is focused
// among a, b, c: removing b focuses a, removing a goes round to c although wrap is off, and
// removing c leaves "-" with just "Dc". Deleting differs from removing in its events: the deleted
// object logs no "D", so the step expects "Fa" alone.
const std::vector<Script> kScripts = {
    {"the first object added is focused; later ones are not",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""}}},
    {"next and previous follow the order of adding and wrap round",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""},
      {"next", "", "b", "Da Fb"}, {"next", "", "c", "Db Fc"}, {"next", "", "a", "Dc Fa"},
      {"prev", "", "c", "Da Fc"}, {"prev", "", "b", "Dc Fb"}}},
    {"without wrap the ends hold",
     {{"wrap", "off", "", ""}, {"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""},
      {"prev", "", "a", ""}, {"next", "", "b", "Da Fb"}, {"next", "", "c", "Db Fc"}, {"next", "", "c", ""},
      {"wrap", "on", "c", ""}, {"next", "", "a", "Dc Fa"}}},
    {"hidden, inside a hidden parent or disabled: skipped",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""}, {"add", "n", "a", ""},
      {"add", "d", "a", ""}, {"hide", "b", "a", ""}, {"disable", "c", "a", ""}, {"hide", "p", "a", ""},
      {"next", "", "d", "Da Fd"}, {"next", "", "a", "Dd Fa"}, {"prev", "", "d", "Da Fd"}}},
    {"nothing else to focus: the focus stays",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"hide", "b", "a", ""}, {"next", "", "a", ""},
      {"prev", "", "a", ""}}},
    {"removing the focused object focuses the one before it, round the start even without wrap",
     {{"wrap", "off", "", ""}, {"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""},
      {"next", "", "b", "Da Fb"}, {"remove", "b", "a", "Db Fa"}, {"remove", "a", "c", "Da Fc"},
      {"remove", "c", "-", "Dc"}, {"next", "", "-", ""}}},
    {"removing an object that is not focused keeps the focus",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"remove", "b", "a", ""}, {"next", "", "a", ""}}},
    {"deleting the focused object moves the focus as removing does",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""}, {"next", "", "b", "Da Fb"},
      {"delete", "b", "a", "Fa"}, {"next", "", "c", "Da Fc"}, {"next", "", "a", "Dc Fa"}}},
    {"the focused object leaving with no other to take the focus is defocused",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"hide", "b", "a", ""}, {"remove", "a", "-", "Da"},
      {"show", "b", "-", ""}, {"next", "", "b", "Fb"}}},
    {"adding an object again moves it to the end",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""}, {"add", "a", "c", "Da Fc"},
      {"next", "", "a", "Dc Fa"}, {"next", "", "b", "Da Fb"}}},
    {"focusing an object directly; the focused one again is told again",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"add", "c", "a", ""}, {"focus", "c", "c", "Da Fc"},
      {"focus", "c", "c", "Fc"}, {"prev", "", "b", "Dc Fb"}}},
    {"emptying the group defocuses and a new first object is focused",
     {{"add", "a", "a", "Fa"}, {"add", "b", "a", ""}, {"remove_all", "", "-", "Da"}, {"next", "", "-", ""},
      {"add", "b", "b", "Fb"}}},
};

TEST_F(GroupTest, FocusOrderFollowsTheScript)
{
    // n sits inside an extra container, entered as "p", so that hiding p tests an object hidden
    // through its parent. p has no name as user data and must not be added to a group, or name_of
    // would read a null name.
    objs["n"] = make(plain_obj(parent, 20, 20), "n");
    objs["p"] = lv_obj_get_parent(objs["n"]);
    for(const Script & script : kScripts) {
        SCOPED_TRACE(script.name);
        // Deleting the old group frees its objects from it. It may also log a defocus, which the
        // clearing at the first step discards.
        lv_group_delete(group);
        group = lv_group_create();
        // Hidden and disabled belong to the objects, not to the group, so they would carry over
        // into the next script.
        for(auto & kv : objs) {
            lv_obj_remove_flag(kv.second, LV_OBJ_FLAG_HIDDEN);
            lv_obj_remove_state(kv.second, LV_STATE_DISABLED);
        }
        size_t i = 0;
        for(const Step & s : script.steps) {
            SCOPED_TRACE("step " + std::to_string(i++) + ": " + s.op + " " + s.obj);
            g_log.clear();
            std::string op = s.op;
            // Looking up with count first matters: objs["on"] or objs[""] would insert a null
            // object, and the reset loop of the next script would then use it.
            lv_obj_t * o = objs.count(s.obj) ? objs[s.obj] : nullptr;
            if(op == "add") lv_group_add_obj(group, o);
            else if(op == "remove") lv_group_remove_obj(o);
            else if(op == "remove_all") lv_group_remove_all_objs(group);
            else if(op == "next") lv_group_focus_next(group);
            else if(op == "prev") lv_group_focus_prev(group);
            else if(op == "focus") lv_group_focus_obj(o);
            else if(op == "wrap") lv_group_set_wrap(group, std::string(s.obj) == "on");
            else if(op == "hide") lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN);
            else if(op == "show") lv_obj_remove_flag(o, LV_OBJ_FLAG_HIDDEN);
            else if(op == "disable") lv_obj_add_state(o, LV_STATE_DISABLED);
            else if(op == "delete") {
                // The map would be left with a dangling pointer, so a new object takes over the
                // name for later scripts. It is outside the group, as the deleted one now is.
                lv_obj_delete(o);
                objs.erase(s.obj);
                objs[s.obj] = make(parent, s.obj);
            }
            else FAIL() << "unknown step";
            // Turning wrap off comes before the first add in some scripts. The focus is "-" there
            // while the row leaves it empty, so the comparison is skipped.
            if(op != "wrap" || s.focused[0]) EXPECT_EQ(name_of(lv_group_get_focused(group)), s.focused);
            EXPECT_EQ(g_log, s.events);
        }
    }
}

TEST_F(GroupTest, ObjectsKnowTheirGroupAndTheGroupItsObjects)
{
    lv_group_add_obj(group, objs["a"]);
    lv_group_add_obj(group, objs["b"]);
    EXPECT_EQ(lv_obj_get_group(objs["a"]), group);
    EXPECT_EQ(lv_obj_get_group(objs["c"]), nullptr);
    EXPECT_EQ(lv_group_get_obj_count(group), 2u);
    EXPECT_EQ(lv_group_get_obj_by_index(group, 1), objs["b"]);
    // An index equal to the count is past the end and gives null.
    EXPECT_EQ(lv_group_get_obj_by_index(group, 2), nullptr);
    EXPECT_TRUE(lv_group_get_wrap(group));

    // Joining another group leaves the first one, whose focus moves on.
    lv_group_t * other = lv_group_create();
    lv_group_add_obj(other, objs["a"]);
    EXPECT_EQ(lv_obj_get_group(objs["a"]), other);
    EXPECT_EQ(lv_group_get_obj_count(group), 1u);
    // a was first and had the focus, so its leaving hands the focus to b.
    EXPECT_EQ(lv_group_get_focused(group), objs["b"]);
    EXPECT_EQ(lv_group_get_focused(other), objs["a"]);

    // A deleted object leaves its group.
    lv_obj_delete(objs["b"]);
    EXPECT_EQ(lv_group_get_obj_count(group), 0u);
    EXPECT_EQ(lv_group_get_focused(group), nullptr);

    // Deleting a group frees its objects from it and defocuses the focused one.
    g_log.clear();
    lv_group_delete(other);
    EXPECT_EQ(lv_obj_get_group(objs["a"]), nullptr);
    EXPECT_FALSE(lv_obj_has_state(objs["a"], LV_STATE_FOCUSED));
    EXPECT_EQ(g_log, "Da");
    // Deleting an object with its children takes every one of them out of the group.
    lv_obj_t * box = plain_obj(parent, 50, 50);
    // x takes the focus on joining the emptied group, so deleting box also has to cope with losing
    // the focused object while its siblings go too.
    for(const char * n : {"x", "y", "z"}) lv_group_add_obj(group, make(box, n));
    lv_obj_delete(box);
    EXPECT_EQ(lv_group_get_obj_count(group), 0u);
    EXPECT_EQ(lv_group_get_focused(group), nullptr);
    // A parent in the group with its focused child: the child's focus does not go to the dying parent.
    lv_obj_t * holder = make(parent, "h");
    lv_obj_t * inner = make(holder, "i");
    lv_group_add_obj(group, holder);
    lv_group_add_obj(group, inner);
    lv_group_add_obj(group, objs["c"]);
    lv_group_focus_obj(inner);
    // Set after the focusing above, so the callback words in the log come from the deletion alone.
    lv_group_set_focus_cb(group, focus_cb);
    g_log.clear();
    lv_obj_delete(holder);
    EXPECT_EQ(lv_group_get_focused(group), objs["c"]);
    // The holder stands before inner in the group and would be the usual next choice. Neither "Fh"
    // nor "cbh" may appear: the focus goes to c in one move.
    EXPECT_EQ(g_log, "Fc cbc");
}

TEST_F(GroupTest, FocusSetsAndDefocusClearsTheStates)
{
    lv_group_add_obj(group, objs["a"]);
    lv_group_add_obj(group, objs["b"]);
    EXPECT_EQ(lv_obj_get_state(objs["a"]), LV_STATE_FOCUSED);
    // CHECKED is the control here: losing the focus must clear the other two along with FOCUSED
    // but leave a state that has nothing to do with focus.
    lv_obj_add_state(objs["a"], LV_STATE_EDITED | LV_STATE_FOCUS_KEY | LV_STATE_CHECKED);
    lv_group_focus_next(group);
    // No input device here, so focus never comes with FOCUS_KEY.
    EXPECT_EQ(lv_obj_get_state(objs["a"]), LV_STATE_CHECKED);
    EXPECT_EQ(lv_obj_get_state(objs["b"]), LV_STATE_FOCUSED);
    // EDITED is set while a is unfocused, to show that gaining the focus clears it as well as
    // losing it.
    lv_obj_add_state(objs["a"], LV_STATE_EDITED);
    lv_group_focus_obj(objs["a"]);
    EXPECT_EQ(lv_obj_get_state(objs["a"]), LV_STATE_CHECKED | LV_STATE_FOCUSED);
}

TEST_F(GroupTest, TheFocusCallbackRunsOnceTheFocusHasMoved)
{
    lv_group_set_focus_cb(group, focus_cb);
    EXPECT_EQ(lv_group_get_focus_cb(group), focus_cb);
    lv_group_add_obj(group, objs["a"]);
    lv_group_add_obj(group, objs["b"]);
    // Adding b leaves the focus on a, so it adds no second callback.
    EXPECT_EQ(g_log, "Fa cba");
    g_log.clear();
    lv_group_focus_next(group);
    EXPECT_EQ(g_log, "Da Fb cbb");
    g_log.clear();
    // Direct focusing calls it before the object hears of its focus.
    lv_group_focus_obj(objs["a"]);
    EXPECT_EQ(g_log, "Db cba Fa");
    g_log.clear();
    lv_group_set_wrap(group, false);
    // a is first and wrap is off, so the focus holds and neither the events nor the callback may
    // run.
    lv_group_focus_prev(group);
    EXPECT_EQ(g_log, "");
}

TEST_F(GroupTest, FocusEventsBubbleToParentsThatAskForIt)
{
    std::vector<std::string> seen;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t * e) {
            auto * v = static_cast<std::vector<std::string> *>(lv_event_get_user_data(e));
            lv_event_code_t code = lv_event_get_code(e);
            // This test has to come before name_of: the parent also receives events of its own,
            // and it has no name.
            if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
            // The target is the object the event was sent to. The current target would be the
            // parent while the event bubbles.
            v->push_back((code == LV_EVENT_FOCUSED ? "F" : "D") + name_of(lv_event_get_target_obj(e)));
        },
        LV_EVENT_ALL, &seen);
    // Only b asks for bubbling. The focus goes a, b, a, yet the parent hears just "Fb" and "Db".
    lv_obj_add_flag(objs["b"], LV_OBJ_FLAG_EVENT_BUBBLE);
    seen.clear();
    lv_group_add_obj(group, objs["a"]);
    lv_group_add_obj(group, objs["b"]);
    lv_group_focus_next(group);
    lv_group_focus_next(group);
    EXPECT_EQ(seen, (std::vector<std::string>{"Fb", "Db"}));
}

// A plain object in all but group_def. It adds no fields, so the instance size is that of
// lv_obj_t.
const lv_obj_class_t group_def_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "focusable",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_TRUE,
    .instance_size = sizeof(lv_obj_t),
};

TEST_F(GroupTest, ObjectsOfGroupClassesJoinTheDefaultGroup)
{
    EXPECT_EQ(lv_group_get_default(), nullptr);
    // Has to precede the creation of the objects, since an object joins the default group while it
    // is being created.
    lv_group_set_default(group);
    EXPECT_EQ(lv_group_get_default(), group);
    lv_obj_t * plain = lv_obj_create(parent);
    lv_obj_t * focusable = lv_obj_class_create_obj(&group_def_class, parent);
    // Creation has two halves, allocating the object and then initialising it; membership is
    // checked after both.
    lv_obj_class_init_obj(focusable);
    EXPECT_EQ(lv_obj_get_group(plain), nullptr);
    EXPECT_EQ(lv_obj_get_group(focusable), group);
    EXPECT_EQ(lv_group_get_focused(group), focusable);
    lv_group_delete(group);
    // TearDown would otherwise delete the group a second time.
    group = nullptr;
    EXPECT_EQ(lv_group_get_default(), nullptr);
    EXPECT_EQ(lv_obj_get_group(focusable), nullptr);
}

}  // namespace
