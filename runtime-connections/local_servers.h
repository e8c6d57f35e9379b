// Local model servers with an OpenAI-style interface on this computer:
// Ollama, LM Studio, the llama.cpp server, or a server at the owner's own
// loopback address. `detect` probes them all at once and reports each as a
// record for the interface; `list_models` asks one server for the models it
// offers for chat.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "runtime-connections/loopback_http.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes::local {

inline constexpr char kChecksFailedText[] = "Local model checks could not finish";
inline constexpr std::chrono::milliseconds kProbeBudget{1500};
inline constexpr std::size_t kMaxModels = 200;
inline constexpr std::size_t kMaxModelNameBytes = 128;

struct LocalModel {
  std::string id;
  std::string name;
  std::string description;
};

struct LocalServer {
  std::string id;
  std::string label;
  std::string endpoint;
  bool installed = false;
  bool running = false;
  std::vector<LocalModel> models;
  std::string message;
};

// What presence checks look at. Ollama's Linux install puts its `ollama`
// tool on the search path; LM Studio's AppImage sets up its `lms` tool under
// the home folder on first start.
struct Machine {
  std::optional<std::filesystem::path> home;
  Folders search_paths;
};

bool installed(const std::string& server_id, const Machine& machine);

bool valid_model(std::string_view name);
bool chat_model(std::string_view name);
std::string bytes_label(double bytes);

// The chat models of a "/v1/models" answer; fails when it has no "data" array.
Result<std::vector<LocalModel>> models_from_listing(const json::Json& listing);
// Adds the details of an Ollama "/api/tags" answer to `models`, and the
// models only it lists after them; an answer of another shape adds nothing.
void merge_ollama_tags(std::vector<LocalModel>& models, const json::Json& tags);

boost::asio::awaitable<Result<std::vector<LocalModel>>> list_models(const Endpoint& endpoint, Clock::duration budget);

// One server's record; never fails. Arguments of these coroutines are
// references: callers keep them alive until the coroutine has finished.
boost::asio::awaitable<LocalServer> probe(const std::string& id, const std::string& label, const Endpoint& endpoint,
                                       bool installed);

// The known servers in order, then the owner's address when its port is not
// one of theirs. Fails with the loopback sentence for another address.
boost::asio::awaitable<Result<std::vector<LocalServer>>> detect(const std::optional<std::string>& custom,
                                                             const Machine& machine);

json::Json to_json(const LocalServer& server);
json::Json to_json(const std::vector<LocalServer>& servers);

}  // namespace ostrel::runtimes::local
