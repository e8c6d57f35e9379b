#include "desktop/replies/reply_drafts/suggestion.h"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/interaction_sync/scheduling.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/reply_drafts/app_draft.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "desktop/replies/reply_life/life_brief.h"

namespace ostrel::reply_drafts {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json::Json;

namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json member_or_null(const Json& result, std::string_view key) {
  if (!result.is_object()) return nullptr;
  auto it = result.find(key);
  return it == result.end() ? Json(nullptr) : *it;
}

}  // namespace

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

asio::awaitable<Outcome<Draft>> draft_with(DraftDriver& driver, std::string source, Steer steer,
                                           std::optional<asio::awaitable<std::optional<std::string>>> my_day) {
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  Outcome<std::vector<Message>> read = std::unexpected(std::string());
  if (my_day) {
    auto [thread, day] = co_await (driver.read_thread() && std::move(*my_day));
    read = std::move(thread);
    if (day) steer.my_day = std::move(day);
  } else {
    read = co_await driver.read_thread();
  }
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::vector<Message> messages = bound(std::move(*read));
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  if (messages.empty()) co_return std::unexpected(std::string(kNoMessagesText));
  auto reply = co_await driver.complete(prompt(source, messages, steer));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (!driver.allowed()) co_return std::unexpected(std::string(kTurnOnAccessText));
  co_return validate_steered(*reply, messages, steer);
}

namespace {

// The owner's day for the prompt, over the command's store session.
asio::awaitable<std::optional<std::string>> day_brief(local_store::Session& store, std::string owner) {
  auto brief = co_await reply_life::load(store, std::move(owner));
  if (!brief) co_return std::nullopt;
  co_return std::move(brief->text);
}

Json origin_action(const std::string& id, const std::string& source, const std::string& peer, const std::string& text,
                   const std::string& kind, const std::optional<std::string>& mission_id) {
  return Json{{"command", "assistance"},
              {"operation", "issue"},
              {"args",
               {{"id", id},
                {"source", source},
                {"peer", peer},
                {"text", text},
                {"kind", kind},
                {"missionId", optional_text(mission_id)}}},
              {"now", now_seconds()}};
}

Json save_action(const std::string& worker_source, const std::string& peer, const std::string& text,
                 const std::optional<std::string>& summary, const std::optional<std::string>& origin) {
  return Json{{"command", "assistance"},
              {"operation", "save"},
              {"args",
               {{"source", worker_source},
                {"peer", peer},
                {"text", text},
                {"summary", optional_text(summary)},
                {"origin", optional_text(origin)}}},
              {"now", now_seconds()}};
}

// {"saved","queued"} of the worker's answer to a save; a queued draft wakes
// the interaction sync.
Json saved_answer(const app::AppHandle& app, const Json& saved) {
  Json out{{"saved", member_or_null(saved, "saved")}, {"queued", member_or_null(saved, "queued")}};
  if (out["queued"] == Json(true)) interaction_sync::wake(app);
  return out;
}

}  // namespace

asio::awaitable<Outcome<std::string>> generated_origin(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                       std::string source, std::string peer, std::string text,
                                                       std::string kind, std::optional<std::string> mission_id) {
  auto id = local_store::request_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto issued = co_await local_store::request(app, generation, owner,
                                              origin_action(*id, source, peer, text, kind, mission_id));
  if (!issued) co_return std::unexpected(std::move(issued.error()));
  co_return *id;
}

asio::awaitable<Outcome<Json>> save_draft(app::AppHandle app, std::string owner, std::uint64_t generation,
                                          std::string worker_source, std::string peer, std::string text,
                                          std::optional<std::string> summary, std::optional<std::string> origin) {
  auto saved = co_await local_store::request(app, generation, owner, save_action(worker_source, peer, text, summary, origin));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return saved_answer(app, *saved);
}

asio::awaitable<Outcome<Json>> draft_reply_suggestion(app::AppHandle app, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  const bool automatic = args.optional_flag("background").value_or(false);
  if (automatic && automations_paused(app)) co_return std::unexpected(std::string(kPausedText));
  auto source = local_source(args.text("source"));
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto steer = Steer::make(args.optional_text("intent"), args.optional_text("currentDraft"),
                           args.optional_text("instruction"));
  if (!steer) co_return std::unexpected(std::move(steer.error()));
  const std::string runtime = args.text("runtimeId");
  if (!known_runtime(runtime)) co_return std::unexpected(std::string(kChooseRuntimeText));
  std::optional<std::string> model;
  if (runtime == "local") {
    model = args.optional_text("model");
    if (model && model->empty()) model.reset();
  } else {
    auto checked = valid_model(args.optional_text("model"));
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    model = std::move(*checked);
  }
  const std::string peer = args.text("peer");
  if (!valid_peer(peer)) co_return std::unexpected(std::string(kChooseConversationText));
  if (!readable(app, owner, *source)) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  // The life brief, the origin and the save go over one worker process.
  local_store::Session store(app, *generation, owner);

  auto& state = app.state<ReplyDraftState>();
  if (!state.permits.try_lock()) co_return std::unexpected(std::string(kSlotTakenText));
  SlotHold hold(state);
  StopFlag stop = state.start_job();

  Outcome<Draft> outcome = std::unexpected(std::string());
  auto local = co_await local_target_for(runtime, args.optional_text("localEndpoint"), model);
  if (!local) outcome = std::unexpected(std::move(local.error()));
  if (local) {
    AppDraft driver(app, owner, *source, peer, runtime, model, std::move(*local), stop, *generation, automatic, true);
    // The worker starts and reads the brief while the thread is read.
    outcome = co_await draft_with(driver, *source, *steer, day_brief(store, owner));
  }
  state.end_job();
  if (stop->load() && ostrel_account::account_generation(app) == *generation) {
    co_return std::unexpected(std::string(kStoppedText));
  }
  if (automatic && automations_paused(app)) co_return std::unexpected(std::string(kPausedText));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  auto origin = local_store::request_id();
  if (!origin) co_return std::unexpected(std::move(origin.error()));
  auto issued = co_await store.request(origin_action(*origin, *source, peer, outcome->text, "draft", std::nullopt));
  if (!issued) co_return std::unexpected(std::move(issued.error()));
  auto wire = worker_source(*source);
  if (!wire) co_return std::unexpected(std::move(wire.error()));
  std::optional<std::string> summary;
  if (!outcome->summary.empty()) summary = outcome->summary;
  auto stored = co_await store.request(save_action(*wire, peer, outcome->text, summary, *origin));
  co_await store.close();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  Json saved = saved_answer(app, *stored);
  co_return Json{{"owner", owner},
                 {"draft", outcome->text},
                 {"summary", outcome->summary},
                 {"model", optional_text(outcome->model)},
                 {"origin", *origin},
                 {"saved", saved["saved"]},
                 {"queued", saved["queued"]}};
}

asio::awaitable<Outcome<Json>> reply_save_draft(app::AppHandle app, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto source = local_source(args.text("source"));
  if (!source) co_return std::unexpected(std::move(source.error()));
  std::optional<std::string> summary;
  if (auto given = args.optional_text("summary")) {
    std::string collapsed = text::collapse(*given);
    if (!collapsed.empty()) summary = std::move(collapsed);
  }
  const std::string peer = args.text("peer");
  const std::string draft = args.text("draft");
  bool fits = valid_peer(peer) && !text::trim(draft).empty() && text::chars(draft) <= kMaxSavedDraftChars &&
              draft.find('\0') == std::string::npos &&
              (!summary || text::chars(*summary) <= kMaxSavedSummaryChars);
  if (!fits) co_return std::unexpected(std::string(kSaveLimitsText));
  if (!readable(app, owner, *source)) co_return std::unexpected(std::string(kTurnOnAccessText));
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto wire = worker_source(*source);
  if (!wire) co_return std::unexpected(std::move(wire.error()));
  auto saved = co_await save_draft(app, owner, *generation, *wire, peer, draft, summary, args.optional_text("draftOrigin"));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Json{{"owner", owner}, {"saved", (*saved)["saved"]}, {"queued", (*saved)["queued"]}};
}

}  // namespace ostrel::reply_drafts
