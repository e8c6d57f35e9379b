// The calls of the two artifact tools: the liveness checks around the one
// worker request, the arguments each tool accepts and what it asks of the
// worker.
#include <algorithm>
#include <limits>

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "core/unix_time.h"
#include "desktop/assistant/artifacts/artifact_library.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"

namespace ostrel::artifact_library {

namespace {

using json::Json;
using Output = std::expected<Json, std::string>;

Output refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The liveness test, under the agent state's lock of its running turns.
boost::asio::awaitable<bool> live(const BridgeContext& bridge) {
  auto* agents = bridge.app.try_state<ostrel_agent::AgentState>();
  if (agents == nullptr) co_return false;
  auto held = co_await agents->jobs_lock.lock();
  if (bridge.cancel && bridge.cancel->load()) co_return false;
  const std::uint64_t generation = ostrel_account::account_generation(bridge.app);
  if (generation != bridge.generation) co_return false;
  auto job = agents->jobs.find(bridge.run);
  co_return job != agents->jobs.end() && job->second.owner == bridge.owner && job->second.generation == generation &&
      !job->second.cancelled->load();
}

Json member(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  return it == arguments.end() ? Json(nullptr) : *it;
}

bool only_keys(const Json& arguments, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : arguments.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

// A version written as a JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer_version(const Json& version) {
  if (version.is_number_unsigned()) {
    auto value = version.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (version.is_number_integer()) return version.get<std::int64_t>();
  return std::nullopt;
}

boost::asio::awaitable<local_store::StoreResult> ask_worker(const BridgeContext& bridge, const char* operation,
                                                            Json args, std::int64_t now) {
  Json action = {{"command", worker_commands::artifacts}, {"operation", operation}, {"args", std::move(args)},
                 {"now", now}};
  co_return co_await local_store::request(bridge.app, bridge.generation, bridge.owner, std::move(action));
}

boost::asio::awaitable<Output> get(const BridgeContext& bridge, const Json& arguments, std::int64_t now) {
  if (!only_keys(arguments, {"id", "version"})) co_return refuse(kUnsupportedFieldsText);
  Json id = member(arguments, "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
      id.get_ref<const std::string&>().size() > kMaxIdBytes) {
    co_return refuse(kChooseIdText);
  }
  Json args = {{"id", id}};
  // Any other version (a fraction, a text) is left out: the latest is served.
  if (auto version = integer_version(member(arguments, "version"))) args["version"] = *version;
  auto artifact = co_await ask_worker(bridge, "get", std::move(args), now);
  if (!artifact) co_return refuse(kNotFoundText);
  co_return get_output(*artifact);
}

boost::asio::awaitable<Output> list(const BridgeContext& bridge, const Json& arguments, std::int64_t now) {
  if (!only_keys(arguments, {"query"})) co_return refuse(kUnsupportedFieldsText);
  // A query that is no text or is too long is ignored: the listing is then
  // unfiltered. The worker never sees it.
  std::optional<std::string> query;
  if (Json given = member(arguments, "query");
      given.is_string() && given.get_ref<const std::string&>().size() <= kMaxQueryBytes) {
    query = given.get<std::string>();
  }
  auto listing = co_await ask_worker(bridge, "list", Json::object(), now);
  if (!listing) co_return refuse(kListUnavailableText);
  co_return list_output(*listing, query);
}

}  // namespace

boost::asio::awaitable<Output> call(BridgeContext bridge, std::string tool, Json arguments) {
  if (!co_await live(bridge)) co_return refuse(kTurnCancelledText);
  if (arguments.is_null()) arguments = Json::object();
  if (!arguments.is_object()) co_return refuse(kInvalidFieldsText);
  const std::int64_t now = ostrel::unix_ms();

  Output output;
  if (tool == kGetTool) {
    output = co_await get(bridge, arguments, now);
  } else if (tool == kListTool) {
    output = co_await list(bridge, arguments, now);
  } else {
    co_return refuse(kUnknownToolText);
  }
  if (!output) co_return output;
  if (!co_await live(bridge)) co_return refuse(kTurnCancelledText);
  co_return ostrel_tools::text_result(*output);
}

}  // namespace ostrel::artifact_library
