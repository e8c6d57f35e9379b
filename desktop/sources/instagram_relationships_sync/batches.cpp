#include "desktop/sources/instagram_relationships_sync/batches.h"

#include <array>

namespace ostrel::instagram_relationships_sync {

namespace {

using json::Json;

constexpr std::string_view kStatusPrefix = "Ostrel returned HTTP ";
constexpr std::array<std::string_view, 4> kChangeKinds = {"follower_lost", "follower_gained", "following_lost",
                                                         "following_gained"};

Json flag_or_null(const Json& value) { return value.is_boolean() ? value : Json(nullptr); }

Json count_or_null(const Json& value) {
  auto number = unsigned_integer(value);
  return number ? Json(*number) : Json(nullptr);
}

Json iso_or_null(const Json& value) {
  auto text = iso(value);
  return text ? Json(*text) : Json(nullptr);
}

// The first 300 characters (not bytes) of a UTF-8 text.
std::string cut_name(const std::string& text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == kNameCut) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

bool valid_username(const Json& value) {
  return value.is_string() && username(value.get_ref<const std::string&>());
}

// A person of a people or profile page; nothing when its id or username is
// not usable.
std::optional<Json> person(const Json& item, bool counts) {
  if (!account_id(at(item, "accountId")) || !valid_username(at(item, "username"))) return std::nullopt;
  const Json& name = at(item, "fullName");
  Json out{{"accountId", at(item, "accountId")},
           {"username", at(item, "username")},
           {"fullName", name.is_string() ? cut_name(name.get_ref<const std::string&>()) : std::string()},
           {"isPrivate", flag_or_null(at(item, "isPrivate"))},
           {"isVerified", flag_or_null(at(item, "isVerified"))}};
  if (counts) {
    out["followerCount"] = count_or_null(at(item, "followerCount"));
    out["followingCount"] = count_or_null(at(item, "followingCount"));
  }
  return out;
}

struct Frame {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  const Json* items = nullptr;
};

std::optional<Frame> frame(const Json& page, const char* items) {
  auto total = unsigned_integer(at(page, "total"));
  auto offset = unsigned_integer(at(page, "offset"));
  const Json& list = at(page, items);
  if (!total || !offset || !list.is_array()) return std::nullopt;
  return Frame{*total, *offset, &list};
}

std::optional<Json> people(const Frame& f, bool counts) {
  Json out = Json::array();
  for (const Json& item : *f.items) {
    auto formed = person(item, counts);
    if (!formed) return std::nullopt;
    out.push_back(std::move(*formed));
  }
  if (f.total < f.offset + out.size()) return std::nullopt;
  return out;
}

std::optional<Json> change(const Json& item) {
  const Json& kind = at(item, "change");
  if (!kind.is_string()) return std::nullopt;
  bool known = false;
  for (auto name : kChangeKinds) known = known || kind.get_ref<const std::string&>() == name;
  if (!known || !account_id(at(item, "accountId"))) return std::nullopt;
  auto from = unsigned_integer(at(item, "fromGeneration"));
  auto to = unsigned_integer(at(item, "toGeneration"));
  if (!from || !to || *from < 1 || *from >= *to) return std::nullopt;
  auto detected = iso(at(item, "detectedAt"));
  if (!detected) return std::nullopt;
  const Json& name = at(item, "fullName");
  return Json{{"change", kind},
              {"accountId", at(item, "accountId")},
              {"username", valid_username(at(item, "username")) ? at(item, "username") : Json(nullptr)},
              {"fullName", name.is_string() ? Json(cut_name(name.get_ref<const std::string&>())) : Json(nullptr)},
              {"fromGeneration", *from},
              {"toGeneration", *to},
              {"detectedAt", *detected}};
}

}  // namespace

std::optional<Json> people_batch(std::string_view collector, const std::optional<std::string>& collector_name,
                                 const Entry& entry, const Json& page) {
  auto f = frame(page, "people");
  if (!f) return std::nullopt;
  auto list = people(*f, true);
  if (!list) return std::nullopt;
  const bool final = f->offset + list->size() == f->total;
  Json snapshot{{"kind", entry.list},
                {"generation", entry.generation},
                {"completedAt", entry.completed_at ? Json(*entry.completed_at) : Json(nullptr)},
                {"previousGeneration", entry.previous_generation ? Json(*entry.previous_generation) : Json(nullptr)},
                {"previousCompletedAt", entry.previous_completed_at ? Json(*entry.previous_completed_at) : Json(nullptr)},
                {"total", f->total},
                {"offset", f->offset},
                {"final", final},
                {"people", std::move(*list)}};
  const bool named = collector_name && username(*collector_name);
  return Json{{"collectorAccountId", collector},
              {"collectorUsername", named ? Json(*collector_name) : Json(nullptr)},
              {"snapshot", std::move(snapshot)}};
}

std::optional<ChangesBatch> changes_batch(std::string_view collector, const Json& page) {
  auto f = frame(page, "changes");
  if (!f) return std::nullopt;
  Json changes = Json::array();
  for (const Json& item : *f->items) {
    if (auto formed = change(item)) changes.push_back(std::move(*formed));
  }
  const std::uint64_t count = f->items->size();
  return ChangesBatch{Json{{"collectorAccountId", collector}, {"changes", std::move(changes)}}, count,
                      f->offset + count >= f->total};
}

std::optional<ProfileBatch> profile_batch(const Json& page) {
  auto f = frame(page, "people");
  if (!f) return std::nullopt;
  auto list = people(*f, false);
  if (!list || f->items->size() > kMaxProfilePage) return std::nullopt;
  const Json& kind = at(page, "list");
  if (!kind.is_string() || (kind != kFollowers && kind != kFollowing)) return std::nullopt;
  if (!account_id(at(page, "accountId")) || !valid_username(at(page, "username"))) return std::nullopt;
  auto checked = iso(at(page, "checkedAt"));
  if (!checked) return std::nullopt;
  const std::uint64_t count = list->size();
  const Json& complete = at(page, "complete");
  Json body{{"accountId", at(page, "accountId")},
            {"username", at(page, "username")},
            {"followerCount", count_or_null(at(page, "followerCount"))},
            {"followingCount", count_or_null(at(page, "followingCount"))},
            {"countsCheckedAt", iso_or_null(at(page, "countsCheckedAt"))},
            {"list", kind},
            {"checkedAt", *checked},
            {"complete", complete.is_boolean() ? complete.get<bool>() : false},
            {"offset", f->offset},
            {"total", f->total},
            {"final", f->total == f->offset + count},
            {"people", std::move(*list)}};
  return ProfileBatch{std::move(body), count};
}

std::optional<std::uint16_t> http_status(std::string_view text) {
  if (!text.starts_with(kStatusPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kStatusPrefix.size());
  rest = rest.substr(0, rest.find('.'));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65'535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Outcome classify(std::string_view text) {
  using namespace outcome;
  if (text == kTurnedOffText || text == "Ostrel account changed") return Stop{};
  if (auto status = http_status(text)) {
    switch (*status) {
      case 400:
      case 413: return Fail{true, "rejected"};
      case 401: return Wait{3'600, "reconnect"};
      case 403:
        if (text.find("INSUFFICIENT_SCOPE") != std::string_view::npos) return Wait{3'600, "reconnect"};
        return Wait{21'600, "unavailable"};
      case 404: return Wait{3'600, "not_deployed"};
      case 429: return Wait{300, "busy"};
      case 503: return Wait{1'800, "paused"};
      default: return Fail{false, "network"};
    }
  }
  if (text.starts_with("Connect this Ostrel permission") || text.find("reconnect") != std::string_view::npos) {
    return Wait{3'600, "reconnect"};
  }
  return Fail{false, "network"};
}

}  // namespace ostrel::instagram_relationships_sync
