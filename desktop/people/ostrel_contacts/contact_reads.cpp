#include "desktop/people/ostrel_contacts/contact_reads.h"

#include <algorithm>
#include <cctype>

#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/data/offline_edit_queue.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"
#include "desktop/sign_in/account_pages.h"

namespace ostrel::ostrel_contacts {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;

bool is_text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string();
}

// A row without a photo of its own: no text, or only white space.
bool lacks_photo(const Json& row) {
  const Json* photo = member(row, "profile_image_url");
  return photo == nullptr || !photo->is_string() ||
         recent_interactions::trim_white(photo->get_ref<const std::string&>()).empty();
}

// Sets `instagram_avatar_url` on rows linked to an Instagram account whose
// avatar is saved on this computer; every failure only ends this step.
asio::awaitable<void> attach_instagram_avatars(app::AppHandle app, std::uint64_t generation, std::string owner,
                                               ContactAvatars& avatars, Json& page) {
  Json* rows = page.is_object() && page.contains("rows") ? &page["rows"] : nullptr;
  if (rows == nullptr || !rows->is_array()) co_return;
  Json ids = Json::array();
  for (const Json& row : *rows) {
    if (ids.size() == kMaxAvatarPersonIds) break;
    if (is_text(row, "id") && lacks_photo(row)) ids.push_back(row["id"]);
  }
  if (ids.empty()) co_return;
  Json action = {{"command", "instagram_avatar_links"}, {"person_ids", ids}};
  auto linked = co_await local_store::request(app, generation, owner, std::move(action));
  if (!linked) co_return;
  const Json* links = member(*linked, "links");
  if (links == nullptr || !links->is_object()) co_return;
  std::vector<std::string> instagram_ids;
  for (const auto& [person, instagram] : links->items()) {
    if (instagram.is_string()) instagram_ids.push_back(instagram.get<std::string>());
  }
  auto saved = co_await avatars.cached_avatars(app, owner, std::move(instagram_ids));
  if (!saved || !saved->is_object()) co_return;
  for (Json& row : *rows) {
    if (!is_text(row, "id")) continue;
    const Json* instagram = member(*links, row["id"].get_ref<const std::string&>());
    if (instagram == nullptr || !instagram->is_string()) continue;
    const Json* avatar = member(*saved, instagram->get_ref<const std::string&>());
    if (avatar != nullptr) row["instagram_avatar_url"] = *avatar;
  }
}

Json cached_answer(const std::string& owner, const Json& saved) {
  const Json* fetched = member(saved, "fetchedAt");
  const Json* person = member(saved, "person");
  return Json{{"owner", owner},
              {"cached", {{"fetchedAt", fetched != nullptr ? *fetched : Json()}}},
              {"data",
               {{"owner_id", owner},
                {"person", person != nullptr ? *person : Json()},
                {"photos", Json::array()},
                {"photos_error", true},
                {"photos_limit", kCachedPhotosLimit}}}};
}

bool names(const Json* object, std::string_view field, std::string_view value) {
  const Json* text = object != nullptr ? member(*object, field) : nullptr;
  return text != nullptr && text->is_string() && text->get_ref<const std::string&>() == value;
}

bool hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

asio::awaitable<Result> read_desktop_contacts(app::AppHandle app, std::string expected_owner, ListQuery list) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", "contacts_rows"},
                 {"query", list.query},
                 {"offset", list.offset},
                 {"instagram_only", list.instagram_only.value_or(false)},
                 {"instagram_username", list.instagram_username ? Json(*list.instagram_username) : Json()}};
  auto page = co_await local_store::request(app, *generation, expected_owner, std::move(action));
  if (!page) co_return page;
  auto avatars = app.state<ContactsState>().avatars;
  if (list.include_avatars.value_or(true) && avatars) {
    co_await attach_instagram_avatars(app, *generation, expected_owner, *avatars, *page);
    co_await avatars->attach_to_rows(app, *generation, expected_owner, *page);
  }
  if (ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return page;
}

asio::awaitable<Result> read_desktop_contact(app::AppHandle app, std::string expected_owner, std::string person_id,
                                             std::optional<bool> allow_cached) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto live = co_await ostrel_account::read_contact_detail(app, person_id);
  if (live) {
    const Json* data = member(*live, "data");
    const Json* person = data != nullptr ? member(*data, "person") : nullptr;
    if (ostrel_account::account_generation(app) != *generation || !names(&*live, "owner", expected_owner) ||
        !names(data, "owner_id", expected_owner) || !names(person, "id", person_id)) {
      co_return std::unexpected(std::string(kContactMismatchText));
    }
    co_await offline_edits::cache_contact(app, *generation, expected_owner, *person);
    co_return live;
  }
  const std::string failure = std::move(live.error());
  if (allow_cached != true || failure.find("HTTP 404") != std::string::npos ||
      failure == ostrel_account::kAccountChangedText) {
    co_return std::unexpected(failure);
  }
  auto saved = co_await offline_edits::cached_contact(app, *generation, expected_owner, person_id);
  if (!saved) co_return std::unexpected(failure);
  if (ostrel_account::account_generation(app) != *generation || !names(member(*saved, "person"), "id", person_id)) {
    co_return std::unexpected(std::string(kContactMismatchText));
  }
  co_return cached_answer(expected_owner, *saved);
}

asio::awaitable<Result> read_desktop_contact_matches(app::AppHandle app, std::string expected_owner, std::string kind,
                                                     Json keys, Json instagram_ids) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", "contact_matches"}, {"kind", kind}, {"keys", keys}, {"instagram_ids", instagram_ids}};
  co_return co_await local_store::request(app, *generation, expected_owner, std::move(action));
}

asio::awaitable<Result> refresh_desktop_contact(app::AppHandle app, std::string expected_owner,
                                                std::string person_id) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto held = co_await app.state<ContactsState>().lock.lock();
  auto detail = co_await read_desktop_contact(app, expected_owner, person_id, std::nullopt);
  if (!detail) co_return detail;
  const Json* data = member(*detail, "data");
  const Json* person = data != nullptr ? member(*data, "person") : nullptr;
  Json action = {{"command", "contact_upsert"}, {"person", person != nullptr ? *person : Json()}};
  co_return co_await local_store::request(app, *generation, expected_owner, std::move(action));
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i : {8u, 13u, 18u, 23u}) {
      if (text[i] != '-') return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  if (!hex(digits)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i]))));
  }
  return out;
}

std::expected<void, std::string> open_ostrel_contact(const app::AppHandle& app, std::string_view person_id) {
  auto id = canonical_uuid(person_id);
  if (!id) return std::unexpected(std::string(kChooseContactText));
  if (!app.open_link(ostrel_account::addresses(app).issuer + "/contacts?p=" + *id)) {
    return std::unexpected(std::string(kOpenContactFailedText));
  }
  return {};
}

}  // namespace ostrel::ostrel_contacts
