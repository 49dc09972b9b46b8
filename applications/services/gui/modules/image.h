/**
 * @file image.h
 * An image from a file the graphics library can read (its binary image format or PNG), sized to
 * the image. A file that cannot be loaded shows the built-in 9 x 9 load-error image.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/** Shows the file at `file_path` (not null; paths without a drive letter, such as
 *  "/ext/apps_assets/...", go to the default drive). False, with the load-error image shown,
 *  when the file cannot be opened or decoded. */
bool image_set_source(Image* image, const char* file_path);

#ifdef __cplusplus
}
#endif
