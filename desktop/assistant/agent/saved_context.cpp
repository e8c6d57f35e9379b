#include "desktop/assistant/agent/saved_context.h"

#include <array>

#include "desktop/assistant/agent/request_checks.h"

namespace ostrel::ostrel_agent {

using json::Json;

namespace {

struct SavedSection {
  std::string_view section;
  std::array<std::string_view, 6> members;  // empty ones unused
};

// Which members of the saved context belong to which section, in the order
// they are copied. Instagram and recent interactions are never served from
// the saved context.
constexpr std::array<SavedSection, 7> kSavedSections = {{
    {"identity", {"name", "handle", "age_days", "birthday", "zodiac", "location"}},
    {"mood", {"mood_trend", "energy_trend", "latest_mood", "latest_energy", "pulse_streak", ""}},
    {"relationships", {"inner_circle", "relationship_health", "", "", "", ""}},
    {"calendar", {"upcoming_events", "", "", "", "", ""}},
    {"goals", {"active_goals", "active_streaks", "", "", "", ""}},
    {"patterns", {"top_expense_categories", "total_events", "total_people", "", "", ""}},
    {"memories", {"recent_memories", "learned_facts", "", "", "", ""}},
}};

constexpr std::array<std::string_view, 2> kKeptAlways = {"built_at", "version"};

// The member, or null when the value is no object or lacks it.
const Json& member(const Json& value, const char* key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto found = value.find(key);
  return found == value.end() ? kNull : *found;
}

void copy_member(const Json& from, Json& to, std::string_view key) {
  std::string name(key);
  if (auto found = from.find(name); found != from.end()) to[name] = *found;
}

}  // namespace

std::expected<std::optional<Json>, std::string> selected_cached_context(const Json& snapshot, std::string_view owner,
                                                                         std::span<const std::string> sections) {
  if (auto checked = validate_sections(sections); !checked) return std::unexpected(checked.error());
  if (snapshot.is_null()) return std::nullopt;
  const Json& saved_owner = member(snapshot, "owner");
  if (!saved_owner.is_string() || saved_owner.get_ref<const std::string&>() != owner) {
    return std::unexpected(std::string(kSnapshotOwnerChangedText));
  }
  const Json& saved = member(snapshot, "context");
  if (!saved.is_object()) return std::nullopt;

  Json selected = Json::object();
  for (const auto& row : kSavedSections) {
    if (std::ranges::find(sections, row.section) == sections.end()) continue;
    for (std::string_view key : row.members) {
      if (!key.empty()) copy_member(saved, selected, key);
    }
  }
  for (std::string_view key : kKeptAlways) copy_member(saved, selected, key);

  selected["_ostrelContextStatus"] = {
      {"fetchedAt", member(snapshot, "fetchedAt")}, {"notice", kSavedContextNotice}, {"source", "saved_summary"}};
  return selected;
}

}  // namespace ostrel::ostrel_agent
