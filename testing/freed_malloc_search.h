// As freed_memory_search.h, and the blocks that C libraries (the HTTP
// client, for one) hand back with free() are searched as well: the binary's
// own free() stands in front of the C library's. Include it instead of
// freed_memory_search.h, in one source file of the binary only.
#pragma once

#include "testing/freed_memory_search.h"

extern "C" void __libc_free(void* p);

// operator delete hands its blocks on to here too, so a block handed back
// through both is searched twice; a test that expects no copy is not misled.
extern "C" void free(void* p) {
  ostrel::testing::freed_memory::look(p);
  __libc_free(p);
}
