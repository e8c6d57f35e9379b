#include "core/bytes.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace ostrel {
namespace {

TEST(SecretBytes, GrowsKeepsContentAndMovesOut) {
  SecretBytes b;
  for (int i = 0; i < 1000; ++i) b.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_GE(b.capacity(), 1000u);
  EXPECT_EQ(b[999], static_cast<std::uint8_t>(999));
  SecretBytes moved(std::move(b));
  EXPECT_EQ(moved.size(), 1000u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  moved.clear();
  EXPECT_EQ(moved.capacity(), 0u);
}

TEST(SecretBytes, AWipeLeavesPagesOfAReserveNeverWrittenUntouched) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator touches what it frees";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's allocator touches what it frees";
#else
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  SecretBytes b;
  b.reserve(8 << 20);  // 2,048 pages of 4 KiB, left to the system until written
  const std::uint8_t line[] = "{\"id\":\"1\"}\n";
  b.append(line, sizeof line);
  b.set_size(0);
  const long before = faults();
  b.clear();
  EXPECT_LT(faults() - before, 64);
#endif
}

TEST(Wipe, ClearsTheWholeCapacityOfAString) {
  std::string s(100, 'k');
  s.resize(10);  // capacity stays; bytes beyond the length still hold 'k'
  char* data = s.data();
  std::size_t capacity = s.capacity();
  wipe(s);
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0) << i;
}

TEST(Hex, LowerCase) { EXPECT_EQ(to_hex(Bytes{0x00, 0xab, 0xff}), "00abff"); }

}  // namespace
}  // namespace ostrel
