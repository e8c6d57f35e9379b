#include "desktop/replies/practice/drafting_seam.h"

#include <mutex>

#include "desktop/account/source_access.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/prompt.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/validation.h"

namespace ostrel::practice {
namespace {

std::mutex road_lock;

DraftingRoad& stored() {
  static DraftingRoad road;
  return road;
}

std::vector<reply_drafts::Message> to_drafting(const std::vector<Message>& messages) {
  std::vector<reply_drafts::Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back({m.text, m.time, m.mine});
  return out;
}

std::vector<Message> from_drafting(const std::vector<reply_drafts::Message>& messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back({m.text, m.at, m.mine});
  return out;
}

reply_drafts::Steer steer_of(const std::vector<std::string>& examples) {
  reply_drafts::Steer steer;
  for (const auto& text : examples) steer.examples.push_back({text});
  return steer;
}

Async<ModelReply> drafting_turn(app::AppHandle app, TurnRequest request) {
  auto reply = co_await reply_drafts::one_turn(std::move(request.model), std::move(app), std::move(request.owner),
                                               std::move(request.runtime), std::move(request.prompt),
                                               std::move(request.endpoint));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return ModelReply{std::move(reply->text), reply->used_tool, std::move(reply->model)};
}

Async<std::vector<Message>> local_thread(app::AppHandle app, std::string owner, std::string source, std::string peer,
                                         std::size_t limit) {
  auto lines = co_await message_actions::draft_thread(std::move(app), std::move(owner), std::move(source),
                                                      std::move(peer), limit);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::vector<Message> out;
  for (auto& line : *lines) out.push_back({std::move(line.text), line.at, line.sent});
  co_return out;
}

// Fills every step that was not given with the drafting core's own.
DraftingRoad completed(DraftingRoad road) {
  if (!road.bound) {
    road.bound = [](std::vector<Message> messages) { return from_drafting(reply_drafts::bound(to_drafting(messages))); };
  }
  if (!road.one_turn) road.one_turn = drafting_turn;
  if (!road.reply_prompt) {
    road.reply_prompt = [](const std::vector<Message>& messages, const std::vector<std::string>& examples) {
      return reply_drafts::prompt("messages", to_drafting(messages), steer_of(examples));
    };
  }
  if (!road.validate_reply) {
    road.validate_reply = [](const ModelReply& reply, const std::vector<Message>& messages,
                             const std::vector<std::string>& examples) -> std::expected<std::string, std::string> {
      reply_drafts::ModelReply raw{reply.text, reply.model, reply.used_tool};
      auto draft = reply_drafts::validate_steered(raw, to_drafting(messages), steer_of(examples));
      if (!draft) return std::unexpected(std::move(draft.error()));
      return std::move(draft->text);
    };
  }
  if (!road.read_thread) road.read_thread = local_thread;
  if (!road.readable) road.readable = source_readable;
  if (!road.app_url) {
    road.app_url = [](std::string_view source, std::string_view peer, std::optional<std::string> username) {
      return reply_drafts::app_url(source, peer, username);
    };
  }
  return road;
}

}  // namespace

bool source_readable(app::AppHandle app, const std::string& owner, const std::string& source) {
  return reply_drafts::readable(app, owner, source);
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
