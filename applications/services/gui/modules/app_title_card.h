/**
 * @file app_title_card.h
 * An application's title card: an icon and a title in a centred row.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AppTitleCard AppTitleCard;

AppTitleCard* app_title_card_alloc(Widget* parent);
void app_title_card_free(AppTitleCard* card);
Widget* app_title_card_get_base(AppTitleCard* card);

/** The icon from an image file (not null); a file that does not load leaves it empty. */
void app_title_card_set_image(AppTitleCard* card, const char* file_path);
/** The title (not null, copied). */
void app_title_card_set_text(AppTitleCard* card, const char* text);

#ifdef __cplusplus
}
#endif
