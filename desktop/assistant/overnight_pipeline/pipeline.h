// One overnight run after the gates let it start: it begins (or resumes)
// the run in the local store, reads the six sources in their fixed order,
// checkpoints each right after reading it, composes the morning digest with
// its cards and records the end of the run.
//
// The run reaches everything outside itself through `Host` and in no other
// way; `app_host` gives the program's one implementation, tests a scripted
// one. A run stops early only through the host's cancellation check; every
// error text of the worker, the account service or the model server is
// dropped at the stage boundary and only short stop words and notes remain.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::overnight::pipeline {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;
using StoreAnswer = std::expected<json::Json, std::string>;

// One page of a local message source, as `Host::read_messages` answers it.
struct MessageBatch {
  std::vector<json::Json> rows;  // archive-read rows, in the reader's order
  std::int64_t cursor = 0;       // the row number after the page
  bool more = false;             // further rows wait after this page
};

// What the local model answered to one prompt.
struct ModelReply {
  std::string text;         // the visible answer
  bool tool_calls = false;  // the model asked for tool calls
};

// Everything the run reaches outside itself. All operations are called from
// the run's single task, one at a time.
class Host {
 public:
  virtual ~Host() = default;

  // One worker command (`command` plus its fields): its result or an error text.
  virtual Awaitable<StoreAnswer> store(json::Json action) = 0;
  // Current UTC time in whole seconds since the Unix epoch.
  virtual std::int64_t now() = 0;
  // The local calendar date now.
  virtual std::chrono::year_month_day today() = 0;
  // Whether the run may read `source`; never fails, a doubt is a no.
  virtual bool allowed(std::string_view source) = 0;
  // Whether the run must stop (cancelled, or the account changed).
  virtual bool cancelled() = 0;
  // The next page of "messages" or "whatsapp" after row `after`, reading no
  // further back than `window_start`; errors such as "ACCESS_OFF".
  virtual Awaitable<std::expected<MessageBatch, std::string>> read_messages(std::string source, std::int64_t after,
                                                                             std::int64_t window_start) = 0;
  // The contact name of each peer whose key names exactly one contact.
  virtual Awaitable<std::map<std::string, std::string>> names(std::vector<std::string> peers) = 0;
  // One completion of `prompt` by the run's local model.
  virtual Awaitable<std::expected<ModelReply, std::string>> local(std::string prompt) = 0;
  // The account's Gmail tool "search_gmail" with these arguments: the tool
  // result object, or an error text.
  virtual Awaitable<StoreAnswer> gmail(json::Json arguments) = 0;
  // The calendar rows from `first` to `last` ("YYYY-MM-DD" both).
  virtual Awaitable<std::expected<std::vector<json::Json>, std::string>> calendar(std::string first,
                                                                                 std::string last) = 0;
  // The summary of the photos taken from `from` to `to` (UTC seconds).
  virtual Awaitable<StoreAnswer> photos(std::int64_t from, std::int64_t to) = 0;
  // The frontier runtime's briefing for `prompt`, or none.
  virtual Awaitable<std::optional<std::string>> frontier(std::string prompt) = 0;
  // The local model's name, recorded with the digest.
  virtual std::string model() { return ""; }
};

// What of the desktop overnight settings a run reads.
struct RunSettings {
  std::map<std::string, bool, std::less<>> sources;  // a missing source counts as switched on
  bool sync_digest = true;
};

// How a run that was recorded to its end ended.
struct Completed {
  std::string day;          // "YYYY-MM-DD"
  std::size_t cards = 0;    // cards of the stored digest
  std::size_t items = 0;    // items of the stored digest
};
struct Cancelled {};
struct Failed {
  std::string reason;  // the stop word, such as "local_model_unavailable" or "storage"
};
using Outcome = std::variant<Completed, Cancelled, Failed>;

inline constexpr char kInvalidRunText[] = "Invalid run";

// The run `run` started by `trigger` ("scheduled" or "manual"). An error
// text when `overnight_begin`, `overnight_items` or `overnight_finish`
// failed (the worker's text passed through), or "Invalid run".
Awaitable<std::expected<Outcome, std::string>> run(Host& host, RunSettings settings, std::string run,
                                                   std::string trigger);

// The body uploaded to "desktop/overnight-digests" for one stored digest
// (the worker's digest record): redacted, with cards in their sync form.
json::Json sync_payload(const json::Json& digest);

// The frontier runtime the briefing is written with.
struct Frontier {
  std::string runtime;                // a runtime id
  std::optional<std::string> model;   // none: the runtime's default
};

// What the program's host holds for one run.
struct AppHostConfig {
  std::string owner;                   // the owner's `sub`
  runtimes::local::Endpoint endpoint;  // the local model server
  std::string model;                   // the local model the gates chose
  std::optional<Frontier> frontier;
  std::shared_ptr<std::atomic<bool>> cancel;  // shared with the overnight state and the time budget
  std::uint64_t generation = 0;               // the account generation at the start
  bool photos = false;                        // the page reported Photos access for this owner
  // The day the run stands for (a catch-up after midnight: the day of the
  // evening it catches up); none: the local date now.
  std::optional<std::chrono::year_month_day> day;
  // Publishes the run's progress for the owner ({"stage": ...}); may be empty.
  std::function<void(json::Json)> progress;
};

// The program's host for one run; built after the gates, dropped when the
// run returns.
std::unique_ptr<Host> app_host(app::AppHandle app, AppHostConfig config);

}  // namespace ostrel::overnight::pipeline
