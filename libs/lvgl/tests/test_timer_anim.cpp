// Timers and animations stepped with the manual clock.
#include "lv_test_env.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace lvtest;

namespace {

// Checks when timers run and which values animations apply, with time moving only when a test
// moves it. The timer tests count callback runs through user data or static variables. The
// animation tests share g_rec, which the callbacks fill and the checks read. They set up the
// fixture's animation, start it, then either jump to a tick and run the animations at once, or let
// run_for step the time.
class TimerTest : public LvTest {};

// The user data must point to an int that outlives the timer. The counters are locals of the
// tests, so a timer that does not delete itself is deleted before its test returns.
void count_cb(lv_timer_t * t)
{
    (*static_cast<int *>(lv_timer_get_user_data(t)))++;
}

// The pointer is only compared with the list and never followed, so a timer that is already
// deleted can be asked about. A later timer could reuse the address, so ask before creating more.
bool timer_alive(lv_timer_t * t)
{
    for(lv_timer_t * i = lv_timer_get_next(nullptr); i; i = lv_timer_get_next(i)) {
        if(i == t) return true;
    }
    return false;
}

TEST_F(TimerTest, PeriodRepeatCountPauseAndResumeInManualTime)
{
    int every10 = 0, thrice = 0, kept = 0;
    lv_timer_t * t10 = lv_timer_create(count_cb, 10, &every10);
    lv_timer_t * t3 = lv_timer_create(count_cb, 20, &thrice);
    lv_timer_set_repeat_count(t3, 3);
    lv_timer_t * tk = lv_timer_create(count_cb, 5, &kept);
    lv_timer_set_repeat_count(tk, 2);
    // With auto delete off, a timer that has used up its repeat count is paused and stays in the
    // list. So tk remains valid for the checks below and has to be deleted by hand.
    lv_timer_set_auto_delete(tk, false);
    run_for(100);
    EXPECT_EQ(every10, 10);
    EXPECT_EQ(thrice, 3);
    EXPECT_FALSE(timer_alive(t3));
    EXPECT_EQ(kept, 2);
    EXPECT_TRUE(timer_alive(tk));
    EXPECT_TRUE(lv_timer_get_paused(tk));
    lv_timer_pause(t10);
    run_for(50);
    EXPECT_EQ(every10, 10);
    lv_timer_resume(t10);
    lv_timer_set_period(t10, 25);
    run_for(100);
    // Four periods of 25 fit into the 100 ms after the resume, which gives 10 + 4. The runs missed
    // during the 50 ms pause are not made up for.
    EXPECT_EQ(every10, 14);
    lv_timer_delete(t10);
    lv_timer_delete(tk);
}

TEST_F(TimerTest, PeriodZeroRunsAtEveryHandlerCallAndReadyRunsAtOnce)
{
    int zero = 0, slow = 0;
    lv_timer_t * tz = lv_timer_create(count_cb, 0, &zero);
    lv_timer_t * ts = lv_timer_create(count_cb, 1000, &slow);
    // The clock stands still over these three calls, so only a timer of period zero is due each
    // time.
    lv_timer_handler();
    lv_timer_handler();
    lv_timer_handler();
    EXPECT_EQ(zero, 3);
    EXPECT_EQ(slow, 0);
    // Makes the timer due without waiting out its 1000 ms, but it still takes a handler call to
    // run it.
    lv_timer_ready(ts);
    lv_timer_handler();
    EXPECT_EQ(slow, 1);
    lv_timer_delete(tz);
    lv_timer_delete(ts);
}

TEST_F(TimerTest, HandlerReportsTheTimeUntilTheNextTimer)
{
    int n = 0;
    lv_timer_t * t = lv_timer_create(count_cb, 30, &n);
    // 10 of the 30 ms have passed, so 20 are left to report.
    tick_set(10);
    // The animation timer is paused while no animation runs.
    EXPECT_EQ(lv_timer_handler(), 20u);
    lv_timer_pause(t);
    EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
    lv_timer_delete(t);
}

TEST_F(TimerTest, TheHandlerRunsTimersUnderTheGlobalLock)
{
    // A lambda passed as a plain function pointer cannot capture, so the result goes through a
    // static. It is reset by hand because a static keeps its value if the test runs again in the
    // same process.
    static bool held_in_callback;
    held_in_callback = false;
    lv_timer_t * t = lv_timer_create([](lv_timer_t *) { held_in_callback = global_lock_held(); }, 0, nullptr);
    EXPECT_FALSE(global_lock_held());
    lv_timer_handler();
    EXPECT_TRUE(held_in_callback);
    EXPECT_FALSE(global_lock_held());
    // One plain mutex: the lock the system takes with lv_lock around its own calls.
    EXPECT_EQ(mutex_count(), 1);
    lv_lock();
    EXPECT_TRUE(global_lock_held());
    lv_unlock();
    lv_timer_delete(t);
}

TEST_F(TimerTest, ATimerMayDeleteItselfAndCreateOthers)
{
    static int created_runs;
    created_runs = 0;
    lv_timer_create(
        [](lv_timer_t * t) {
            // The new timer is added while the handler is still inside the outer callback, and
            // both timers delete themselves from their own callbacks. The handler must cope with
            // its list changing under it, and the inner timer must run exactly once.
            lv_timer_create([](lv_timer_t * inner) { created_runs++; lv_timer_delete(inner); }, 0, nullptr);
            lv_timer_delete(t);
        },
        5, nullptr);
    run_for(20);
    EXPECT_EQ(created_runs, 1);
}

/* ---- animations ---- */

struct AnimRec {
    // Holds each value passed to the exec callback, oldest first. Its length is the number of
    // times a value was applied, which the refresh period test relies on.
    std::vector<int32_t> values;
    int starts = 0, completes = 0, deletes = 0;
};

// Global because the animation callbacks are plain functions without captures. SetUp empties it,
// and tests that start a second series empty it again.
AnimRec g_rec;

void rec_exec(void * var, int32_t v)
{
    (void)var;
    g_rec.values.push_back(v);
}

// INT32_MIN means that no value was applied yet. It lies outside the tested ranges, so a missing
// call cannot pass for a value of 0.
int32_t last_value()
{
    return g_rec.values.empty() ? INT32_MIN : g_rec.values.back();
}

class AnimTest : public LvTest {
protected:
    void SetUp() override
    {
        LvTest::SetUp();
        g_rec = AnimRec{};
        // This is a template: lv_anim_start copies it, so a test may change it and start it again
        // without touching the running animation.
        lv_anim_init(&a);
        lv_anim_set_var(&a, &var);
        lv_anim_set_exec_cb(&a, rec_exec);
        lv_anim_set_start_cb(&a, [](lv_anim_t *) { g_rec.starts++; });
        lv_anim_set_completed_cb(&a, [](lv_anim_t *) { g_rec.completes++; });
        lv_anim_set_deleted_cb(&a, [](lv_anim_t *) { g_rec.deletes++; });
    }
    /* The value at tick t (the animation timer runs whenever the test looks). */
    int32_t value_at(uint32_t t)
    {
        // The tick is absolute. The path test starts at 1000 and adds that itself; the other
        // callers start at tick 0, so for them t is also the time since the start.
        tick_set(t);
        lv_anim_refr_now();
        return last_value();
    }
    lv_anim_t a;
    // Only the address matters: together with the exec callback it identifies the animation when
    // it is looked up, replaced or deleted.
    int var = 0;
};

/* CSS cubic-bezier: find t for x by bisection, then y(t); all in 1/1024. */
double css_bezier(double x, double x1, double y1, double x2, double y2)
{
    // One coordinate of a curve whose ends are fixed at 0 and 1, so only the two control values
    // enter. It serves x and y alike.
    auto axis = [](double t, double p1, double p2) {
        double r = 1.0 - t;
        return 3 * r * r * t * p1 + 3 * r * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1;
    // Bisection works because x rises with t while x1 and x2 stay within 0 to 1024. For ease in
    // out at x 512 the first middle, t 0.5, gives about 0.4996, just under 0.5, so lo moves up. 80
    // halvings go past what a double can resolve.
    for(int i = 0; i < 80; i++) {
        double mid = (lo + hi) / 2;
        if(axis(mid, x1 / 1024, x2 / 1024) < x / 1024) lo = mid;
        else hi = mid;
    }
    return axis(lo, y1 / 1024, y2 / 1024) * 1024;
}

struct PathCase {
    const char * what;
    lv_anim_path_cb_t path;
    double x1, y1, x2, y2;   // the CSS cubic-bezier control points of the eases, in 1/1024 (NAN: linear)
};

TEST_F(AnimTest, ValuesAtGivenTicksForEachPath)
{
    const PathCase cases[] = {
        {"linear", lv_anim_path_linear, NAN, NAN, NAN, NAN},
        {"ease in", lv_anim_path_ease_in, 430, 0, 1024, 1024},
        {"ease out", lv_anim_path_ease_out, 0, 0, 593, 1024},
        {"ease in out", lv_anim_path_ease_in_out, 430, 0, 593, 1024},
    };
    for(const PathCase & c : cases) {
        SCOPED_TRACE(c.what);
        g_rec = AnimRec{};
        // The clock goes back here from the 1200 where the case before ended. That case has
        // already checked that no animation is still running.
        tick_set(1000);
        lv_anim_set_path_cb(&a, c.path);
        lv_anim_set_values(&a, 0, 1000);
        lv_anim_set_duration(&a, 200);
        lv_anim_start(&a);
        EXPECT_EQ(last_value(), 0);   // applied at once
        for(uint32_t t : {1u, 20u, 50u, 100u, 150u, 199u}) {
            // Rounds in the same places as whole-number steps would: time down to 1024ths, then
            // the scaled value down. Linear at 20 ms gives floor(102.4) = 102 and then floor(99.6)
            // = 99, not 100. The tolerance of 1 covers small differences in solving the curve.
            double x = std::floor(t * 1024.0 / 200.0);
            double step = std::isnan(c.x1) ? x : std::round(css_bezier(x, c.x1, c.y1, c.x2, c.y2));
            double expected = std::floor(step * 1000.0 / 1024.0);
            EXPECT_NEAR(value_at(1000 + t), expected, 1.0) << "at " << t << " ms";
        }
        EXPECT_EQ(value_at(1200), 1000);
        EXPECT_EQ(g_rec.completes, 1);
        EXPECT_EQ(lv_anim_count_running(), 0);
    }
}

TEST_F(AnimTest, CubicBezierUsesControlValuesIn1024ths)
{
    // The pause overlay's curve: x1 0.6, y1 0, x2 0.3, y2 3.0 (it overshoots far).
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    // The decimals times 1024 with the fraction dropped: 0.6 gives 614, 0.3 gives 307 and 3.0
    // gives 3072.
    lv_anim_set_bezier3_param(&a, 614, 0, 307, 3072);
    lv_anim_set_values(&a, -400, 600);
    lv_anim_set_duration(&a, 333);
    lv_anim_start(&a);
    for(uint32_t t : {10u, 80u, 166u, 250u, 330u}) {
        double x = std::floor(t * 1024.0 / 333.0);
        double y = css_bezier(x, 614, 0, 307, 3072);
        EXPECT_NEAR(value_at(t), -400 + y * 1000.0 / 1024.0, 1.5) << "at " << t << " ms";
    }
    EXPECT_EQ(value_at(333), 600);
    // Fails if the path were clamped to its end value; the check above still wants the animation
    // to finish on exactly 600.
    EXPECT_GT(*std::max_element(g_rec.values.begin(), g_rec.values.end()), 600);
}

TEST_F(AnimTest, DelayHoldsTheStartValueAndStartsLate)
{
    lv_anim_set_values(&a, 10, 110);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 30);
    lv_anim_start(&a);
    EXPECT_EQ(last_value(), 10);
    EXPECT_EQ(value_at(29), 10);
    EXPECT_EQ(g_rec.starts, 0);
    EXPECT_EQ(value_at(30), 10);
    EXPECT_EQ(g_rec.starts, 1);
    // 80 is 50 ms after the delay of 30, so half of the way from 10 to 110.
    EXPECT_EQ(value_at(80), 60);
    EXPECT_EQ(value_at(130), 110);
    EXPECT_EQ(g_rec.completes, 1);
}

TEST_F(AnimTest, ReverseRunsBackWithItsOwnDurationAndDelay)
{
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_reverse_duration(&a, 50);
    lv_anim_set_reverse_delay(&a, 20);
    lv_anim_start(&a);
    // The way out ends at 100, the delay holds the value until 120, and the way back takes 50 ms
    // to 170, with its middle at 145. Completion is reported only after the way back.
    EXPECT_EQ(value_at(50), 50);
    EXPECT_EQ(value_at(100), 100);
    EXPECT_EQ(g_rec.completes, 0);
    EXPECT_EQ(value_at(115), 100);
    EXPECT_EQ(value_at(145), 50);
    EXPECT_EQ(value_at(170), 0);
    EXPECT_EQ(g_rec.completes, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(AnimTest, RepeatCountWithRepeatDelayAndForEver)
{
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_repeat_count(&a, 3);
    lv_anim_set_repeat_delay(&a, 10);
    lv_anim_start(&a);
    // The three rounds cover 0 to 100, 110 to 210 and 220 to 320. Between them the end value is
    // held, so 105 still reads 100.
    EXPECT_EQ(value_at(100), 100);
    EXPECT_EQ(value_at(105), 100);
    EXPECT_EQ(value_at(160), 50);
    EXPECT_EQ(value_at(210), 100);
    EXPECT_EQ(g_rec.completes, 0);
    EXPECT_EQ(value_at(270), 50);
    EXPECT_EQ(value_at(320), 100);
    EXPECT_EQ(g_rec.completes, 1);

    g_rec = AnimRec{};
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_repeat_delay(&a, 0);
    lv_anim_set_reverse_duration(&a, 100);
    lv_anim_t * running = lv_anim_start(&a);
    // Ten full cycles of 100 ms out and 100 ms back, which must neither complete nor leave the
    // range 0 to 100.
    run_for(10 * 200);
    EXPECT_EQ(g_rec.completes, 0);
    EXPECT_EQ(*std::max_element(g_rec.values.begin(), g_rec.values.end()), 100);
    EXPECT_EQ(*std::min_element(g_rec.values.begin(), g_rec.values.end()), 0);
    EXPECT_EQ(lv_anim_get(&var, rec_exec), running);
}

TEST_F(AnimTest, DeleteByVariableAndCallbackAndUserData)
{
    static int other_var;
    lv_anim_set_user_data(&a, &other_var);
    lv_anim_t * running = lv_anim_start(&a);
    EXPECT_EQ(lv_anim_get_user_data(running), &other_var);
    // The copy takes the callbacks along and only the variable differs, so the two run side by
    // side and feed the same counters.
    lv_anim_t b = a;
    lv_anim_set_var(&b, &other_var);
    lv_anim_start(&b);
    EXPECT_EQ(lv_anim_count_running(), 2);
    // Starting again for the same variable and callback replaces the animation.
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_count_running(), 2);
    EXPECT_EQ(g_rec.deletes, 1);
    // A function's address is never null, so the lambda is chosen. The variable matches but the
    // callback does not, and nothing is deleted.
    EXPECT_FALSE(lv_anim_delete(&var, lv_anim_path_linear == nullptr ? rec_exec : [](void *, int32_t) {}));
    EXPECT_TRUE(lv_anim_delete(&var, rec_exec));
    EXPECT_EQ(lv_anim_count_running(), 1);
    // A null callback matches whatever callback the variable's animation has.
    EXPECT_TRUE(lv_anim_delete(&other_var, nullptr));
    EXPECT_EQ(lv_anim_count_running(), 0);
    // One for the replaced animation and one for each successful delete; none of them counts as a
    // completion.
    EXPECT_EQ(g_rec.deletes, 3);
    EXPECT_EQ(g_rec.completes, 0);
}

TEST_F(AnimTest, TheAnimationTimerRunsEveryRefreshPeriod)
{
    lv_anim_set_values(&a, 0, 160);
    lv_anim_set_duration(&a, 160);
    lv_anim_start(&a);
    // Drops the value applied by lv_anim_start, so that only the timer's runs are counted. The
    // duration should stay a multiple of LV_DEF_REFR_PERIOD, or the last run would come before the
    // end value is due.
    g_rec.values.clear();
    run_for(160);
    EXPECT_EQ(g_rec.values.size(), 160u / LV_DEF_REFR_PERIOD);
    EXPECT_EQ(last_value(), 160);
    EXPECT_EQ(g_rec.completes, 1);
}

}  // namespace

/* The start callback runs at the start of every round: each repetition and each way back, after
 * its delay (upstream calls it whenever the animation restarts). */
TEST_F(AnimTest, TheStartCallbackRunsAtEveryRepeatAndReverseRound)
{
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_reverse_duration(&a, 50);
    lv_anim_set_reverse_delay(&a, 20);
    // Each repetition is a way out and a way back, so two of them make four rounds and four start
    // calls.
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_start(&a);
    struct Step {
        uint32_t t;
        int starts;
    };
    // Forward 0..100, back from 120 to 170, forward 170..270, back from 290 to 340; a round that
    // begins when the last one ends starts at the next run of the animations.
    const Step steps[] = {{0, 1}, {99, 1}, {110, 1}, {120, 2}, {169, 2}, {170, 2}, {171, 3}, {280, 3}, {290, 4}, {340, 4}};
    for(const Step & s : steps) {
        tick_set(s.t);
        lv_anim_refr_now();
        EXPECT_EQ(g_rec.starts, s.starts) << "at " << s.t << " ms";
    }
    EXPECT_EQ(g_rec.completes, 1);
}

// Only the addresses are used, to tell the two animations apart in the callback.
int32_t g_order_var_a, g_order_var_b;
std::vector<char> g_order;

/* Of animations due at the same tick the newest runs first, as upstream's do. */
TEST_F(AnimTest, AnimationsDueAtTheSameTickRunNewestFirst)
{
    g_order.clear();
    for(int32_t * var : {&g_order_var_a, &g_order_var_b}) {
        lv_anim_t an;
        lv_anim_init(&an);
        lv_anim_set_var(&an, var);
        lv_anim_set_exec_cb(&an, [](void * v, int32_t) { g_order.push_back(v == &g_order_var_a ? 'a' : 'b'); });
        lv_anim_set_values(&an, 0, 100);
        lv_anim_set_duration(&an, 100);
        // Otherwise each start would apply its value at once and put "ab" into g_order ahead of
        // the run whose order is tested.
        lv_anim_set_early_apply(&an, false);
        lv_anim_start(&an);
    }
    // Halfway through, so each animation applies one value and neither ends.
    tick_set(tick_now() + 50);
    lv_anim_refr_now();
    EXPECT_EQ(std::string(g_order.begin(), g_order.end()), "ba");
}
