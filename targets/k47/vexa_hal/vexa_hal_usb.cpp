/*
 * Brings up the USB high-speed controller and its PHY by direct register writes, and hooks a
 * handler to its interrupt through the interrupt layer.
 */
#include "vexa_hal_usb.h"

#include <k47_device.h>

#include "vexa_hal_bus.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

extern "C" void vexa_hal_usb_init(void) {
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_OTGHSSEL_Msk) | (RCC_CCIPR2_OTGHSSEL_HSE << RCC_CCIPR2_OTGHSSEL_Pos);
    SYSCFG->OTGHSPHYCR = (SYSCFG->OTGHSPHYCR & ~SYSCFG_OTGHSPHYCR_CLKSEL_Msk) |
                         (SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ << SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
    vexa_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    vexa_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    vexa_hal_bus_enable(VexaHalBusOTG_HS);
    vexa_hal_bus_enable(VexaHalBusUSBPHY);
    PWR->SVMCR |= PWR_SVMCR_USV;
    PWR->VOSR |= PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN;
    // The PHY is enabled only after its 16 MHz reference, bus clocks and supply are set up. The
    // controller's own registers are written last, since they need its bus clock from
    // vexa_hal_bus_enable.
    SYSCFG->OTGHSPHYCR |= SYSCFG_OTGHSPHYCR_EN;
    // No VBUS sensing: the device controller always sees VBUS valid.
    USB_OTG_HS->GCCFG &= ~USB_OTG_GCCFG_VBDEN;
    USB_OTG_HS->GOTGCTL |= USB_OTG_GOTGCTL_VBVALOEN | USB_OTG_GOTGCTL_VBVALOVAL;
}

extern "C" void vexa_hal_usb_set_irq(VexaHalInterruptISR isr, void* context) {
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUSBHS, VexaHalInterruptPriorityNormal, isr, context);
}
