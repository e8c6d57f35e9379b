#include "desktop/agent/context_seams.h"

namespace ostrel::instagram {

boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle, std::string,
                                                                            std::uint64_t, std::optional<std::string>,
                                                                            bool) {
  co_return std::unexpected(std::string(kAgentContextUnbuiltText));
}

}  // namespace ostrel::instagram

namespace ostrel::recent_interactions {

boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle, std::string,
                                                                            std::uint64_t, json::Json) {
  json::Json sources = json::Json::array();
  for (const char* channel : {"messages", "whatsapp", "instagram", "signal", "telegram"}) {
    sources.push_back({{"channel", channel}, {"status", "unavailable"}});
  }
  co_return json::Json{
      {"schemaVersion", 2},
      {"source", "local_read_snapshots"},
      {"people", json::Json::array()},
      {"offApps", json::Json::array()},
      {"sources", std::move(sources)},
      {"notice",
       "Saved metadata, not a live feed, and never message text. No source has saved recent metadata on this "
       "computer yet, so every source is unavailable; unavailable does not mean no activity."}};
}

}  // namespace ostrel::recent_interactions
