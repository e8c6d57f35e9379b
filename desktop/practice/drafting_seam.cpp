#include "desktop/practice/drafting_seam.h"

#include <mutex>

#include "desktop/account/source_access.h"

namespace ostrel::practice {
namespace {

std::mutex road_lock;

DraftingRoad& stored() {
  static DraftingRoad road;
  return road;
}

std::unexpected<std::string> unavailable() { return std::unexpected(std::string(kDraftingUnavailableText)); }

// Fills every step that was not given with one that says so.
DraftingRoad completed(DraftingRoad road) {
  if (!road.bound) road.bound = [](std::vector<Message> messages) { return messages; };
  if (!road.one_turn) road.one_turn = [](app::AppHandle, TurnRequest) -> Async<ModelReply> { co_return unavailable(); };
  if (!road.reply_prompt) road.reply_prompt = [](const auto&, const auto&) { return std::string(); };
  if (!road.validate_reply) {
    road.validate_reply = [](const ModelReply&, const auto&, const auto&) -> std::expected<std::string, std::string> {
      return unavailable();
    };
  }
  if (!road.read_thread) {
    road.read_thread = [](app::AppHandle, std::string, std::string, std::string,
                          std::size_t) -> Async<std::vector<Message>> { co_return unavailable(); };
  }
  if (!road.readable) road.readable = source_readable;
  if (!road.app_url) {
    road.app_url = [](std::string_view, std::string_view,
                      std::optional<std::string>) -> std::expected<std::string, std::string> { return unavailable(); };
  }
  return road;
}

}  // namespace

bool source_readable(app::AppHandle app, const std::string& owner, const std::string& source) {
  auto& access = app.state<source_access::SourceAccess>();
  if (source == "instagram") return access.instagram_inbox(owner);
  return access.readable(source);
}

DraftingRoad drafting_road() {
  std::lock_guard lock(road_lock);
  return completed(stored());
}

void set_drafting_road(DraftingRoad road) {
  std::lock_guard lock(road_lock);
  stored() = std::move(road);
}

}  // namespace ostrel::practice
