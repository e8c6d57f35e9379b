#include "desktop/assistant/ai_usage/refresh.h"

#include <algorithm>

#include "desktop/assistant/ai_usage/reader.h"
#include "desktop/assistant/ai_usage/status_sources.h"

namespace ostrel::ostrel_ai_usage {
namespace {

namespace fs = std::filesystem;
using json::Json;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec)) && !ec;
}

const AiRuntimeStatus* prior_of(const std::vector<AiRuntimeStatus>& prior, std::string_view runtime) {
  for (const auto& s : prior)
    if (s.runtime == runtime) return &s;
  return nullptr;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Paths Paths::from_home(const fs::path& home) {
  return Paths{home / ".codex/sessions", home / ".claude/projects", home / ".claude.json",
               home / ".config/Cursor/User/globalStorage/state.vscdb"};
}

Json to_json(const LiveCheck& c) {
  return Json{{"runtime", c.runtime},
              {"state", state_text(c.state)},
              {"confirmed", c.confirmed},
              {"until", optional_json(c.until)},
              {"observedAt", optional_json(c.observed_at)}};
}

std::vector<std::string> merge_models(const std::vector<AiRuntimeStatus>& prior, std::string_view runtime,
                                      const std::vector<std::string>& met) {
  std::vector<std::string> out;
  if (const auto* s = prior_of(prior, runtime)) out = s->models;
  for (const auto& m : met)
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  if (out.size() > kModelListLimit) out.resize(kModelListLimit);
  return out;
}

void collect_codex(const fs::path& sessions, Store& store, Batch& batch, const std::vector<AiRuntimeStatus>& prior,
                   std::uint64_t& budget, const std::string& pass_time) {
  const AiRuntimeStatus* before = prior_of(prior, "codex");
  std::optional<std::string> chatgpt_plan;
  if (!is_folder(sessions)) {
    if (before == nullptr) {
      auto s = AiRuntimeStatus::make("codex", "probe", pass_time);
      s.state = State::Unavailable;
      batch.statuses.push_back(std::move(s));
    }
  } else {
    auto pass = codex::collect(sessions, store, batch, budget);
    if (pass.status) {
      pass.status->models = merge_models(prior, "codex", pass.models);
      chatgpt_plan = pass.status->plan;
      batch.statuses.push_back(std::move(*pass.status));
    } else if (!pass.models.empty() && before != nullptr) {
      AiRuntimeStatus again = *before;
      again.models = merge_models(prior, "codex", pass.models);
      again.blocked_until.reset();
      again.blocked_at.reset();
      batch.statuses.push_back(std::move(again));
    }
    if (!chatgpt_plan && before != nullptr) chatgpt_plan = before->plan;
  }
  auto chatgpt = AiRuntimeStatus::make("chatgpt", "probe", pass_time);
  chatgpt.plan = chatgpt_plan;
  batch.statuses.push_back(std::move(chatgpt));
}

void collect_claude(const Paths& paths, Store& store, Batch& batch, const std::vector<AiRuntimeStatus>& prior,
                    std::uint64_t& budget, const std::string& pass_time) {
  const bool has_logs = is_folder(paths.claude_projects);
  std::vector<std::string> models;
  if (has_logs) models = claude::collect(paths.claude_projects, store, batch, budget);
  auto status = claude::account_status(paths.claude_json);
  if (!status) {
    status = AiRuntimeStatus::make("claude_code", "claude_code_log", pass_time);
    status->state = has_logs ? State::Unknown : State::Unavailable;
  }
  status->models = merge_models(prior, "claude_code", models);
  AiRuntimeStatus web = *status;
  web.runtime = "claude_ai";
  web.source = "probe";
  web.models.clear();
  batch.statuses.push_back(std::move(*status));
  batch.statuses.push_back(std::move(web));
}

std::expected<bool, std::string> refresh(const Paths& paths, Store& store,
                                         const std::optional<std::vector<std::string>>& local_models) {
  const Instant now = now_utc();
  const std::string pass_time = format_rfc3339(now);
  const auto prior = store.statuses(now);
  Batch batch;
  std::uint64_t codex_budget = kFullPassBudget;
  std::uint64_t claude_budget = kFullPassBudget;
  collect_codex(paths.codex_sessions, store, batch, prior, codex_budget, pass_time);
  collect_claude(paths, store, batch, prior, claude_budget, pass_time);
  batch.statuses.push_back(cursor::status(paths.cursor_state, now));
  if (local_models) {
    auto local = AiRuntimeStatus::make("local", "probe", pass_time);
    local.plan = "local";
    local.models.assign(local_models->begin(),
                        local_models->begin() + static_cast<std::ptrdiff_t>(std::min(local_models->size(), kModelListLimit)));
    local.state = local_models->empty() ? State::Unavailable : State::Ok;
    batch.statuses.push_back(std::move(local));
  }
  if (auto applied = store.apply(std::move(batch)); !applied) return std::unexpected(applied.error());
  store.prune_days_before(utc_day(now - std::chrono::seconds(kKeptDaysSeconds)));
  return codex_budget == 0 || claude_budget == 0;
}

Done refresh_runtime(const Paths& paths, Store& store, std::string_view runtime) {
  if (runtime != "claude_code" && runtime != "codex") return {};
  const Instant now = now_utc();
  const std::string pass_time = format_rfc3339(now);
  const auto prior = store.statuses(now);
  Batch batch;
  std::uint64_t budget = kRuntimePassBudget;
  if (runtime == "claude_code")
    collect_claude(paths, store, batch, prior, budget, pass_time);
  else
    collect_codex(paths.codex_sessions, store, batch, prior, budget, pass_time);
  return store.apply(std::move(batch));
}

LiveCheck live_check(Store& store, std::string_view runtime, Instant now) {
  LiveCheck check{std::string(runtime), State::Unknown, false, std::nullopt, std::nullopt};
  for (const auto& s : store.statuses(now)) {
    if (s.runtime != runtime) continue;
    check.state = s.state;
    check.confirmed = s.confirmed_exhausted(now);
    if (check.confirmed) check.until = s.exhausted_until(now);
    check.observed_at = s.observed_at;
    break;
  }
  return check;
}

std::string from_day_at(std::int64_t days, Instant now) {
  const std::int64_t back = days < 2 ? 0 : days - 1;
  return local_day(now - std::chrono::seconds(back * 86'400));
}

std::string from_day(std::int64_t days) { return from_day_at(days, now_utc()); }

Json summary(Store& store, std::int64_t days) {
  const Instant now = now_utc();
  const std::int64_t period = std::clamp<std::int64_t>(days, 1, kMaxSummaryDays);
  Json runtimes = Json::array();
  for (const auto& s : store.statuses(now)) runtimes.push_back(status_json(s));
  Json usage = Json::array();
  for (const auto& d : store.days(from_day_at(period, now), std::nullopt)) usage.push_back(to_json(d));
  Json events = Json::array();
  for (const auto& e : store.events(kSummaryEvents)) events.push_back(to_json(e));
  return Json{{"runtimes", std::move(runtimes)}, {"order", store.order()},        {"days", std::move(usage)},
              {"today", local_day(now)},         {"events", std::move(events)}, {"generatedAt", format_rfc3339(now)},
              {"estimateNote", kEstimateNote}};
}

}  // namespace ostrel::ostrel_ai_usage
