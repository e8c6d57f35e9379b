#include "desktop/assistant/agent/context_seams.h"

namespace ostrel::instagram {

boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle, std::string,
                                                                            std::uint64_t, std::optional<std::string>,
                                                                            bool) {
  co_return std::unexpected(std::string(kAgentContextUnbuiltText));
}

}  // namespace ostrel::instagram
