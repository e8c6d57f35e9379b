#include "desktop/assistant/agent/local_target.h"

#include <array>

#include "core/ascii.h"
#include "runtime-connections/local_chat.h"
#include "runtime-connections/local_servers.h"

namespace ostrel::ostrel_agent {

namespace local = runtimes::local;

boost::asio::awaitable<local::Result<LocalTarget>> local_target(std::optional<std::string> endpoint,
                                                                std::optional<std::string> model,
                                                                std::chrono::milliseconds list_limit) {
  std::string_view address = kDefaultLocalEndpoint;
  if (endpoint && !local::trim_white_space(*endpoint).empty()) address = *endpoint;
  auto parsed = local::Endpoint::parse(address);
  if (!parsed) co_return std::unexpected(parsed.error());

  if (model && !model->empty()) {
    if (!local::valid_model(*model)) co_return std::unexpected(std::string(local::kChooseModelText));
    co_return LocalTarget{std::move(*parsed), std::move(*model)};
  }

  auto models = co_await local::list_models(*parsed, list_limit);
  if (!models) co_return std::unexpected(models.error());
  if (models->empty()) co_return std::unexpected(std::string(kNoLocalModelsText));
  co_return LocalTarget{std::move(*parsed), models->front().id};
}

}  // namespace ostrel::ostrel_agent

namespace ostrel::chat_context {

namespace {

struct SmallPatterns {
  std::string_view runtime;
  std::array<std::string_view, 3> patterns;  // in order of preference; empty ones unused
};

constexpr std::array<SmallPatterns, 2> kSmallPatterns = {{
    {"codex", {"luna", "mini", "nano"}},
    {"claude", {"haiku", "", ""}},
}};

}  // namespace

std::optional<std::string> small_model_id(std::span<const std::string_view> ids, std::string_view runtime) {
  for (const auto& entry : kSmallPatterns) {
    if (entry.runtime != runtime) continue;
    for (std::string_view pattern : entry.patterns) {
      if (pattern.empty()) continue;
      for (std::string_view id : ids) {
        if (ascii_lower(id).find(pattern) != std::string::npos) return std::string(id);
      }
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::chat_context
