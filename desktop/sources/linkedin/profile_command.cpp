// `linkedin_save_profile`: a profile captured in the LinkedIn window saved
// onto a new contact or onto the saved contact the owner chose.
#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/app/events.h"
#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/export_text.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/linkedin/profile_save.h"
#include "desktop/sources/linkedin/replica.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
using boost::asio::awaitable;

constexpr char kSaveRunningText[] = "A LinkedIn import is running. Save this profile when it finishes.";
constexpr char kNoNameText[] = "Add a name for this contact";
constexpr char kNotContactText[] = "Choose a saved Ostrel contact";
constexpr std::size_t kMaxUrlChars = 600;
constexpr std::size_t kMaxPhotoUrlChars = 2'000;
constexpr std::size_t kMaxLocationChars = 200;

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

awaitable<app::CommandReply> save_command(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto& state = app.state<LinkedInState>();
  if (!state.running.try_lock()) co_return std::unexpected(std::string(kSaveRunningText));
  app::AsyncLock::Guard running(&state.running);

  const Json& fields = args.at("fields");
  auto url = field(fields, "profileUrl", kMaxUrlChars);
  auto key = url ? profile_key(*url) : std::nullopt;
  if (!key || key->size() < 3 || !key->starts_with("in/")) co_return std::unexpected(std::string(kNotProfileText));
  auto name = field(fields, "name", kMaxNameChars);
  if (!name) co_return std::unexpected(std::string(kNoNameText));
  auto headline = field(fields, "headline", kMaxHeadlineChars);
  auto company = field(fields, "company", kMaxWorkChars);
  auto role = field(fields, "role", kMaxWorkChars);
  auto location = field(fields, "location", kMaxLocationChars);
  auto photo = field(fields, "photoUrl", kMaxPhotoUrlChars);
  if (photo && !photo->starts_with("https://")) photo.reset();

  SaveRequest request;
  request.profile_key = *key;
  const std::optional<std::string> person = args.optional_text("personId");
  if (person) {
    if (!uuid::parse(*person)) co_return std::unexpected(std::string(kNotContactText));
    request.target = PersonTarget{*person};
  } else {
    request.target = CreateTarget{*name, std::nullopt};
  }
  if (headline && (!role || !company)) request.note_lines.push_back(*headline);
  if (location) request.note_lines.push_back(*location);
  if (person) {
    Json empty = Json::object();
    auto directory = co_await replica(app, owner, *generation, "directory", std::move(empty));
    if (!directory) co_return std::unexpected(directory.error());
    const Json links = directory->is_object() ? directory->value("links", Json()) : Json();
    const Json entry = links.is_object() ? links.value(*key, Json()) : Json();
    if (entry.is_object() && entry.value("personId", Json()) == Json(*person) && entry.value("accountId", Json()).is_string()) {
      request.account_id = entry["accountId"].get<std::string>();
    }
  }
  request.work = Work{company, role};
  request.profile = Json{{"source", "browser"},          {"name", *name},
                         {"headline", optional_json(headline)}, {"company", optional_json(company)},
                         {"position", optional_json(role)},     {"location", optional_json(location)},
                         {"photoUrl", optional_json(photo)}};
  request.overwrite_work = true;
  auto saved = co_await save_profile(app, std::move(request), owner, *generation);
  if (!saved) co_return std::unexpected(saved.error());
  app.emit(app::events::kContactsChanged, Json{{"owner", owner}});
  co_return Json{{"profileKey", *key},
                 {"personId", saved->person_id},
                 {"accountId", saved->account_id},
                 {"created", saved->created},
                 {"existingByName", saved->existing_by_name},
                 {"workSaved", saved->work_saved}};
}

}  // namespace

void register_save_command(app::CommandTable& table) { table.serve("linkedin_save_profile", app::AsyncBody(save_command)); }

}  // namespace ostrel::linkedin
