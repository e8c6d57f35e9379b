// The handshake's store key: which lines decode, and that decoding leaves no
// copy of the key in freed memory. This program replaces operator new and
// delete so that every block given back while a decoding runs is searched,
// before it is released, for the key in the forms a copy would take: its
// bytes in a row, its values as integers one after the other at a fixed
// stride (how a parsed array keeps them), and its decimal text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "protocol/request.h"

namespace {

// 32 distinct bytes that hardly occur by chance: 0xc1, 0xc2, ... 0xe0.
constexpr unsigned kFirstKeyByte = 0xc1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kRun = 4;  // consecutive key values that make a copy

bool g_watching = false;
int g_copies_freed = 0;

bool is_key_byte(unsigned value) { return value >= kFirstKeyByte && value < kFirstKeyByte + kKeyBytes; }

template <typename Word>
bool run_of_words(const unsigned char* block, std::size_t size, std::size_t stride) {
  for (std::size_t at = 0; at + (kRun - 1) * stride + sizeof(Word) <= size; at += sizeof(Word)) {
    Word first;
    std::memcpy(&first, block + at, sizeof first);
    if (!is_key_byte(static_cast<unsigned>(first)) || first > 0xff) continue;
    bool run = true;
    for (std::size_t i = 1; i < kRun && run; ++i) {
      Word next;
      std::memcpy(&next, block + at + i * stride, sizeof next);
      run = next == static_cast<Word>(first + i);
    }
    if (run) return true;
  }
  return false;
}

bool holds_key_text(const unsigned char* block, std::size_t size) {
  for (unsigned first = kFirstKeyByte; first + kRun <= kFirstKeyByte + kKeyBytes; ++first) {
    std::string text = std::to_string(first);
    for (unsigned i = 1; i < kRun; ++i) text += "," + std::to_string(first + i);
    if (::memmem(block, size, text.data(), text.size()) != nullptr) return true;
  }
  return false;
}

bool holds_key(const unsigned char* block, std::size_t size) {
  if (run_of_words<std::uint8_t>(block, size, 1)) return true;
  if (run_of_words<std::uint32_t>(block, size, 4)) return true;
  for (std::size_t stride : {8, 16, 24, 32}) {
    if (run_of_words<std::uint64_t>(block, size, stride)) return true;
  }
  return holds_key_text(block, size);
}

void inspect(void* p) {
  if (!g_watching || p == nullptr) return;
  g_watching = false;  // what the search itself allocates is not watched
  if (holds_key(static_cast<const unsigned char*>(p), ::malloc_usable_size(p))) ++g_copies_freed;
  g_watching = true;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace ostrel::worker {
namespace {

std::string key_text(const char* separator = ",") {
  std::string text = "[";
  for (unsigned i = 0; i < kKeyBytes; ++i) {
    if (i > 0) text += separator;
    text += std::to_string(kFirstKeyByte + i);
  }
  return text + "]";
}

// A key of 32 elements whose element `index` is written as `element`.
std::string key_with(std::size_t index, const std::string& element) {
  std::string text = "[";
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    if (i > 0) text += ",";
    text += i == index ? element : std::to_string(7);
  }
  return text + "]";
}

std::string object_line(const std::string& key) {
  return R"({"protocol":1,"owner":"owner-1","key":)" + key + "}\n";
}

TEST(HandshakeKey, DecodingLeavesNoCopyOfTheKeyInFreedMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer replaces the allocator whose freed blocks this searches";
#endif
  const std::string lines[] = {
      object_line(key_text()),
      R"([1,"owner-1",)" + key_text() + "]\n",
      " {\"key\" : " + key_text(" ,\n ") + " , \"owner\":\"owner-1\",\"protocol\":1 } \n",
  };
  for (const auto& line : lines) {
    g_copies_freed = 0;
    g_watching = true;
    bool decoded = false;
    bool key_right = true;
    {
      auto open = decode_open(line);
      decoded = open.has_value() && open->owner == "owner-1";
      for (std::size_t i = 0; decoded && i < kKeyBytes; ++i) key_right = key_right && open->key[i] == kFirstKeyByte + i;
    }
    g_watching = false;
    EXPECT_TRUE(decoded) << line;
    EXPECT_TRUE(key_right) << line;
    EXPECT_EQ(g_copies_freed, 0) << line;
  }
}

TEST(HandshakeKey, DecodesOnlyAKeyOfThirtyTwoIntegersUpTo255) {
  const std::string seven = key_with(0, "7");
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  const Case cases[] = {
      {"0 and 255", object_line(key_with(3, "0").replace(1, 1, "255")), true},
      {"escaped member name", R"({"protocol":1,"owner":"owner-1","k\u0065y":)" + seven + "}\n", true},
      {"key text inside the owner", R"({"owner":"o\",\"key\":[1]","protocol":1,"key":)" + seven + "}\n", true},
      {"element 256", object_line(key_with(5, "256")), false},
      {"element of four digits", object_line(key_with(5, "1000")), false},
      {"leading zero", object_line(key_with(5, "07")), false},
      {"negative element", object_line(key_with(5, "-1")), false},
      {"fraction", object_line(key_with(5, "1.0")), false},
      {"exponent", object_line(key_with(5, "1e2")), false},
      {"text element", object_line(key_with(5, "\"1\"")), false},
      {"nested array", object_line(key_with(5, "[1]")), false},
      {"null element", object_line(key_with(5, "null")), false},
      {"31 elements", object_line("[" + seven.substr(3)), false},
      {"33 elements", object_line("[7," + seven.substr(1)), false},
      {"empty key", object_line("[]"), false},
      {"key as text", object_line("\"" + std::string(32, 'k') + "\""), false},
      {"no key", R"({"protocol":1,"owner":"owner-1","x":)" + seven + "}\n", false},
      {"key twice", R"({"protocol":1,"owner":"owner-1","key":)" + seven + R"(,"key":)" + seven + "}\n", false},
      {"key twice, once escaped", R"({"owner":"owner-1","key":)" + seven + R"(,"k\u0065y":)" + seven + "}\n", false},
      {"fourth member", R"({"protocol":1,"owner":"owner-1","x":1,"key":)" + seven + "}\n", false},
      {"array form with four elements", R"([1,"owner-1",)" + seven + ",1]\n", false},
      {"array form with the key second", "[1," + seven + ",\"owner-1\"]\n", false},
      {"protocol 2", R"({"protocol":2,"owner":"owner-1","key":)" + seven + "}\n", false},
      {"owner a number", R"({"protocol":1,"owner":5,"key":)" + seven + "}\n", false},
      {"NUL after the value", object_line(seven) + std::string("\0x", 2), false},
      {"unclosed object", R"({"protocol":1,"owner":"owner-1","key":)" + seven + "\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_open(c.line).has_value(), c.accepted) << c.name;
}

}  // namespace
}  // namespace ostrel::worker
