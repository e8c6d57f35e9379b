/* A JPEG thumbnail of a picture file, as the back end asks the platform for
 * one: the first image of the file, turned by its orientation, scaled down
 * from the full image (never from an embedded preview) so that its longest
 * side is at most 640 pixels, and encoded at falling quality until the
 * encoding fits in 256 KiB.
 *
 * Only JPEG, PNG, WebP, GIF and HEIC files are decoded. The result is a
 * buffer from malloc that the caller releases with free, with its length in
 * *length; NULL with *length 0 when the path or length is missing, the file
 * is not such a picture or no quality fits. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned char* ostrel_file_thumbnail_jpeg(const char* path, size_t* length);

#ifdef __cplusplus
}
#endif
