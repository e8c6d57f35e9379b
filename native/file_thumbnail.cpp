#include "native/file_thumbnail.h"

#include "native/picture_jpeg.h"

extern "C" unsigned char* ostrel_file_thumbnail_jpeg(const char* path, size_t* length) {
  return ostrel::native::file_jpeg(path, {640, 262'144}, length);
}
