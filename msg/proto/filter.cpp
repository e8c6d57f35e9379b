#include "msg/proto/filter.h"

#include <algorithm>

#include "core/crypto.h"
#include "msg/proto/sig.h"

namespace ostrel::msg {

Id16 sender_tag(const Key32& key, const Handle& handle) {
  auto digest = crypto::hmac_sha256(key, sig::framed(sig::kContactFilter, view(handle.text())));
  Id16 tag;
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}

std::optional<ContactFilter> ContactFilter::build(std::uint64_t version, bool mode, const Key32& tag_key,
                                                  std::span<const FilterContact> contacts) {
  ContactFilter filter{version, mode, tag_key, {}, {}};
  for (const auto& c : contacts) {
    if (c.state == ContactState::Blocked) filter.blocked.push_back(sender_tag(tag_key, c.handle));
  }
  std::sort(filter.blocked.begin(), filter.blocked.end());
  filter.blocked.erase(std::unique(filter.blocked.begin(), filter.blocked.end()), filter.blocked.end());
  for (const auto& c : contacts) {
    if (c.state != ContactState::Accepted) continue;
    auto tag = sender_tag(tag_key, c.handle);
    if (!std::binary_search(filter.blocked.begin(), filter.blocked.end(), tag)) filter.allowed.push_back(tag);
  }
  std::sort(filter.allowed.begin(), filter.allowed.end());
  filter.allowed.erase(std::unique(filter.allowed.begin(), filter.allowed.end()), filter.allowed.end());
  if (filter.allowed.size() + filter.blocked.size() > kMaxTags) return std::nullopt;
  return filter;
}

namespace {

void put_tags(Writer& writer, const std::vector<Id16>& tags) {
  writer.count(tags.size());
  for (const auto& tag : tags) writer.raw(tag);
}

Decoded<std::vector<Id16>> get_tags(Reader& reader, std::string_view label) {
  return reader.list<Id16>(ContactFilter::kMaxTags, label, [](Reader& r) { return r.array<16>(); });
}

}  // namespace

void ContactFilter::put(Writer& writer) const {
  writer.u8(1);
  writer.u64(version);
  writer.u8(mode ? 2 : 1);
  writer.raw(tag_key);
  put_tags(writer, allowed);
  put_tags(writer, blocked);
}

Decoded<ContactFilter> ContactFilter::get(Reader& reader) {
  auto format = reader.u8();
  if (!format) return std::unexpected(format.error());
  if (*format != 1) return std::unexpected(DecodeError::version(*format));
  auto version = reader.u64();
  if (!version) return std::unexpected(version.error());
  auto mode = reader.u8();
  if (!mode) return std::unexpected(mode.error());
  if (*mode != 1 && *mode != 2) return std::unexpected(DecodeError::tag(*mode));
  auto key = reader.array<32>();
  if (!key) return std::unexpected(key.error());
  auto allowed = get_tags(reader, "allowed");
  if (!allowed) return std::unexpected(allowed.error());
  auto blocked = get_tags(reader, "blocked");
  if (!blocked) return std::unexpected(blocked.error());
  return ContactFilter{*version, *mode == 2, *key, std::move(*allowed), std::move(*blocked)};
}

}  // namespace ostrel::msg
