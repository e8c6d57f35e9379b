// The Unicode character data and case mapping the worker takes from ICU.
// ICU is loaded the first time a request needs it, never at start: most
// requests do not use it, and loading it with its data was the largest
// part of a worker's start after the store itself. A worker that cannot
// load it stops with a message on standard error, as it did when the
// library was missing at start.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace ostrel::worker::text {

struct UnicodeLibrary {
  decltype(&::u_hasBinaryProperty) has_binary_property;
  decltype(&::u_charType) char_type;
  decltype(&::ucasemap_open) case_map_open;
  decltype(&::ucasemap_close) case_map_close;
  decltype(&::ucasemap_utf8ToLower) utf8_to_lower;
};

// The library, loaded on the first call.
const UnicodeLibrary& unicode_library();

}  // namespace ostrel::worker::text
