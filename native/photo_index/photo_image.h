/* A decoded picture as the photo bridge hands it to the analysis engine:
 * 8-bit sRGB, three bytes per pixel (R, G, B), rows without gaps. The
 * engine borrows it for one call and neither keeps nor frees it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ostrel_photo_image {
  int32_t width;
  int32_t height;
  const unsigned char* rgb; /* width * height * 3 bytes */
} ostrel_photo_image;

#ifdef __cplusplus
}
#endif
