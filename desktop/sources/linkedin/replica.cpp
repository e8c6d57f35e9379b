#include "desktop/sources/linkedin/replica.h"

#include <chrono>

#include "desktop/local_store/store_bridge.h"

namespace ostrel::linkedin {

json::Json worker_action(std::string operation, json::Json args, std::int64_t now) {
  return json::Json{{"command", "linkedin"}, {"operation", std::move(operation)}, {"args", std::move(args)}, {"now", now}};
}

boost::asio::awaitable<std::expected<json::Json, std::string>> replica(app::AppHandle app, std::string owner,
                                                                       std::uint64_t generation, std::string operation,
                                                                       json::Json args) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  json::Json action = worker_action(std::move(operation), std::move(args), now);
  co_return co_await local_store::request(app, generation, std::move(owner), std::move(action));
}

}  // namespace ostrel::linkedin
