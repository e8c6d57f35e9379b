#include "desktop/sources/source_avatars/avatar_refresh.h"

#include <cstdlib>
#include <optional>

#include "core/bytes.h"
#include "core/crypto.h"
#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/data_owner.h"
#include "desktop/sources/messages/whatsapp_store.h"
#include "core/json_members.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/sources/source_avatars/avatar_sync.h"
#include "desktop/sources/source_avatars/nickname_store.h"
#include "desktop/sources/source_avatars/photo_readers.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;

Json status(std::string_view word) { return Json{{"status", word}}; }

std::string hex_of(std::string_view bytes) {
  return to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The home folder the readers look under: the program's setting, else $HOME.
std::optional<fs::path> home_folder(const app::AppHandle& app) {
  if (app.options().home) return *app.options().home;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  return std::nullopt;
}

// Reads a local source; "off", "needs_permission" or "unavailable" on failure.
Candidates read_local(const app::AppHandle& app, const std::string& owner, const std::string& source,
                      std::int64_t now) {
  if (!readable(app, owner, source)) return std::unexpected(std::string("off"));
  auto home = home_folder(app);
  if (!home) return std::unexpected(std::string("unavailable"));
  if (source == "imessage") return imessage_photos(*home / kNicknameFolder);
  if (source == "contacts") return contacts_photos(MacContacts(), now);
  fs::path root = *home / whatsapp_view::kContainerFolder;
  return whatsapp_photos(whatsapp_view::Store::at(root), root);
}

struct Guard {
  app::AppHandle app;
  std::string owner;
  std::string source;
  std::uint64_t generation;
  std::optional<std::uint64_t> access;
  bool holds() const {
    if (ostrel_account::account_generation(app) != generation) return false;
    if (access && !message_actions::live(app, generation, *access)) return false;
    return readable(app, owner, source);
  }
};

std::optional<std::int64_t> last_refresh(SourceAvatarState& state, const std::string& owner, const char* source) {
  std::lock_guard lock(state.times_lock);
  auto it = state.refresh_times.find({owner, source});
  if (it == state.refresh_times.end()) return std::nullopt;
  return it->second;
}

void note_refresh(const app::AppHandle& app, const std::string& owner, const std::string& source) {
  auto& state = app.state<SourceAvatarState>();
  std::int64_t now = now_seconds(app);
  std::lock_guard lock(state.times_lock);
  state.refresh_times[{owner, source}] = now;
}

bool saved(const Json& result) { return result.value("status", "") == "saved"; }

}  // namespace

std::string instagram_origin(std::string_view url) {
  if (instagram_media_address(url)) {
    std::string_view rest = url.substr(url.find("://") + 3);
    std::size_t slash = rest.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    return "p-" + crypto::sha256_hex(path).substr(0, 32);
  }
  return "u-" + crypto::sha256_hex(url).substr(0, 32);
}

asio::awaitable<std::expected<std::vector<Found>, std::string>> instagram_photos(app::AppHandle app, std::string owner,
                                                                                std::uint64_t generation) {
  Json none = Json::object();
  auto linked = co_await store(app, owner, generation, "instagram_links", std::move(none));
  if (!linked) co_return std::unexpected(std::string("unavailable"));
  std::vector<std::string> ids;
  if (const Json* links = member(*linked, "links"); links != nullptr && links->is_array()) {
    for (const Json& link : *links) {
      const Json* id = member(link, "instagramId");
      if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
    }
  }
  std::vector<Found> out;
  for (std::size_t start = 0; start < ids.size(); start += kInstagramCacheBatch) {
    std::vector<std::string> group(ids.begin() + start, ids.begin() + std::min(ids.size(), start + kInstagramCacheBatch));
    auto cached = co_await roads(app)->cached_avatars(app, owner, group);
    if (!cached) co_return std::unexpected(std::string("unavailable"));
    for (const std::string& id : group) {
      const Json* address = member(*cached, id);
      if (address == nullptr || !address->is_string()) continue;
      const std::string& url = address->get_ref<const std::string&>();
      out.push_back(Found{UrlImage{url}, "instagram:" + id, instagram_origin(url), now_seconds(app)});
    }
  }
  co_return out;
}

asio::awaitable<Json> refresh_source(app::AppHandle app, std::string owner, std::string source,
                                     std::uint64_t generation) {
  Guard guard{app, owner, source, generation, std::nullopt};
  if (source == "imessage" || source == "whatsapp") {
    std::string_view access_name = source == "imessage" ? std::string_view("messages") : std::string_view("whatsapp");
    auto access = message_actions::access(app, access_name, false);
    if (!access) co_return status("off");
    guard.access = *access;
  }
  if (!readable(app, owner, source)) co_return status("off");

  std::expected<std::vector<Found>, std::string> candidates;
  if (source == "instagram") {
    candidates = co_await instagram_photos(app, owner, generation);
  } else {
    try {
      std::int64_t now = now_seconds(app);
      candidates = co_await app.runtime().blocking([&] { return read_local(app, owner, source, now); });
    } catch (const std::exception&) {
      candidates = std::unexpected(std::string("unavailable"));
    }
  }
  if (!candidates) {
    const std::string& word = candidates.error();
    co_return status(word == "off" || word == "needs_permission" ? word : "unavailable");
  }
  if (!guard.holds()) co_return status("off");

  Json asked = {{"source", source}};
  auto fingerprints = co_await store(app, owner, generation, "fingerprints", std::move(asked));
  if (!fingerprints) co_return status("unavailable");
  const Json* stored = member(*fingerprints, "fingerprints");
  if (stored != nullptr && !stored->is_object()) stored = nullptr;

  const std::size_t cap = source == "instagram" ? kMaxInstagramRefreshPhotos : kMaxRefreshPhotos;
  std::vector<Found> kept;
  for (Found& candidate : *candidates) {
    if (kept.size() == cap) break;
    const Json* origin = stored != nullptr ? member(*stored, candidate.handle_key) : nullptr;
    if (origin != nullptr && origin->is_string() && origin->get_ref<const std::string&>() == candidate.origin) continue;
    kept.push_back(std::move(candidate));
  }

  for (Found& candidate : kept) {
    auto* url = std::get_if<UrlImage>(&candidate.image);
    if (url == nullptr) continue;
    if (!guard.holds()) co_return status("off");
    auto bytes = co_await roads(app)->fetch_instagram(app, owner, url->url);
    candidate.image = BytesImage{bytes.value_or(std::string())};
  }

  std::optional<Json> items;
  try {
    items = co_await app.runtime().blocking([&]() -> std::optional<Json> {
      Json out = Json::array();
      for (const Found& candidate : kept) {
        if (!readable(app, owner, source)) return std::nullopt;
        std::optional<std::string> jpeg;
        if (const auto* file = std::get_if<FileImage>(&candidate.image)) {
          jpeg = avatar_jpeg(*file);
        } else if (const auto* bytes = std::get_if<BytesImage>(&candidate.image); bytes && !bytes->bytes.empty()) {
          jpeg = avatar_jpeg_bytes(bytes->bytes);
        }
        if (!jpeg) continue;
        out.push_back(Json{{"handleKey", candidate.handle_key},
                           {"origin", candidate.origin},
                           {"jpeg", hex_of(*jpeg)},
                           {"observedAt", candidate.observed_at}});
      }
      return out;
    });
  } catch (const std::exception&) {
    items.reset();
  }
  if (!items || !guard.holds()) co_return status("off");

  for (std::size_t start = 0; start < items->size(); start += kPutBatch) {
    Json batch = Json::array();
    for (std::size_t i = start; i < std::min(items->size(), start + kPutBatch); ++i) batch.push_back((*items)[i]);
    Json put_args = {{"source", source}, {"items", std::move(batch)}};
    auto put = co_await store(app, owner, generation, "put", std::move(put_args));
    if (!put) co_return status("unavailable");
  }
  co_return Json{{"status", "saved"}, {"handles", candidates->size()}, {"updated", items->size()}};
}

asio::awaitable<std::expected<Json, std::string>> source_avatars_refresh(app::AppHandle app, std::string expected_owner,
                                                                        bool force) {
  auto generation = co_await ostrel_data::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto& state = app.state<SourceAvatarState>();
  if (!state.refresh_permit.try_lock()) co_return Json{{"owner", expected_owner}, {"busy", true}};
  app::AsyncLock::Guard permit(&state.refresh_permit);

  Json sources = Json::object();
  for (std::string_view name : kAvatarSources) {
    std::string source(name);
    if (!force) {
      auto last = last_refresh(state, expected_owner, source.c_str());
      if (last && now_seconds(app) - *last < kRecentRefreshSeconds) {
        sources[source] = status("recent");
        continue;
      }
    }
    Json result = co_await refresh_source(app, expected_owner, source, *generation);
    if (saved(result)) note_refresh(app, expected_owner, source);
    sources[source] = std::move(result);
  }
  if (ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  spawn_sync(app, expected_owner);
  co_return Json{{"owner", expected_owner}, {"sources", std::move(sources)}};
}

namespace {

asio::awaitable<void> instagram_link_task(app::AppHandle app, std::string owner) {
  auto generation = co_await ostrel_data::owner(app, owner);
  if (!generation) co_return;
  auto& state = app.state<SourceAvatarState>();
  if (!state.refresh_permit.try_lock()) co_return;
  {
    app::AsyncLock::Guard permit(&state.refresh_permit);
    Json result = co_await refresh_source(app, owner, "instagram", *generation);
    if (saved(result)) note_refresh(app, owner, "instagram");
  }
  spawn_sync(app, owner);
}

asio::awaitable<app::CommandReply> refresh(const app::CommandCall& call, const app::Args& args) {
  auto answer = co_await source_avatars_refresh(call.app, args.text("expectedOwner"),
                                                args.optional_flag("force").value_or(false));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace

void after_instagram_link(const app::AppHandle& app, std::string owner) {
  app.runtime().spawn(instagram_link_task(app, std::move(owner)));
}

void register_refresh_commands(app::CommandTable& table) {
  table.serve("source_avatars_refresh", app::AsyncBody(refresh));
}

}  // namespace ostrel::source_avatars
