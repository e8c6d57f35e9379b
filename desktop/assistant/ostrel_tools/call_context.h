// What the calendar and local tool calls need of the data tool bridge a call
// came through: the bridge's owner, the run it is bound to, the account
// generation captured when it started, the bound turn's stop flag, the
// bridge's token and grant purpose, and its shared state: the operation
// cache (one entry per completed calendar or invitation change, kept for the
// bridge's life), the receipts of each run and the selected life context of
// one run. The dispatch fills it for each call from the bridge's own state,
// so two calls through one bridge share the same cache, receipts and cell.
//
// Lock order: `operations` first, then `receipts`; nothing takes them the
// other way round.
//
// Liveness: every tool call checks that its turn is still live (stop flag
// clear, account generation unchanged, the running turns still holding the
// run for the owner and generation) before and after long work, through
// `running_turn` and `live_turn` below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_tools {

inline constexpr char kTurnCancelledText[] = "Turn cancelled";

struct OperationCache {
  app::AsyncLock lock;
  std::map<std::string, json::Json> results;  // by operation id, under `lock`
};

// The receipts of a bridge per run: trusted edits, calendar receipts and
// connection cards, read by the turn when it ends. No work waits while
// `lock` is held, so a plain lock serves the bridge's own synchronous
// callers and the tool calls alike.
struct RunReceipts {
  mutable std::mutex lock;
  std::map<std::string, std::vector<json::Json>, std::less<>> runs;  // by run id, under `lock`
  // Trusted edits of a run under way, each holding a place under the
  // run's cap until it becomes a receipt (trusted_edit_slots.h); under `lock`.
  std::map<std::string, std::size_t, std::less<>> open_edits;

  void append(const std::string& run, json::Json receipt);
  // A copy of the run's receipts, in the order they were added.
  std::vector<json::Json> of(std::string_view run) const;
  // Keeps only the receipts and open places of `run` (the bridge serves a new run).
  void keep_only(std::string_view run);
};

// The selected life context and the run it belongs to.
struct LifeContextCell {
  mutable std::mutex lock;
  std::optional<std::pair<std::string, json::Json>> value;  // (run id, records), under `lock`
};

struct LocalCallContext {
  app::AppHandle app;
  std::string owner;
  std::string run;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::atomic<bool>> stop;  // the bound turn's stop flag
  std::string token;
  std::string purpose = "tools";  // the calendar's grant purpose: "qa" in the agent scope, else "tools"
  std::shared_ptr<OperationCache> operations;
  std::shared_ptr<RunReceipts> receipts;
  std::shared_ptr<LifeContextCell> life_context;
  // Whether the agent state still holds the bound run for this owner and
  // generation with its stop flag clear (the dispatch's own check). None
  // counts as a turn that is over.
  std::function<boost::asio::awaitable<bool>()> active;
};

// The stop flag of the turn under `run` while the running turns hold it for
// `owner` at `generation` and it is not stopped; none otherwise. Holds the
// running turns' lock only for the look-up.
boost::asio::awaitable<std::shared_ptr<const std::atomic<bool>>> running_turn(app::AppHandle app, std::string owner,
                                                                              std::string run,
                                                                              std::uint64_t generation);

// The whole check: `stop` clear, the account generation still `generation`,
// and the turn running (`running_turn`).
boost::asio::awaitable<bool> live_turn(app::AppHandle app, std::string owner, std::string run,
                                       std::uint64_t generation, std::shared_ptr<const std::atomic<bool>> stop);

// The stop flag is clear and the account generation is still the bridge's.
bool turn_live(const LocalCallContext& call);

// `turn_live`, then `active`.
boost::asio::awaitable<bool> turn_active(const LocalCallContext& call);

}  // namespace ostrel::ostrel_tools
