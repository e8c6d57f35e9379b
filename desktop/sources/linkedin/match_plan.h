// Which saved contact each LinkedIn connection belongs to: by the profile's
// saved link first, then by a single contact carrying its e-mail address,
// then by a single contact of its name. More than one candidate, or one
// person wanted by two connections, is a conflict with its reason; the
// plan never guesses. Pure functions over the worker's LinkedIn directory
// (`contacts` and `links`); members of an unexpected type count as empty.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "desktop/sources/linkedin/export_reader.h"

namespace ostrel::linkedin {

inline constexpr char kSharedEmailText[] = "Several contacts have this email";
inline constexpr char kSharedNameText[] = "Several contacts have this name";
inline constexpr char kSharedPersonText[] = "Several LinkedIn connections match this contact";

struct Work {
  std::optional<std::string> company;
  std::optional<std::string> occupation;
};

struct PlanMatch {
  enum class Kind { Linked, Email, Name, Conflict, New };
  Kind kind = Kind::New;
  std::string person_id;  // Linked, Email, Name
  std::string reason;     // Conflict
};

struct PlanRow {
  PlanMatch target;
  Connection connection;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<Work> work;
};

struct Plan {
  std::vector<PlanRow> rows;
  std::size_t duplicates = 0;
  std::size_t without_profile = 0;
};

// The name of the first directory contact with this id, when it is a text.
std::optional<std::string> person_name(const json::Json& directory, std::string_view person_id);

Plan plan(std::vector<Connection> connections, const json::Json& directory);

}  // namespace ostrel::linkedin
