// Object model: class records, creation and deletion order, events, type checks, the tree.
#include "lv_test_env.h"

#include "expect_crash.h"

#include <string>
#include <vector>

using namespace lvtest;

namespace {

// Checks the order in which objects are built, notified and destroyed, mostly by comparing this
// shared log with a complete expected list. The callbacks of two test classes, of the themes and
// of the event handlers each append a line, and a test empties the log just before the action it
// examines, so that set-up noise does not count. Objects made through make() carry a C string in
// their user data, which the callbacks read back to say whom they were called for. Tests that need
// no order query sizes, states, flags and the tree directly. Every test runs on its own 100 x 50
// display.
std::vector<std::string> g_log;

// User data is read as a C string, so an object passed here must hold either a name or null, which
// gives "?".
std::string name_of(lv_obj_t * obj)
{
    const char * n = static_cast<const char *>(lv_obj_get_user_data(obj));
    return n ? n : "?";
}

void a_ctor(const lv_obj_class_t *, lv_obj_t *)
{
    g_log.push_back("ctor A");
}

void a_dtor(const lv_obj_class_t *, lv_obj_t * obj)
{
    g_log.push_back("dtor A " + name_of(obj));
}

void b_ctor(const lv_obj_class_t *, lv_obj_t *)
{
    g_log.push_back("ctor B");
}

void b_dtor(const lv_obj_class_t *, lv_obj_t * obj)
{
    g_log.push_back("dtor B " + name_of(obj));
}

void a_event(const lv_obj_class_t * class_p, lv_event_t * e);
void b_event(const lv_obj_class_t * class_p, lv_event_t * e);

// Sits directly on lv_obj. A default size of 0 means "not set here", so the height is looked up in
// the base class while the width stops at 40.
const lv_obj_class_t class_a = {
    .base_class = &lv_obj_class,
    .constructor_cb = a_ctor,
    .destructor_cb = a_dtor,
    .event_cb = a_event,
    .name = "a",
    .width_def = 40,
    .height_def = 0,
    .instance_size = sizeof(lv_obj_t),
};

// Derives from class_a and leaves both default sizes to it. The 16 extra bytes make its instances
// larger than the base's, as a derived class with fields of its own would be.
const lv_obj_class_t class_b = {
    .base_class = &class_a,
    .constructor_cb = b_ctor,
    .destructor_cb = b_dtor,
    .event_cb = b_event,
    .name = "b",
    .width_def = 0,
    .height_def = 0,
    .instance_size = sizeof(lv_obj_t) + 16,
};

// Logs before handing the event on, so the log shows derived classes ahead of their bases. The
// class_p passed on is the class whose handler is running, not the object's own class; that is
// what moves the walk one step down the chain each time.
void a_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("class A event");
    lv_obj_event_base(class_p, e);
}

void b_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("class B event");
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
}

// Creation has two steps, and the name is stored between them: the parent's child events are sent
// during the second step, and their handlers already log the name. The string is kept by pointer,
// so it has to outlive the object; the tests pass literals.
lv_obj_t * make(const lv_obj_class_t * cls, lv_obj_t * parent, const char * name)
{
    lv_obj_t * o = lv_obj_class_create_obj(cls, parent);
    lv_obj_set_user_data(o, const_cast<char *>(name));
    lv_obj_class_init_obj(o);
    return o;
}

void theme_apply(lv_theme_t *, lv_obj_t *)
{
    g_log.push_back("theme");
}

void parent_events(lv_event_t * e)
{
    lv_event_code_t code = lv_event_get_code(e);
    void * param = lv_event_get_param(e);
    // The change notice that follows a deletion has no child to point to, and shows up as "child
    // changed NULL".
    std::string who = param ? name_of(static_cast<lv_obj_t *>(param)) : "NULL";
    if(code == LV_EVENT_CHILD_CHANGED) g_log.push_back("child changed " + who);
    if(code == LV_EVENT_CHILD_CREATED) g_log.push_back("child created " + who);
    if(code == LV_EVENT_CHILD_DELETED) g_log.push_back("child deleted");
}

void grandparent_events(lv_event_t * e)
{
    lv_obj_t * child = static_cast<lv_obj_t *>(lv_event_get_param(e));
    if(lv_event_get_code(e) == LV_EVENT_CHILD_CREATED) g_log.push_back("grandparent hears of " + name_of(child));
    // No expected list contains this line. It is here so that a change event travelling beyond the
    // direct parent would make the comparison fail.
    if(lv_event_get_code(e) == LV_EVENT_CHILD_CHANGED) g_log.push_back("grandparent child changed");
}

// The delete event arrives while the object is still intact, so its name can be read here.
void delete_event(lv_event_t * e)
{
    g_log.push_back("delete " + name_of(lv_event_get_target_obj(e)));
}

void anim_noop(void *, int32_t) {}

class ObjTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        // The log is a global and would otherwise carry lines over from the test before.
        g_log.clear();
        display = std::make_unique<TestDisplay>(100, 50, LV_COLOR_FORMAT_RGB888);
    }
    void TearDown() override
    {
        // The display goes first, in the reverse order of SetUp, so it does not outlive what the
        // base fixture provides.
        display.reset();
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
};

TEST_F(ObjTest, CreationAppliesThemeThenConstructorsBaseFirstThenTellsTheParent)
{
    lv_theme_t theme = {};
    theme.apply_cb = theme_apply;
    lv_display_set_theme(display->disp, &theme);
    lv_obj_t * grandparent = plain_obj(display->screen(), 60, 30);
    lv_obj_add_event_cb(grandparent, grandparent_events, LV_EVENT_ALL, nullptr);
    lv_obj_t * parent = plain_obj(grandparent, 50, 20);
    lv_obj_set_user_data(parent, const_cast<char *>("P"));
    lv_obj_add_event_cb(parent, parent_events, LV_EVENT_ALL, nullptr);
    // Drops what building the two ancestors logged; the expected list starts with B1.
    g_log.clear();
    make(&class_b, parent, "B1");
    // Created children are heard of by every ancestor; other child events stay with the parent.
    EXPECT_EQ(g_log, (std::vector<std::string>{"theme", "ctor A", "ctor B", "child changed B1", "child created B1",
                                               "grandparent hears of B1"}));
    // The theme lives on this function's stack while the display lasts until TearDown, so it must
    // be detached before returning.
    lv_display_set_theme(display->disp, nullptr);
}

// Has no callbacks of its own, which is why building an object of it logs only the constructors of
// A and B.
const lv_obj_class_t class_c_inheriting = {
    .base_class = &class_b,
    .name = "c",
    .instance_size = sizeof(lv_obj_t) + 16,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

const lv_obj_class_t class_d_inheriting = {
    .base_class = &class_c_inheriting,
    .name = "d",
    .instance_size = sizeof(lv_obj_t) + 16,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// While a base class's theme is being applied, the object's class_p points to that base, so the
// name logged is the class being themed and not necessarily the object's final class.
void theme_apply_by_class(lv_theme_t *, lv_obj_t * obj)
{
    g_log.push_back(std::string("theme as ") + obj->class_p->name);
}

TEST_F(ObjTest, AThemeInheritableClassGetsItsBaseClassesThemeFirst)
{
    lv_theme_t theme = {};
    theme.apply_cb = theme_apply_by_class;
    lv_display_set_theme(display->disp, &theme);
    g_log.clear();
    lv_obj_t * d = make(&class_d_inheriting, display->screen(), "D");
    // c inherits from b, which does not inherit: the walk stops at b.
    EXPECT_EQ(g_log, (std::vector<std::string>{"theme as b", "theme as c", "theme as d", "ctor A", "ctor B"}));
    // The walk changes class_p for each step; it has to be back at the real class when creation is
    // done.
    EXPECT_EQ(d->class_p, &class_d_inheriting);
    lv_display_set_theme(display->disp, nullptr);
}

TEST_F(ObjTest, DeletionTellsEachObjectThenDestructsChildrenFirstThenTellsTheParent)
{
    lv_obj_t * root = plain_obj(display->screen(), 50, 20);
    lv_obj_set_user_data(root, const_cast<char *>("R"));
    lv_obj_add_event_cb(root, parent_events, LV_EVENT_ALL, nullptr);
    lv_obj_t * p = make(&class_b, root, "P");
    lv_obj_t * c1 = make(&class_a, p, "C1");
    lv_obj_t * g = make(&class_b, c1, "G");
    lv_obj_t * c2 = make(&class_a, p, "C2");
    // Only these four objects log their delete event; root is not deleted and reports through
    // parent_events instead.
    for(lv_obj_t * o : {p, c1, g, c2}) lv_obj_add_event_cb(o, delete_event, LV_EVENT_DELETE, nullptr);
    // The animation hangs on G, two levels below the deleted object, to show that the cleanup
    // reaches descendants too.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, g);
    lv_anim_set_exec_cb(&a, anim_noop);
    lv_anim_start(&a);
    // Without this check the lookup after the deletion could return null simply because nothing
    // had ever started.
    ASSERT_NE(lv_anim_get(g, anim_noop), nullptr);
    g_log.clear();
    lv_obj_delete(p);
    // Each object gets its delete event before its children are touched and its destructors after
    // they are gone. So P is told first and destructed last, and C1 waits for G. Within one object
    // the derived destructor runs before the base one: B, then A. Root hears of it once, for P,
    // and not for the objects below P.
    EXPECT_EQ(g_log, (std::vector<std::string>{"delete P", "delete C1", "delete G", "dtor B G", "dtor A G", "dtor A C1",
                                               "delete C2", "dtor A C2", "dtor B P", "dtor A P", "child changed NULL",
                                               "child deleted"}));
    EXPECT_EQ(lv_anim_get(g, anim_noop), nullptr);
    EXPECT_EQ(lv_obj_get_child_count(root), 0u);
    // c1 was freed together with p; only its address is passed here, and it must not be
    // dereferenced any more.
    EXPECT_FALSE(lv_obj_is_valid(c1));
}

TEST_F(ObjTest, ExactClassAndBaseChainChecks)
{
    lv_obj_t * b = make(&class_b, display->screen(), "B");
    lv_obj_t * a = make(&class_a, display->screen(), "A");
    // lv_obj_check_type compares the exact class, while lv_obj_has_class also accepts any base
    // further down the chain. The relation runs one way: a B is an A, but an A is not a B.
    EXPECT_TRUE(lv_obj_check_type(b, &class_b));
    EXPECT_FALSE(lv_obj_check_type(b, &class_a));
    EXPECT_TRUE(lv_obj_has_class(b, &class_a));
    EXPECT_TRUE(lv_obj_has_class(b, &lv_obj_class));
    EXPECT_FALSE(lv_obj_has_class(a, &class_b));
    EXPECT_EQ(lv_obj_get_class(a), &class_a);
}

TEST_F(ObjTest, DefaultSizeComesFromTheClassChainWhenNoStyleSetsIt)
{
    lv_obj_t * b = make(&class_b, display->screen(), "B");
    lv_obj_t * plain = lv_obj_create(display->screen());
    // B says 0 for both: its base gives the width (40) and lv_obj the height.
    EXPECT_EQ(lv_obj_get_width(b), 40);
    EXPECT_EQ(lv_obj_get_height(b), LV_DPX_CALC(LV_DPI_DEF, 50));
    EXPECT_EQ(lv_obj_get_width(plain), LV_DPX_CALC(LV_DPI_DEF, 100));
    // A width set on the object itself takes precedence over the class default of 40.
    lv_obj_set_width(b, 12);
    EXPECT_EQ(lv_obj_get_width(b), 12);
}

TEST_F(ObjTest, ClassDefaultsMayBePercentOrContent)
{
    // Both classes are static because their objects keep a pointer to them and live on until
    // TearDown, after this function has returned.
    static const lv_obj_class_t full = {
        .base_class = &lv_obj_class, .name = "full", .width_def = LV_PCT(100), .height_def = LV_PCT(100),
        .instance_size = sizeof(lv_obj_t)};
    static const lv_obj_class_t fit = {
        .base_class = &full, .name = "fit", .width_def = LV_SIZE_CONTENT, .height_def = 0, .instance_size = sizeof(lv_obj_t)};
    lv_obj_t * root = plain_obj(display->screen(), 148, 80);
    lv_obj_t * f = make(&full, root, "F");
    // With the styles gone, the size comes from the class default alone, and no padding or border
    // narrows the area that the percentages and the content are measured in.
    lv_obj_remove_style_all(f);
    EXPECT_EQ(lv_obj_get_width(f), 148);
    EXPECT_EQ(lv_obj_get_height(f), 80);
    // The two axes resolve differently. The width is the class's own content size, so the 30 wide
    // child gives 30. The height is 0 and falls back to the base's 100 percent, which is 80 in a
    // parent 80 high.
    lv_obj_t * c = make(&fit, f, "C");
    lv_obj_remove_style_all(c);
    lv_obj_t * inner = plain_obj(c, 30, 5);
    (void)inner;
    EXPECT_EQ(lv_obj_get_width(c), 30);
    EXPECT_EQ(lv_obj_get_height(c), 80);
}

TEST_F(ObjTest, ClassEventHandlersRunMostDerivedFirstBetweenPreprocessAndNormalHandlers)
{
    lv_obj_t * b = make(&class_b, display->screen(), "B");
    lv_obj_add_event_cb(b, [](lv_event_t *) { g_log.push_back("handler"); }, LV_EVENT_VALUE_CHANGED, nullptr);
    // Added after the normal handler on purpose: it still has to run first, so the order comes
    // from the flag and not from the order of registration.
    lv_obj_add_event_cb(
        b, [](lv_event_t *) { g_log.push_back("preprocess"); },
        static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS), nullptr);
    g_log.clear();
    lv_obj_send_event(b, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"preprocess", "class B event", "class A event", "handler"}));
}

// The counter is whatever int the registration passed as user data, so one function can serve
// several handlers and tell them apart.
void count_event(lv_event_t * e)
{
    (*static_cast<int *>(lv_event_get_user_data(e)))++;
}

TEST_F(ObjTest, EventHandlersAreAddedFilteredAndRemoved)
{
    lv_obj_t * o = lv_obj_create(display->screen());
    int all = 0, value = 0;
    lv_obj_add_event_cb(o, count_event, LV_EVENT_ALL, &all);
    lv_obj_add_event_cb(o, count_event, LV_EVENT_VALUE_CHANGED, &value);
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_send_event(o, LV_EVENT_CANCEL, nullptr);
    // The unfiltered handler saw both events, the filtered one only the value change.
    EXPECT_EQ(all, 2);
    EXPECT_EQ(value, 1);
    // Both handlers share one callback, so the user data picks which to remove; the result is the
    // number removed.
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(o, count_event, &value), 1u);
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(value, 1);
    // Matches on the callback alone and finds the one handler left. After this, events sent during
    // tear-down cannot reach the two local counters.
    EXPECT_EQ(lv_obj_remove_event_cb(o, count_event), 1u);
    EXPECT_EQ(lv_obj_get_event_count(o), 0u);
}

TEST_F(ObjTest, DeletingAnObjectInsideItsOwnHandlerStopsTheEvent)
{
    lv_obj_t * o = lv_obj_create(display->screen());
    int later = 0;
    // The first handler frees the very object whose handler list is being worked through.
    lv_obj_add_event_cb(o, [](lv_event_t * e) { lv_obj_delete(lv_event_get_target_obj(e)); }, LV_EVENT_CLICKED, nullptr);
    lv_obj_add_event_cb(o, count_event, LV_EVENT_CLICKED, &later);
    // The invalid result is how the sender learns that the object is gone; o must not be used from
    // here on, so the last check asks the screen instead.
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(lv_obj_get_child_count(display->screen()), 0u);
}

TEST_F(ObjTest, StatesAndFlags)
{
    lv_obj_t * o = lv_obj_create(display->screen());
    int changed = 0;
    lv_obj_add_event_cb(o, count_event, LV_EVENT_STATE_CHANGED, &changed);
    EXPECT_EQ(lv_obj_get_state(o), LV_STATE_DEFAULT);
    lv_obj_add_state(o, LV_STATE_FOCUSED | LV_STATE_EDITED);
    EXPECT_TRUE(lv_obj_has_state(o, LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(o, LV_STATE_EDITED));
    lv_obj_remove_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_state(o), LV_STATE_EDITED);
    lv_obj_add_state(o, LV_STATE_EDITED);
    // Setting two states in one call sends one event and removing FOCUSED sends the second. Adding
    // EDITED again changes nothing and sends none, hence 2 and not 3.
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // lv_obj_has_flag wants all the given bits set; lv_obj_has_flag_any is content with one, so it
    // still holds below after HIDDEN has been removed.
    EXPECT_TRUE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS));
    lv_obj_remove_flag(o, LV_OBJ_FLAG_HIDDEN);
    EXPECT_FALSE(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag_any(o, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS));
}

TEST_F(ObjTest, TreeQueries)
{
    lv_obj_t * scr = display->screen();
    lv_obj_t * a = lv_obj_create(scr);
    lv_obj_t * b = lv_obj_create(scr);
    lv_obj_t * c = lv_obj_create(scr);
    lv_obj_t * inner = lv_obj_create(b);
    EXPECT_EQ(lv_obj_get_child_count(scr), 3u);
    EXPECT_EQ(lv_obj_get_child(scr, 0), a);
    // Negative indices count from the end: with three children -1 is c and -3 is a. Indices beyond
    // either end, 3 and -4, give null.
    EXPECT_EQ(lv_obj_get_child(scr, -1), c);
    EXPECT_EQ(lv_obj_get_child(scr, -3), a);
    EXPECT_EQ(lv_obj_get_child(scr, 3), nullptr);
    EXPECT_EQ(lv_obj_get_child(scr, -4), nullptr);
    EXPECT_EQ(lv_obj_get_index(c), 2);
    EXPECT_EQ(lv_obj_get_parent(inner), b);
    EXPECT_EQ(lv_obj_get_screen(inner), scr);
    EXPECT_EQ(lv_obj_get_display(inner), display->disp);
    EXPECT_EQ(lv_obj_get_parent(scr), nullptr);
    // The others shift up to make room, so the order becomes c, a, b.
    lv_obj_move_to_index(c, 0);
    EXPECT_EQ(lv_obj_get_child(scr, 0), c);
    EXPECT_EQ(lv_obj_get_child(scr, 1), a);
    // Reparenting takes the object out of its old parent's child list as well as adding it to the
    // new one's.
    lv_obj_set_parent(inner, a);
    EXPECT_EQ(lv_obj_get_child_count(b), 0u);
    EXPECT_EQ(lv_obj_get_child(a, 0), inner);
    // Deletes all the children with everything below them, inner included, but keeps the screen
    // itself.
    lv_obj_clean(scr);
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
}

TEST_F(ObjTest, ScreensAndLayersOfTheDisplay)
{
    lv_display_t * d = display->disp;
    lv_obj_t * layers[] = {lv_display_get_layer_bottom(d), lv_display_get_screen_active(d), lv_display_get_layer_top(d),
                           lv_display_get_layer_sys(d)};
    // The active screen and the three layers are separate roots: none has a parent, yet each knows
    // its display and fills it.
    for(lv_obj_t * l : layers) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(lv_obj_get_parent(l), nullptr);
        EXPECT_EQ(lv_obj_get_display(l), d);
        EXPECT_EQ(lv_obj_get_width(l), 100);
        EXPECT_EQ(lv_obj_get_height(l), 50);
    }
    // The calls without a display argument work on the default display, so this has to hold for
    // the next two checks to mean anything.
    EXPECT_EQ(lv_display_get_default(), d);
    EXPECT_EQ(lv_screen_active(), layers[1]);
    EXPECT_EQ(lv_layer_top(), layers[2]);
}

using ObjDeathTest = ObjTest;

TEST_F(ObjDeathTest, CreatingAnObjectOfATooSmallClassIsFatal)
{
    // Four bytes cannot hold the lv_obj_t that every instance begins with, so creation has to stop
    // with a message before anything is written to such an instance.
    static const lv_obj_class_t tiny = {.base_class = &lv_obj_class, .name = "tiny", .instance_size = 4};
    EXPECT_CRASH(lv_obj_class_create_obj(&tiny, display->screen()), "class instance too small");
}

}  // namespace
