#include "desktop/replies/clone_faces/clone_faces.h"

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/face_queue/queue_core.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/replies/practice/public_face_turn.h"
#include "desktop/replies/public_face/answer_core.h"

namespace ostrel::clone_faces {

namespace {

namespace asio = boost::asio;
template <typename T>
using Async = asio::awaitable<T>;
using Conversation = std::vector<reply_drafts::Message>;

std::optional<std::int64_t> whole(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<std::int64_t>();
}

// The face context and its projection for a conversation.
struct Loaded {
  std::string thread_id;
  Json arguments;
  Json context;
  Json projected;
};

Async<std::expected<Loaded, std::string>> load(app::AppHandle app, const std::string& owner, std::uint64_t generation,
                                               const std::string& face, std::int64_t revision, const std::string& peer) {
  auto thread_id = co_await public_face::thread(app, owner, peer, generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  Loaded l{*thread_id, args(revision, *thread_id, peer), nullptr, nullptr};
  auto context = co_await store(app, owner, generation, face, "context", l.arguments);
  if (!context) co_return std::unexpected(std::move(context.error()));
  l.context = std::move(*context);
  auto profile = co_await projected(app, owner, generation, face, l.context);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  l.projected = std::move(*profile);
  co_return l;
}

Async<JsonResult> prepare(app::AppHandle app, std::string face, std::string owner, std::string peer,
                          std::int64_t revision, std::string typed, std::string hash, std::optional<std::string> draft_id) {
  if (auto ok = valid(face); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto_reply::paused(app)) co_return std::unexpected(std::string(kPausedText));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto loaded = co_await load(app, owner, *generation, face, revision, peer);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (context_hash(loaded->projected) != hash) co_return std::unexpected(std::string(kPrepareContextChangedText));
  Json review = loaded->arguments;
  review["contextHash"] = hash;
  review["activityId"] = draft_id ? Json(*draft_id) : Json(nullptr);
  auto text = public_face::prepared_text(typed, public_face::signature_on(loaded->context));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto id = face_queue::new_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json action{{"command", "clone_face"}, {"face", face}, {"operation", "prepare_review"}, {"args", std::move(review)}};
  message_actions::PrepareRequest request{app, owner, "messages", peer, std::move(*text), std::move(*id),
                                          std::move(action)};
  co_return co_await message_actions::prepare_message_bound(std::move(request));
}

Async<JsonResult> configure(app::AppHandle app, std::string owner, std::string face, std::string operation,
                            Json arguments) {
  if (auto ok = valid(face); !ok) co_return std::unexpected(std::move(ok.error()));
  if (operation != "state" && operation != "scopes" && operation != "profile" && operation != "enabled" &&
      operation != "audience" && operation != "disclosure") {
    co_return std::unexpected(std::string(kUnknownActionText));
  }
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (operation == "audience") {
    if (auto resolved = co_await public_face::resolve_audience(app, owner, *generation, arguments); !resolved) {
      co_return std::unexpected(std::move(resolved.error()));
    }
  }
  co_return co_await store(app, owner, *generation, face, operation, std::move(arguments));
}

Async<JsonResult> wrap(app::AppHandle app, std::string owner, std::string face, std::string thread_id, bool wrapped) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action{{"command", "face_activity"},
              {"operation", "wrap"},
              {"args", {{"face", face}, {"threadId", thread_id}, {"wrapped", wrapped}}},
              {"now", face_queue::now_seconds()}};
  auto result = co_await local_store::request(app, *generation, owner, std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error()));
  face_queue::announce(app, owner);
  co_return std::move(*result);
}

Async<app::CommandReply> reply(JsonResult result) {
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

}  // namespace

Async<JsonResult> clone_face_draft(app::AppHandle app, std::string face, public_face::DraftRequest r) {
  if (auto ok = valid(face); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto_reply::paused(app)) co_return std::unexpected(std::string(kPausedText));
  auto generation = co_await ostrel_account::owner_generation(app, r.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto access = message_actions::access(app, "messages", false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto loaded = co_await load(app, r.owner, *generation, face, r.revision, r.peer);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto conversation = co_await face_queue::messages(app, r.owner, r.peer);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  if (conversation->empty() || conversation->back().mine) co_return std::unexpected(std::string(kNoIncomingText));
  face_turn::FaceTurnArgs turn{r.owner,     r.runtime, r.model, r.endpoint, prompt(face, loaded->projected, *conversation),
                               *generation, *access};
  auto host = face_turn::app_face_turn_host(app);
  auto answer = co_await face_turn::public_face_turn(app, host, std::move(turn));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (auto again = co_await store(app, r.owner, *generation, face, "context", loaded->arguments); !again) {
    co_return std::unexpected(std::move(again.error()));
  }
  auto reread = co_await face_queue::messages(app, r.owner, r.peer);
  if (!reread) co_return std::unexpected(std::move(reread.error()));
  if (*reread != *conversation || !message_actions::live(app, *generation, *access) || auto_reply::paused(app)) {
    co_return std::unexpected(std::string(kMovedText));
  }
  auto second = co_await projected(app, r.owner, *generation, face, loaded->context);
  if (!second) co_return std::unexpected(std::move(second.error()));
  if (*second != loaded->projected) co_return std::unexpected(std::string(kSharedChangedText));
  auto drafted = public_face::render_disclosure(loaded->projected, *answer, public_face::signature_on(loaded->context));
  if (!drafted) co_return std::unexpected(std::move(drafted.error()));
  if ((*drafted)["decision"] == "needs_you") (*drafted)["reason"] = kNeedsYouReason;
  (*drafted)["contextHash"] = context_hash(loaded->projected);
  const std::string hash = face_queue::conversation_hash(*conversation);
  auto draft_id = co_await face_queue::record_result(app, r.owner, *generation, face, loaded->thread_id, r.peer,
                                                     r.revision, *drafted, hash, r.background);
  if (!draft_id) co_return std::unexpected(std::move(draft_id.error()));
  (*drafted)["draftId"] = std::move(*draft_id);
  (*drafted)["conversationHash"] = hash;
  (*drafted)["owner"] = r.owner;
  (*drafted)["face"] = face;
  (*drafted)["peer"] = r.peer;
  (*drafted)["revision"] = r.revision;
  (*drafted)["threadId"] = loaded->thread_id;
  if (auto saved = co_await face_queue::persist(app, r.owner, *generation, *drafted, r.background); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return std::move(*drafted);
}

Async<std::expected<void, std::string>> validate_review(app::AppHandle app, std::string owner, Json record,
                                                        std::uint64_t generation) {
  const Json link = record.is_object() ? record.value("cloneFace", Json()) : Json();
  if (link.is_null()) co_return std::expected<void, std::string>();
  const Json face = link.is_object() ? link.value("face", Json()) : Json();
  if (!face.is_string()) co_return std::unexpected(std::string(kInvalidReviewText));
  if (auto ok = valid(face.get_ref<const std::string&>()); !ok) co_return std::unexpected(std::move(ok.error()));
  const Json peer = link.value("peer", Json());
  if (!peer.is_string()) co_return std::unexpected(std::string(kInvalidRecipientText));
  auto thread_id = co_await public_face::thread(app, owner, peer.get<std::string>(), generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  if (link.value("threadId", Json()) != Json(*thread_id)) co_return std::unexpected(std::string(kRecipientChangedText));
  auto revision = whole(link.value("revision", Json()));
  if (!revision) co_return std::unexpected(std::string(kInvalidRevisionText));
  Json arguments = args(*revision, *thread_id, peer.get<std::string>());
  auto context = co_await store(app, owner, generation, face.get<std::string>(), "context", std::move(arguments));
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto profile = co_await projected(app, owner, generation, face.get<std::string>(), std::move(*context));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  if (Json(context_hash(*profile)) != link.value("contextHash", Json())) {
    co_return std::unexpected(std::string(kReviewContextChangedText));
  }
  co_return std::expected<void, std::string>();
}

void register_commands(app::CommandTable& table) {
  table.serve("clone_face_draft",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> Async<app::CommandReply> {
                public_face::DraftRequest request{a.text("expectedOwner"),  a.text("peer"),
                                                  a.int64("revision"),      a.text("runtimeId"),
                                                  a.optional_text("model"), a.optional_text("localEndpoint"),
                                                  a.optional_flag("background").value_or(false)};
                co_return co_await reply(co_await clone_face_draft(call.app, a.text("face"), std::move(request)));
              }));
  table.serve("clone_face_prepare",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> Async<app::CommandReply> {
                co_return co_await reply(co_await prepare(call.app, a.text("face"), a.text("expectedOwner"),
                                                          a.text("peer"), a.int64("revision"), a.text("text"),
                                                          a.text("contextHash"), a.optional_text("draftId")));
              }));
  table.serve("clone_face_configure",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> Async<app::CommandReply> {
                co_return co_await reply(co_await configure(call.app, a.text("expectedOwner"), a.text("face"),
                                                            a.text("operation"), a.at("args")));
              }));
  table.serve("clone_face_wrap",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& a) -> Async<app::CommandReply> {
                co_return co_await reply(co_await wrap(call.app, a.text("expectedOwner"), a.text("face"),
                                                       a.text("threadId"), a.flag("wrapped")));
              }));
}

void attach() {
  message_actions::set_face_review_hook(
      [](app::AppHandle app, std::string owner, Json record, std::uint64_t generation) {
        return validate_review(std::move(app), std::move(owner), std::move(record), generation);
      });
}

}  // namespace ostrel::clone_faces
