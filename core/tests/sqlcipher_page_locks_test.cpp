// The page locks behind SQLCipher's memory security: a page stays locked as
// long as one allocation locked on it lives, whatever else is freed, and a
// page left without one stays locked until the idle pages are released; and
// the wipe of what SQLCipher frees.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int ostrel_sqlcipher_mlock(const void* addr, size_t len);
extern "C" int ostrel_sqlcipher_munlock(const void* addr, size_t len);
extern "C" void ostrel_sqlcipher_release_idle_pages(void);

namespace {

// Four fresh pages of their own mapping, unmapped at the end.
class Pages {
 public:
  Pages() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 4 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~Pages() {
    if (base_) munmap(base_, 4 * size_);
  }
  char* at(int page, std::size_t offset = 0) const { return base_ + page * size_ + offset; }
  // Gives one page back to the system and maps a fresh one at its address,
  // as an allocator that returns memory and takes it again does.
  bool remap(int page) const {
    if (munmap(at(page), size_) != 0) return false;
    return mmap(at(page), size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == at(page);
  }
  std::size_t size() const { return size_; }

  // Which of the four pages the kernel holds locked, as "L" or "-" each,
  // read from the Locked: figures of this process's mappings.
  std::string locked() const {
    std::string out(4, '-');
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return "?";
    char line[512];
    std::uintptr_t lo = 0, hi = 0;
    while (std::fgets(line, sizeof line, f)) {
      unsigned long a, b;
      // A mapping's first line starts with its address range.
      if (std::sscanf(line, "%lx-%lx ", &a, &b) == 2) {
        lo = a;
        hi = b;
        continue;
      }
      unsigned long kb;
      if (std::sscanf(line, "Locked: %lu kB", &kb) == 1 && kb > 0) {
        for (int p = 0; p < 4; ++p) {
          auto page = reinterpret_cast<std::uintptr_t>(at(p));
          if (page >= lo && page < hi) out[p] = 'L';
        }
      }
    }
    std::fclose(f);
    return out;
  }

 private:
  std::size_t size_;
  char* base_ = nullptr;
};

enum class Op { Lock, Unlock, ReleaseIdle, Remap };

struct Call {
  Op op;
  int page;
  std::size_t offset;
  std::size_t length;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
  std::vector<std::string> after;  // locked pages after each call
};

TEST(SqlcipherPageLocks, KeepAPageLockedWhileAnyAllocationLockedOnItLivesAndIdleOnesUntilReleased) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stands in for mlock and locks nothing";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer stands in for mlock and locks nothing";
#endif
  // Lengths and offsets as SQLCipher gives them: from the page start to the
  // end of the allocation.
  const std::size_t ps = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr Op L = Op::Lock, U = Op::Unlock, R = Op::ReleaseIdle;
  const std::vector<Case> cases = {
      {"two allocations on one page",
       {{L, 0, 0, 100}, {L, 0, 0, 300}, {U, 0, 0, 100}, {R, 0, 0, 0}, {U, 0, 0, 300}, {R, 0, 0, 0}},
       {"L---", "L---", "L---", "L---", "L---", "----"}},
      {"an allocation across two pages and one on the second",
       {{L, 0, 0, ps + 50}, {L, 1, 0, 400}, {U, 0, 0, ps + 50}, {R, 0, 0, 0}, {U, 1, 0, 400}, {R, 0, 0, 0}},
       {"LL--", "LL--", "LL--", "-L--", "-L--", "----"}},
      {"an unlock that matches no lock leaves the page locked",
       {{L, 2, 0, 64}, {U, 2, 0, 128}, {R, 0, 0, 0}, {U, 2, 0, 64}, {R, 0, 0, 0}},
       {"--L-", "--L-", "--L-", "--L-", "----"}},
      {"the same range locked twice needs two unlocks",
       {{L, 3, 0, 32}, {L, 3, 0, 32}, {U, 3, 0, 32}, {R, 0, 0, 0}, {U, 3, 0, 32}, {R, 0, 0, 0}},
       {"---L", "---L", "---L", "---L", "---L", "----"}},
      {"an idle page taken again needs no new unlock, and a release leaves it locked",
       {{L, 1, 0, 64}, {U, 1, 0, 64}, {L, 1, 0, 64}, {R, 0, 0, 0}, {U, 1, 0, 64}, {R, 0, 0, 0}},
       {"-L--", "-L--", "-L--", "-L--", "-L--", "----"}},
      {"an idle page given back to the system and mapped again is locked anew",
       {{L, 0, 0, 100}, {U, 0, 0, 100}, {Op::Remap, 0, 0, 0}, {L, 0, 0, 100}, {U, 0, 0, 100}, {R, 0, 0, 0}},
       {"L---", "L---", "----", "L---", "L---", "----"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages pages;
    ASSERT_NE(pages.at(0), nullptr);
    ASSERT_EQ(pages.locked(), "----");
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const auto& call = c.calls[i];
      const char* addr = pages.at(call.page, call.offset);
      switch (call.op) {
        case Op::Lock: ASSERT_EQ(ostrel_sqlcipher_mlock(addr, call.length), 0) << "call " << i; break;
        case Op::Unlock: ASSERT_EQ(ostrel_sqlcipher_munlock(addr, call.length), 0) << "call " << i; break;
        case Op::ReleaseIdle: ostrel_sqlcipher_release_idle_pages(); break;
        case Op::Remap: ASSERT_TRUE(pages.remap(call.page)) << "call " << i; break;
      }
      EXPECT_EQ(pages.locked(), c.after[i]) << "after call " << i;
    }
  }
}

// More pages going idle than are kept locked idle: the oldest are unlocked
// without a release, and none of the pages still held.
TEST(SqlcipherPageLocks, UnlocksIdlePagesBeyondTheirLimitWithoutARelease) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stands in for mlock and locks nothing";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer stands in for mlock and locks nothing";
#endif
  const std::size_t ps = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 1100;  // beyond the 1,024 kept idle
  void* p = mmap(nullptr, kPages * ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  char* base = static_cast<char*>(p);
  auto locked_pages = [&] {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmLck: %ld kB", &kb) == 1) break;
    }
    if (f) std::fclose(f);
    return kb * 1024 / static_cast<long>(ps);
  };
  ostrel_sqlcipher_release_idle_pages();
  const long before = locked_pages();
  ASSERT_EQ(ostrel_sqlcipher_mlock(base, ps), 0);  // held throughout
  for (std::size_t i = 1; i < kPages; ++i) ASSERT_EQ(ostrel_sqlcipher_mlock(base + i * ps, ps), 0);
  EXPECT_EQ(locked_pages() - before, static_cast<long>(kPages));
  for (std::size_t i = 1; i < kPages; ++i) ASSERT_EQ(ostrel_sqlcipher_munlock(base + i * ps, ps), 0);
  const long idle = locked_pages() - before - 1;
  EXPECT_GT(idle, 0);
  EXPECT_LE(idle, 1024);
  ostrel_sqlcipher_release_idle_pages();
  EXPECT_EQ(locked_pages() - before, 1);
  ASSERT_EQ(ostrel_sqlcipher_munlock(base, ps), 0);
  ostrel_sqlcipher_release_idle_pages();
  EXPECT_EQ(locked_pages() - before, 0);
  munmap(p, kPages * ps);
}

// With memory security on, what SQLCipher frees is overwritten with zeros
// before the allocator takes it back. Reads the freed block (its first words
// belong to the allocator), so only without AddressSanitizer.
TEST(SqlcipherMemorySecurity, FreedMemoryIsWipedWithZeros) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer refuses reads of freed memory";
#endif
  auto db = ostrel::sqlite::Database::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA cipher_memory_security=ON"));
  ASSERT_EQ(**ostrel::sqlite::query_text(*db, "PRAGMA cipher_memory_security"), "1");
  constexpr int kSize = 8192;
  auto* block = static_cast<unsigned char*>(sqlite3_malloc(kSize));
  void* after = sqlite3_malloc(kSize);  // keeps the freed block off the heap's end
  ASSERT_NE(block, nullptr);
  ASSERT_NE(after, nullptr);
  std::memset(block, 0xA5, kSize);
  sqlite3_free(block);
  int nonzero = 0;
  const volatile unsigned char* freed = block;
  for (int i = 64; i < kSize - 64; ++i) nonzero += freed[i] != 0;
  EXPECT_EQ(nonzero, 0);
  sqlite3_free(after);
}

}  // namespace
