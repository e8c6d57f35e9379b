#include "runtime-connections/ollama_models.h"

namespace ostrel::runtimes::local {

namespace asio = boost::asio;

namespace {

Result<std::vector<std::string>> refuse(std::string why) { return std::unexpected(std::move(why)); }

// A required member of `object` that `is_kind` accepts.
template <typename Check>
const json::Json* member(const json::Json& object, const char* key, Check is_kind) {
  auto it = object.find(key);
  if (it == object.end() || !is_kind(*it)) return nullptr;
  return &*it;
}

}  // namespace

Result<std::vector<std::string>> ollama_model_names(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return refuse("the answer is not JSON (" + parsed.error() + ")");
  if (!parsed->is_object()) return refuse("the answer is not an object");
  const json::Json* models = member(*parsed, "models", [](const json::Json& v) { return v.is_array(); });
  if (!models) return refuse("missing or invalid field `models`");
  std::vector<std::string> names;
  for (const auto& model : *models) {
    std::string at = "model " + std::to_string(names.size() + 1);
    if (!model.is_object()) return refuse(at + " is not an object");
    const json::Json* name = member(model, "name", [](const json::Json& v) { return v.is_string(); });
    if (!name) return refuse(at + ": missing or invalid field `name`");
    if (!member(model, "modified_at", [](const json::Json& v) { return v.is_string(); })) {
      return refuse(at + ": missing or invalid field `modified_at`");
    }
    if (!member(model, "size", [](const json::Json& v) { return v.is_number_integer(); })) {
      return refuse(at + ": missing or invalid field `size`");
    }
    names.push_back(name->get<std::string>());
  }
  return names;
}

asio::awaitable<Result<std::vector<std::string>>> list_ollama_models(Endpoint endpoint, Clock::duration limit) {
  static const std::atomic<bool> kNeverCancelled{false};
  const Deadline deadline = Clock::now() + limit;
  const std::string_view method = "GET", path = "/api/tags";
  auto response = co_await request(endpoint, deadline, method, path, kNeverCancelled);
  if (!response) co_return refuse(kFetchModelsFailedText + response.error());
  // An error status with another body fails as a body of the wrong shape.
  auto body = co_await response->body(deadline, kNeverCancelled);
  if (!body) co_return refuse(kParseModelsFailedText + body.error());
  auto names = ollama_model_names(*body);
  if (!names) co_return refuse(kParseModelsFailedText + names.error());
  co_return names;
}

}  // namespace ostrel::runtimes::local
