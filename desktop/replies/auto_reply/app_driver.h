// The program's auto-reply driver, built afresh for each tick: the worker
// through the store bridge under the tick's owner and account generation,
// the access settings, the pause switch, the notifications and the clock.
// The Messages reads and the second check use the message actions and reply
// drafting; the send goes through the message actions' preparation and
// confirmation. Drafting an automatic reply or a mission message runs on
// the owner's chosen runtime through reply drafting, in its one drafting
// slot (app_drafting.cpp). A seam of `AppSeams` that is set replaces the
// built-in read, send step or check (tests).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app/app_handle.h"
#include "desktop/replies/auto_reply/engine.h"
#include "desktop/replies/auto_reply/state.h"
#include "desktop/replies/message_actions/conversation_signals.h"

namespace ostrel::auto_reply {

// Another draft, manual or automatic, holds the one drafting slot.
inline constexpr char kDraftSlotTakenText[] = "A reply draft is already being written";

class AppDriver;

struct AppSeams {
  std::function<awaitable<Result<Times>>(const AppDriver&, std::string peer)> times;
  std::function<awaitable<Result<std::string>>(const AppDriver&, std::string peer)> activity;
  std::function<awaitable<Result<std::vector<Message>>>(const AppDriver&, std::string peer)> messages;
  // The message actions' preparation of a claimed item (source "messages",
  // the item's peer and text, the item id as the client request id, no
  // public-face arguments) and its confirmation with the automatic flag set
  // (the confirmation's answer).
  std::function<awaitable<Result<void>>(const AppDriver&, Item item)> prepare;
  std::function<awaitable<Result<json::Json>>(const AppDriver&, std::string id)> confirm;
  std::function<awaitable<Result<ModelReply>>(const AppDriver&, std::string prompt)> check;
  // Reply drafting's window of a conversation read.
  std::function<std::vector<Message>(std::vector<Message>)> bound;
};

// Sets the seams used by every driver from now on (start-up, tests).
void set_seams(AppSeams seams);

class AppDriver : public AutoDriver {
 public:
  AppDriver(app::AppHandle app, std::string owner, std::string runtime, std::optional<std::string> model,
            std::optional<std::string> local_endpoint, std::uint64_t generation);

  awaitable<Result<json::Json>> store(std::string operation, json::Json args) override;
  awaitable<Result<std::vector<Owed>>> owed() override;
  awaitable<Result<void>> save_draft(std::string peer, Draft draft) override;
  awaitable<Result<Times>> times(std::string peer) override;
  // One owner check and one guarded Messages read for all the peers.
  awaitable<Result<PeerTimes>> times_of(std::vector<std::string> peers) override;
  awaitable<Result<std::string>> activity(std::string peer) override;
  awaitable<Result<std::vector<Message>>> messages(std::string peer) override;
  awaitable<Result<ModelReply>> check(std::string prompt) override;
  awaitable<std::string> send(Item item) override;
  awaitable<Result<Draft>> mission_draft(missions::Mission mission, std::vector<Message> messages) override;
  awaitable<Result<Draft>> draft_with_origin(std::string peer, std::string person_id, std::vector<Message> messages,
                                             bool origin) override;
  // Up to five examples of how the owner writes, when the conversation
  // shows fewer than three of the owner's messages: the saved voice
  // examples for this person, topped up with plain texts the owner sent in
  // other direct chats in the last 30 days. Never fails.
  awaitable<std::vector<std::string>> borrowed_style(std::string peer, std::string person_id,
                                                     std::vector<Message> messages);

  bool failed_before(const std::string& key) override;
  void remember_failure(const std::string& key) override;
  Clock countdown_clock() override;
  bool can_read() override;
  bool can_send() override;
  bool paused() override;
  bool confirmation_busy() override;
  void notify(const std::string& item, const NotificationText& text, bool needs_owner) override;
  void withdraw(const std::string& item) override;
  Result<std::string> new_id() override;
  const Limits& limits() const override { return limits_; }
  std::vector<Message> bound(std::vector<Message> messages) override;

  const app::AppHandle& app() const { return app_; }
  const std::string& owner() const { return owner_; }
  const std::string& runtime() const { return runtime_; }
  const std::optional<std::string>& model() const { return model_; }
  const std::optional<std::string>& local_endpoint() const { return local_endpoint_; }
  std::uint64_t generation() const { return generation_; }

 private:
  app::AppHandle app_;
  std::string owner_;
  std::string runtime_;
  std::optional<std::string> model_;
  std::optional<std::string> local_endpoint_;
  std::uint64_t generation_ = 0;
  Limits limits_;
  // The Messages connection of this driver's times reads, opened at the
  // first one; each read still passes the owner, access and liveness checks.
  std::shared_ptr<message_actions::TimesReader> times_reader_ = std::make_shared<message_actions::TimesReader>();
};

inline constexpr std::size_t kMaxFailureKeys = 500;
// Adds a failure key, emptying the set first when it holds more than 500.
void remember(AutoReplyState& state, const std::string& key);

// The last check before an automatic reply leaves: false for an ordinary
// message, true for a claimed reply whose consent and conversation still
// hold, else the refusal.
awaitable<Result<bool>> validate_dispatch(app::AppHandle app, std::string owner, std::uint64_t generation,
                                          std::string id);

// Puts the last check of an automatic reply and the pause switch into the
// message actions' send road (start-up).
void attach();

}  // namespace ostrel::auto_reply
