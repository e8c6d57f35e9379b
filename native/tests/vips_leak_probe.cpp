// Built only in the AddressSanitizer tree: does what the tests do through
// libvips whose third-party libraries keep memory the leak checker finds
// unreferenced, and, given "lose", loses something of its own made through
// the same library. Its script (testing/leak_probe.sh) passes only when,
// with the tree's suppressions, nothing is reported without the loss and
// the loss is reported with it.
//
//   vips_leak_probe heif [lose]   saves a picture as HEIF (x265 encodes
//                                 it); loses a set of x265 parameters
//   vips_leak_probe text [lose]   draws a line of text (pango looks its
//                                 fonts up through fontconfig); loses a
//                                 fontconfig pattern
#include <cstdio>
#include <string_view>

#include <vips/vips.h>
#include <x265.h>

#include "testing/leak_probe.h"

namespace {

[[gnu::noinline]] void lose_x265_parameters() {
  x265_param* parameters = x265_param_alloc();
  x265_param_default_preset(parameters, "ultrafast", nullptr);
  held = parameters;
  held = nullptr;
}

bool save_as_heif() {
  VipsImage* black = nullptr;
  if (vips_black(&black, 64, 48, "bands", 3, nullptr) != 0) return false;
  void* saved = nullptr;
  size_t size = 0;
  const bool done = vips_image_write_to_buffer(black, ".heic", &saved, &size, nullptr) == 0;
  g_free(saved);
  g_object_unref(black);
  return done;
}

// As the tests draw their receipts for the text recogniser.
bool draw_text() {
  VipsImage* text = nullptr;
  if (vips_text(&text, "RECEIPT  42.50", "dpi", 300, "font", "sans 12", nullptr) != 0) return false;
  g_object_unref(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || VIPS_INIT(argv[0]) != 0) return 2;
  const std::string_view subject = argv[1];
  const bool lose = argc > 2 && std::string_view(argv[2]) == "lose";
  if (subject == "heif") {
    if (!save_as_heif()) return 3;
    if (lose) lose_x265_parameters();
  } else if (subject == "text") {
    if (!draw_text()) return 3;
    if (lose) lose_a_font_pattern();
  } else {
    return 2;
  }
  overwrite_the_stack();
  std::puts("done");
  return 0;
}
