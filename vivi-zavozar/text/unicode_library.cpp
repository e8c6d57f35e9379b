#include "text/unicode_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <unicode/uvernum.h>

namespace ostrel::worker::text {

namespace {

// ICU's entry points carry its version in their names; the header's
// renaming macros give the names this build was compiled against.
#define OSTREL_ICU_NAME_TEXT(name) #name
#define OSTREL_ICU_NAME(name) OSTREL_ICU_NAME_TEXT(name)

constexpr char kLibraryName[] = "libicuuc.so." U_ICU_VERSION_SHORT;

[[noreturn]] void cannot_load(const char* what) {
  const char* reason = dlerror();
  std::fprintf(stderr, "ostrel-vivi-zavozar: cannot load %s from %s: %s\n", what, kLibraryName,
               reason ? reason : "not found");
  std::abort();
}

template <typename Function>
void resolve(void* library, const char* name, Function& out) {
  void* found = dlsym(library, name);
  if (found == nullptr) cannot_load(name);
  out = reinterpret_cast<Function>(found);
}

UnicodeLibrary load() {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannot_load("ICU");
  UnicodeLibrary icu{};
  resolve(library, OSTREL_ICU_NAME(u_hasBinaryProperty), icu.has_binary_property);
  resolve(library, OSTREL_ICU_NAME(u_charType), icu.char_type);
  resolve(library, OSTREL_ICU_NAME(ucasemap_open), icu.case_map_open);
  resolve(library, OSTREL_ICU_NAME(ucasemap_close), icu.case_map_close);
  resolve(library, OSTREL_ICU_NAME(ucasemap_utf8ToLower), icu.utf8_to_lower);
  // The library stays loaded for the life of the process.
  return icu;
}

}  // namespace

const UnicodeLibrary& unicode_library() {
  static const UnicodeLibrary icu = load();
  return icu;
}

}  // namespace ostrel::worker::text
