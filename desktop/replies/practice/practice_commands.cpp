#include "desktop/replies/practice/practice_commands.h"

#include <chrono>

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::practice {
namespace {

namespace asio = boost::asio;
using json::Json;
namespace text_rules = local_messages;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json voice_of(const Json& result) {
  if (result.is_object() && result.contains("voice")) return result["voice"];
  return nullptr;
}

std::vector<std::string> example_texts(const Json& result) {
  std::vector<std::string> texts;
  if (!result.is_object() || !result.contains("texts") || !result["texts"].is_array()) return texts;
  for (const auto& text : result["texts"]) {
    if (!text.is_string()) return {};
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

TurnArgs turn_args(const app::Args& args) {
  return {args.text("expectedOwner"), args.text("characterId"), turns_of(args.at("conversation")),
          args.text("runtimeId"),     args.optional_text("model"), args.optional_text("localEndpoint")};
}

asio::awaitable<app::CommandReply> reply_of(asio::awaitable<Result> task) {
  auto result = co_await std::move(task);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

std::vector<Turn> turns_of(const Json& conversation) {
  std::vector<Turn> turns;
  if (!conversation.is_array()) return turns;
  for (const auto& turn : conversation) {
    if (!turn.is_object()) continue;
    turns.push_back({turn.value("mine", false), turn.value("text", std::string())});
  }
  return turns;
}

asio::awaitable<Result> store(app::AppHandle app, std::string expected_owner, std::string operation, Json args) {
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", "auto_reply"}, {"operation", std::move(operation)}, {"args", std::move(args)},
                 {"now", unix_now()}};
  co_return co_await local_store::request(app, *generation, std::move(expected_owner), std::move(action));
}

asio::awaitable<Result> practice_characters(app::AppHandle app, std::string expected_owner) {
  auto stats = co_await store(app, expected_owner, std::string("voice_stats"), Json::object());
  if (!stats) co_return stats;
  co_return Json{{"owner", std::move(expected_owner)}, {"characters", characters()}, {"voice", voice_of(*stats)}};
}

asio::awaitable<Result> practice_save(app::AppHandle app, std::string expected_owner, std::string character_id,
                                      std::string text, std::optional<std::string> ostrel) {
  auto chosen = character(character_id);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  std::string reply = text_rules::trim(std::string_view(text));
  if (reply.empty() || text_rules::char_count(reply) > kMaxSavedChars) {
    co_return std::unexpected(std::string(kReplyLengthText));
  }
  Json score = ostrel ? Json(style_match(reply, *ostrel)) : Json(nullptr);
  // Built before the wait: g++ 12 cannot keep brace-built temporaries across it.
  Json saved_args = {{"bucket", (*chosen)["bucket"]}, {"text", reply}, {"score", score}};
  auto saved = co_await store(app, expected_owner, std::string("voice_add"), std::move(saved_args));
  if (!saved) co_return saved;
  co_return Json{{"owner", std::move(expected_owner)}, {"score", score}, {"voice", voice_of(*saved)}};
}

asio::awaitable<Result> practice_clear(app::AppHandle app, std::string expected_owner) {
  auto cleared = co_await store(app, expected_owner, std::string("voice_clear"), Json::object());
  if (!cleared) co_return cleared;
  co_return Json{{"owner", std::move(expected_owner)}, {"voice", voice_of(*cleared)}};
}

asio::awaitable<Result> practice_export(app::AppHandle app, std::string expected_owner) {
  auto exported = co_await store(app, expected_owner, std::string("voice_export"), Json::object());
  if (!exported) co_return exported;
  co_return Json{{"owner", std::move(expected_owner)}, {"voice", voice_of(*exported)}};
}

asio::awaitable<Result> practice_character(app::AppHandle app, const DraftingRoad& road, TurnArgs args) {
  auto chosen = character(args.character_id);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  auto conversation = clean(args.conversation);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  auto bounded = road.bound(std::move(*conversation));
  TurnRequest request{args.owner, args.runtime, args.model, args.endpoint, character_prompt(*chosen, bounded)};
  auto reply = co_await road.one_turn(app, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->used_tool) co_return std::unexpected(std::string(kToolUsedText));
  std::string text = one_line(reply->text);
  if (text.empty()) co_return std::unexpected(std::string(kNoReplyText));
  co_return Json{{"owner", std::move(args.owner)}, {"text", std::move(text)}};
}

asio::awaitable<Result> practice_ostrel(app::AppHandle app, const DraftingRoad& road, TurnArgs args) {
  auto chosen = character(args.character_id);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  auto conversation = clean(args.conversation);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  auto bounded = road.bound(std::move(*conversation));
  Json example_args = {{"bucket", (*chosen)["bucket"]}, {"limit", kExampleCount}};
  auto examples = co_await store(app, args.owner, std::string("voice_examples"), std::move(example_args));
  if (!examples) co_return std::unexpected(std::move(examples.error()));
  std::vector<std::string> texts = example_texts(*examples);
  TurnRequest request{args.owner, args.runtime, args.model, args.endpoint, road.reply_prompt(bounded, texts)};
  auto reply = co_await road.one_turn(app, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto draft = road.validate_reply(*reply, bounded, texts);
  if (!draft) co_return std::unexpected(std::move(draft.error()));
  co_return Json{{"owner", std::move(args.owner)}, {"draft", std::move(*draft)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("practice_characters", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of(practice_characters(call.app, args.text("expectedOwner")));
              }));
  table.serve("practice_save", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of(practice_save(call.app, args.text("expectedOwner"), args.text("characterId"),
                                              args.text("text"), args.optional_text("ostrel")));
              }));
  table.serve("practice_clear", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of(practice_clear(call.app, args.text("expectedOwner")));
              }));
  table.serve("practice_export", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of(practice_export(call.app, args.text("expectedOwner")));
              }));
  table.serve("practice_character", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of([](app::AppHandle app, TurnArgs turn) -> asio::awaitable<Result> {
                  DraftingRoad road = drafting_road();
                  co_return co_await practice_character(app, road, std::move(turn));
                }(call.app, turn_args(args)));
              }));
  table.serve("practice_ostrel", app::AsyncBody([](const app::CommandCall& call, const app::Args& args) {
                return reply_of([](app::AppHandle app, TurnArgs turn) -> asio::awaitable<Result> {
                  DraftingRoad road = drafting_road();
                  co_return co_await practice_ostrel(app, road, std::move(turn));
                }(call.app, turn_args(args)));
              }));
}

}  // namespace ostrel::practice
