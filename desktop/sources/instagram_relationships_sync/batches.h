// The road from the Instagram worker's export pages to the cloud social
// service: the three request bodies built from one exported page, and the
// reading of a failed request's text into what the run does next. All pure:
// a page that cannot be sent gives nothing, and the run decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "desktop/sources/instagram_relationships_sync/records.h"

namespace ostrel::instagram_relationships_sync {

inline constexpr std::size_t kMaxProfilePage = 500;
inline constexpr std::size_t kNameCut = 300;

namespace outcome {
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Wait {
  std::uint64_t seconds = 0;
  std::string label;
  bool operator==(const Wait&) const = default;
};
struct Fail {
  bool permanent = false;
  std::string label;
  bool operator==(const Fail&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Stop, outcome::Wait, outcome::Fail, outcome::Done>;

struct ChangesBatch {
  json::Json body;
  std::uint64_t count = 0;  // records on the page, those left out included
  bool final = false;
};

struct ProfileBatch {
  json::Json body;
  std::uint64_t count = 0;
};

// The "relationships" body of one people page of a scan entry.
std::optional<json::Json> people_batch(std::string_view collector, const std::optional<std::string>& collector_name,
                                       const Entry& entry, const json::Json& page);
std::optional<ChangesBatch> changes_batch(std::string_view collector, const json::Json& page);
// The "profile_people" body of one page of another profile's list.
std::optional<ProfileBatch> profile_batch(const json::Json& page);

// The status of "Ostrel returned HTTP <status>. ..." texts.
std::optional<std::uint16_t> http_status(std::string_view text);
// A failed request's text as Stop, Wait or Fail (never Done).
Outcome classify(std::string_view text);

}  // namespace ostrel::instagram_relationships_sync
