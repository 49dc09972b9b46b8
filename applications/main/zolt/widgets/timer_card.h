/**
 * @file timer_card.h
 * TimerCard ("widget-timer-card"): the back display's card while a timer runs: "ACTIVE"
 * between two indicator images, the front display mirrored at double size, and the time
 * left. The mirror points at the front display's draw buffer and is redrawn on every second
 * front refresh. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerCard TimerCard;

/** A card under `parent` (null is a contract violation); opens the record "gui". */
TimerCard* timer_card_alloc(Widget* parent);

/** Deletes the card with its children, its subscription and its record. */
void timer_card_free(TimerCard* timer_card);

void timer_card_show_header(TimerCard* timer_card, bool show);
void timer_card_show_time(TimerCard* timer_card, bool show);

/** "mm:ss" below an hour, else "h:mm:ss". */
void timer_card_set_time(TimerCard* timer_card, uint32_t time_s);

Widget* timer_card_get_base(TimerCard* timer_card);

#ifdef __cplusplus
}
#endif
