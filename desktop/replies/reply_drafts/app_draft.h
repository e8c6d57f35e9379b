// The program's draft driver: one drafting job of one owner on one source
// and peer, built fresh by each command or task and dropped at its end.
//
// `allowed` reads the current account generation, the pause of message
// automations (automatic jobs only) and the source access at every call.
// `complete` runs the prompt on the owner's local model server (300 s
// deadline) or on an agent runtime in a private folder that is deleted
// afterwards; a watchdog beside the turn sets the stop flag within a tick
// (250 ms) of an account change or, for automatic jobs, a pause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/local_target.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/runners.h"

namespace ostrel::reply_drafts {

// The local model server a "local" runtime drafts on, found from the chosen
// endpoint and model; nothing for any other runtime. Fails with the
// server's text.
boost::asio::awaitable<Outcome<std::optional<ostrel_agent::LocalTarget>>> local_target_for(
    std::string runtime, std::optional<std::string> endpoint, std::optional<std::string> model);

inline constexpr char kPausedMarker[] = "auto-reply-paused";
inline constexpr std::size_t kMaxInstagramThreadDigits = 80;
inline constexpr std::size_t kMaxInstagramNameChars = 30;
inline constexpr std::size_t kInstagramThreadMessages = 20;

class AppDraft : public DraftDriver {
 public:
  AppDraft(app::AppHandle app, std::string owner, std::string source, std::string peer, std::string runtime,
           std::optional<std::string> model, std::optional<ostrel_agent::LocalTarget> local, StopFlag cancel,
           std::uint64_t generation, bool automatic, bool small);

  boost::asio::awaitable<Outcome<std::vector<Message>>> read_thread() override;
  boost::asio::awaitable<Outcome<ModelReply>> complete(std::string prompt) override;
  bool allowed() override;

  app::AppHandle app;
  std::string owner;
  std::string source;
  std::string peer;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<ostrel_agent::LocalTarget> local;
  StopFlag cancel;
  std::uint64_t generation = 0;
  bool automatic = false;
  bool small = false;
};

// Whether that owner may read that source now.
bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source);

// Whether message automations are paused: the pause marker of the
// application data folder.
bool automations_paused(const app::AppHandle& app);

// The messages of an Instagram thread's "messages" elements: blank texts
// and times that are not RFC 3339 skipped; the owner's when `owner_id` is
// known and equals "senderId".
std::vector<Message> instagram_messages(const json::Json& elements, const std::optional<std::string>& owner_id);

// Seconds of an RFC 3339 date and time with offset; fractions dropped.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace ostrel::reply_drafts
