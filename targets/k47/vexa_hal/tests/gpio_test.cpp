// Pins and external interrupts against the pin model: configuration
// registers, pulls, open drain, and edge callbacks through the EXTI.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <sim/chip/core.h>
#include <sim/chip/gpio.h>

#include <atomic>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

namespace {

using sim::chip::PinDrive;

// Port numbers as the pin model, PWR->PORT and the EXTI port selection count them, from port A =
// 0.
constexpr unsigned kPortA = 0, kPortB = 1, kPortC = 2;

void boot_pins() {
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
}

// MODER, PUPDR and OSPEEDR hold two bits for each pin, so pin 9 sits at bits 18 and 19. The pin
// must be 0 to 15, or the shift would leave the 32-bit register.
uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (2 * pin)) & 3u;
}

TEST(HalGpio, PinNumberIsTheLowestSetBit) {
    for(uint8_t n = 0; n < 16; n++) {
        const GpioPin pin = {GPIOA, static_cast<uint16_t>(1u << n)};
        EXPECT_EQ(vexa_hal_gpio_get_pin_num(&pin), n);
    }
    // An empty mask gives 16, one past the highest pin, so it cannot be mistaken for pin 0.
    const GpioPin none = {GPIOA, 0};
    EXPECT_EQ(vexa_hal_gpio_get_pin_num(&none), 16);
}

// A mode and the register fields it has to leave behind; open_drain is the pin's bit in OTYPER.
struct ModeCase {
    GpioMode mode;
    uint32_t moder;
    uint32_t open_drain;
};

TEST(HalGpio, ModesSetModeOutputTypeAndFunction) {
    boot_pins();
    // The order matters. Analog does not touch the output type, so its expected 1 is what the
    // open-drain alternate function just before it left behind; moving the row would change the
    // expected value.
    const ModeCase cases[] = {
        {GpioModeInput, GPIO_MODER_INPUT, 0},
        {GpioModeOutputPushPull, GPIO_MODER_OUTPUT, 0},
        {GpioModeOutputOpenDrain, GPIO_MODER_OUTPUT, 1},
        {GpioModeAltFunctionPushPull, GPIO_MODER_ALTERNATE, 0},
        {GpioModeAltFunctionOpenDrain, GPIO_MODER_ALTERNATE, 1},
        {GpioModeAnalog, GPIO_MODER_ANALOG, 1},  // output type left as it was
    };
    for(const GpioPin* pin : {&gpio_i2c_sda, &gpio_usart1_rx}) {  // PB9 (high function register), PB7 (low)
        const uint32_t n = vexa_hal_gpio_get_pin_num(pin);
        for(const ModeCase& c : cases) {
            vexa_hal_gpio_init_ex(pin, c.mode, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn4I2C1);
            EXPECT_EQ(field2(pin->port->MODER, n), c.moder) << c.mode;
            EXPECT_EQ((pin->port->OTYPER >> n) & 1u, c.open_drain) << c.mode;
            EXPECT_EQ(field2(pin->port->OSPEEDR, n), 3u);
        }
        // Each function register holds eight pins of four bits. Pin 9 is in AFR[1] at bit 4, pin 7
        // in AFR[0] at bit 28, so the two pins cover both registers.
        EXPECT_EQ((pin->port->AFR[n / 8] >> ((n % 8) * 4)) & 0xFu, 4u);
    }
    // A speed above the table leaves the speed as it was.
    vexa_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeInput, GpioPullNo, static_cast<GpioSpeed>(4), GpioAltFnUnused);
    // 3 is the very high speed the loop above set on this same pin, PB9.
    EXPECT_EQ(field2(GPIOB->OSPEEDR, 9), 3u);
}

// What one pull has to produce: the port's own field, the pin's bits in the two standby pull
// registers, and the level read while nothing drives the pin.
struct PullCase {
    GpioPull pull;
    uint32_t pupdr;
    bool standby_up;
    bool standby_down;
    bool level_released;
};

TEST(HalGpio, PullSetsThePortAndMirrorsItInTheStandbyRegisters) {
    boot_pins();
    // The floating row has to follow the pull-down row: its expected low level is the one the
    // pull-down left on the pin.
    const PullCase cases[] = {
        {GpioPullUp, GPIO_PUPDR_UP, true, false, true},
        {GpioPullDown, GPIO_PUPDR_DOWN, false, true, false},
        {GpioPullNo, GPIO_PUPDR_NONE, false, false, false},  // floating: keeps its last level
    };
    for(const PullCase& c : cases) {
        vexa_hal_gpio_init(&gpio_bq25798_irq, GpioModeInput, c.pull, GpioSpeedLow);  // PC0
        EXPECT_EQ(field2(GPIOC->PUPDR, 0), c.pupdr);
        // The standby registers hold one bit for each pin, so bit 0 is PC0. Both are checked for
        // each pull, which also catches a bit left over from the row before.
        EXPECT_EQ((PWR->PORT[kPortC].PUCR & 1u) != 0, c.standby_up);
        EXPECT_EQ((PWR->PORT[kPortC].PDCR & 1u) != 0, c.standby_down);
        EXPECT_EQ(vexa_hal_gpio_read(&gpio_bq25798_irq), c.level_released) << c.pull;
    }
}

TEST(HalGpio, LevelFollowsPushPullAndOpenDrainIsWiredAnd) {
    boot_pins();
    const GpioPin& pin = gpio_917_irq;  // PC6, open-drain pulse out on the board
    // An open-drain output cannot drive high. Without this pull nothing would raise the pin in the
    // second half of the test.
    sim::chip::pin_board_pull(kPortC, 6, sim::chip::PinPull::Up);

    vexa_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
    vexa_hal_gpio_write(&pin, true);
    EXPECT_TRUE(sim::chip::pin_level(kPortC, 6));
    vexa_hal_gpio_write(&pin, false);
    EXPECT_FALSE(vexa_hal_gpio_read(&pin));

    vexa_hal_gpio_init_simple(&pin, GpioModeOutputOpenDrain);
    vexa_hal_gpio_write(&pin, true);  // released: the board's pull-up holds it high
    EXPECT_TRUE(vexa_hal_gpio_read(&pin));
    sim::chip::pin_drive(kPortC, 6, PinDrive::Low);  // the other side pulls low
    EXPECT_FALSE(vexa_hal_gpio_read(&pin));
    sim::chip::pin_drive(kPortC, 6, PinDrive::Released);
    EXPECT_TRUE(vexa_hal_gpio_read(&pin));
    // The mirror of the step before: now the other side is released and the chip's own low has to
    // win over the board's pull-up.
    vexa_hal_gpio_write(&pin, false);
    EXPECT_FALSE(sim::chip::pin_level(kPortC, 6));
}

// The count is atomic because the interrupt handler adds to it while the test reads it.
struct Counter {
    std::atomic<int> calls{0};
};

// The context is the Counter given at registration. It is kept as a bare pointer, so the counter
// has to stay alive for as long as the callback can run.
void count(void* context) {
    static_cast<Counter*>(context)->calls++;
}

struct EdgeCase {
    GpioMode mode;
    GpioPull pull;
    int calls;  // after the outside drives Low, Released, High, Released
};

TEST(HalGpioExti, EdgeCallbacksFollowTheTriggersAndThePulls) {
    boot_pins();
    // With a pull-up the pin falls and rises back; with a pull-down it rises
    // and falls back; floating, it only rises (released, it keeps high).
    const EdgeCase cases[] = {
        {GpioModeInterruptRise, GpioPullUp, 1},     {GpioModeInterruptFall, GpioPullUp, 1},
        {GpioModeInterruptRiseFall, GpioPullUp, 2}, {GpioModeInterruptRise, GpioPullDown, 1},
        {GpioModeInterruptFall, GpioPullDown, 1},   {GpioModeInterruptRiseFall, GpioPullDown, 2},
        {GpioModeInterruptRise, GpioPullNo, 1},     {GpioModeInterruptFall, GpioPullNo, 0},
        {GpioModeInterruptRiseFall, GpioPullNo, 1},
    };
    const GpioPin& pin = gpio_bq25798_irq;  // PC0, line 0
    for(const EdgeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pull " << c.pull);
        // Start from a low, quiet pin: no edge of the set-up is left pending.
        vexa_hal_gpio_init(&pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
        // Going from pull-down to pull-up raises the pin, which is an edge by itself. It must not
        // be counted, or a rising trigger with a pull-up would give 2 and not 1.
        vexa_hal_gpio_init(&pin, c.mode, c.pull, GpioSpeedLow);
        vexa_hal_gpio_remove_int_callback(&pin);
        EXPECT_EQ((EXTI->EXTICR[0] & 0xFFu), kPortC);
        Counter counter;
        vexa_hal_gpio_add_int_callback(&pin, count, &counter);
        // With a pull-up the pin starts high: Low falls, Released rises, High and Released change
        // nothing. With a pull-down it starts low and only High and the last Released make edges.
        // Floating, it starts low, High raises it and the last Released keeps it there.
        for(PinDrive d : {PinDrive::Low, PinDrive::Released, PinDrive::High, PinDrive::Released}) {
            sim::chip::pin_drive(kPortC, 0, d);
            // Settles after each step, since two edges left pending together could be served by
            // one interrupt entry.
            hal_test_settle_interrupts();
        }
        EXPECT_EQ(counter.calls, c.calls);
        EXPECT_EQ(EXTI->RPR1 & 1u, 0u);
        EXPECT_EQ(EXTI->FPR1 & 1u, 0u);
        // The slot has to be emptied before the next case, because adding a second callback to a
        // line is a crash. The slots are indexed by line, so PC0 uses entry 0.
        vexa_hal_gpio_remove_int_callback(&pin);
        EXPECT_EQ(gpio_interrupt[0].callback, nullptr);
    }
}

TEST(HalGpioExti, MaskedLineKeepsItsCallbackAndCallsNothing) {
    boot_pins();
    const GpioPin& pin = gpio_back_display_fr;  // PC5
    vexa_hal_gpio_init(&pin, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
    Counter counter;
    vexa_hal_gpio_add_int_callback(&pin, count, &counter);
    // Only masks the line. The callback and its context stay registered, so enabling it again
    // needs no second registration.
    vexa_hal_gpio_disable_int_callback(&pin);
    sim::chip::pin_drive(kPortC, 5, PinDrive::High);
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 0);
    // The edge stayed pending: unmasking delivers it.
    EXPECT_TRUE(vexa_hal_gpio_int_pending(&pin));
    vexa_hal_gpio_enable_int_callback(&pin);
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_FALSE(vexa_hal_gpio_int_pending(&pin));
    // With interrupts masked an edge is flagged until the callback has run.
    __disable_irq();
    // The pin is still high, so it has to go low first. That falling edge does not match the
    // rising trigger; only the second step flags one, which brings the count from 1 to 2.
    sim::chip::pin_drive(kPortC, 5, PinDrive::Low);
    sim::chip::pin_drive(kPortC, 5, PinDrive::High);
    EXPECT_TRUE(vexa_hal_gpio_int_pending(&pin));
    EXPECT_EQ(counter.calls, 1);
    __enable_irq();
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 2);
    EXPECT_FALSE(vexa_hal_gpio_int_pending(&pin));
}

TEST(HalGpioExti, PlainInputTearsDownOnlyTheLineItsOwnPortHolds) {
    boot_pins();
    Counter counter;
    vexa_hal_gpio_init(&gpio_917_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);  // PC6, line 6
    vexa_hal_gpio_add_int_callback(&gpio_917_irq, count, &counter);

    const GpioPin other = {GPIOA, GPIO_PIN_6};  // same line, another port
    vexa_hal_gpio_init_simple(&other, GpioModeInput);
    EXPECT_TRUE(EXTI->IMR1 & (1u << 6));
    EXPECT_TRUE(EXTI->FTSR1 & (1u << 6));

    vexa_hal_gpio_init_simple(&gpio_917_irq, GpioModeInput);
    EXPECT_FALSE(EXTI->IMR1 & (1u << 6));
    EXPECT_FALSE(EXTI->FTSR1 & (1u << 6));
    EXPECT_FALSE(EXTI->RTSR1 & (1u << 6));
    // A falling edge, the very one the callback was set up for, so a line left partly configured
    // would show in the count.
    sim::chip::pin_drive(kPortC, 6, PinDrive::Low);
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 0);
}

// At namespace scope because remove_self is registered with a null context and has no other way to
// reach its counter.
Counter self_removing;

void remove_self(void*) {
    self_removing.calls++;
    // Empties the slot while the handler is still serving the line, so the handler must look at
    // the slot again before calling for the second edge.
    vexa_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
}

TEST(HalGpioExti, CallbackRemovedFromItselfMissesTheOtherEdgeOfTheSameEntry) {
    boot_pins();
    const GpioPin& pin = gpio_bq25798_irq;
    vexa_hal_gpio_init(&pin, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
    vexa_hal_gpio_add_int_callback(&pin, remove_self, nullptr);
    // Both edges while interrupts are masked: one entry finds both flags.
    __disable_irq();
    sim::chip::pin_drive(kPortC, 0, PinDrive::High);
    sim::chip::pin_drive(kPortC, 0, PinDrive::Released);
    // ANDing both pending registers with bit 0 gives 1 only if the rising and the falling flag are
    // set together, which is the state this test depends on.
    EXPECT_EQ(EXTI->RPR1 & EXTI->FPR1 & 1u, 1u);
    __enable_irq();
    hal_test_settle_interrupts();
    EXPECT_EQ(self_removing.calls, 1);
    // The falling edge was not reported, but its flag still has to be cleared, or it would stay
    // pending for the next callback.
    EXPECT_EQ(EXTI->FPR1 & 1u, 0u);
    // The slot is free again.
    Counter counter;
    vexa_hal_gpio_add_int_callback(&pin, count, &counter);
}

TEST(HalGpioExti, EventModesAlsoSetTheEventMask) {
    boot_pins();
    vexa_hal_gpio_init(&gpio_back_display_fr, GpioModeEventRiseFall, GpioPullNo, GpioSpeedLow);
    EXPECT_TRUE(EXTI->EMR1 & (1u << 5));
    EXPECT_TRUE(EXTI->RTSR1 & (1u << 5));
    EXPECT_TRUE(EXTI->FTSR1 & (1u << 5));
    // An event reaches the core without an interrupt handler, so the interrupt mask stays clear
    // although both edge triggers are set.
    EXPECT_FALSE(EXTI->IMR1 & (1u << 5));
}

TEST(HalGpioExti, FrontDisplayPowerLineReportsItsOwnToggling) {
    boot_pins();
    vexa_hal_display_power_pin_init();
    EXPECT_EQ(field2(GPIOB->MODER, 12), GPIO_MODER_OUTPUT);
    EXPECT_EQ(field2(GPIOB->PUPDR, 12), GPIO_PUPDR_UP);
    Counter counter;
    vexa_hal_display_power_pin_attach_callback(count, &counter);
    // Becoming a low output was itself a falling edge, reported once unmasked.
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 1);
    vexa_hal_display_power_enable();
    hal_test_settle_interrupts();
    EXPECT_TRUE(vexa_hal_display_power_pin_read());
    vexa_hal_display_power_disable();
    hal_test_settle_interrupts();
    EXPECT_FALSE(vexa_hal_display_power_pin_read());
    // One call from the set-up, one for the rise and one for the fall. Settling between the two
    // switches keeps them from merging into one entry.
    EXPECT_EQ(counter.calls, 3);
    vexa_hal_display_power_pin_interrupt_disable();
    vexa_hal_display_power_enable();
    hal_test_settle_interrupts();
    EXPECT_EQ(counter.calls, 3);
    vexa_hal_display_power_pin_interrupt_enable();
    hal_test_settle_interrupts();
    // The rise made while the interrupt was off stayed pending, so enabling it delivers the fourth
    // call without a new edge.
    EXPECT_EQ(counter.calls, 4);
}

TEST(HalGpioDeathTest, BadPinsPullsModesAndSecondCallbackStop) {
    hal_test_expect_crash(hal_test_child([] {
        // A pin description has to name exactly one pin; a mask with two bits is refused although
        // both pins exist.
        const GpioPin two = {GPIOB, GPIO_PIN_1 | GPIO_PIN_2};
        vexa_hal_gpio_init_simple(&two, GpioModeInput);
    }), "Invalid argument");
    hal_test_expect_crash(hal_test_child([] {
        // The port pointer is checked too: a valid peripheral address that is not a GPIO port is
        // refused.
        const GpioPin not_a_port = {reinterpret_cast<GPIO_TypeDef*>(EXTI), GPIO_PIN_1};
        vexa_hal_gpio_init_simple(&not_a_port, GpioModeInput);
    }), "Invalid argument");
    hal_test_expect_crash(hal_test_child([] {
        vexa_hal_gpio_init(&gpio_917_rst, GpioModeInput, static_cast<GpioPull>(3), GpioSpeedLow);
    }), "Incorrect GpioPull");
    hal_test_expect_crash(hal_test_child([] {
        vexa_hal_gpio_init(&gpio_917_rst, static_cast<GpioMode>(12), GpioPullNo, GpioSpeedLow);
    }), "Incorrect GpioMode");
    hal_test_expect_crash(hal_test_child([] {
        // The plain init takes no function number, so it has to refuse the alternate function
        // modes; those go through vexa_hal_gpio_init_ex.
        vexa_hal_gpio_init(&gpio_917_rst, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow);
    }), "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] {
        // PA6 and PC6 are different pins on the same line, and a line has one callback slot, so
        // the second registration stops.
        const GpioPin same_line = {GPIOA, GPIO_PIN_6};
        vexa_hal_gpio_add_int_callback(&gpio_917_irq, count, nullptr);
        vexa_hal_gpio_add_int_callback(&same_line, count, nullptr);
    }), "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] { vexa_hal_gpio_add_int_callback(&gpio_917_irq, nullptr, nullptr); }),
                          "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] { vexa_hal_gpio_init_simple(nullptr, GpioModeInput); }),
                          "vexa_check failed");
}

}  // namespace
