#include "desktop/replies/message_actions/confirmation.h"

#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/message_access.h"
#include "desktop/account/message_state.h"
#include "desktop/account/owner_guard.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/dispatch.h"
#include "desktop/replies/message_actions/preparation.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/replies/message_actions/thread_reads.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;

namespace {

using Result = std::expected<Json, std::string>;

constexpr int kFinishTries = 3;

std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  if (!object.is_object() || it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool has_face(const Json& record) {
  return record.is_object() && ((record.contains("publicFace") && !record["publicFace"].is_null()) ||
                                (record.contains("cloneFace") && !record["cloneFace"].is_null()));
}

// Everything one confirmation keeps.
struct Run {
  app::AppHandle app;
  std::shared_ptr<const Roads> ways;
  std::string owner, id;
  std::uint64_t account = 0;
  std::uint64_t access = 0;

  asio::awaitable<local_store::NamedStoreResult> store(Json action) const {
    co_return co_await ways->store(app, account, owner, std::move(action));
  }
  asio::awaitable<Result> plain(Json action) const {
    auto r = co_await store(std::move(action));
    if (!r) co_return std::unexpected(std::move(r.error().text));
    co_return std::move(*r);
  }
  asio::awaitable<Result> cancel() const {
    Json action = {{"command", "finish_message"}, {"id", id}, {"state", "cancelled"}, {"receipt", nullptr}};
    co_return co_await plain(std::move(action));
  }
  bool is_live() const { return live(app, account, access); }
};

// Records the outcome; a retry refused as a conflict means an earlier try
// committed, so the stored record is the answer.
asio::awaitable<Result> finish(const Run& run, const Outcome& outcome) {
  Json action = {{"command", "finish_message"},
                 {"id", run.id},
                 {"state", outcome.state},
                 {"receipt", outcome.receipt ? Json(*outcome.receipt) : Json(nullptr)}};
  std::string failure;
  for (int attempt = 0; attempt < kFinishTries; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer pause(co_await asio::this_coro::executor, run.ways->limits.finish_retry * attempt);
      co_await pause.async_wait(asio::use_awaitable);
    }
    auto done = co_await run.store(action);
    if (done) co_return std::move(*done);
    if (attempt > 0 && done.error().worker_error == "OperationConflict") {
      Json read = {{"command", "message_record"}, {"id", run.id}};
      co_return co_await run.plain(std::move(read));
    }
    failure = std::move(done.error().text);
    if (done.error().fault == local_store::StoreFault::AccountChanged) break;
  }
  co_return std::unexpected(std::move(failure));
}

// The source review at confirmation: the fingerprint and, for Signal, the
// account; the outer failure ends the confirmation, the inner one cancels.
asio::awaitable<std::expected<ReviewResult, std::string>> review(const Run& run, const std::string& source,
                                                                  const std::string& peer) {
  using Outer = std::expected<ReviewResult, std::string>;
  if (source == "signal" || source == "telegram" || source == "instagram") {
    const auto& road = source == "signal" ? run.ways->signal_review
                       : source == "telegram" ? run.ways->telegram_review
                                              : run.ways->instagram_review;
    ReviewResult found = co_await road(run.app, run.owner, peer, run.account, false);
    co_return Outer(std::in_place, std::move(found));
  }
  auto path = database(run.app, source);
  if (!path) co_return std::unexpected(std::move(path.error()));
  std::expected<std::string, std::string> fingerprint;
  try {
    fingerprint = co_await run.app.runtime().blocking([&] { return source_fingerprint(*path, source, peer); });
  } catch (...) {
    co_return std::unexpected(std::string(kRecipientCheckStoppedText));
  }
  if (!fingerprint) co_return Outer(std::in_place, std::unexpected(std::move(fingerprint.error())));
  RouteReview found{{}, std::move(*fingerprint), {}};
  if (source == "whatsapp") {
    found.fingerprint = bind_transport(found.fingerprint, run.ways->whatsapp_account(run.app, run.owner));
  }
  co_return Outer(std::in_place, std::move(found));
}

asio::awaitable<Result> confirm_held(Run& run, bool automatic) {
  const app::AppHandle& app = run.app;
  // 3. Record.
  Json read = {{"command", "message_record"}, {"id", run.id}};
  auto record = co_await run.plain(std::move(read));
  if (!record) co_return record;
  const Json draft = record->is_object() ? record->value("draft", Json()) : Json();
  // 4. Source.
  if (!draft.is_object() || !draft.contains("source") || !draft["source"].is_string()) {
    co_return std::unexpected(std::string("Invalid saved message"));
  }
  const std::string source = draft["source"];
  auto access = send_generation(app, source);
  if (!access) co_return std::unexpected(std::move(access.error()));
  run.access = *access;
  // 5. Transport pre-check.
  auto pre = transport(source, text_or_empty(draft, "route"), automatic);
  if (!pre) co_return std::unexpected(std::move(pre.error()));
  // 6. Still prepared.
  if (record->value("state", Json()) != "prepared") co_return record;
  // 7. Registration.
  std::optional<PreparedEntry> entry;
  auto& state = app.state<MessageState>();
  try {
    std::lock_guard guard(state.prepared_lock);
    if (auto it = state.prepared.find(run.id); it != state.prepared.end()) entry = it->second;
  } catch (const std::system_error&) {
    co_return std::unexpected(std::string("Message review unavailable"));
  }
  if (!entry || entry->owner != run.owner || entry->account_generation != run.account ||
      entry->access_generation != run.access || !run.is_live()) {
    co_return std::unexpected(std::string(kReviewAgainText));
  }
  // 8. Recipient.
  if (!draft.contains("peer") || !draft["peer"].is_string()) co_return std::unexpected(std::string("Invalid saved recipient"));
  const std::string peer = draft["peer"];
  // 9, 10. Source review and fingerprint.
  auto outer = co_await review(run, source, peer);
  if (!outer) co_return std::unexpected(std::move(outer.error()));
  ReviewResult reviewed = std::move(*outer);
  if (!reviewed || reviewed->fingerprint != entry->fingerprint) co_return co_await run.cancel();
  // 11. Access and pause.
  if (!run.is_live()) co_return std::unexpected(std::string(kAccessChangedBeforeSendingText));
  const bool face = has_face(*record);
  if (face && run.ways->paused(app)) co_return std::unexpected(std::string(kClonePausedText));
  // 12. Face review.
  if (auto checked = co_await run.ways->validate_review(app, run.owner, *record, run.account); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  // 13. Automatic reply.
  auto automatic_item = co_await run.ways->validate_dispatch(app, run.owner, run.id, run.account);
  if (!automatic_item) co_return std::unexpected(std::move(automatic_item.error()));
  // 14. Claim.
  Json claim_action = {{"command", "claim_message"}, {"id", run.id}, {"now", run.ways->now()}};
  auto claim = co_await run.plain(std::move(claim_action));
  if (!claim) co_return claim;
  if (!claim->is_object() || claim->value("claimed", Json()) != Json(true)) {
    if (claim->is_object() && claim->value("state", Json()) == "prepared") co_return co_await run.cancel();
    co_return claim;
  }
  // 15. Checks after the claim.
  Outcome outcome{"not_started", std::nullopt};
  bool ready = true;
  if (*automatic_item) {
    auto again = co_await run.ways->validate_dispatch(app, run.owner, run.id, run.account);
    ready = again.has_value();
  }
  ready = ready && run.is_live();
  if (ready && (*automatic_item || face)) ready = !run.ways->paused(app);
  // 16. Dispatch.
  if (ready) {
    const Json claimed_draft = claim->value("draft", Json());
    auto chosen = transport(source, text_or_empty(claimed_draft, "route"), automatic);
    if (chosen) {
      DispatchInput input{app, run.owner, run.account, run.access, claimed_draft, std::nullopt};
      if (source == "signal") input.signal_account = reviewed->account;
      outcome = co_await dispatch(input, *chosen);
    }
  }
  // 17. Outcome.
  auto finished = co_await finish(run, outcome);
  if (!finished) co_return finished;
  if (!run.is_live()) co_return std::unexpected(std::string(kAccessChangedAfterText));
  co_return finished;
}

asio::awaitable<app::CommandReply> confirm_body(const app::CommandCall& call, const app::Args& args) {
  auto record = co_await confirm(call.app, args.text("expectedOwner"), args.text("id"), false);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return std::move(*record);
}

}  // namespace

asio::awaitable<std::expected<Json, std::string>> confirm(app::AppHandle app, std::string owner, std::string id,
                                                          bool automatic) {
  // 1. Owner.
  auto account = co_await ostrel_account::owner_generation(app, owner);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // 2. Permit, held to the end.
  auto& state = app.state<MessageState>();
  if (!state.confirm_permit.try_lock()) co_return std::unexpected(std::string(kAnotherConfirmationText));
  app::AsyncLock::Guard permit(&state.confirm_permit);
  Run run{app, roads(app), std::move(owner), std::move(id), *account, 0};
  co_return co_await confirm_held(run, automatic);
}

void register_confirm_command(app::CommandTable& table) {
  table.serve("confirm_local_message", app::AsyncBody(confirm_body));
}

}  // namespace ostrel::message_actions
