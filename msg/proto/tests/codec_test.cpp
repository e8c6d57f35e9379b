#include "msg/proto/codec.h"

#include <gtest/gtest.h>

namespace ostrel::msg {
namespace {

Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

struct U8Value {
  std::uint8_t v;
  static Decoded<U8Value> get(Reader& r) {
    auto x = r.u8();
    if (!x) return std::unexpected(x.error());
    return U8Value{*x};
  }
  void put(Writer& w) const { w.u8(v); }
};

TEST(Codec, EmptyInputIsTruncatedForEveryItem) {
  Bytes empty;
  EXPECT_EQ(Reader(empty).u8().error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).u16().error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).u32().error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).u64().error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).flag().error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).str(10, "t").error().kind, DecodeKind::Truncated);
  EXPECT_EQ(Reader(empty).array<16>().error().kind, DecodeKind::Truncated);
}

TEST(Codec, IntegersAreBigEndian) {
  Writer w;
  w.u32(1);
  w.u16(0x0102);
  w.u64(0x0102030405060708ull);
  EXPECT_EQ(w.data(), b({0, 0, 0, 1, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
  Reader r(w.data());
  EXPECT_EQ(*r.u32(), 1u);
  EXPECT_EQ(*r.u16(), 0x0102);
  EXPECT_EQ(*r.u64(), 0x0102030405060708ull);
}

TEST(Codec, TextLimitsAndChecks) {
  struct Case { const char* name; Bytes input; std::size_t limit; std::optional<DecodeKind> error; };
  const Case cases[] = {
      {"length equal to the limit", b({0, 3, 'a', 'b', 'c'}), 3, std::nullopt},
      {"one above the limit, input long enough", b({0, 4, 'a', 'b', 'c', 'd'}), 3, DecodeKind::TooLong},
      {"longer than the input, within the limit", b({0, 5, 'a'}), 10, DecodeKind::Truncated},
      {"not UTF-8", b({0, 2, 0xC3, 0x28}), 10, DecodeKind::Invalid},
      {"surrogate in UTF-8", b({0, 3, 0xED, 0xA0, 0x80}), 10, DecodeKind::Invalid},
      {"cut multi-byte character", b({0, 1, 0xC3}), 10, DecodeKind::Invalid},
      {"valid two-byte text", b({0, 2, 0xC3, 0xA9}), 10, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Reader(c.input).str(c.limit, "text");
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, *c.error) << c.name;
      if (*c.error != DecodeKind::Truncated) {
        EXPECT_EQ(got.error().label, "text") << c.name;
      }
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
}

TEST(Codec, FlagsListsAndTrailingBytes) {
  auto flag = Reader(b({2})).flag();
  EXPECT_EQ(flag.error(), DecodeError::invalid("flag"));

  Bytes zero = b({0, 0});
  Reader empty_list(zero);
  auto list = empty_list.list<U8Value>(16, "items", U8Value::get);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  // A count above the limit fails before any element is read.
  Bytes huge = b({0xFF, 0xFF});
  auto over = Reader(huge).list<U8Value>(16, "items", U8Value::get);
  EXPECT_EQ(over.error(), DecodeError::too_long("items"));

  EXPECT_EQ(from_bytes<U8Value>(b({7}))->v, 7);
  EXPECT_EQ(from_bytes<U8Value>(b({7, 0})).error().kind, DecodeKind::TrailingBytes);
  EXPECT_EQ(to_bytes(U8Value{9}), b({9}));
}

TEST(Codec, ByteStringsAndTheTextForm) {
  auto too_long = Reader(b({0, 0, 0, 5, 1, 2, 3, 4, 5})).bytes(4, "payload");
  EXPECT_EQ(too_long.error(), DecodeError::too_long("payload"));
  EXPECT_EQ(to_string(DecodeError::truncated(4)), "Truncated(4)");
  EXPECT_EQ(to_string(DecodeError::too_long("handle")), "TooLong(\"handle\")");
  EXPECT_EQ(to_string(DecodeError::tag(3)), "UnknownTag(3)");
  EXPECT_EQ(to_string(DecodeError::trailing()), "TrailingBytes");
}

TEST(CodecDeathTest, WriterLimitsStopTheProgram) {
  Writer w;
  std::string big(65'536, 'a');
  EXPECT_DEATH(w.str(big), "string under 64 KiB");
  EXPECT_DEATH(w.count(65'536), "list under 64 Ki items");
}

}  // namespace
}  // namespace ostrel::msg
