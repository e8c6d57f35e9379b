// The contact filter the client hands its relay: sender tags (keyed digests
// of handles) of the accepted and the blocked contacts, with the key, so the
// relay can sort arriving envelopes without learning the handles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "msg/proto/codec.h"
#include "msg/proto/ids.h"

namespace ostrel::msg {

// The owner's decision about another handle. `kNoRecord` stands for a handle
// without a stored record and is never stored.
enum class ContactState : std::uint8_t { Accepted = 0, Request = 1, Blocked = 2 };
inline constexpr std::uint8_t kNoRecord = 3;

struct FilterContact {
  Handle handle;
  ContactState state;
};

// The first 16 bytes of HMAC-SHA-256 under `key` over the framed handle.
Id16 sender_tag(const Key32& key, const Handle& handle);

struct ContactFilter {
  static constexpr std::size_t kMaxTags = 10'000;

  std::uint64_t version = 0;
  bool mode = false;  // true: accepted contacts only
  Key32 tag_key{};
  std::vector<Id16> allowed;  // sorted, unique, none of them blocked
  std::vector<Id16> blocked;  // sorted, unique

  // None when the two lists would hold more than 10,000 tags.
  static std::optional<ContactFilter> build(std::uint64_t version, bool mode, const Key32& tag_key,
                                            std::span<const FilterContact> contacts);
  void put(Writer& writer) const;
  static Decoded<ContactFilter> get(Reader& reader);
};

}  // namespace ostrel::msg
