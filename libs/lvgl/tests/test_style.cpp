// The style cascade: local styles, added styles newest first, state matching, parts, inheritance.
#include "lv_test_env.h"

#include <memory>

using namespace lvtest;

namespace {

// Checks which value a style getter returns when several compete, by building small object trees
// on the display's screen, giving them styles and states, and reading the properties back. Nothing
// is rendered here; the display serves as the owner of the screen. Values come either from the
// shared style array, attached with a selector, or from local setters on the object. Objects refer
// to attached styles by pointer, so a style has to be initialised before it is attached and must
// stay valid until the object drops it or is deleted.
class StyleTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        display = std::make_unique<TestDisplay>(100, 50, LV_COLOR_FORMAT_RGB888);
        for(lv_style_t & s : styles) lv_style_init(&s);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. The display goes first because objects left on its screen
        // by a test can still point at the styles reset next.
        display.reset();
        for(lv_style_t & s : styles) lv_style_reset(&s);
        LvTest::TearDown();
    }
    std::unique_ptr<TestDisplay> display;
    // Three is the most that one cascade row attaches; a row with a longer added list needs a
    // larger array.
    lv_style_t styles[3];
};

/* One added style: its bg_opa value and selector. */
struct Added {
    int32_t value;
    // Part and state bits ORed together; 0 means the main part in the default state.
    lv_style_selector_t selector;
};

struct CascadeCase {
    const char * what;
    std::vector<Added> added;              // in the order they are added
    std::vector<Added> local;              // local values with their selector
    // The state given to the object, while the part below is the one queried. Neither has to equal
    // a selector in the lists, which is how the skipping and fallback rows work.
    lv_state_t state;
    lv_part_t part;
    int32_t expected;
};

TEST_F(StyleTest, CascadeOverATableOfStylesStatesAndParts)
{
    // Position in the added list matters, as later entries are newer. Age decides only between
    // equally good state matches: with focused and pressed both set, the older pressed value 10
    // beats the newer focused 20 because pressed is the larger state bit. Once a style for the
    // exact combination exists, its 20 wins over the focused 30 added after it.
    const CascadeCase cases[] = {
        {"nothing set gives the default", {}, {}, LV_STATE_DEFAULT, LV_PART_MAIN, LV_OPA_TRANSP},
        {"the newest added style wins", {{10, 0}, {20, 0}}, {}, LV_STATE_DEFAULT, LV_PART_MAIN, 20},
        {"a local style beats added ones", {{10, 0}, {20, 0}}, {{30, 0}}, LV_STATE_DEFAULT, LV_PART_MAIN, 30},
        {"a state style is skipped in the default state", {{10, 0}, {20, LV_STATE_FOCUSED}}, {}, LV_STATE_DEFAULT, LV_PART_MAIN, 10},
        {"a state style applies in its state", {{10, 0}, {20, LV_STATE_FOCUSED}}, {}, LV_STATE_FOCUSED, LV_PART_MAIN, 20},
        {"an exact state match wins over a newer default", {{10, LV_STATE_FOCUSED}, {20, 0}}, {}, LV_STATE_FOCUSED, LV_PART_MAIN, 10},
        {"a style for more states than the object has is skipped",
         {{10, 0}, {20, LV_STATE_FOCUSED | LV_STATE_PRESSED}}, {}, LV_STATE_FOCUSED, LV_PART_MAIN, 10},
        {"without an exact match the greatest state wins",
         {{10, LV_STATE_PRESSED}, {20, LV_STATE_FOCUSED}}, {}, LV_STATE_FOCUSED | LV_STATE_PRESSED, LV_PART_MAIN, 10},
        {"the combined state matches exactly",
         {{10, LV_STATE_PRESSED}, {20, LV_STATE_FOCUSED | LV_STATE_PRESSED}, {30, LV_STATE_FOCUSED}}, {},
         LV_STATE_FOCUSED | LV_STATE_PRESSED, LV_PART_MAIN, 20},
        {"a local state value applies in that state", {{10, 0}}, {{30, LV_STATE_EDITED}}, LV_STATE_EDITED, LV_PART_MAIN, 30},
        {"a local state value is skipped outside it", {{10, 0}}, {{30, LV_STATE_EDITED}}, LV_STATE_DISABLED, LV_PART_MAIN, 10},
        {"parts are separate", {{10, 0}, {50, LV_PART_SCROLLBAR}}, {}, LV_STATE_DEFAULT, LV_PART_SCROLLBAR, 50},
        {"the main part ignores other parts", {{50, LV_PART_SCROLLBAR}}, {}, LV_STATE_DEFAULT, LV_PART_MAIN, LV_OPA_TRANSP},
        {"a part in a state", {{50, LV_PART_INDICATOR}, {60, LV_PART_INDICATOR | LV_STATE_FOCUSED}}, {},
         LV_STATE_FOCUSED, LV_PART_INDICATOR, 60},
        {"a non-inherited property of another part does not fall back to main", {{10, 0}}, {}, LV_STATE_DEFAULT,
         LV_PART_SCROLLBAR, LV_OPA_TRANSP},
    };
    for(const CascadeCase & c : cases) {
        SCOPED_TRACE(c.what);
        lv_obj_t * o = lv_obj_create(display->screen());
        // Drops whatever styles creation attached, so that the row's own values are the only
        // candidates.
        lv_obj_remove_style_all(o);
        for(size_t i = 0; i < c.added.size(); i++) {
            // The previous row ended by resetting the styles, so each one used is initialised
            // again before it gets a value.
            lv_style_init(&styles[i]);
            lv_style_set_bg_opa(&styles[i], static_cast<lv_opa_t>(c.added[i].value));
            lv_obj_add_style(o, &styles[i], c.added[i].selector);
        }
        for(const Added & l : c.local) lv_obj_set_style_bg_opa(o, static_cast<lv_opa_t>(l.value), l.selector);
        lv_obj_add_state(o, c.state);
        EXPECT_EQ(lv_obj_get_style_bg_opa(o, c.part), c.expected);
        // The object is deleted before the styles are reset, since it still points at them.
        lv_obj_delete(o);
        for(lv_style_t & s : styles) lv_style_reset(&s);
    }
}

TEST_F(StyleTest, TextPropertiesInheritFromTheParentsMainPart)
{
    lv_obj_t * parent = lv_obj_create(display->screen());
    lv_obj_t * child = lv_obj_create(parent);
    lv_obj_t * grandchild = lv_obj_create(child);
    lv_obj_set_style_text_color(parent, lv_color_hex(0x123456), 0);
    lv_obj_set_style_text_opa(parent, 77, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x654321), 0);
    // Inherited through two levels, from any part of the child via its main part.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, LV_PART_MAIN)), 0xFF123456u);
    // The scrollbar part has no colour of its own, so the lookup moves to the child's main part
    // and from there to the parent. The leading FF is the opaque alpha byte that the conversion
    // adds.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, LV_PART_SCROLLBAR)), 0xFF123456u);
    // Only the parent's main part is inherited.
    EXPECT_EQ(lv_obj_get_style_text_opa(child, LV_PART_MAIN), LV_OPA_COVER);
    // Not inheritable: the default.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(child, LV_PART_MAIN)), 0xFFFFFFFFu);
    // The child's own part value comes before its main part.
    lv_obj_set_style_text_color(child, lv_color_hex(0x00FF00), LV_PART_SCROLLBAR);
    lv_obj_set_style_text_color(child, lv_color_hex(0x0000FF), 0);
    // Green wins although blue was set later: the queried part comes before the main part,
    // whatever the order of the calls. The grandchild has no colour and now stops at the child's
    // blue instead of reaching the parent.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, LV_PART_SCROLLBAR)), 0xFF00FF00u);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, LV_PART_MAIN)), 0xFF0000FFu);
    // The parent's state decides what is inherited.
    lv_obj_set_style_text_color(child, lv_color_hex(0xFF0000), LV_STATE_FOCUSED);
    // Only the child is focused. The grandchild stays in the default state, yet its colour turns
    // from blue to red.
    lv_obj_add_state(child, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(grandchild, LV_PART_MAIN)), 0xFFFF0000u);
}

TEST_F(StyleTest, DefaultsOfProperties)
{
    lv_obj_t * o = lv_obj_create(display->screen());
    lv_obj_remove_style_all(o);
    // With no styles left, these are the library's built-in values. Passing 0 asks for the main
    // part.
    EXPECT_EQ(lv_obj_get_style_opa(o, 0), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_border_opa(o, 0), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_border_side(o, 0), LV_BORDER_SIDE_FULL);
    EXPECT_EQ(lv_obj_get_style_max_width(o, 0), LV_COORD_MAX);
    EXPECT_EQ(lv_obj_get_style_bg_grad_stop(o, 0), 255);
    EXPECT_EQ(lv_obj_get_style_flex_flow(o, 0), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_obj_get_style_text_font(o, 0), LV_FONT_DEFAULT);
}

TEST_F(StyleTest, RemovingAStyleAndChangingOneInPlace)
{
    lv_obj_t * o = lv_obj_create(display->screen());
    lv_obj_remove_style_all(o);
    lv_style_init(&styles[0]);
    lv_style_set_radius(&styles[0], 4);
    lv_style_init(&styles[1]);
    lv_style_set_radius(&styles[1], 7);
    lv_obj_add_style(o, &styles[0], 0);
    lv_obj_add_style(o, &styles[1], LV_STATE_FOCUSED);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 7);
    // The selector must be the one used when attaching. The object stays focused, so the radius
    // falls back to the default-state 4.
    EXPECT_TRUE(lv_obj_remove_style(o, &styles[1], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 4);
    lv_style_set_radius(&styles[0], 9);
    // Changing a style does not by itself tell the objects using it, so the change has to be
    // reported.
    lv_obj_report_style_change(&styles[0]);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 9);
    EXPECT_EQ(lv_obj_get_style_count(o), 1u);
    lv_obj_remove_style_all(o);
    EXPECT_EQ(lv_obj_get_style_count(o), 0u);
}

TEST_F(StyleTest, OpacityMultipliesDownTheTree)
{
    lv_obj_t * a = lv_obj_create(display->screen());
    lv_obj_t * b = lv_obj_create(a);
    lv_obj_t * c = lv_obj_create(b);
    lv_obj_set_style_opa(a, 128, 0);
    lv_obj_set_style_opa(c, 128, 0);
    // b sets no opacity and counts as fully opaque, leaving a's 128. For c, 128 * 128 / 255 gives
    // 64.
    EXPECT_EQ(lv_obj_get_style_opa_recursive(b, LV_PART_MAIN), 128);
    EXPECT_EQ(lv_obj_get_style_opa_recursive(c, LV_PART_MAIN), 64);
    // A part's opacity multiplies with its object's main part as well as the ancestors: 128 for
    // the scrollbar, 128 for c and 128 for a give 32.
    lv_obj_set_style_opa(c, 128, LV_PART_SCROLLBAR);
    EXPECT_EQ(lv_obj_get_style_opa_recursive(c, LV_PART_SCROLLBAR), 32);
    // 1 * 128 / 255 is less than one, so the product ends up fully transparent.
    lv_obj_set_style_opa(a, 1, 0);
    EXPECT_EQ(lv_obj_get_style_opa_recursive(c, LV_PART_MAIN), LV_OPA_TRANSP);
}

}  // namespace
