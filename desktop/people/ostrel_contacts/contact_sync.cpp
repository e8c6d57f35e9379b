#include "desktop/people/ostrel_contacts/contact_sync.h"

#include <chrono>
#include <optional>

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"

namespace ostrel::ostrel_contacts {
namespace {

using json::Json;
using json::member;

constexpr char kContactsPath[] = "desktop/contacts";
constexpr char kTimedOutPrefix[] = "Ostrel read timed out.";
constexpr char kUnreachablePrefix[] = "Could not reach Ostrel.";

// A read worth repeating at once: the service did not answer, or answered
// that it is briefly unavailable.
bool transient(const std::string& text) {
  return text.starts_with(kTimedOutPrefix) || text.starts_with(kUnreachablePrefix) ||
         text == ostrel_account::kUnavailableText;
}

std::optional<std::string> text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

// The text of the first failing check of a page, or nothing.
std::optional<std::string> page_fault(const Json& page, const std::string& expected_owner,
                                      const std::optional<std::string>& checkpoint) {
  const Json* data = member(page, "data");
  if (text(page, "owner") != expected_owner || data == nullptr || text(*data, "owner_id") != expected_owner) {
    return kPageAccountText;
  }
  auto as_of = text(*data, "as_of");
  if (!as_of || as_of->empty() || as_of->size() > kMaxCheckpointBytes) return kInvalidCheckpointText;
  if (checkpoint && *as_of != *checkpoint) return kCheckpointChangedText;
  const Json* items = member(*data, "items");
  if (items == nullptr || !items->is_array() || items->size() > kMaxPageItems) return kInvalidPageText;
  const Json* next = member(*data, "next_cursor");
  if (next != nullptr && !next->is_null() && !next->is_string()) return kInvalidCursorText;
  return std::nullopt;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json state_action() { return Json{{"command", "contacts_state"}}; }

Json begin_action(const std::string& as_of, std::int64_t at) {
  return Json{{"command", "contacts_begin"}, {"as_of", as_of}, {"started_at", at}};
}

Json apply_action(const std::string& as_of, const std::optional<std::string>& cursor,
                  const std::optional<std::string>& next, const Json& items, std::int64_t at) {
  return Json{{"command", "contacts_apply"}, {"as_of", as_of},  {"cursor", optional_text(cursor)},
              {"next_cursor", optional_text(next)}, {"items", items}, {"fetched_at", at}};
}

Json changed_event(const std::string& owner, const Json& state, bool complete) {
  const Json* total = member(state, "total");
  const Json* progress = member(state, "progress");
  return Json{{"owner", owner},
              {"total", total != nullptr ? *total : Json()},
              {"progress", progress != nullptr ? *progress : Json()},
              {"complete", complete}};
}

}  // namespace

std::int64_t clock_of(const ContactsState& state) { return state.clock ? state.clock() : now(); }

std::int64_t now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

boost::asio::awaitable<Result> sync_desktop_contacts(app::AppHandle app, std::string expected_owner) {
  ContactsState& state = app.state<ContactsState>();
  if (!state.lock.try_lock()) co_return std::unexpected(std::string(kAlreadyRunningText));
  app::AsyncLock::Guard held(&state.lock);

  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto store = [&](Json action) { return local_store::request(app, *generation, expected_owner, std::move(action)); };

  auto current = co_await store(state_action());
  if (!current) co_return current;
  std::optional<std::string> checkpoint, cursor;
  if (const Json* scan = member(*current, "scan"); scan != nullptr && scan->is_object()) {
    auto started = interaction_sync::int64_member(*scan, "startedAt");
    const std::int64_t at = clock_of(state);
    if (started && *started >= 0 && *started <= at && at - *started <= kMaxResumeAgeSeconds) {
      checkpoint = text(*scan, "asOf");
      cursor = text(*scan, "cursor");
    }
  }

  for (int pages = 0;; ++pages) {
    if (pages == kMaxPagesPerRun) co_return co_await store(state_action());
    if (ostrel_account::account_generation(app) != *generation) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    std::expected<Json, std::string> page;
    for (int retries = 0;; ++retries) {
      ostrel_account::ReadRequest request{std::string(kContactsPath), std::nullopt, std::nullopt,
                                          ostrel_account::ReadPage{cursor, checkpoint}};
      page = co_await ostrel_account::read_api(app, std::move(request));
      if (page || retries == kMaxReadRetries || !transient(page.error())) break;
      if (ostrel_account::account_generation(app) != *generation) {
        co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
      }
    }
    if (!page) co_return std::unexpected(std::move(page.error()));

    if (auto fault = page_fault(*page, expected_owner, checkpoint)) {
      // The service no longer serves the saved scan's checkpoint: open a new
      // scan on the one it serves, so that the next run starts it instead
      // of failing alike until the old scan grows old.
      if (*fault == kCheckpointChangedText) {
        auto begun = co_await store(begin_action((*page)["data"]["as_of"].get<std::string>(), clock_of(state)));
        if (!begun) co_return std::unexpected(std::move(begun.error()));
      }
      co_return std::unexpected(std::move(*fault));
    }
    const Json& data = (*page)["data"];
    const std::string as_of = data["as_of"].get<std::string>();
    const std::optional<std::string> next = text(data, "next_cursor");
    if (!checkpoint) {
      auto begun = co_await store(begin_action(as_of, clock_of(state)));
      if (!begun) co_return std::unexpected(std::move(begun.error()));
      checkpoint = as_of;
    }
    auto applied = co_await store(apply_action(*checkpoint, cursor, next, data["items"], clock_of(state)));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    auto after = co_await store(state_action());
    if (!after) co_return after;
    app.emit(kContactsChangedEvent, changed_event(expected_owner, *after, !next.has_value()));
    if (!next) co_return after;
    cursor = next;
  }
}

}  // namespace ostrel::ostrel_contacts
