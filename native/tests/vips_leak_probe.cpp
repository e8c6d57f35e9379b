// Built only in the AddressSanitizer tree: does what the tests do through
// libvips whose third-party libraries keep memory the leak checker finds
// unreferenced, and, given "lose", loses something of its own made through
// the same library. Its script (vips_leak_probe.sh) passes only when, with
// the tree's suppressions, nothing is reported without the loss and the
// loss is reported with it.
//
//   vips_leak_probe heif FILE [lose]   saves a picture as HEIF (x265
//                                      encodes it); loses a set of x265
//                                      parameters
//   vips_leak_probe text FILE [lose]   draws a line of text (pango looks
//                                      its fonts up through fontconfig);
//                                      loses a fontconfig pattern
#include <cstdio>
#include <string>
#include <string_view>

#include <fontconfig/fontconfig.h>
#include <vips/vips.h>
#include <x265.h>

namespace {

// Each block is held here only until the next takes its place.
void* volatile held;

// Out of main, its frame overwritten afterwards, so that no pointer left on
// the stack keeps the lost memory reachable.
[[gnu::noinline]] void lose_x265_parameters() {
  x265_param* parameters = x265_param_alloc();
  x265_param_default_preset(parameters, "ultrafast", nullptr);
  held = parameters;
  held = nullptr;
}

[[gnu::noinline]] void lose_a_font_pattern() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-12:bold"));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("a family of ours"));
  held = pattern;
  held = nullptr;
}

[[gnu::noinline]] void overwrite_the_stack() {
  volatile char junk[16384];
  for (auto& c : junk) c = 0;
}

bool save_as_heif(const std::string& path) {
  VipsImage* black = nullptr;
  if (vips_black(&black, 64, 48, "bands", 3, nullptr) != 0) return false;
  bool saved = vips_image_write_to_file(black, path.c_str(), nullptr) == 0;
  g_object_unref(black);
  return saved;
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
  if (argc < 3 || VIPS_INIT(argv[0]) != 0) return 2;
  const std::string_view subject = argv[1];
  const bool lose = argc > 3 && std::string_view(argv[3]) == "lose";
  if (subject == "heif") {
    if (!save_as_heif(argv[2])) return 3;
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
