// What the leak probes share: a place that holds each lost block only until
// the next takes its place, a font pattern to lose, and a clean stack.
//
// Each loss is made out of main, in a function of its own whose frame is
// overwritten afterwards, so that no pointer left on the stack keeps the
// lost memory reachable; the probes' scripts know a loss by that function's
// name on its stack.
#pragma once

#include <fontconfig/fontconfig.h>

namespace {

// Each block is held here only until the next takes its place.
void* volatile held;

[[gnu::noinline]] [[maybe_unused]] void lose_a_font_pattern() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-12:bold"));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("a family of ours"));
  held = pattern;
  held = nullptr;
}

[[gnu::noinline]] void overwrite_the_stack() {
  volatile char junk[16384];
  for (auto& c : junk) c = 0;
}

}  // namespace
