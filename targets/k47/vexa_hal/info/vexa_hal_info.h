/**
 * @file vexa_hal_info.h
 * Device information: the firmware's version record, the MAC address and the
 * unique id as keyed properties.
 */
#pragma once

#include <stdint.h>

#include <toolbox/property.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The device-information API version: 0.0. */
void vexa_hal_info_get_api_version(uint16_t* major, uint16_t* minor);

/** Calls `out` once per property, in a fixed order, with the key's parts
 *  joined by `sep` and the last flag false. With "." the commit key gains
 *  the part "hash" and the branch key the part "name". */
void vexa_hal_info_get(PropertyValueCallback out, char sep, void* context);

#ifdef __cplusplus
}
#endif
