#include "desktop/assistant/ai_usage/failover.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ostrel::ostrel_ai_usage::failover {
namespace {

using json::Json;

constexpr auto kRecentSwitch = std::chrono::seconds(600);

const AiRuntimeStatus* status_of(const std::vector<AiRuntimeStatus>& statuses, std::string_view runtime) {
  for (const auto& s : statuses)
    if (s.runtime == runtime) return &s;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<std::string> recent_switch_line(std::string_view runtime, const std::vector<AiRuntimeStatus>& statuses,
                                              const std::vector<AiFailoverEvent>& events, Instant now) {
  for (const auto& e : events) {
    if (e.to.runtime != runtime) continue;
    auto at = parse_rfc3339(e.at);
    if (!at || now - *at >= kRecentSwitch) continue;
    const std::string& from = e.from.runtime;
    if (e.reason == "unavailable") return fmt::format("[ai: {} unavailable; using {}]", from, runtime);
    std::optional<std::string> until;
    if (const auto* s = status_of(statuses, from)) until = s->exhausted_until(now);
    if (until) return fmt::format("[ai: {} out until {}; using {}]", from, short_day(*until), runtime);
    return fmt::format("[ai: {} at its limit; using {}]", from, runtime);
  }
  return std::nullopt;
}

}  // namespace

std::string normal() { return kNormal; }

std::expected<PlanRequest, std::string> read_request(const Json& value) {
  if (!value.is_object()) return std::unexpected("a request is an object");
  PlanRequest r;
  auto requested = value.find("requested");
  if (requested == value.end() || !requested->is_string()) return std::unexpected("requested");
  r.requested = requested->get<std::string>();
  if (auto e = value.find("explicitModel"); e != value.end() && !e->is_null()) {
    if (!e->is_boolean()) return std::unexpected("explicitModel");
    r.explicit_model = e->get<bool>();
  }
  if (auto p = value.find("privacy"); p != value.end() && !p->is_null()) {
    if (!p->is_string()) return std::unexpected("privacy");
    r.privacy = p->get<std::string>();
  }
  auto runnable = value.find("runnable");
  if (runnable == value.end() || !runnable->is_array()) return std::unexpected("runnable");
  for (const auto& entry : *runnable) {
    if (!entry.is_string()) return std::unexpected("runnable");
    r.runnable.push_back(entry.get<std::string>());
  }
  auto phase = value.find("phase");
  if (phase == value.end() || !phase->is_string()) return std::unexpected("phase");
  if (*phase == "pre")
    r.phase = Phase::Pre;
  else if (*phase == "mid")
    r.phase = Phase::Mid;
  else
    return std::unexpected("phase");
  return r;
}

Json to_json(const Plan& p) {
  return Json{{"action", p.action}, {"from", p.from},   {"to", optional_json(p.to)}, {"reason", optional_json(p.reason)},
              {"until", optional_json(p.until)}, {"privacyClass", p.privacy_class}};
}

Plan plan(const PlanRequest& request, const std::vector<AiRuntimeStatus>& statuses,
          const std::vector<std::string>& order, Instant now) {
  const bool local_only = request.privacy == kSensitiveLocalOnly || request.requested == "local";
  Plan p{"keep", request.requested, std::nullopt, std::nullopt, std::nullopt, local_only ? kSensitiveLocalOnly : kNormal};
  const AiRuntimeStatus* requested = status_of(statuses, request.requested);
  if (request.phase == Phase::Mid) {
    p.reason = "limit_error_midturn";
  } else if (requested != nullptr && requested->confirmed_exhausted(now)) {
    p.reason = "exhausted_precheck";
  } else if (contains(request.runnable, request.requested) || request.requested == "local") {
    return p;
  } else {
    p.reason = "unavailable";
  }
  if (requested != nullptr) p.until = requested->exhausted_until(now);
  for (const auto& candidate : order) {
    if (candidate == request.requested || !contains(request.runnable, candidate)) continue;
    if (const auto* s = status_of(statuses, candidate); s != nullptr && s->confirmed_exhausted(now)) continue;
    if (local_only && candidate != "local") continue;
    p.to = candidate;
    p.action = request.explicit_model ? "confirm" : "switch";
    return p;
  }
  p.action = "none_available";
  return p;
}

std::string context_line(std::string_view runtime, const std::vector<AiRuntimeStatus>& statuses,
                         const std::vector<AiFailoverEvent>& events, Instant now) {
  if (auto line = recent_switch_line(runtime, statuses, events, now)) return *line;
  const AiRuntimeStatus* s = status_of(statuses, runtime);
  if (s == nullptr) return {};
  if (s->state == State::Exhausted && !s->confirmed_exhausted(now)) return {};
  const Window* highest = nullptr;
  for (const auto& w : s->windows) {
    if (!w.used_percent) continue;
    if (w.resets_at) {
      auto at = parse_rfc3339(*w.resets_at);
      if (at && *at <= now) continue;
    }
    // The later window wins a tie, and any window wins over a non-number.
    if (highest == nullptr || std::isnan(*highest->used_percent) || std::isnan(*w.used_percent) ||
        *w.used_percent >= *highest->used_percent)
      highest = &w;
  }
  if (highest != nullptr) {
    if (s->state != State::NearLimit && s->state != State::Exhausted) return {};
    const double used = std::nearbyint(*highest->used_percent);  // the default rounding: halves to even
    const std::string resets = highest->resets_at ? ", resets " + short_day(*highest->resets_at) : "";
    return fmt::format("[ai: {} at {:.0f}% of {} limit{}]", runtime, used, highest->kind, resets);
  }
  return s->state == State::Exhausted ? fmt::format("[ai: {} at its limit]", runtime) : std::string();
}

std::string short_day(std::string_view time) {
  auto at = parse_rfc3339(time);
  if (!at) return "?";
  const auto d = local_date(*at);
  return fmt::format("{:02}-{:02}", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace ostrel::ostrel_ai_usage::failover
