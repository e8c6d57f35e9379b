// Which local model server and chat model answer a turn or a draft on a
// local model, and which of an agent runtime's models is its small one.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_agent {

inline constexpr std::string_view kDefaultLocalEndpoint = "http://127.0.0.1:11434/v1";
inline constexpr char kNoLocalModelsText[] = "Your local server has no chat models yet. Load or pull one, then try again.";
// How long the server may take to list its models when no model was chosen.
inline constexpr std::chrono::seconds kLocalModelListLimit{5};

struct LocalTarget {
  runtimes::local::Endpoint endpoint;
  std::string model;
};

// The endpoint text (the default server when absent or blank) parsed as a
// loopback address; the model as given when `valid_model` accepts it, else
// "Choose a local model from the list" without asking the server; with no
// model, the first chat model the server lists. Fails with the parse or
// listing text, or kNoLocalModelsText. Arguments are copied into the task.
boost::asio::awaitable<runtimes::local::Result<LocalTarget>> local_target(
    std::optional<std::string> endpoint, std::optional<std::string> model,
    std::chrono::milliseconds list_limit = kLocalModelListLimit);

}  // namespace ostrel::ostrel_agent

namespace ostrel::chat_context {

// The runtime's small model among the ids it offers, in the order offered:
// for "codex" the first id containing "luna", else "mini", else "nano"; for
// "claude" the first containing "haiku" (letter case ignored); nothing for
// other runtimes or when none matches. The pattern order wins over the
// model order.
std::optional<std::string> small_model_id(std::span<const std::string_view> ids, std::string_view runtime);

// The same over the runtime's `Model` records (anything with an `id` text).
template <typename Models>
std::optional<std::string> small_model(const Models& models, std::string_view runtime) {
  std::vector<std::string_view> ids;
  for (const auto& model : models) ids.push_back(model.id);
  return small_model_id(ids, runtime);
}

}  // namespace ostrel::chat_context
