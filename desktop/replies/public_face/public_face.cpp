#include "desktop/replies/public_face/public_face.h"

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/face_queue/queue_core.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/practice/public_face_turn.h"
#include "desktop/replies/public_face/answer_core.h"

namespace ostrel::public_face {

namespace {

namespace asio = boost::asio;
template <typename T>
using Async = asio::awaitable<T>;

bool last_is_incoming(const std::vector<reply_drafts::Message>& conversation) {
  return !conversation.empty() && !conversation.back().mine;
}

bool still_live(const app::AppHandle& app, std::uint64_t generation, std::uint64_t access) {
  return message_actions::live(app, generation, access) && !auto_reply::paused(app);
}

Async<JsonResult> configure(app::AppHandle app, std::string owner, std::string operation, Json args) {
  if (operation != "state" && operation != "profile" && operation != "enabled" && operation != "audience" &&
      operation != "disclosure") {
    co_return std::unexpected(std::string(kUnknownActionText));
  }
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (operation == "audience") {
    if (auto resolved = co_await resolve_audience(app, owner, *generation, args); !resolved) {
      co_return std::unexpected(std::move(resolved.error()));
    }
  }
  co_return co_await store(app, owner, *generation, operation, std::move(args));
}

struct PrepareRequest {
  std::string owner;
  std::string peer;
  std::int64_t revision = 0;
  std::string text;
  std::optional<std::string> draft_id;
};

Async<JsonResult> prepare(app::AppHandle app, PrepareRequest request) {
  if (auto_reply::paused(app)) co_return std::unexpected(std::string(kPausedText));
  auto generation = co_await ostrel_account::owner_generation(app, request.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto thread_id = co_await thread(app, request.owner, request.peer, *generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  Json args = context_args(request.revision, *thread_id, request.peer);
  args["activityId"] = request.draft_id ? Json(*request.draft_id) : Json(nullptr);
  auto context = co_await store(app, request.owner, *generation, "context", args);
  if (!context) co_return std::unexpected(std::string(kProfileChangedText));
  auto text = prepared_text(request.text, signature_on(*context));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto id = face_queue::new_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return co_await message_actions::prepare_message_with_public(app, request.owner, "messages", request.peer,
                                                                  std::move(*text), std::move(*id), std::move(args));
}

Async<app::CommandReply> reply(JsonResult result) {
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

}  // namespace

Async<JsonResult> store(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                        Json args) {
  Json action{{"command", "public_face"}, {"operation", std::move(operation)}, {"args", std::move(args)}};
  co_return co_await local_store::request(std::move(app), generation, std::move(owner), std::move(action));
}

Json context_args(std::int64_t revision, const std::string& thread_id, const std::string& peer) {
  return Json{{"revision", revision}, {"audience", {{"threadId", thread_id}, {"peer", peer}, {"allowed", true}}}};
}

Async<std::expected<void, std::string>> resolve_audience(app::AppHandle app, const std::string& owner,
                                                         std::uint64_t generation, Json& args) {
  Json* audience = args.is_object() && args.contains("audience") ? &args["audience"] : nullptr;
  if (!audience || !audience->is_object() || !audience->contains("peer") || !(*audience)["peer"].is_string()) {
    co_return std::unexpected(std::string(kChooseRecipientText));
  }
  const std::string peer = (*audience)["peer"].get<std::string>();
  auto thread_id = co_await thread(app, owner, peer, generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  (*audience)["threadId"] = std::move(*thread_id);
  co_return std::expected<void, std::string>();
}

Async<JsonResult> public_face_draft(app::AppHandle app, DraftRequest r) {
  if (auto_reply::paused(app)) co_return std::unexpected(std::string(kDraftPausedText));
  auto generation = co_await ostrel_account::owner_generation(app, r.owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto access = message_actions::access(app, "messages", false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto thread_id = co_await thread(app, r.owner, r.peer, *generation);
  if (!thread_id) co_return std::unexpected(std::move(thread_id.error()));
  const Json args = context_args(r.revision, *thread_id, r.peer);
  auto context = co_await store(app, r.owner, *generation, "context", args);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto conversation = co_await face_queue::messages(app, r.owner, r.peer);
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  if (!last_is_incoming(*conversation)) co_return std::unexpected(std::string(kNoIncomingText));
  if (!still_live(app, *generation, *access)) co_return std::unexpected(std::string(kLiveChangedText));
  const Json profile = context->is_object() ? context->value("profile", Json()) : Json();
  face_turn::FaceTurnArgs turn{r.owner,        r.runtime, r.model, r.endpoint, prompt(profile, *conversation),
                               *generation,    *access};
  auto host = face_turn::app_face_turn_host(app);
  auto answer = co_await face_turn::public_face_turn(app, host, std::move(turn));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!still_live(app, *generation, *access)) co_return std::unexpected(std::string(kLiveChangedText));
  if (auto again = co_await store(app, r.owner, *generation, "context", args); !again) {
    co_return std::unexpected(std::string(kProfileChangedText));
  }
  auto reread = co_await face_queue::messages(app, r.owner, r.peer);
  // A conversation that cannot be read again (Messages access turned off,
  // the store gone) is told as that failure, not as a changed conversation.
  if (!reread) co_return std::unexpected(std::move(reread.error()));
  if (*reread != *conversation) co_return std::unexpected(std::string(kConversationChangedText));
  auto drafted = render_disclosure(profile, *answer, signature_on(*context));
  if (!drafted) co_return std::unexpected(std::move(drafted.error()));
  const std::string hash = face_queue::conversation_hash(*conversation);
  auto draft_id = co_await face_queue::record_result(app, r.owner, *generation, "public", *thread_id, r.peer,
                                                     r.revision, *drafted, hash, r.background);
  if (!draft_id) co_return std::unexpected(std::move(draft_id.error()));
  (*drafted)["draftId"] = std::move(*draft_id);
  (*drafted)["conversationHash"] = hash;
  (*drafted)["owner"] = r.owner;
  (*drafted)["peer"] = r.peer;
  (*drafted)["revision"] = r.revision;
  (*drafted)["threadId"] = *thread_id;
  if (auto saved = co_await face_queue::persist(app, r.owner, *generation, *drafted, r.background); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return std::move(*drafted);
}

void register_commands(app::CommandTable& table) {
  table.serve("public_face_configure",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> Async<app::CommandReply> {
                co_return co_await reply(co_await configure(call.app, args.text("expectedOwner"),
                                                            args.text("operation"), args.at("args")));
              }));
  table.serve("public_face_draft",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> Async<app::CommandReply> {
                DraftRequest request{args.text("expectedOwner"),   args.text("peer"),
                                     args.int64("revision"),       args.text("runtimeId"),
                                     args.optional_text("model"),  args.optional_text("localEndpoint"),
                                     args.optional_flag("background").value_or(false)};
                co_return co_await reply(co_await public_face_draft(call.app, std::move(request)));
              }));
  table.serve("public_face_prepare",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> Async<app::CommandReply> {
                PrepareRequest request{args.text("expectedOwner"), args.text("peer"), args.int64("revision"),
                                       args.text("text"), args.optional_text("draftId")};
                co_return co_await reply(co_await prepare(call.app, std::move(request)));
              }));
}

}  // namespace ostrel::public_face
