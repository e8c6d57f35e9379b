// `linkedin_export_import`: the previewed messages stored in batches of 500,
// then every chosen connection saved one after the other, with a progress
// event after each and a stop check before each; `linkedin_import_cancel`
// and `linkedin_import_discard` beside it.
#include <algorithm>

#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/app/events.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/linkedin/profile_save.h"
#include "desktop/sources/linkedin/replica.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
using Kind = PlanMatch::Kind;
using boost::asio::awaitable;

inline constexpr std::size_t kMessageBatch = 500;
inline constexpr std::size_t kMaxListedErrors = 20;
constexpr char kExpiredText[] = "This preview has expired. Choose the export again.";

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

SaveRequest save_request(const PlanRow& row) {
  SaveRequest request;
  request.profile_key = row.key;
  if (row.target.kind == Kind::New) {
    request.target = CreateTarget{row.connection.name, row.connection.email};
  } else {
    request.target = PersonTarget{row.target.person_id};
  }
  request.work = Work{row.connection.company, row.connection.position};
  request.account_id = row.account_id;
  request.connected_on = row.connection.connected_on;
  request.existing_work = row.work;
  request.profile = Json{{"source", "export"},
                         {"name", row.connection.name},
                         {"company", optional_json(row.connection.company)},
                         {"position", optional_json(row.connection.position)},
                         {"connectedOn", optional_json(row.connection.connected_on)}};
  request.overwrite_work = false;
  return request;
}

// A failure that means every later save would fail the same way.
bool aborts(const std::string& text) {
  return text.find("Reconnect") != std::string::npos || text.find("did not grant") != std::string::npos ||
         text == ostrel_account::kAccountChangedText;
}

awaitable<app::CommandReply> import_export(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  const std::uint64_t g = *generation;
  auto& state = app.state<LinkedInState>();
  if (!state.running.try_lock()) co_return std::unexpected(std::string(kJobRunningText));
  app::AsyncLock::Guard running(&state.running);
  const std::uint64_t epoch = state.cancel_epoch.load();
  app::AsyncLock::Guard pending = co_await state.pending_lock.lock();
  if (!state.pending || state.pending->owner != owner || state.pending->token != args.text("token") ||
      state.pending->generation != g) {
    pending.release();
    co_return std::unexpected(std::string(kExpiredText));
  }
  const Pending& item = *state.pending;

  std::uint64_t messages_added = 0;
  if (args.flag("includeMessages")) {
    const auto& all = item.messages.messages;
    for (std::size_t start = 0; start < all.size(); start += kMessageBatch) {
      Json records = Json::array();
      for (std::size_t i = start; i < std::min(all.size(), start + kMessageBatch); ++i) records.push_back(all[i]);
      Json batch{{"messages", std::move(records)}};
      auto saved = co_await replica(app, owner, g, "save_messages", std::move(batch));
      if (!saved) {
        pending.release();
        co_return std::unexpected(saved.error());
      }
      const Json added = saved->is_object() ? saved->value("added", Json()) : Json();
      if (added.is_number_unsigned() || (added.is_number_integer() && added.get<std::int64_t>() >= 0)) {
        messages_added += added.get<std::uint64_t>();
      }
    }
  }

  const bool use_names = args.flag("useNameMatches");
  std::vector<const PlanRow*> selected;
  for (const PlanRow& row : item.plan.rows) {
    const Kind kind = row.target.kind;
    if (kind == Kind::Linked || kind == Kind::Email || kind == Kind::New || (kind == Kind::Name && use_names)) {
      selected.push_back(&row);
    }
  }
  const std::uint64_t total = selected.size();
  std::uint32_t created = 0, updated = 0, existing_by_name = 0, failed = 0;
  Json errors = Json::array();
  bool cancelled = false;
  std::uint64_t done = 0;
  const Json changed{{"owner", owner}};
  for (const PlanRow* row : selected) {
    if (state.cancel_epoch.load() != epoch || ostrel_account::account_generation(app) != g) {
      cancelled = true;
      break;
    }
    SaveRequest request = save_request(*row);
    auto saved = co_await save_profile(app, std::move(request), owner, g);
    if (saved) {
      if (saved->created) {
        ++created;
      } else if (saved->existing_by_name) {
        ++existing_by_name;
      } else {
        ++updated;
      }
    } else {
      ++failed;
      if (errors.size() < kMaxListedErrors) errors.push_back({{"name", row->connection.name}, {"error", saved.error()}});
      if (aborts(saved.error())) {
        app.emit(app::events::kContactsChanged, changed);
        pending.release();
        co_return std::unexpected(saved.error());
      }
    }
    ++done;
    app.emit(app::events::kLinkedInImportProgress, Json{{"owner", owner}, {"done", done}, {"total", total}});
  }
  app.emit(app::events::kContactsChanged, changed);
  Json answer{{"cancelled", cancelled},     {"created", created}, {"updated", updated},
              {"existingByName", existing_by_name}, {"failed", failed},   {"messagesAdded", messages_added},
              {"total", total},             {"done", done},       {"errors", std::move(errors)}};
  pending.release();
  co_return answer;
}

awaitable<app::CommandReply> cancel(const app::CommandCall& call, const app::Args&) {
  call.app.state<LinkedInState>().cancel_epoch.fetch_add(1);
  co_return Json(nullptr);
}

awaitable<app::CommandReply> discard(const app::CommandCall& call, const app::Args&) {
  auto& state = call.app.state<LinkedInState>();
  auto held = co_await state.pending_lock.lock();
  state.pending.reset();
  co_return Json(nullptr);
}

}  // namespace

void register_import_commands(app::CommandTable& table) {
  table.serve("linkedin_export_import", app::AsyncBody(import_export));
  table.serve("linkedin_import_cancel", app::AsyncBody(cancel));
  table.serve("linkedin_import_discard", app::AsyncBody(discard));
}

}  // namespace ostrel::linkedin
