#include "desktop/account/chat_preferences.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::ostrel_account {

namespace {

using json::Json;

constexpr std::array<std::string_view, 6> kModes = {"ask", "auto", "plan", "agent", "inbox", "build"};
constexpr std::string_view kDefaultMode = "auto";
constexpr std::uint64_t kMaxStamp = (std::uint64_t{1} << 53) - 1;

bool runtime_name(std::string_view name) { return name == "codex" || name == "claude"; }

bool model_text(std::string_view text) {
  if (text.size() > kMaxModelBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/@+[]-").find(c) != std::string_view::npos;
  });
}

bool effort_key(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos || !runtime_name(key.substr(0, colon))) return false;
  std::string_view model = key.substr(colon + 1);
  return !model.empty() && model_text(model);
}

bool effort_value(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxEffortBytes) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

std::uint64_t stamp(const Json& object) {
  auto it = object.find("updatedAt");
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= kMaxStamp ? v : 0;
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) <= kMaxStamp ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;
}

}  // namespace

std::optional<Json> sanitize_chat_preferences(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Json out = Json::object();

  std::string mode(kDefaultMode);
  if (auto m = value.find("mode"); m != value.end() && m->is_string()) {
    if (std::find(kModes.begin(), kModes.end(), m->get_ref<const std::string&>()) != kModes.end()) {
      mode = m->get<std::string>();
    }
  }

  Json models = Json::object();
  if (auto m = value.find("models"); m != value.end() && m->is_object()) {
    for (const char* runtime : {"codex", "claude"}) {
      auto model = m->find(runtime);
      if (model != m->end() && model->is_string() && model_text(model->get_ref<const std::string&>())) {
        models[runtime] = *model;
      }
    }
  }

  Json efforts = Json::object();
  if (auto e = value.find("efforts"); e != value.end() && e->is_object()) {
    // Object members are kept in ascending byte order of their keys.
    std::size_t examined = 0;
    for (auto it = e->begin(); it != e->end() && examined < kMaxEffortEntries; ++it, ++examined) {
      if (effort_key(it.key()) && effort_value(it.value())) efforts[it.key()] = it.value();
    }
  }

  out["efforts"] = std::move(efforts);
  out["mode"] = std::move(mode);
  out["models"] = std::move(models);
  if (auto r = value.find("runtime"); r != value.end() && r->is_string() && runtime_name(r->get_ref<const std::string&>())) {
    out["runtime"] = *r;
  }
  out["updatedAt"] = stamp(value);
  return out;
}

std::optional<Json> sanitize_agent_name(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Json name = nullptr;
  if (auto n = value.find("name"); n != value.end() && !n->is_null()) {
    if (!n->is_string()) return std::nullopt;
    if (auto cleaned = ostrel_agent::clean_agent_name(n->get_ref<const std::string&>())) name = *cleaned;
  }
  return Json{{"name", std::move(name)}, {"updatedAt", stamp(value)}};
}

}  // namespace ostrel::ostrel_account

namespace ostrel::ostrel_agent {

namespace {

struct CodePoint {
  char32_t value;
  std::string_view bytes;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    char32_t cp = length == 1 ? b : (b & (0x7F >> length));
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back({cp, text.substr(i, length)});
    i += length;
  }
  return out;
}

bool dropped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> clean_agent_name(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  // Drop the invisible characters, then join the words with single spaces.
  std::vector<CodePoint> joined;
  bool pending_space = false;
  for (const auto& cp : code_points(*name)) {
    if (dropped(cp.value)) continue;
    if (white_space(cp.value)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back({U' ', " "});
    pending_space = false;
    joined.push_back(cp);
  }
  if (joined.size() > kMaxAgentNameCharacters) joined.resize(kMaxAgentNameCharacters);
  while (!joined.empty() && white_space(joined.back().value)) joined.pop_back();
  std::string out;
  for (const auto& cp : joined) out.append(cp.bytes);
  if (out.empty() || out == "Ostrel Bot") return std::nullopt;
  return out;
}

}  // namespace ostrel::ostrel_agent
