// For the test binaries that prove a secret leaves no copy in freed memory:
// replaces the global allocator so that every block handed back while a
// watch runs is searched for the watched bytes. Include it in one source
// file of the binary only (it defines the replacements), and keep the
// watched bytes out of the heap before the watch starts.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace ostrel::testing::freed_memory {

inline std::atomic<bool> watching{false};
inline std::atomic<int> found{0};
inline std::string_view watched;

inline void look(void* block) {
  if (!block || !watching.load()) return;
  const auto* begin = static_cast<const char*>(block);
  const auto* end = begin + malloc_usable_size(block);
  if (std::search(begin, end, watched.begin(), watched.end()) != end) ++found;
}

// Counts from now on the blocks handed back that hold `bytes` (which must
// outlive the watch, as a constant does).
inline void watch(std::string_view bytes) {
  watched = bytes;
  found = 0;
  watching = true;
}

// Ends the watch: how many blocks held the bytes.
inline int stop() {
  watching = false;
  return found.load();
}

}  // namespace ostrel::testing::freed_memory

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Every form of new takes its block from malloc, as every form of delete
// hands it back to free: the sanitizers keep their own new[] and nothrow
// forms, whose blocks free would then report as freed the wrong way.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  ostrel::testing::freed_memory::look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
