// The line handlers of the Codex and Claude Code session logs and the pass
// over each runtime's log folder. Only the members named here are read;
// everything else in a line is the runtime's own and ignored.
#include <algorithm>
#include <chrono>

#include "desktop/assistant/ai_usage/pricing.h"
#include "desktop/assistant/ai_usage/reader.h"
#include "desktop/assistant/ai_usage/status_sources.h"
#include "desktop/assistant/ai_usage/usage_limits.h"

namespace ostrel::ostrel_ai_usage {
namespace {

using json::Json;
using reader::count;

constexpr auto kBlockWithoutReset = std::chrono::hours(1);
const reader::Needle kCodexNeedles[] = {reader::Needle(R"("type":"token_count")"),
                                        reader::Needle(R"("type":"turn_context")"),
                                        reader::Needle(R"("type":"session_meta")"),
                                        reader::Needle("usage_limit_exceeded")};
const reader::Needle kClaudeNeedle(R"("type":"assistant")");

const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json& v = member(object, key);
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

Instant line_time(const Json& line) {
  if (auto text = text_of(line, "timestamp"))
    if (auto at = parse_rfc3339(*text)) return *at;
  return now_utc();
}

std::uint64_t positive(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

void add_model(std::vector<std::string>& models, const std::string& model) {
  if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
}

void add_block(PassContext& pass, std::string_view runtime, std::string_view message, bool has_message, Instant at) {
  std::optional<Instant> until;
  if (has_message) until = limits::parse_reset(message, at);
  if (!until) until = at + kBlockWithoutReset;
  if (pass.blocks) pass.blocks->push_back(Block{std::string(runtime), format_rfc3339(*until), format_rfc3339(at)});
}

Json parse(std::string_view line) { return Json::parse(line.begin(), line.end(), nullptr, false); }

// The first three members of "prev" when they are all 64-bit integers.
std::array<std::int64_t, 3> previous_totals(const Json& state) {
  const Json& prev = member(state, "prev");
  if (!prev.is_array() || prev.size() < 3) return {0, 0, 0};
  std::array<std::int64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& v = prev[i];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      out[i] = static_cast<std::int64_t>(v.get<std::uint64_t>());
    else if (v.is_number_integer() && !v.is_number_unsigned())
      out[i] = v.get<std::int64_t>();
    else
      return {0, 0, 0};
  }
  return out;
}

void codex_tokens(const Json& payload, Json& state, PassContext& pass, Instant at) {
  const std::string model = text_of(state, "model").value_or("unknown");
  const Json& info = member(payload, "info");
  const Json& totals = member(info, "total_token_usage");
  if (totals.is_object()) {
    const std::int64_t current[3] = {count(totals, "input_tokens"), count(totals, "cached_input_tokens"),
                                     count(totals, "output_tokens")};
    const auto prev = previous_totals(state);
    std::int64_t turn[3];
    if (current[0] >= prev[0] && current[1] >= prev[1] && current[2] >= prev[2]) {
      for (int i = 0; i < 3; ++i) turn[i] = current[i] - prev[i];
    } else {
      const Json& last = member(info, "last_token_usage");
      turn[0] = count(last, "input_tokens");
      turn[1] = count(last, "cached_input_tokens");
      turn[2] = count(last, "output_tokens");
    }
    state["prev"] = Json::array({current[0], current[1], current[2]});
    if (turn[0] > 0 || turn[1] > 0 || turn[2] > 0) {
      const std::int64_t cached = std::max<std::int64_t>(turn[1], 0);
      const std::int64_t uncached = std::max<std::int64_t>(turn[0] - turn[1], 0);
      const std::int64_t output = std::max<std::int64_t>(turn[2], 0);
      const auto cost = pricing::estimate(model, uncached, 0, cached, output);
      pass.totals.add(local_day(at), "codex", model, text_of(state, "project"), 1, positive(uncached),
                      positive(cached), positive(output), cost);
      if (model != "unknown") add_model(pass.models, model);
    }
  }
  const std::string observed = format_rfc3339(at);
  if (auto status = codex::status_from_rate_limits(member(payload, "rate_limits"), observed)) {
    if (!pass.status || !(pass.status->observed_at > status->observed_at)) pass.status = std::move(status);
  }
}

void codex_limit(const Json& payload, PassContext& pass, Instant at) {
  const Json& error = member(payload, "error");
  if (text_of(error, "codex_error_info") != "usage_limit_exceeded") return;
  const auto message = text_of(error, "message");
  add_block(pass, "codex", message.value_or(""), message.has_value(), at);
}

std::vector<std::string> collect_logs(const std::filesystem::path& root, Store& store, Batch& batch,
                                      std::uint64_t& budget, PassContext& pass,
                                      void (*handle)(std::string_view, Json&, PassContext&),
                                      std::span<const reader::Needle> needles) {
  pass.blocks = &batch.blocks;
  const reader::LineHandler handler = [&](std::string_view line, Json& state) { handle(line, state, pass); };
  for (const auto& file : reader::jsonl_files(root, reader::kRecentFiles))
    if (auto cursor = reader::read_new(store, file.path, file.size, budget, handler, needles))
      batch.cursors.push_back(std::move(*cursor));
  for (auto& day : pass.totals.days()) batch.days.push_back(std::move(day));
  return pass.models;
}

}  // namespace

void codex::handle_line(std::string_view line, Json& state, PassContext& pass) {
  if (!state.is_object()) state = Json::object();
  if (std::none_of(std::begin(kCodexNeedles), std::end(kCodexNeedles),
                   [&](const reader::Needle& n) { return n.in(line); }))
    return;
  const Json parsed = parse(line);
  if (parsed.is_discarded()) return;
  const Json& payload = member(parsed, "payload");
  const Instant at = line_time(parsed);
  const auto type = text_of(parsed, "type");
  if (!type) return;
  if (*type == "session_meta") {
    auto project = project_name(text_of(payload, "cwd"));
    state["project"] = project ? Json(*project) : Json(nullptr);
  } else if (*type == "turn_context") {
    if (auto model = text_of(payload, "model")) state["model"] = *model;
    if (auto project = project_name(text_of(payload, "cwd"))) state["project"] = *project;
  } else if (*type == "event_msg") {
    const auto kind = text_of(payload, "type");
    if (kind == "token_count")
      codex_tokens(payload, state, pass, at);
    else if (kind == "task_complete")
      codex_limit(payload, pass, at);
  }
}

codex::CodexPass codex::collect(const std::filesystem::path& sessions, Store& store, Batch& batch,
                                std::uint64_t& budget) {
  PassContext pass;
  auto models = collect_logs(sessions, store, batch, budget, pass, &codex::handle_line, kCodexNeedles);
  return CodexPass{std::move(pass.status), std::move(models)};
}

void claude::handle_line(std::string_view line, Json& state, PassContext& pass) {
  if (!state.is_object()) state = Json{{"ids", Json::array()}};
  if (!kClaudeNeedle.in(line)) return;
  const Json parsed = parse(line);
  if (parsed.is_discarded() || text_of(parsed, "type") != "assistant") return;
  const Json& message = member(parsed, "message");
  const Instant at = line_time(parsed);
  const std::string model = text_of(message, "model").value_or("unknown");
  if (model == "<synthetic>") {
    const bool rate_limit = text_of(parsed, "error") == "rate_limit";
    const Json& api_error = member(parsed, "isApiErrorMessage");
    if (!rate_limit && !(api_error.is_boolean() && api_error.get<bool>())) return;
    std::string text;
    if (const Json& content = member(message, "content"); content.is_array())
      for (const auto& part : content)
        if (auto t = text_of(part, "text")) {
          text = *t;
          break;
        }
    if (!rate_limit && !limits::is_usage_limit_error(text)) return;
    add_block(pass, "claude_code", text, true, at);
    return;
  }
  const Json& usage = member(message, "usage");
  if (!usage.is_object()) return;
  Json& ids = state["ids"];
  if (!ids.is_array()) ids = Json::array();
  auto id = text_of(message, "id");
  if (!id) id = text_of(parsed, "requestId");
  if (id) {
    if (std::find(ids.begin(), ids.end(), Json(*id)) != ids.end()) return;
    ids.push_back(*id);
    if (ids.size() > kIdWindow) ids.erase(ids.begin());
  }
  // A negative count is none, in the tokens and in their price alike.
  const std::int64_t input = std::max<std::int64_t>(count(usage, "input_tokens"), 0);
  const std::int64_t write = std::max<std::int64_t>(count(usage, "cache_creation_input_tokens"), 0);
  const std::int64_t read = std::max<std::int64_t>(count(usage, "cache_read_input_tokens"), 0);
  const std::int64_t output = std::max<std::int64_t>(count(usage, "output_tokens"), 0);
  const auto cost = pricing::estimate(model, input, write, read, output);
  const auto project = project_name(text_of(parsed, "cwd"));
  pass.totals.add(local_day(at), "claude_code", model, project, 1, positive(input) + positive(write), positive(read),
                  positive(output), cost);
  add_model(pass.models, model);
}

std::vector<std::string> claude::collect(const std::filesystem::path& projects, Store& store, Batch& batch,
                                         std::uint64_t& budget) {
  PassContext pass;
  return collect_logs(projects, store, batch, budget, pass, &claude::handle_line, std::span<const reader::Needle>(&kClaudeNeedle, 1));
}

}  // namespace ostrel::ostrel_ai_usage
