// The older, simpler model listing of the interface command
// `list_ollama_models`: the names of the models that an Ollama server at its
// default address holds, in the server's order, unfiltered. The whole
// listing is bounded by one time limit, so a server that accepts the
// connection and never answers cannot hold the command.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime-connections/local_waits.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::runtimes::local {

inline constexpr char kOllamaAddress[] = "http://127.0.0.1:11434";
inline constexpr char kFetchModelsFailedText[] = "Failed to fetch models: ";
inline constexpr char kParseModelsFailedText[] = "Failed to parse models: ";

// The names of an "/api/tags" answer of the shape {"models": [{"name": text,
// "modified_at": text, "size": integer, ...}, ...]}; otherwise the reason
// (without the "Failed to parse models: " opening).
Result<std::vector<std::string>> ollama_model_names(std::string_view body);

// Asks the server at `endpoint` for "/api/tags" within `limit`.
boost::asio::awaitable<Result<std::vector<std::string>>> list_ollama_models(Endpoint endpoint,
                                                                            Clock::duration limit);

}  // namespace ostrel::runtimes::local
