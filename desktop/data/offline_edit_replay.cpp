#include "desktop/data/offline_edit_replay.h"

#include <array>

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/offline_edit_queue.h"
#include "desktop/data/offline_edits_state.h"
#include "desktop/data/saved_actions.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::offline_edits {

namespace {

using json::Json;
using Outcome = ReplayOutcome::Kind;

struct Row {
  std::string_view substring;
  FailureClass::Kind kind;
  std::string_view reason;
};

// The first row found in the lower-cased text decides; the order matters.
constexpr std::array<Row, 15> kClasses = {{
    {"already running", FailureClass::Kind::RetryLater, "busy"},
    {"already busy", FailureClass::Kind::RetryLater, "busy"},
    {"could not reach", FailureClass::Kind::RetryLater, "offline"},
    {"timed out", FailureClass::Kind::RetryLater, "offline"},
    {"temporarily unavailable", FailureClass::Kind::RetryLater, "offline"},
    {"retry the same saved", FailureClass::Kind::RetryLater, "offline"},
    {"could not refresh ostrel permission", FailureClass::Kind::RetryLater, "offline"},
    {"did not confirm the request", FailureClass::Kind::RetryLater, "offline"},
    {"http 5", FailureClass::Kind::RetryLater, "offline"},
    {"reconnect", FailureClass::Kind::NeedsAccess, ""},
    {"connect this ostrel permission", FailureClass::Kind::NeedsAccess, ""},
    {"http 401", FailureClass::Kind::NeedsAccess, ""},
    {"http 403", FailureClass::Kind::NeedsAccess, ""},
    {"insufficient_scope", FailureClass::Kind::NeedsAccess, ""},
    {"expired", FailureClass::Kind::NeedsAccess, ""},
}};

bool text_equals(const Json& value, const char* key, std::string_view expected) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool flag_is(const Json& value, const char* key, bool expected) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>() == expected;
}

std::string text_of(const Json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& member(const Json& value, const char* key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

ReplayOutcome from_failure(const std::string& text) {
  FailureClass failure = classify(text);
  switch (failure.kind) {
    case FailureClass::Kind::RetryLater: return {Outcome::Offline, failure.reason};
    case FailureClass::Kind::NeedsAccess: return {Outcome::NeedsAccess, ""};
    case FailureClass::Kind::Rejected: break;
  }
  return {Outcome::Rejected, ""};
}

struct Remote {
  std::optional<Json> found;  // nothing: missing
};

boost::asio::awaitable<std::expected<Remote, std::string>> remote(app::AppHandle app, std::uint64_t generation,
                                                                  const std::string& owner, const Json& edit) {
  auto record_member = edit.is_object() ? edit.find("record") : edit.end();
  if (!edit.is_object() || record_member == edit.end() || !record_member->is_string()) {
    co_return std::unexpected(std::string(kInvalidSavedChangeText));
  }
  std::string record = record_member->get<std::string>();
  if (text_of(edit, "kind") == "contact") {
    if (!ostrel_data::parses_as_uuid(record)) co_return std::unexpected(std::string("Choose a contact"));
    ostrel_account::ReadRequest request{.path = "desktop/contacts/" + record};
    auto read = co_await ostrel_account::read_api(app, std::move(request));
    if (!read) {
      if (read.error().find("HTTP 404") != std::string::npos) co_return Remote{};
      co_return std::unexpected(std::move(read.error()));
    }
    const Json& data = member(*read, "data");
    if (!text_equals(*read, "owner", owner) || !text_equals(data, "owner_id", owner) ||
        !text_equals(member(data, "person"), "id", record)) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    (void)co_await cache_contact(app, generation, owner, data["person"]);
    co_return Remote{data["person"]};
  }

  std::vector<std::string> dates;
  for (const Json* source : {&member(member(edit, "base"), "anchor_date"), &member(member(edit, "base"), "event_date"),
                             &member(member(edit, "changes"), "event_date")}) {
    auto day = date(*source);
    if (day && std::find(dates.begin(), dates.end(), *day) == dates.end()) dates.push_back(*day);
  }
  for (const auto& day : dates) {
    std::optional<std::string> cursor;
    std::optional<std::string> as_of;
    for (int page = 0; page < kMaxEventPages; ++page) {
      ostrel_account::ReadRequest request{.path = "desktop/events", .range = std::pair(day, day)};
      if (cursor) request.page = ostrel_account::ReadPage{cursor, as_of};
      auto read = co_await ostrel_account::read_api(app, std::move(request));
      if (!read) co_return std::unexpected(std::move(read.error()));
      const Json& data = member(*read, "data");
      if (!text_equals(*read, "owner", owner) || !text_equals(data, "owner_id", owner)) {
        co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
      }
      const Json& items = member(data, "items");
      if (items.is_array()) {
        for (const auto& item : items) {
          if (text_equals(item, "id", record)) co_return Remote{item};
        }
      }
      const Json& next = member(data, "next_cursor");
      if (!next.is_string() || (cursor && next.get<std::string>() == *cursor)) break;
      cursor = next.get<std::string>();
      const Json& mark = member(data, "as_of");
      as_of = mark.is_string() ? std::optional(mark.get<std::string>()) : std::nullopt;
    }
  }
  co_return Remote{};
}

enum class Step { Next, Stop, Again };

struct EditReport {
  std::string outcome;
  Step step = Step::Next;
};

// One attempt at one edit; a failure text ends the whole run.
boost::asio::awaitable<std::expected<EditReport, std::string>> attempt(app::AppHandle app, std::uint64_t generation,
                                                                       const std::string& owner, const Json& edit,
                                                                       const EditTool& edit_tool, bool second) {
  std::string id = text_of(edit, "id");
  std::string kind = text_of(edit, "kind");
  std::string record = text_of(edit, "record");
  auto found = co_await remote(app, generation, owner, edit);
  if (!found) {
    FailureClass failure = classify(found.error());
    ReplayOutcome outcome = failure.kind == FailureClass::Kind::RetryLater  ? ReplayOutcome{Outcome::Offline, failure.reason}
                            : failure.kind == FailureClass::Kind::NeedsAccess ? ReplayOutcome{Outcome::NeedsAccess, ""}
                                                                              : ReplayOutcome{Outcome::Offline, "offline"};
    auto written = co_await finish(app, generation, owner, id, outcome);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return EditReport{"waiting", failure.kind == FailureClass::Kind::Rejected ? Step::Next : Step::Stop};
  }

  auto request = local_store::request_id();
  if (!request) co_return std::unexpected(std::move(request.error()));
  Json check_args = {{"id", id}, {"request", *request}, {"remote", found->found.value_or(Json(nullptr))}};
  const std::string check_operation = "check";
  auto checked = co_await replica(app, generation, owner, check_operation, std::move(check_args));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const Json& check_outcome = member(*checked, "outcome");
  if (check_outcome != Json("send")) {
    co_return EditReport{check_outcome.is_string() ? check_outcome.get<std::string>() : std::string(), Step::Next};
  }
  const Json& send_request = member(*checked, "request");
  if (!send_request.is_string()) co_return std::unexpected(std::string(kInvalidSavedChangeText));
  std::string operation = send_request.get<std::string>();

  Json arguments = member(*checked, "args");
  if (!arguments.is_object()) arguments = Json::object();
  arguments[edit_tool.record_member] = record;
  if (!ostrel_data::validate_action(edit_tool.tool, arguments)) {
    const ReplayOutcome rejected{Outcome::Rejected, ""};
    auto written = co_await finish(app, generation, owner, id, rejected);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return EditReport{"failed", Step::Next};
  }
  Json prepare = {{"args", arguments}, {"command", worker_commands::prepare_action}, {"operation", operation},
                  {"tool", edit_tool.tool}};
  auto saved = co_await local_store::request(app, generation, owner, std::move(prepare));
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  auto executed = co_await ostrel_data::execute_desktop_action(app, owner, operation);
  ReplayOutcome outcome{Outcome::NotConfirmed, ""};
  if (!executed) {
    outcome = from_failure(executed.error());
  } else if (confirmed(kind, record, *executed)) {
    outcome = {Outcome::Confirmed, ""};
  } else if (version_conflict(*executed)) {
    outcome = {Outcome::Conflict, ""};
  } else if (flag_is(*executed, "isError", true)) {
    outcome = {Outcome::Rejected, ""};
  }
  if (outcome.kind == Outcome::Conflict && !second) co_return EditReport{"", Step::Again};

  auto written = co_await finish(app, generation, owner, id, outcome);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (outcome.kind == Outcome::Confirmed && kind == "contact") {
    ostrel_account::ReadRequest request{.path = "desktop/contacts/" + record};
    auto read = co_await ostrel_account::read_api(app, std::move(request));
    if (read && text_equals(*read, "owner", owner) && text_equals(member(member(*read, "data"), "person"), "id", record)) {
      (void)co_await cache_contact(app, generation, owner, (*read)["data"]["person"]);
    }
  }
  bool stop = outcome.kind == Outcome::Offline && outcome.reason == "offline";
  co_return EditReport{outcome.kind == Outcome::Confirmed ? "applied" : "waiting", stop ? Step::Stop : Step::Next};
}

}  // namespace

FailureClass classify(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kClasses) {
    if (lower.find(row.substring) != std::string::npos) return {row.kind, std::string(row.reason)};
  }
  return {FailureClass::Kind::Rejected, ""};
}

Json payload(const Json& result) {
  const Json& structured = member(result, "structuredContent");
  if (structured.is_object()) return structured;
  const Json& content = member(result, "content");
  if (!content.is_array()) return nullptr;
  for (const auto& item : content) {
    const Json& text = member(item, "text");
    if (!text.is_string()) continue;
    auto parsed = json::parse_strict(text.get_ref<const std::string&>());
    if (parsed) return std::move(*parsed);
  }
  return nullptr;
}

bool confirmed(std::string_view kind, std::string_view record, const Json& result) {
  if (flag_is(result, "isError", true)) return false;
  Json answer = payload(result);
  if (flag_is(answer, "verified", false)) return false;
  if (kind == "contact") return text_equals(member(answer, "person"), "id", record);
  return text_equals(member(answer, "event"), "id", record) || text_equals(answer, "event_id", record) ||
         text_equals(answer, "id", record) || flag_is(answer, "ok", true) || flag_is(answer, "verified", true);
}

bool version_conflict(const Json& result) {
  if (!flag_is(result, "isError", true)) return false;
  return text_equals(payload(result), "code", "conflict");
}

std::optional<std::string> date(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // Ten characters, not bytes: a date is plain ASCII, so a multi-byte
  // character among the first ten bytes fails the date check either way.
  std::string first = text.substr(0, 10);
  if (!ostrel_data::parses_as_date(first)) return std::nullopt;
  return first;
}

Json finish_args(const std::string& id, const ReplayOutcome& outcome, std::int64_t now) {
  switch (outcome.kind) {
    case Outcome::Offline:
      return {{"error", outcome.reason}, {"id", id}, {"outcome", "offline"}, {"retry_at", now + kOfflineRetrySeconds}};
    case Outcome::NeedsAccess:
      return {{"error", "needs_access"}, {"id", id}, {"outcome", "offline"},
              {"retry_at", now + kNeedsAccessRetrySeconds}};
    case Outcome::Rejected: return {{"error", "rejected"}, {"id", id}, {"outcome", "failed"}};
    case Outcome::NotConfirmed: return {{"error", "not_confirmed"}, {"id", id}, {"outcome", "failed"}};
    case Outcome::Conflict:
      return {{"error", "busy"}, {"id", id}, {"outcome", "offline"}, {"retry_at", now + kOfflineRetrySeconds}};
    case Outcome::Confirmed: break;
  }
  return {{"id", id}, {"outcome", "applied"}};
}

boost::asio::awaitable<std::expected<void, std::string>> finish(app::AppHandle app, std::uint64_t generation,
                                                               std::string owner, std::string id,
                                                               ReplayOutcome outcome) {
  const std::string finish_operation = "finish";
  const Json args = finish_args(id, outcome, unix_now());
  auto written = co_await replica(app, generation, owner, finish_operation, args);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::expected<Json, std::string>> sync_offline_edits(app::AppHandle app,
                                                                           std::string expected_owner) {
  auto& state = app.state<OfflineEditsState>();
  if (!state.lock.try_lock()) co_return Json{{"busy", true}, {"owner", expected_owner}};
  app::AsyncLock::Guard permit(&state.lock);

  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  const std::string due_operation = "due";
  const std::string list_all = "list";
  const Json no_args = Json::object();
  auto due = co_await replica(app, *generation, expected_owner, due_operation, no_args);
  if (!due) co_return std::unexpected(std::move(due.error()));
  Json edits = member(*due, "edits").is_array() ? (*due)["edits"] : Json::array();

  Json results = Json::array();
  for (const auto& edit : edits) {
    if (ostrel_account::account_generation(app) != *generation) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    auto edit_tool = tool(text_of(edit, "kind"));
    if (!edit_tool) co_return std::unexpected(std::move(edit_tool.error()));
    auto report = co_await attempt(app, *generation, expected_owner, edit, *edit_tool, false);
    if (report && report->step == Step::Again) {
      report = co_await attempt(app, *generation, expected_owner, edit, *edit_tool, true);
    }
    if (!report) co_return std::unexpected(std::move(report.error()));
    results.push_back({{"id", text_of(edit, "id")}, {"outcome", report->outcome}});
    if (report->step == Step::Stop) break;
  }

  auto listed = co_await replica(app, *generation, expected_owner, list_all, no_args);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  Json counts = member(*listed, "counts");
  try {
    app.emit(kChangedEvent, Json{{"counts", counts}, {"owner", expected_owner}});
  } catch (const std::exception&) {
    // The interface reads the queue again on its next look.
  }
  co_return Json{{"counts", counts}, {"owner", expected_owner}, {"results", std::move(results)}};
}

}  // namespace ostrel::offline_edits
