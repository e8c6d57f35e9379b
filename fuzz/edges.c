// Records the edge from the previous traced block to this one in AFL++'s
// coverage map, as AFL's own instrumentation does: each block is known by
// its return address, and an edge by the two blocks' keys.
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

enum { kMapSize = 1 << 16 };

static __thread uintptr_t previous;

void __sanitizer_cov_trace_pc(void) {
  uintptr_t at = (uintptr_t)__builtin_return_address(0);
  uintptr_t block = ((at >> 4) ^ (at << 8)) & (kMapSize - 1);
  __afl_area_ptr[block ^ previous]++;
  previous = block >> 1;
}
