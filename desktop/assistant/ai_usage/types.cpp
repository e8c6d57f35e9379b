#include "desktop/assistant/ai_usage/types.h"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ostrel::ostrel_ai_usage {
namespace {

using json::Json;

constexpr std::string_view kStates[] = {"ok", "near_limit", "exhausted", "unavailable", "unknown"};
constexpr double kNearLimit = 80.0;
constexpr double kFull = 100.0;
constexpr auto kFreshWindow = std::chrono::seconds(300);
constexpr auto kClockAhead = std::chrono::seconds(60);
constexpr std::size_t kMaxProjectBytes = 120;
constexpr std::size_t kMaskedCharacters = 3;

bool after(const std::optional<std::string>& time, Instant now) {
  if (!time) return false;
  auto at = parse_rfc3339(*time);
  return at && *at > now;
}

// Absent, unreadable or still ahead: the window has not reset.
bool not_reset(const std::optional<std::string>& resets_at, Instant now) {
  if (!resets_at) return true;
  auto at = parse_rfc3339(*resets_at);
  return !at || *at > now;
}

void write_optional_text(json::OrderedWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) w.string(*v); else w.null();
}

void write_optional_number(json::OrderedWriter& w, std::string_view key, const std::optional<double>& v) {
  w.key(key);
  if (v) w.value(Json(*v)); else w.null();
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Reading keeps to the declared keys: other keys are ignored, and the
// strict reader has already refused repeated ones.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`");
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<double>, std::string> optional_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return std::unexpected(std::string("invalid type for `") + key + "`");
  return std::optional<double>(it->get<double>());
}

std::expected<const Json*, std::string> required(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
  return &*it;
}

std::expected<Window, std::string> window_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid window");
  Window w;
  auto kind = required(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!(*kind)->is_string()) return std::unexpected("invalid type for `kind`");
  w.kind = (*kind)->get<std::string>();
  auto used = optional_number(value, "used_percent");
  if (!used) return std::unexpected(used.error());
  w.used_percent = *used;
  auto resets = optional_text(value, "resets_at");
  if (!resets) return std::unexpected(resets.error());
  w.resets_at = *resets;
  return w;
}

std::expected<std::optional<Credits>, std::string> credits_from_json(const Json& object) {
  auto it = object.find("credits");
  if (it == object.end() || it->is_null()) return std::optional<Credits>{};
  if (!it->is_object()) return std::unexpected("invalid type for `credits`");
  Credits c;
  auto balance = optional_number(*it, "balance");
  if (!balance) return std::unexpected(balance.error());
  c.balance = *balance;
  auto currency = optional_text(*it, "currency");
  if (!currency) return std::unexpected(currency.error());
  c.currency = *currency;
  auto unlimited = required(*it, "unlimited");
  if (!unlimited) return std::unexpected(unlimited.error());
  if (!(*unlimited)->is_boolean()) return std::unexpected("invalid type for `unlimited`");
  c.unlimited = (*unlimited)->get<bool>();
  if (auto h = it->find("has_credits"); h != it->end() && !h->is_null()) {
    if (!h->is_boolean()) return std::unexpected("invalid type for `has_credits`");
    c.has_credits = h->get<bool>();
  }
  return std::optional<Credits>(c);
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
  auto v = required(object, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`");
  return (*v)->get<std::string>();
}

bool is_white(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Removes Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_white(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < size) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, size, c);
    if (!is_white(c)) break;
    start = next;
  }
  std::int32_t end = size;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, prev, c);
    if (!is_white(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string_view state_text(State state) { return kStates[static_cast<int>(state)]; }

std::optional<State> state_from_text(std::string_view text) {
  for (int i = 0; i < 5; ++i)
    if (kStates[i] == text) return static_cast<State>(i);
  return std::nullopt;
}

bool credits_available(const std::optional<Credits>& credits) {
  if (!credits) return false;
  return credits->unlimited || credits->has_credits || (credits->balance && *credits->balance > 0.0);
}

AiRuntimeStatus AiRuntimeStatus::make(std::string runtime, std::string source, std::string observed_at) {
  AiRuntimeStatus s;
  s.runtime = std::move(runtime);
  s.source = std::move(source);
  s.observed_at = std::move(observed_at);
  return s;
}

void AiRuntimeStatus::derive_state(Instant now) {
  if (state == State::Unavailable) return;
  if (after(blocked_until, now)) {
    state = State::Exhausted;
    return;
  }
  const bool credits_left = credits_available(credits);
  std::optional<double> highest;
  for (const auto& w : windows) {
    if (!w.used_percent || !not_reset(w.resets_at, now)) continue;
    const double used = *w.used_percent;
    if (std::isnan(used)) {
      if (!highest) highest = used;
      continue;
    }
    if (!highest || std::isnan(*highest) || used > *highest) highest = used;
  }
  if (!highest) {
    if (state == State::NearLimit || state == State::Exhausted) state = State::Unknown;
    return;
  }
  const double used = *highest;
  if (used >= kFull)
    state = credits_left ? State::NearLimit : State::Exhausted;
  else if (used >= kNearLimit)
    state = State::NearLimit;
  else
    state = State::Ok;
}

std::optional<std::string> AiRuntimeStatus::exhausted_until(Instant now) const {
  std::optional<Instant> candidate;
  if (blocked_until) {
    if (auto until = parse_rfc3339(*blocked_until); until && *until > now) candidate = until;
  }
  for (const auto& w : windows) {
    if (!w.used_percent || !(*w.used_percent >= kFull) || !w.resets_at) continue;
    auto at = parse_rfc3339(*w.resets_at);
    if (!at || *at <= now) continue;
    if (!candidate || *at > *candidate) candidate = at;
  }
  if (!candidate) return std::nullopt;
  return format_rfc3339(*candidate);
}

bool AiRuntimeStatus::confirmed_exhausted(Instant now) const {
  if (state != State::Exhausted) return false;
  if (after(blocked_until, now) && is_fresh(blocked_at, now)) return true;
  if (credits_available(credits)) return false;
  const bool full = std::any_of(windows.begin(), windows.end(), [&](const Window& w) {
    return w.used_percent && *w.used_percent >= kFull && not_reset(w.resets_at, now);
  });
  return full && is_fresh(observed_at, now);
}

std::string status_text(const AiRuntimeStatus& s) {
  std::string out;
  json::OrderedWriter w(out);
  w.begin_object();
  w.text_member("runtime", s.runtime);
  write_optional_text(w, "account_label", s.account_label);
  write_optional_text(w, "plan", s.plan);
  w.text_member("state", state_text(s.state));
  w.key("windows").begin_array();
  for (const auto& win : s.windows) {
    w.begin_object();
    w.text_member("kind", win.kind);
    write_optional_number(w, "used_percent", win.used_percent);
    write_optional_text(w, "resets_at", win.resets_at);
    w.end_object();
  }
  w.end_array();
  w.key("credits");
  if (s.credits) {
    w.begin_object();
    write_optional_number(w, "balance", s.credits->balance);
    write_optional_text(w, "currency", s.credits->currency);
    w.member("unlimited", Json(s.credits->unlimited));
    w.member("has_credits", Json(s.credits->has_credits));
    w.end_object();
  } else {
    w.null();
  }
  w.key("models").begin_array();
  for (const auto& m : s.models) w.string(m);
  w.end_array();
  w.text_member("source", s.source);
  w.text_member("observed_at", s.observed_at);
  if (s.blocked_until) w.text_member("blocked_until", *s.blocked_until);
  if (s.blocked_at) w.text_member("blocked_at", *s.blocked_at);
  w.end_object();
  return out;
}

json::Json status_json(const AiRuntimeStatus& s) {
  Json windows = Json::array();
  for (const auto& win : s.windows)
    windows.push_back(Json{{"kind", win.kind}, {"used_percent", optional_json(win.used_percent)},
                           {"resets_at", optional_json(win.resets_at)}});
  Json credits = nullptr;
  if (s.credits)
    credits = Json{{"balance", optional_json(s.credits->balance)},
                   {"currency", optional_json(s.credits->currency)},
                   {"unlimited", s.credits->unlimited},
                   {"has_credits", s.credits->has_credits}};
  Json out{{"runtime", s.runtime},        {"account_label", optional_json(s.account_label)},
           {"plan", optional_json(s.plan)}, {"state", state_text(s.state)},
           {"windows", std::move(windows)}, {"credits", std::move(credits)},
           {"models", s.models},           {"source", s.source},
           {"observed_at", s.observed_at}};
  if (s.blocked_until) out["blocked_until"] = *s.blocked_until;
  if (s.blocked_at) out["blocked_at"] = *s.blocked_at;
  return out;
}

std::expected<AiRuntimeStatus, std::string> status_from_text(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return status_from_json(*parsed);
}

std::expected<AiRuntimeStatus, std::string> status_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("a status is an object");
  AiRuntimeStatus s;
  auto runtime = required_text(value, "runtime");
  if (!runtime) return std::unexpected(runtime.error());
  s.runtime = *runtime;
  auto label = optional_text(value, "account_label");
  if (!label) return std::unexpected(label.error());
  s.account_label = *label;
  auto plan = optional_text(value, "plan");
  if (!plan) return std::unexpected(plan.error());
  s.plan = *plan;
  auto state = required_text(value, "state");
  if (!state) return std::unexpected(state.error());
  auto known = state_from_text(*state);
  if (!known)
    return std::unexpected("unknown variant `" + *state +
                           "`, expected one of `ok`, `near_limit`, `exhausted`, `unavailable`, `unknown`");
  s.state = *known;
  auto windows = required(value, "windows");
  if (!windows) return std::unexpected(windows.error());
  if (!(*windows)->is_array()) return std::unexpected("invalid type for `windows`");
  for (const auto& w : **windows) {
    auto window = window_from_json(w);
    if (!window) return std::unexpected(window.error());
    s.windows.push_back(std::move(*window));
  }
  auto credits = credits_from_json(value);
  if (!credits) return std::unexpected(credits.error());
  s.credits = *credits;
  auto models = required(value, "models");
  if (!models) return std::unexpected(models.error());
  if (!(*models)->is_array()) return std::unexpected("invalid type for `models`");
  for (const auto& m : **models) {
    if (!m.is_string()) return std::unexpected("invalid type for a model");
    s.models.push_back(m.get<std::string>());
  }
  auto source = required_text(value, "source");
  if (!source) return std::unexpected(source.error());
  s.source = *source;
  auto observed = required_text(value, "observed_at");
  if (!observed) return std::unexpected(observed.error());
  s.observed_at = *observed;
  auto until = optional_text(value, "blocked_until");
  if (!until) return std::unexpected(until.error());
  s.blocked_until = *until;
  auto at = optional_text(value, "blocked_at");
  if (!at) return std::unexpected(at.error());
  s.blocked_at = *at;
  return s;
}

json::Json to_json(const Target& t) { return Json{{"runtime", t.runtime}, {"model", t.model}}; }

json::Json to_json(const AiUsageDay& d) {
  // Members go in in key order with a hint: the summary builds one object
  // per stored day, hundreds of thousands of them.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  auto put = [&](const char* key, Json value) { members.emplace_hint(members.end(), key, std::move(value)); };
  put("cached_input_tokens", d.cached_input_tokens);
  put("day", d.day);
  put("est_cost_usd", optional_json(d.est_cost_usd));
  put("input_tokens", d.input_tokens);
  put("model", d.model);
  put("output_tokens", d.output_tokens);
  put("project", optional_json(d.project));
  put("runtime", d.runtime);
  put("turns", d.turns);
  return out;
}

json::Json to_json(const AiFailoverEvent& e) {
  return Json{{"at", e.at},         {"from", to_json(e.from)}, {"to", to_json(e.to)},
              {"reason", e.reason}, {"mode", e.mode},          {"privacy_class", e.privacy_class}};
}

bool is_fresh(const std::optional<std::string>& time, Instant now) {
  if (!time) return false;
  auto at = parse_rfc3339(*time);
  if (!at) return false;
  if (*at > now + kClockAhead) return false;
  return now - *at <= kFreshWindow;
}

std::optional<std::string> mask_account(const std::optional<std::string>& account,
                                        const std::optional<std::string>& qualifier) {
  if (!account) return std::nullopt;
  std::string_view name = trim_white(*account);
  if (auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  if (name.empty()) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto size = static_cast<std::int32_t>(name.size());
  std::int32_t end = 0;
  for (std::size_t n = 0; n < kMaskedCharacters && end < size; ++n) U8_FWD_1(bytes, end, size);
  std::string out(name.substr(0, static_cast<std::size_t>(end)));
  out += "\u2026@";
  if (qualifier) out += " (" + *qualifier + ")";
  return out;
}

std::optional<std::string> project_name(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string_view p = *path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  if (last == "." ) {
    // "a/." names the folder "a" itself: its last normal component.
    return project_name(std::string(p.substr(0, slash == std::string_view::npos ? 0 : slash)));
  }
  if (!valid_utf8(last) || last.size() > kMaxProjectBytes) return std::nullopt;
  return std::string(last);
}

std::string lossy_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    if (c < 0)
      out += "\uFFFD";
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

json::Json compact_statuses(const std::vector<AiRuntimeStatus>& statuses, const std::optional<std::string>& runtime,
                            Instant now) {
  Json out = Json::array();
  for (const auto& s : statuses) {
    if (runtime && s.runtime != *runtime) continue;
    Json windows = Json::array();
    for (const auto& w : s.windows)
      windows.push_back(Json{{"kind", w.kind}, {"resets_at", optional_json(w.resets_at)},
                             {"used_percent", optional_json(w.used_percent)}});
    out.push_back(Json{{"exhausted_until", optional_json(s.exhausted_until(now))},
                       {"observed_at", s.observed_at},
                       {"plan", optional_json(s.plan)},
                       {"runtime", s.runtime},
                       {"state", state_text(s.state)},
                       {"windows", std::move(windows)}});
  }
  return out;
}

}  // namespace ostrel::ostrel_ai_usage
