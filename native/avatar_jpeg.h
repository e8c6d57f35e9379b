/* Avatar JPEGs: the first image of a picture, turned upright and scaled down
 * from the image itself (never from a preview stored in the file) so that its
 * longest side is at most 256 pixels, encoded at quality 82, then 66, then
 * 50 until it fits in 131,072 bytes.
 *
 * Only JPEG, PNG, WebP, GIF and HEIC are decoded. The result is a buffer from
 * malloc holding exactly the encoded bytes, with its length in *length; the
 * caller releases it with free. Null when an argument is missing, the path is
 * not UTF-8, the data is no such picture or no quality fits. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets *length to 0 first. */
unsigned char* ostrel_file_avatar_jpeg(const char* path, size_t* length);
/* From a copy of 1 to 16,777,216 bytes; any other length, or a null pointer,
 * gives null without touching *length. */
unsigned char* ostrel_bytes_avatar_jpeg(const unsigned char* bytes, size_t size, size_t* length);

#ifdef __cplusplus
}
#endif
