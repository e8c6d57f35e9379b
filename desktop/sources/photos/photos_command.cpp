// `photos_operation`: the Photos view's one command. Each call holds the
// Photos operation lock for its whole run, checks the signed-in owner and
// the account generation, reads the photo library through the native photo
// bridge on a blocking thread (with the access record's mutex held, so a
// sign-out cannot clear the record in between), and keeps the recent
// photos, the catalogue and the place names in the worker.
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>

#include "desktop/account/account_neighbours.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/shell/permissions.h"
#include "desktop/sources/photos/index_session.h"
#include "desktop/sources/photos/photo_answers.h"
#include "desktop/sources/photos/photos_commands.h"
#include "desktop/sources/photos/photos_state.h"
#include "native/photos/photo_bridge.h"

namespace ostrel::photos {

namespace {

using boost::asio::awaitable;
using json::Json;
using Result = std::expected<Json, std::string>;

constexpr std::uint64_t kMaxOffset = 10'000'000;
constexpr std::uint64_t kListLimit = 16;
constexpr std::size_t kMaxAssetIdBytes = 4096;

constexpr char kInterruptedText[] = "Photos operation interrupted";
constexpr char kBusyText[] = "Photos is busy";
constexpr char kUnsupportedText[] = "Unsupported Photos operation";
constexpr char kAccessChangedText[] = "Photos access changed on this computer. Reconnect to view your library.";
constexpr char kConnectFirstText[] = "Connect Photos with read-only access first";
constexpr char kChooseReadOnlyText[] = "Choose read-only access first";
constexpr char kFullAccessText[] = "Full Photos read-only access is required to index the library.";
constexpr char kRefreshLibraryText[] = "Refresh the photo library";
constexpr char kRestartIndexText[] = "Restart the library index";
constexpr char kInvalidScanText[] = "Invalid scan";
constexpr char kScanExpiredText[] = "The Photos scan expired. Start indexing again; saved records are preserved.";
constexpr char kViewChangedText[] = "This photo view changed. Open it again to refresh.";
constexpr char kChoosePhotoText[] = "Choose a photo from your library";
constexpr char kInvalidIdText[] = "Invalid photo identifier";
constexpr char kNoLocationText[] = "This item has no recorded location.";
constexpr char kLocationUnavailableText[] = "Location unavailable";
constexpr char kGeocodeFailedText[] = "The list of places on this computer could not be read, so this place was not named.";
constexpr char kGeocodeAccessText[] = "Photos access changed. Reconnect and retry.";
constexpr char kPlaceUnavailableText[] = "Place name unavailable";
constexpr char kVideoLoadText[] =
    "Video could not load. Check that the file in your picture folder can be read, then retry.";
constexpr char kPlaybackChangedText[] = "Photos access changed before playback. Reconnect and retry.";
constexpr char kSearchUnsupportedText[] =
    "That library search is not supported. Check the dates and text, then retry.";
constexpr char kSavedUnavailableText[] = "Saved Photos unavailable";
constexpr char kClockText[] = "Clock unavailable";
constexpr char kCacheErrorText[] =
    "These previews could not be saved on this computer. Previously saved photos are preserved. Local preview storage "
    "supports up to 512 MB.";

bool is_saved_view(const std::string& op) {
  return op == "cached" || op == "restore" || op == "places" || op == "catalog";
}
bool is_preview(const std::string& op) {
  return op == "preview" || op == "preview_local" || op == "thumbnail" || op == "thumbnail_network";
}
bool is_one_photo(const std::string& op) {
  return is_preview(op) || op == "play_video" || op == "place_name" || op == "lookup_place" || op == "details";
}
bool is_view(const std::string& op) {
  return is_one_photo(op) || op == "list" || op == "query" || op == "albums";
}

// What the library step needs of the call.
struct StepInput {
  std::string operation;
  std::uint64_t offset = 0;
  std::string sub;
  std::uint64_t generation = 0;
  std::optional<std::string> asset_id;
  std::string filter_text;
  std::uint32_t edge = 0;
  bool read_allowed = false;
  bool worker_connected = false;
};

Json coordinate_of(const std::string& id, bool& located) {
  double latitude = 0, longitude = 0;
  located = ostrel_photos_coordinate(id.c_str(), &latitude, &longitude) != 0;
  return Json{{"latitude", latitude}, {"longitude", longitude}};
}

Result one_photo(const StepInput& in) {
  const std::string& id = *in.asset_id;
  const std::string& op = in.operation;
  if (op == "play_video") {
    if (ostrel_photos_prepare_video(id.c_str()) == 0) return std::unexpected(std::string(kVideoLoadText));
    return Json{{"prepared", true}};
  }
  if (op == "place_name" || op == "lookup_place") {
    bool located = false;
    Json where = coordinate_of(id, located);
    if (!located) return std::unexpected(std::string(kNoLocationText));
    return where;
  }
  if (op == "details") {
    bool located = false;
    Json where = coordinate_of(id, located);
    auto details = bridge_result(ostrel_photos_details(id.c_str()));
    if (details && located && details->is_object()) (*details)["location"] = where;
    return details;
  }
  const auto edge = static_cast<std::int32_t>(in.edge);
  if (op == "preview") return bridge_result(ostrel_photos_preview(id.c_str(), 1, edge));
  if (op == "preview_local") return bridge_result(ostrel_photos_preview(id.c_str(), 0, edge));
  if (op == "thumbnail") return bridge_result(ostrel_photos_thumbnail(id.c_str(), edge));
  return bridge_result(ostrel_photos_thumbnail_network(id.c_str(), edge));
}

Result view_step(const StepInput& in) {
  const std::string& op = in.operation;
  if (op == "list" || op == "query") {
    if (in.offset > kMaxOffset) return std::unexpected(std::string(kRefreshLibraryText));
    if (op == "list") return bridge_result(ostrel_photos_page(in.offset, kListLimit));
    auto page = bridge_result(ostrel_photos_query(in.filter_text.c_str(), in.offset));
    if (!page) return std::unexpected(std::string(kViewChangedText));
    return page;
  }
  if (op == "albums") return bridge_result(ostrel_photos_albums());
  if (!in.asset_id || in.asset_id->empty() || in.asset_id->size() > kMaxAssetIdBytes) {
    return std::unexpected(std::string(kChoosePhotoText));
  }
  if (in.asset_id->find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidIdText));
  return one_photo(in);
}

// The library step, with the access record's mutex held throughout.
Result library_step(AccessRecord& access, const StepInput& in) {
  auto done = access.with([&](std::optional<PhotosAccess>& record) -> Result {
    const bool current = record && record->current_for(in.sub, in.generation);
    const std::int32_t status = ostrel_photos_status();
    if (!usable(status)) {
      record.reset();
      ostrel_photos_clear();
    }
    const std::string& op = in.operation;
    const Json authorization = std::string(authorization_name(status));
    if (is_view(op)) {
      if (!usable(status)) return std::unexpected(std::string(kAccessChangedText));
      if (!current || !in.read_allowed) return std::unexpected(std::string(kConnectFirstText));
      return view_step(in);
    }
    if (op == "status") return Json{{"authorization", authorization}, {"connected", current && usable(status)}};
    if (is_saved_view(op)) {
      const bool connected = usable(status) && in.read_allowed && in.worker_connected;
      if (connected) record = PhotosAccess{in.sub, in.generation};
      return Json{{"authorization", authorization}, {"connected", connected}};
    }
    if (op == "connect") {
      if (!in.read_allowed) return std::unexpected(std::string(kChooseReadOnlyText));
      const std::int32_t granted = ostrel_photos_authorize();
      if (usable(granted)) {
        ostrel_photos_clear();
        record = PhotosAccess{in.sub, in.generation};
      }
      return Json{{"authorization", std::string(authorization_name(granted))}, {"connected", usable(granted)}};
    }
    if (op == "index") {
      if (!current || status != 3 || !in.read_allowed) return std::unexpected(std::string(kFullAccessText));
      if (in.offset > kMaxOffset) return std::unexpected(std::string(kRestartIndexText));
      const std::string token = in.asset_id.value_or("");
      if (token.find('\0') != std::string::npos) return std::unexpected(std::string(kInvalidScanText));
      auto page = bridge_result(ostrel_photos_catalog(in.offset, token.c_str()));
      if (!page) return std::unexpected(std::string(kScanExpiredText));
      return page;
    }
    return std::unexpected(std::string(kUnsupportedText));
  });
  if (!done) return std::unexpected(std::string(kBusyText));
  return std::move(*done);
}

// Runs a blocking step of this command; an exception becomes the
// interrupted text. The step is a named value of the caller's frame: g++ 12
// may destroy a temporary with captures twice across the await.
template <typename F>
awaitable<Result> off_loop(const app::AppHandle& app, F& step) {
  try {
    co_return co_await app.runtime().blocking([&step] { return step(); });
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kInterruptedText));
  }
}

std::expected<std::int64_t, std::string> now_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (seconds < 0) return std::unexpected(std::string(kClockText));
  return seconds;
}

Json member_or_null(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) ? value[key] : Json(nullptr);
}

// One call's fixed context: who, under which generation.
struct Call {
  app::AppHandle app;
  std::string sub;
  std::uint64_t generation = 0;

  awaitable<Result> worker(Json action) const {
    co_return co_await local_store::request(app, generation, sub, std::move(action));
  }
  bool moved() const { return ostrel_account::account_generation(app) != generation; }
};

Result changed() { return std::unexpected(std::string(ostrel_account::kAccountChangedText)); }

awaitable<Result> disconnect(const Call& call, bool signed_in) {
  index::stop();
  auto access = call.app.state<PhotosState>().access;
  auto clear = [access]() -> Result {
    access->with([](std::optional<PhotosAccess>& record) {
      record.reset();
      ostrel_photos_clear();
      return true;
    });
    return Json(nullptr);
  };
  auto cleared = co_await off_loop(call.app, clear);
  if (!cleared) co_return cleared;
  if (signed_in) {
    Json stored_action = Json{{"command", "photo_connection"}, {"enabled", false}};
    auto stored = co_await call.worker(std::move(stored_action));
    if (!stored) co_return std::unexpected(stored.error());
  }
  co_return Json{{"connected", false}};
}

awaitable<Result> save_view(const Call& call, const std::string& op, const app::Args& args, Json value) {
  if (value["connected"] != true) co_return value;
  if (value["authorization"] != "authorized") {
    value["limitedRefreshRequired"] = true;
    co_return value;
  }
  Json action;
  const Json filter = args.has("filter") ? args.at("filter") : Json(nullptr);
  if (op == "places") {
    action = Json{{"command", "photo_places"}};
  } else if (op == "catalog") {
    action = Json{{"command", "photo_catalog_rows"}, {"offset", args.has("offset") ? args.uint64("offset") : 0}};
    if (!filter.is_null()) action["filter"] = filter;
  } else {
    action = Json{{"command", "cached_photos"}, {"offset", args.has("offset") ? args.uint64("offset") : 0}};
  }
  auto rows = co_await call.worker(std::move(action));
  if (!rows) {
    if (op == "catalog" && !filter.is_null()) co_return std::unexpected(std::string(kSearchUnsupportedText));
    co_return std::unexpected(rows.error());
  }
  if (!rows->is_object()) co_return std::unexpected(std::string(kSavedUnavailableText));
  for (auto& [key, member] : rows->items()) value[key] = member;
  Json catalog_action = Json{{"command", "photo_catalog_status"}};
  auto catalog = co_await call.worker(std::move(catalog_action));
  if (!catalog) co_return std::unexpected(catalog.error());
  value["catalog"] = std::move(*catalog);
  co_return value;
}

// Saves a page or a preview into the recent-photos cache; a failed save is
// reported on the value, never as the command's failure.
awaitable<Result> keep_in_cache(const Call& call, const std::string& op, Json value) {
  auto now = now_seconds();
  if (!now) co_return std::unexpected(now.error());
  Json action;
  if (op == "list") {
    action = Json{{"command", "save_photos"},
                  {"items", member_or_null(value, "items")},
                  {"total", member_or_null(value, "total")},
                  {"limited", member_or_null(value, "limited")},
                  {"saved_at", *now}};
  } else if (op == "query") {
    action = Json{{"command", "save_photos"}, {"items", member_or_null(value, "items")}, {"saved_at", *now}};
  } else {
    action = Json{{"command", "save_photo_preview"}, {"preview", saved_preview(value)}, {"saved_at", *now}};
  }
  auto saved = co_await call.worker(std::move(action));
  if (saved) {
    value["savedAt"] = *now;
  } else {
    value["cacheError"] = kCacheErrorText;
  }
  co_return value;
}

awaitable<Result> apply_catalog(const Call& call, std::uint64_t offset, Json value) {
  auto now = now_seconds();
  if (!now) co_return std::unexpected(now.error());
  Json reply_action = Json{{"command", "apply_photo_catalog"},
                                         {"scan", member_or_null(value, "scan")},
                                         {"offset", offset},
                                         {"total", member_or_null(value, "total")},
                                         {"items", member_or_null(value, "items")},
                                         {"saved_at", *now}};
  auto reply = co_await call.worker(std::move(reply_action));
  if (!reply) co_return std::unexpected(reply.error());
  const Json next = member_or_null(value, "nextOffset");
  if (next.is_null()) index::WOKEN.store(true);
  co_return Json{{"catalog", std::move(*reply)}, {"scan", member_or_null(value, "scan")}, {"nextOffset", next}};
}

awaitable<Result> geocode(const Call& call, double latitude, double longitude, Json cell) {
  auto access = call.app.state<PhotosState>().access;
  const std::string sub = call.sub;
  const std::uint64_t generation = call.generation;
  auto lookup = [=]() -> Result {
    auto answer = access->with([&](std::optional<PhotosAccess>& record) -> Result {
      if (!record || !record->current_for(sub, generation) || !usable(ostrel_photos_status())) {
        return std::unexpected(std::string(kGeocodeAccessText));
      }
      auto found = bridge_result(ostrel_photos_reverse_geocode(latitude, longitude));
      if (!found) return std::unexpected(std::string(kGeocodeFailedText));
      return found;
    });
    if (!answer) return std::unexpected(std::string(kBusyText));
    return std::move(*answer);
  };
  auto named = co_await off_loop(call.app, lookup);
  if (!named) co_return named;
  if (call.moved()) co_return changed();
  if (!named->is_object()) co_return std::unexpected(std::string(kPlaceUnavailableText));
  // Far from every town there is no place to name: an answer, not a failure.
  if ((*named)["name"].is_null()) co_return Json{{"name", nullptr}, {"cell", cell}, {"saved", false}, {"nearby", false}};
  if (!(*named)["name"].is_string()) co_return std::unexpected(std::string(kPlaceUnavailableText));
  auto now = now_seconds();
  if (!now) co_return std::unexpected(now.error());
  Json saved_action = Json{{"command", "photo_place_name"},
                                         {"latitude", latitude},
                                         {"longitude", longitude},
                                         {"name", (*named)["name"]},
                                         {"saved_at", *now}};
  auto saved = co_await call.worker(std::move(saved_action));
  if (!saved) co_return std::unexpected(saved.error());
  co_return Json{{"name", member_or_null(*saved, "name")}, {"cell", member_or_null(*saved, "cell")}, {"saved", true}};
}

awaitable<Result> place(const Call& call, const std::string& op, const Json& value) {
  const Json latitude = member_or_null(value, "latitude"), longitude = member_or_null(value, "longitude");
  if (!latitude.is_number() || !longitude.is_number() || !std::isfinite(latitude.get<double>()) ||
      !std::isfinite(longitude.get<double>())) {
    co_return std::unexpected(std::string(kLocationUnavailableText));
  }
  Json saved_action = Json{{"command", "photo_place_name"}, {"latitude", latitude}, {"longitude", longitude}};
  auto saved = co_await call.worker(std::move(saved_action));
  if (!saved) co_return std::unexpected(saved.error());
  if (member_or_null(*saved, "name").is_string()) {
    co_return Json{{"name", (*saved)["name"]}, {"cell", member_or_null(*saved, "cell")}, {"saved", true}};
  }
  if (op == "place_name") co_return Json{{"name", nullptr}, {"cell", member_or_null(*saved, "cell")}, {"saved", false}};
  Json cell = member_or_null(*saved, "cell");
  co_return co_await geocode(call, latitude.get<double>(), longitude.get<double>(), std::move(cell));
}

// Shows the prepared video on the main thread once the access is still this
// owner's and this generation's.
awaitable<Result> play(const Call& call) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto shown = answer->get_future();
  auto access = call.app.state<PhotosState>().access;
  call.app.shell().post([answer, access, app = call.app, sub = call.sub, generation = call.generation] {
    bool played = false;
    try {
      played = access->with([&](std::optional<PhotosAccess>& record) {
                       return record && record->current_for(sub, generation) &&
                              ostrel_account::account_generation(app) == generation &&
                              usable(ostrel_photos_status()) && ostrel_photos_show_video() == 1;
                     })
                   .value_or(false);
    } catch (const std::exception&) {
    }
    answer->set_value(played);
  });
  // A task dropped unrun breaks the promise: no answer is a no.
  auto wait = [&shown]() -> Result {
    try {
      return Json(shown.get());
    } catch (const std::future_error&) {
      return Json(false);
    }
  };
  auto played = co_await off_loop(call.app, wait);
  if (!played || *played != true) co_return std::unexpected(std::string(kPlaybackChangedText));
  co_return Json{{"playing", true}};
}

awaitable<Result> follow_up(const Call& call, const std::string& op, const app::Args& args, Json value) {
  if (op == "details") {
    const Json location = member_or_null(value, "location");
    if (member_or_null(location, "latitude").is_number() && member_or_null(location, "longitude").is_number()) {
      Json saved_action = Json{{"command", "photo_place_name"},
                                             {"latitude", location["latitude"]},
                                             {"longitude", location["longitude"]}};
      auto saved = co_await call.worker(std::move(saved_action));
      if (!saved) co_return std::unexpected(saved.error());
      value["placeName"] = member_or_null(*saved, "name").is_string() ? (*saved)["name"] : Json(nullptr);
    }
    co_return value;
  }
  if (op == "connect" && value["connected"] == true) {
    Json stored_action = Json{{"command", "photo_connection"}, {"enabled", true}};
    auto stored = co_await call.worker(std::move(stored_action));
    if (!stored) {
      auto removed = call.app.state<PhotosState>().access->with([](std::optional<PhotosAccess>& record) {
        record.reset();
        return true;
      });
      if (!removed) co_return std::unexpected(std::string(kBusyText));
      co_return std::unexpected(stored.error());
    }
    co_return value;
  }
  if (is_saved_view(op)) co_return co_await save_view(call, op, args, std::move(value));
  if (op == "index") {
    const auto offset = args.has("offset") ? args.uint64("offset") : 0;
    co_return co_await apply_catalog(call, offset, value);
  }
  if (op == "list" || op == "query" || is_preview(op)) co_return co_await keep_in_cache(call, op, std::move(value));
  co_return value;
}

awaitable<app::CommandReply> photos_operation(const app::CommandCall& command, const app::Args& args) {
  auto& state = command.app.state<PhotosState>();
  auto held = co_await state.lock.lock();
  const std::string op = args.text("operation");
  Call call{command.app, "", ostrel_account::account_generation(command.app)};
  auto identity = co_await ostrel_account::ostrel_account_status(command.app);
  if (op == "disconnect") {
    if (identity && *identity) call.sub = (*identity)->sub;
    co_return co_await disconnect(call, identity && identity->has_value());
  }
  if (!identity) co_return std::unexpected(identity.error());
  if (!*identity) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  call.sub = (*identity)->sub;
  if (call.moved()) co_return changed();

  StepInput in;
  in.operation = op;
  in.offset = args.has("offset") ? args.uint64("offset") : 0;
  in.sub = call.sub;
  in.generation = call.generation;
  in.asset_id = args.optional_text("assetId");
  in.read_allowed = permissions::local_app_read_allowed(args.text("accessMode"));
  if (is_preview(op)) {
    std::optional<std::uint32_t> target;
    if (args.has("target")) target = static_cast<std::uint32_t>(args.uint64("target"));
    auto edge = preview_edge(op, target);
    if (!edge) co_return std::unexpected(edge.error());
    in.edge = *edge;
  }
  if (op == "query") {
    auto text = query_filter(args.has("filter") ? &args.at("filter") : nullptr);
    if (!text) co_return std::unexpected(text.error());
    in.filter_text = *text;
  }
  if (is_saved_view(op) && in.read_allowed) {
    Json flag_action = Json{{"command", "photo_connection"}, {"enabled", nullptr}};
    auto flag = co_await call.worker(std::move(flag_action));
    if (!flag) co_return std::unexpected(flag.error());
    in.worker_connected = flag->is_object() && (*flag)["connected"] == true;
  }
  auto access = state.access;
  auto step = [&access, &in]() { return library_step(*access, in); };
  auto value = co_await off_loop(command.app, step);
  if (!value) co_return std::unexpected(value.error());
  if (call.moved()) co_return changed();
  if (op == "play_video") co_return co_await play(call);
  if (op == "place_name" || op == "lookup_place") co_return co_await place(call, op, *value);
  auto result = co_await follow_up(call, op, args, std::move(*value));
  if (!result) co_return std::unexpected(result.error());
  if (call.moved()) co_return changed();
  co_return std::move(*result);
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("photos_operation", app::AsyncBody(photos_operation));
  register_index_command(table);
}

void lock_after_sign_out(const app::AppHandle& app, std::uint64_t generation) {
  index::stop();
  auto access = app.state<PhotosState>().access;
  app.runtime().spawn([](app::AppHandle app, std::shared_ptr<AccessRecord> access,
                         std::uint64_t generation) -> awaitable<void> {
    try {
      co_await app.runtime().blocking([&] {
        return access->with([&](std::optional<PhotosAccess>& record) {
          if (!record || record->generation < generation) {
            record.reset();
            ostrel_photos_clear();
          }
          return true;
        });
      });
    } catch (const std::exception&) {
    }
  }(app, access, generation));
}

void attach(const app::AppHandle& app) {
  app.state<ostrel_account::AccountNeighbours>().photos_lock_after_sign_out = lock_after_sign_out;
}

}  // namespace ostrel::photos
