#include "runtime-connections/local_servers.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostrel::runtimes::local {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Known {
  const char* id;
  const char* label;
  const char* address;
  std::uint16_t port;
};

constexpr Known kKnown[] = {
    {"ollama", "Ollama", "http://127.0.0.1:11434/v1", 11434},
    {"lmstudio", "LM Studio", "http://127.0.0.1:1234/v1", 1234},
    {"llamacpp", "llama.cpp server", "http://127.0.0.1:8080/v1", 8080},
};
constexpr char kMiddleDot[] = " \xC2\xB7 ";

std::string status_line(const LocalServer& s) {
  if (s.models.empty()) return "Running \xC2\xB7 no chat models available yet";
  std::string line = "Running \xC2\xB7 " + std::to_string(s.models.size()) + " model";
  if (s.models.size() != 1) line += "s";
  return line;
}

}  // namespace

bool installed(const std::string& id, const Machine& m) {
  if (id == "ollama") return resolve("ollama", m.search_paths).has_value();
  if (id == "lmstudio") {
    std::error_code ec;
    return m.home && fs::is_regular_file(*m.home / ".lmstudio" / "bin" / "lms", ec);
  }
  if (id == "llamacpp") return resolve("llama-server", m.search_paths).has_value();
  return false;
}

bool valid_model(std::string_view name) {
  if (name.empty() || name.size() > kMaxModelNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("._-:/@[]+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool chat_model(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("embed") == std::string::npos && lower.find("rerank") == std::string::npos;
}

std::string bytes_label(double bytes) {
  char text[64];
  // printf rounds to nearest with ties to even under the default rounding mode.
  if (bytes >= 1'000'000'000.0) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1'000'000'000.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1'000'000.0);
  }
  return text;
}

Result<std::vector<LocalModel>> models_from_listing(const json::Json& listing) {
  auto data = listing.find("data");
  if (!listing.is_object() || data == listing.end() || !data->is_array()) {
    return std::unexpected(std::string(kNotCompatibleText));
  }
  std::vector<LocalModel> models;
  for (const auto& item : *data) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    const auto& name = id->get_ref<const std::string&>();
    if (valid_model(name) && chat_model(name)) models.push_back({name, name, ""});
  }
  return models;
}

void merge_ollama_tags(std::vector<LocalModel>& models, const json::Json& tags) {
  if (!tags.is_object()) return;
  auto list = tags.find("models");
  if (list == tags.end() || !list->is_array()) return;
  for (const auto& m : *list) {
    if (!m.is_object()) continue;
    std::string name;
    if (auto n = m.find("name"); n != m.end() && n->is_string()) {
      name = n->get<std::string>();
    } else if (auto n2 = m.find("model"); n2 != m.end() && n2->is_string()) {
      name = n2->get<std::string>();
    } else {
      continue;
    }
    if (!valid_model(name) || !chat_model(name)) continue;
    std::vector<std::string> parts;
    if (auto details = m.find("details"); details != m.end() && details->is_object()) {
      if (auto p = details->find("parameter_size"); p != details->end() && p->is_string()) parts.push_back(*p);
      if (auto q = details->find("quantization_level"); q != details->end() && q->is_string()) parts.push_back(*q);
    }
    if (auto size = m.find("size"); size != m.end() && size->is_number()) {
      parts.push_back(bytes_label(size->get<double>()));
    }
    std::string description;
    // Present parts are joined even when one is empty text.
    for (std::size_t i = 0; i < parts.size(); ++i) description += (i == 0 ? "" : kMiddleDot) + parts[i];
    bool found = false;
    for (auto& model : models) {
      if (model.id == name) {
        model.description = description;
        found = true;
        break;
      }
    }
    if (!found) models.push_back({name, name, description});
  }
}

asio::awaitable<Result<std::vector<LocalModel>>> list_models(const Endpoint& endpoint, Clock::duration budget) {
  Deadline deadline = Clock::now() + budget;
  const std::string models_path = "/v1/models", tags_path = "/api/tags";
  auto listing = co_await get_json(endpoint, deadline, models_path);
  if (!listing) co_return std::unexpected(listing.error());
  auto models = models_from_listing(*listing);
  if (!models) co_return models;
  // Ollama's own listing adds sizes and details; its failure changes nothing.
  if (auto tags = co_await get_json(endpoint, deadline, tags_path)) merge_ollama_tags(*models, *tags);
  if (models->size() > kMaxModels) models->resize(kMaxModels);
  co_return models;
}

asio::awaitable<LocalServer> probe(const std::string& id, const std::string& label, const Endpoint& endpoint,
                                   bool is_installed) {
  LocalServer server{id, label, endpoint.base, is_installed};
  auto models = co_await list_models(endpoint, kProbeBudget);
  if (models) {
    server.running = true;
    server.models = std::move(*models);
    server.message = status_line(server);
  } else if (models.error().starts_with("No local model server") || models.error() == kNoAnswerText) {
    server.message = is_installed ? "Installed \xC2\xB7 not running" : "Not running";
  } else {
    server.message = models.error();
  }
  co_return server;
}

asio::awaitable<Result<std::vector<LocalServer>>> detect(const std::optional<std::string>& custom, const Machine& machine) {
  std::optional<Endpoint> extra;
  if (custom) {
    if (!trim_white_space(*custom).empty()) {
      auto parsed = Endpoint::parse(*custom);
      if (!parsed) co_return std::unexpected(parsed.error());
      extra = std::move(*parsed);
    }
  }

  // Each probe's arguments live here until every probe has finished.
  struct Candidate {
    std::string id, label;
    Endpoint endpoint;
    bool installed;
  };
  std::vector<Candidate> c;
  for (const auto& known : kKnown) c.push_back({known.id, known.label, *Endpoint::parse(known.address), installed(known.id, machine)});
  const std::string custom_id = "custom", custom_label = "Custom server";
  bool with_custom = extra && extra->port != 11434 && extra->port != 1234 && extra->port != 8080;
  std::vector<LocalServer> servers;
  // The probes run at the same time; the records keep the candidates' order.
  try {
    if (with_custom) {
      auto [a, b, d, e] = co_await (probe(c[0].id, c[0].label, c[0].endpoint, c[0].installed) &&
                                    probe(c[1].id, c[1].label, c[1].endpoint, c[1].installed) &&
                                    probe(c[2].id, c[2].label, c[2].endpoint, c[2].installed) &&
                                    probe(custom_id, custom_label, *extra, false));
      servers = {std::move(a), std::move(b), std::move(d), std::move(e)};
    } else {
      auto [a, b, d] = co_await (probe(c[0].id, c[0].label, c[0].endpoint, c[0].installed) &&
                                 probe(c[1].id, c[1].label, c[1].endpoint, c[1].installed) &&
                                 probe(c[2].id, c[2].label, c[2].endpoint, c[2].installed));
      servers = {std::move(a), std::move(b), std::move(d)};
    }
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kChecksFailedText));
  }
  co_return servers;
}

json::Json to_json(const LocalServer& s) {
  json::Json models = json::Json::array();
  for (const auto& m : s.models) models.push_back({{"id", m.id}, {"name", m.name}, {"description", m.description}});
  return {{"id", s.id},           {"label", s.label},     {"endpoint", s.endpoint}, {"installed", s.installed},
          {"running", s.running}, {"models", std::move(models)}, {"message", s.message}};
}

json::Json to_json(const std::vector<LocalServer>& servers) {
  json::Json out = json::Json::array();
  for (const auto& s : servers) out.push_back(to_json(s));
  return out;
}

}  // namespace ostrel::runtimes::local
