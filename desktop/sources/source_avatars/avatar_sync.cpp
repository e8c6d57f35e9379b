#include "desktop/sources/source_avatars/avatar_sync.h"

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"
#include "desktop/app/events.h"
#include "desktop/data/data_owner.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "core/json_members.h"
#include "desktop/sources/social_mirror/storage_upload.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/sources/source_avatars/declare_answers.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;

constexpr char kGrantRequiredText[] = "AVATARS_GRANT_REQUIRED";

bool is_true(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

const std::string* text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool moved(const app::AppHandle& app, std::uint64_t generation) {
  return ostrel_account::account_generation(app) != generation;
}

// The outcome of an account-service status outside 2xx.
SyncOutcome refused(std::uint16_t status) {
  if (status == 401 || status == 403) return SyncOutcome::GrantRequired;
  if (status == 404 || status == 501 || status == 503) return SyncOutcome::Unavailable;
  return SyncOutcome::Offline;
}

Json seen(const Json& item) { return Json{{"source", item["source"]}, {"sha256", item["sha256"]}}; }

// RFC 3339 in UTC with "+00:00"; a value that is missing, not an integer or
// beyond the 64-bit range counts as 0; null outside the calendar.
Json observed_text(const Json* value) {
  std::int64_t seconds = 0;
  if (value != nullptr && value->is_number_integer() && !(value->is_number_unsigned() &&
                                                         value->get<std::uint64_t>() > INT64_MAX)) {
    seconds = value->get<std::int64_t>();
  }
  auto written = interaction_sync::utc_text(seconds);
  if (!written) return Json();
  written->replace(written->size() - 1, 1, "+00:00");
  return *written;
}

struct Batch {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation;
};

// Uploads and confirms one photo the service asked for; nothing when it
// went through, else the batch's outcome.
asio::awaitable<std::optional<SyncOutcome>> upload_one(const Batch& b, std::shared_ptr<ostrel_account::HttpClient> client,
                                                       UploadPhoto& photo) {
  auto put = co_await social_mirror::put_object(b.app, std::move(client), std::move(photo.url),
                                                std::move(photo.bytes), "image/jpeg");
  if (!put) co_return SyncOutcome::Offline;
  auto completed = co_await ostrel_account::avatar_write_api(b.app, b.owner, "desktop/source-avatars/complete",
                                                             std::move(photo.completion));
  if (!completed) co_return SyncOutcome::Offline;
  if (completed->status >= 200 && completed->status <= 299) co_return std::nullopt;
  co_return refused(completed->status);
}

// One batch; nothing while photos went up and more may be due, else the
// batch's outcome (Done when nothing is due).
asio::awaitable<SyncOutcome> one_batch(const Batch& b, const std::string& scope, bool& more) {
  more = false;
  Json asked = {{"scope", scope}};
  auto due = co_await store(b.app, b.owner, b.generation, "due", std::move(asked));
  if (!due) co_return SyncOutcome::Offline;
  const Json* listed = member(*due, "items");
  std::vector<Json> items;
  if (listed != nullptr && listed->is_array()) items.assign(listed->begin(), listed->end());
  if (items.empty()) co_return SyncOutcome::Done;

  auto ended = [&](SyncOutcome outcome) -> asio::awaitable<SyncOutcome> {
    if (outcome == SyncOutcome::Unavailable || outcome == SyncOutcome::Offline) {
      Json all = Json::array();
      for (const Json& item : items) all.push_back(seen(item));
      std::int64_t wait = outcome == SyncOutcome::Unavailable ? kUnavailableRetrySeconds : kOfflineRetrySeconds;
      Json retry = {{"outcome", "retry"}, {"items", std::move(all)}, {"retryAt", now_seconds(b.app) + wait}};
      co_await store(b.app, b.owner, b.generation, "finish", std::move(retry));
    }
    co_return outcome;
  };

  auto declared = co_await ostrel_account::avatar_write_api(b.app, b.owner, "desktop/source-avatars",
                                                            declare_body(items));
  if (!declared) {
    bool grant = declared.error().find("GRANT_REQUIRED") != std::string::npos;
    const SyncOutcome outcome = grant ? SyncOutcome::GrantRequired : SyncOutcome::Offline;
    co_return co_await ended(outcome);
  }
  if (declared->status < 200 || declared->status > 299) co_return co_await ended(refused(declared->status));
  if (!declared->body) co_return co_await ended(SyncOutcome::Offline);
  auto client = std::make_shared<ostrel_account::HttpClient>();
  if (!client->ready()) co_return co_await ended(SyncOutcome::Offline);

  Json finished = Json::array();
  const Json* answered = member(*declared->body, "items");
  const std::string storage_host = b.app.options().storage_host.value_or("");
  if (answered != nullptr && answered->is_array()) {
    for (const Json& element : *answered) {
      AnswerStep step = answer_step(element, items, storage_host);
      if (auto* stored = std::get_if<StoredPhoto>(&step)) {
        finished.push_back(std::move(stored->finished));
      } else if (auto* upload = std::get_if<UploadPhoto>(&step)) {
        auto failed = co_await upload_one(b, client, *upload);
        if (failed) co_return co_await ended(*failed);
        finished.push_back(std::move(upload->finished));
      }
    }
  }
  if (moved(b.app, b.generation)) co_return SyncOutcome::Off;
  if (!finished.empty()) {
    Json uploaded = {{"outcome", "uploaded"}, {"items", std::move(finished)}};
    auto marked = co_await store(b.app, b.owner, b.generation, "finish", std::move(uploaded));
    if (!marked) co_return co_await ended(SyncOutcome::Offline);
  }
  more = true;
  co_return SyncOutcome::Done;
}

// Sets contacts' photos from their linked Instagram accounts.
asio::awaitable<SyncOutcome> auto_photos(const Batch& b) {
  Json none = Json::object();
  auto offered = co_await store(b.app, b.owner, b.generation, "auto_photos", std::move(none));
  if (!offered) co_return SyncOutcome::Offline;
  const Json* items = member(*offered, "items");
  int set = 0;
  if (items != nullptr && items->is_array()) {
    for (const Json& candidate : *items) {
      if (moved(b.app, b.generation)) co_return SyncOutcome::Off;
      const std::string* person = text(candidate, "personId");
      const std::string* handle = text(candidate, "handleKey");
      const std::string* sha = text(candidate, "sha256");
      if (person == nullptr || handle == nullptr || sha == nullptr) continue;
      const std::string* current = text(candidate, "currentPhoto");
      const std::string* auto_sha = text(candidate, "autoSha256");
      if (!auto_photo_allowed(*person, current ? std::optional<std::string_view>(*current) : std::nullopt,
                              auto_sha ? std::optional<std::string_view>(*auto_sha) : std::nullopt)) {
        continue;
      }
      const std::string* jpeg = text(candidate, "jpeg");
      auto bytes = jpeg != nullptr ? unhex(*jpeg) : std::nullopt;
      if (!bytes) continue;
      auto written = co_await roads(b.app)->set_person_photo(b.app, b.owner, *person, "image/jpeg", std::move(*bytes));
      if (!written) co_return written.error() == kGrantRequiredText ? SyncOutcome::GrantRequired : SyncOutcome::Offline;
      Json set_photo = {{"personId", *person}, {"handleKey", *handle}, {"sha256", *sha}};
      auto noted = co_await store(b.app, b.owner, b.generation, "auto_photo_set", std::move(set_photo));
      if (!noted) co_return SyncOutcome::Offline;
      ++set;
    }
  }
  if (set > 0) b.app.emit(app::events::kContactsChanged, Json{{"owner", b.owner}});
  co_return SyncOutcome::Done;
}

Json recorded_error(SyncOutcome outcome) {
  return outcome == SyncOutcome::Done ? Json() : Json(std::string(outcome_text(outcome)));
}

asio::awaitable<void> sync_task(app::AppHandle app, std::string owner) {
  auto generation = co_await ostrel_data::owner(app, owner);
  if (!generation) co_return;
  SyncOutcome outcome = co_await sync_run(app, owner, *generation);
  auto& state = app.state<SourceAvatarState>();
  std::chrono::milliseconds wait;
  if (outcome == SyncOutcome::Unavailable) {
    wait = state.unavailable_wait;
  } else if (outcome == SyncOutcome::Offline) {
    wait = state.offline_wait;
  } else {
    co_return;
  }
  if (state.retry_scheduled.exchange(true)) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  state.retry_scheduled.store(false);
  if (moved(app, *generation)) co_return;
  co_await sync_run(app, owner, *generation);
}

}  // namespace

std::string_view outcome_text(SyncOutcome outcome) {
  switch (outcome) {
    case SyncOutcome::Off: return "off";
    case SyncOutcome::Done: return "done";
    case SyncOutcome::GrantRequired: return "grant_required";
    case SyncOutcome::Unavailable: return "unavailable";
    case SyncOutcome::Offline: return "offline";
    case SyncOutcome::Busy: return "busy";
  }
  return "offline";
}

Json declare_body(const std::vector<Json>& due) {
  Json items = Json::array();
  for (const Json& item : due) {
    auto copy = [&](std::string_view name) {
      const Json* value = member(item, name);
      return value != nullptr ? *value : Json();
    };
    items.push_back(Json{{"source", copy("source")},
                         {"handleHash", copy("handleHash")},
                         {"personId", copy("personId")},
                         {"sha256", copy("sha256")},
                         {"bytes", copy("bytes")},
                         {"mime", "image/jpeg"},
                         {"observedAt", observed_text(member(item, "observedAt"))}});
  }
  return Json{{"items", std::move(items)}};
}

bool auto_photo_allowed(std::string_view person_id, std::optional<std::string_view> current_photo,
                        std::optional<std::string_view> auto_sha256) {
  std::string current(current_photo ? recent_interactions::trim_white(*current_photo) : std::string_view());
  if (current.empty()) return true;
  if (!auto_sha256) return false;
  std::string path;
  if (CURLU* url = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(url, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
      path = part;
    }
    curl_free(part);
    curl_url_cleanup(url);
  }
  std::string mark = "/people/" + std::string(person_id) + "/" + std::string(*auto_sha256) + ".";
  return path.find(mark) != std::string::npos;
}

asio::awaitable<SyncOutcome> sync_run(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto& state = app.state<SourceAvatarState>();
  if (!state.sync_permit.try_lock()) co_return SyncOutcome::Busy;
  app::AsyncLock::Guard permit(&state.sync_permit);
  Batch b{app, owner, generation};

  Json unchanged = Json::object();
  auto settings = co_await store(app, owner, generation, "settings", std::move(unchanged));
  if (!settings) co_return SyncOutcome::Offline;
  bool sync = is_true(*settings, "sync");
  bool linked = is_true(*settings, "linkedInstagram");
  if (!sync && !linked) co_return SyncOutcome::Off;
  const std::string scope = sync ? "all" : "linked_instagram";

  auto record = [&](SyncOutcome outcome) -> asio::awaitable<SyncOutcome> {
    Json recorded = {{"error", recorded_error(outcome)}};
    co_await store(app, owner, generation, "record", std::move(recorded));
    co_return outcome;
  };
  auto grant = ostrel_account::avatars_grant_ready(app, owner);
  if (!grant || !*grant) co_return co_await record(SyncOutcome::GrantRequired);

  SyncOutcome outcome = SyncOutcome::Done;
  for (int batch = 0; batch < kMaxSyncBatches; ++batch) {
    if (moved(app, generation)) co_return SyncOutcome::Off;
    bool more = false;
    outcome = co_await one_batch(b, scope, more);
    if (outcome != SyncOutcome::Done || !more) break;
  }
  if (linked && outcome == SyncOutcome::Done) outcome = co_await auto_photos(b);
  co_return co_await record(outcome);
}

void spawn_sync(const app::AppHandle& app, std::string owner) {
  app.runtime().spawn(sync_task(app, std::move(owner)));
}

namespace {

asio::awaitable<app::CommandReply> sync_settings(const app::CommandCall& call, const app::Args& args) {
  std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_data::owner(call.app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto flag = [&](const char* name) {
    auto value = args.optional_flag(name);
    return value ? Json(*value) : Json();
  };
  Json sync = flag("sync"), linked = flag("linkedInstagram");
  Json switches = {{"sync", sync}, {"linkedInstagram", linked}};
  auto settings = co_await store(call.app, owner, *generation, "settings", std::move(switches));
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  Json answer = settings->is_object() ? std::move(*settings) : Json::object();
  answer["owner"] = owner;
  auto grant = ostrel_account::avatars_grant_ready(call.app, owner);
  answer["grant"] = grant && *grant;
  if (sync == true || linked == true) spawn_sync(call.app, owner);
  co_return answer;
}

asio::awaitable<app::CommandReply> sync_now(const app::CommandCall& call, const app::Args& args) {
  std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_data::owner(call.app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  SyncOutcome outcome = co_await sync_run(call.app, owner, *generation);
  co_return Json{{"owner", owner}, {"outcome", outcome_text(outcome)}};
}

}  // namespace

void register_sync_commands(app::CommandTable& table) {
  table.serve("source_avatars_sync_settings", app::AsyncBody(sync_settings));
  table.serve("source_avatars_sync_now", app::AsyncBody(sync_now));
}

}  // namespace ostrel::source_avatars
