// The page locks behind SQLCipher's memory security: a page stays locked as
// long as one allocation locked on it lives, whatever else is freed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int ostrel_sqlcipher_mlock(const void* addr, size_t len);
extern "C" int ostrel_sqlcipher_munlock(const void* addr, size_t len);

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

struct Call {
  bool lock;
  int page;
  std::size_t offset;
  std::size_t length;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
  std::vector<std::string> after;  // locked pages after each call
};

TEST(SqlcipherPageLocks, KeepAPageLockedWhileAnyAllocationLockedOnItLives) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stands in for mlock and locks nothing";
#endif
  // Lengths and offsets as SQLCipher gives them: from the page start to the
  // end of the allocation.
  const std::size_t ps = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::vector<Case> cases = {
      {"two allocations on one page",
       {{true, 0, 0, 100}, {true, 0, 0, 300}, {false, 0, 0, 100}, {false, 0, 0, 300}},
       {"L---", "L---", "L---", "----"}},
      {"an allocation across two pages and one on the second",
       {{true, 0, 0, ps + 50}, {true, 1, 0, 400}, {false, 0, 0, ps + 50}, {false, 1, 0, 400}},
       {"LL--", "LL--", "-L--", "----"}},
      {"an unlock that matches no lock leaves the page locked",
       {{true, 2, 0, 64}, {false, 2, 0, 128}, {false, 2, 0, 64}},
       {"--L-", "--L-", "----"}},
      {"the same range locked twice needs two unlocks",
       {{true, 3, 0, 32}, {true, 3, 0, 32}, {false, 3, 0, 32}, {false, 3, 0, 32}},
       {"---L", "---L", "---L", "----"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages pages;
    ASSERT_NE(pages.at(0), nullptr);
    ASSERT_EQ(pages.locked(), "----");
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const auto& call = c.calls[i];
      const char* addr = pages.at(call.page, call.offset);
      int rc = call.lock ? ostrel_sqlcipher_mlock(addr, call.length) : ostrel_sqlcipher_munlock(addr, call.length);
      ASSERT_EQ(rc, 0) << "call " << i;
      EXPECT_EQ(pages.locked(), c.after[i]) << "after call " << i;
    }
  }
}

}  // namespace
