// As freed_memory_search.h, and the blocks that C libraries (the HTTP
// client, for one) hand back with free() are searched as well: the binary's
// own free() stands in front of the C library's. Include it instead of
// freed_memory_search.h, in one source file of the binary only.
//
// A sanitizer brings its own allocator, whose blocks __libc_free must never
// see; there the binary keeps the C library's free(), kSearchesCLibraryFrees
// is false, and a test that needs the search skips, saying why.
#pragma once

#include "testing/freed_memory_search.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
namespace ostrel::testing::freed_memory {
inline constexpr bool kSearchesCLibraryFrees = false;
}
#else
namespace ostrel::testing::freed_memory {
inline constexpr bool kSearchesCLibraryFrees = true;
}

extern "C" void __libc_free(void* p);

// operator delete hands its blocks on to here too, so a block handed back
// through both is searched twice; a test that expects no copy is not misled.
extern "C" void free(void* p) {
  ostrel::testing::freed_memory::look(p);
  __libc_free(p);
}
#endif
