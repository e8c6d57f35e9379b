#include "desktop/replies/who_is_this/who_is_this_command.h"

#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::who_is_this {
namespace {

namespace asio = boost::asio;
using json::Json;

// 1 to 320 bytes without control characters.
bool valid_peer(const std::string& peer) {
  if (peer.empty() || peer.size() > kMaxPeerBytes) return false;
  auto decoded = local_messages::decode_utf8(peer);
  return decoded && !local_messages::has_control(peer);
}

}  // namespace

std::vector<Candidate> candidates_of(const Json& list) {
  std::vector<Candidate> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    Candidate person{entry.value("id", std::string()), entry.value("name", std::string()), std::nullopt};
    auto note = entry.find("relationship");
    if (note != entry.end() && note->is_string()) person.relationship = note->get<std::string>();
    out.push_back(std::move(person));
  }
  return out;
}

asio::awaitable<std::expected<Json, std::string>> who_is_this_suggest(app::AppHandle app,
                                                                     const practice::DraftingRoad& road,
                                                                     SuggestArgs args) {
  if (args.source != "messages" && args.source != "whatsapp") co_return std::unexpected(std::string(kChooseSourceText));
  if (!valid_peer(args.peer)) co_return std::unexpected(std::string(kChooseConversationText));
  auto people = candidates(args.candidates);
  if (!people) co_return std::unexpected(std::move(people.error()));
  if (!road.readable(app, args.owner, args.source)) co_return std::unexpected(std::string(kNoAccessText));

  auto thread = co_await road.read_thread(app, args.owner, args.source, args.peer, kThreadLimit);
  if (!thread) co_return std::unexpected(std::move(thread.error()));
  auto bounded = road.bound(std::move(*thread));
  if (bounded.empty()) co_return Json{{"owner", std::move(args.owner)}, {"suggestions", Json::array()}};

  practice::TurnRequest request{args.owner, args.runtime, args.model, args.endpoint,
                                prompt(args.source, *people, bounded)};
  auto reply = co_await road.one_turn(app, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!road.readable(app, args.owner, args.source)) co_return std::unexpected(std::string(kNoAccessText));
  auto suggestions = parse(*reply, *people);
  if (!suggestions) co_return std::unexpected(std::move(suggestions.error()));
  co_return Json{{"owner", std::move(args.owner)},
                 {"suggestions", std::move(*suggestions)},
                 {"model", reply->model ? Json(*reply->model) : Json(nullptr)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("who_is_this_suggest",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> asio::awaitable<app::CommandReply> {
                SuggestArgs suggest{args.text("expectedOwner"), args.text("source"),
                                    args.text("peer"),          args.text("runtimeId"),
                                    args.optional_text("model"), args.optional_text("localEndpoint"),
                                    candidates_of(args.at("candidates"))};
                practice::DraftingRoad road = practice::drafting_road();
                auto result = co_await who_is_this_suggest(call.app, road, std::move(suggest));
                if (!result) co_return std::unexpected(std::move(result.error()));
                co_return std::move(*result);
              }));
}

}  // namespace ostrel::who_is_this
