// The photo bridge's C functions over the current PhotoLibrary: the asset
// record, pages and their snapshots, catalogue scans, previews, details,
// videos and the change flag.
#include "native/photos/photo_bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/uuid.h"
#include "native/photos/bridge_seam.h"
#include "native/photos/change_watch.h"
#include "native/photos/gazetteer.h"
#include "native/photos/library_images.h"
#include "native/photos/video_window.h"

namespace ostrel::photos {
namespace {

using nlohmann::json;

constexpr std::size_t kCatalogBatch = 256;
constexpr std::size_t kPageMost = 24;
constexpr std::size_t kAlbumsMost = 500;
constexpr std::size_t kAlbumEntriesOfDetails = 50;
constexpr std::size_t kTitleUnits = 200;
constexpr std::size_t kCatalogCap = 4'194'304;
constexpr std::size_t kPageCap = 9'437'184;
constexpr std::size_t kAlbumsCap = 1'048'576;
constexpr std::size_t kPreviewCap = 2'457'600;
constexpr std::size_t kDetailsCap = 262'144;
constexpr int kPageSide = 640;
constexpr std::size_t kPageBytes = 262'144;
constexpr int kPreviewRedrawSide = 1280;
constexpr std::size_t kDisplayBytes = 778'240;
constexpr const char* kDataUrlPrefix = "data:image/jpeg;base64,";

struct Preset {
  int default_side, least, most;
};
constexpr Preset kSmall{640, 160, 1024};
constexpr Preset kLarge{1280, 640, 2048};

int resolve_side(int side, const Preset& preset) {
  return side <= 0 ? preset.default_side : std::clamp(side, preset.least, preset.most);
}

std::size_t bytes_for_side(int side) {
  if (side <= 640) return 262'144;
  if (side <= 1024) return 524'288;
  return 778'240;
}

// The state kept between calls (callers serialise their calls; the lock
// only keeps a careless caller from tearing it).
struct BridgeState {
  std::mutex lock;
  std::shared_ptr<PhotoLibrary> library;
  std::optional<std::vector<Asset>> photo_snapshot;
  std::optional<std::vector<Asset>> query_snapshot;
  std::optional<std::string> query_key;
  std::optional<std::vector<Asset>> catalog_snapshot;
  std::optional<std::string> catalog_token;
  std::optional<std::filesystem::path> pending_video;
  std::string pending_title;
  VideoOpener opener;
};

BridgeState& state() {
  static BridgeState* s = new BridgeState();
  return *s;
}

// The gazetteer, read once from its folder on the first lookup; a folder
// that cannot be read is tried again on the next.
struct PlacesState {
  std::mutex lock;
  std::filesystem::path folder;
  std::shared_ptr<const Gazetteer> gazetteer;
};

PlacesState& places() {
  static PlacesState* p = new PlacesState();
  return *p;
}

std::shared_ptr<const Gazetteer> loaded_places() {
  auto& p = places();
  std::lock_guard guard(p.lock);
  if (!p.gazetteer && !p.folder.empty()) {
    if (auto read = Gazetteer::load(p.folder)) p.gazetteer = std::make_shared<const Gazetteer>(std::move(*read));
  }
  return p.gazetteer;
}

std::shared_ptr<PhotoLibrary> library() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (!s.library) s.library = std::make_shared<FolderLibrary>(default_pictures_folder(), std::filesystem::path());
  return s.library;
}

int level() { return library()->access(); }
bool listing_level(int l) { return l == kAccessFull || l == kAccessLimited; }

char* give(const json& value, std::size_t cap) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > cap) return nullptr;
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::optional<std::string> text_arg(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  if (!valid_utf8(value)) return std::nullopt;
  return value;
}

json optional_ms(const std::optional<std::int64_t>& ms) { return ms ? json(*ms) : json(nullptr); }

json record(const Asset& a) {
  json r = {{"id", a.id},
            {"kind", a.video ? "video" : "photo"},
            {"width", a.width},
            {"height", a.height},
            {"duration", a.video ? a.duration : 0.0},
            {"favorite", a.favorite},
            {"isScreenshot", a.screenshot},
            {"modifiedAt", optional_ms(a.modified_ms)},
            {"createdAt", optional_ms(a.created_ms)}};
  if (!a.filename.empty()) r["filename"] = a.filename;
  if (a.location) r["location"] = {{"latitude", a.location->latitude}, {"longitude", a.location->longitude}};
  return r;
}

// Newest first; assets without a date after the dated ones.
void sort_newest_first(std::vector<Asset>& assets) {
  std::stable_sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) {
    if (a.created_ms.has_value() != b.created_ms.has_value()) return a.created_ms.has_value();
    if (a.created_ms != b.created_ms) return *a.created_ms > *b.created_ms;
    return a.id < b.id;
  });
}

std::string data_url(const Jpeg& jpeg) {
  return kDataUrlPrefix +
         ostrel::base64::encode(std::string_view(reinterpret_cast<const char*>(jpeg.bytes.data()), jpeg.bytes.size()));
}

// A still picture of the asset, when its file is on this computer.
Picture asset_picture(const Asset& a, int side, Fit fit) {
  if (a.video || a.cloud_only) return nullptr;
  return load_picture(a.path, side, fit);
}

char* page_from(const std::vector<Asset>& snapshot, std::uint64_t offset, std::uint64_t limit, bool limited) {
  if (offset > snapshot.size()) return nullptr;
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(snapshot.size(), offset + std::min<std::uint64_t>(limit, kPageMost)));
  json items = json::array();
  for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) {
    json r = record(snapshot[i]);
    r["previewStatus"] = "unavailable";
    if (Picture picture = asset_picture(snapshot[i], kPageSide, Fit::inside)) {
      if (auto jpeg = bounded_jpeg(picture.get(), kPageSide, kPageBytes)) {
        r["thumbnail"] = data_url(*jpeg);
        r["previewPixels"] = jpeg->pixels;
        r["previewStatus"] = "low_resolution";
      }
    }
    items.push_back(std::move(r));
  }
  json page = {{"items", std::move(items)},
               {"total", snapshot.size()},
               {"nextOffset", end < snapshot.size() ? json(end) : json(nullptr)},
               {"limited", limited}};
  return give(page, kPageCap);
}

char* image_of(const char* id_text, bool network, bool large, int side) {
  (void)network;  // every picture of this library is on this computer or nowhere
  if (!listing_level(level())) return nullptr;
  auto id = text_arg(id_text);
  if (!id) return nullptr;
  auto a = library()->asset(*id);
  if (!a) return nullptr;
  int s = resolve_side(side, large ? kLarge : kSmall);
  Picture picture = asset_picture(*a, s, Fit::inside);
  json out = {{"id", *id}, {"previewStatus", "unavailable"}};
  int t = std::min(s, kPreviewRedrawSide);
  auto jpeg = picture ? bounded_jpeg(picture.get(), t, bytes_for_side(t)) : std::nullopt;
  int longer = std::max(a->width, a->height);
  if (jpeg) {
    out["thumbnail"] = data_url(*jpeg);
    out["previewPixels"] = jpeg->pixels;
    out["previewStatus"] = jpeg->pixels < std::min(longer, t) ? "low_resolution" : "ready";
    if (large && s > kPreviewRedrawSide && longer > kPreviewRedrawSide) {
      auto display = bounded_jpeg(picture.get(), s, kDisplayBytes);
      if (display && display->pixels > jpeg->pixels) {
        out["display"] = data_url(*display);
        out["displayPixels"] = display->pixels;
      }
    }
  } else if (picture) {
    out["previewStatus"] = "encoding_failed";
  }
  return give(out, kPreviewCap);
}

json camera_json(const CameraFacts& c) {
  json out = json::object();
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  auto number = [&](const char* key, const std::optional<double>& v) {
    if (v) out[key] = *v;
  };
  text("make", c.make);
  text("model", c.model);
  text("software", c.software);
  text("lens", c.lens);
  number("aperture", c.aperture);
  number("exposure", c.exposure);
  number("iso", c.iso);
  number("focalLength", c.focal_length);
  number("focalLength35", c.focal_length35);
  return out;
}


std::atomic<int> library_changed{0};
std::once_flag observer_once;

}  // namespace

void use_library(std::shared_ptr<PhotoLibrary> lib) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.library = std::move(lib);
}

std::shared_ptr<PhotoLibrary> current_library() { return library(); }

void use_video_opener(VideoOpener opener) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.opener = std::move(opener);
}

}  // namespace ostrel::photos

using namespace ostrel::photos;

extern "C" {

void ostrel_photos_configure(const char* root, const char* state_dir) {
  std::filesystem::path folder = root != nullptr && *root != '\0' ? std::filesystem::path(root) : default_pictures_folder();
  use_library(std::make_shared<FolderLibrary>(folder, state_dir != nullptr ? state_dir : ""));
}

int32_t ostrel_photos_status(void) { return level(); }

int32_t ostrel_photos_authorize(void) { return library()->request_access(); }

void ostrel_photos_clear(void) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  // The video window belongs to the main thread: it closes there.
  if (!s.opener) {
    g_idle_add(
        [](gpointer) -> gboolean {
          close_video_window();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  s.pending_video.reset();
  s.pending_title.clear();
  s.photo_snapshot.reset();
  s.catalog_snapshot.reset();
  s.catalog_token.reset();
  s.query_snapshot.reset();
  s.query_key.reset();
}

char* ostrel_photos_catalog(uint64_t first, const char* scan) {
  if (level() != kAccessFull) return nullptr;
  std::string token = scan != nullptr ? scan : "";
  auto& s = state();
  if (first == 0 && token.empty()) {
    auto assets = library()->assets();
    if (!assets) return nullptr;
    auto id = ostrel::uuid::random();
    if (!id) return nullptr;
    std::string fresh = ostrel::uuid::hyphenated(*id);
    std::transform(fresh.begin(), fresh.end(), fresh.begin(), [](unsigned char c) { return std::toupper(c); });
    sort_newest_first(*assets);
    std::lock_guard guard(s.lock);
    s.catalog_snapshot = std::move(*assets);
    s.catalog_token = fresh;
  }
  std::lock_guard guard(s.lock);
  if (!s.catalog_token || !s.catalog_snapshot || (!token.empty() && token != *s.catalog_token) ||
      (token.empty() && first != 0)) {
    return nullptr;
  }
  const auto& snapshot = *s.catalog_snapshot;
  if (first > snapshot.size()) return nullptr;
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(snapshot.size(), first + kCatalogBatch));
  json items = json::array();
  for (std::size_t i = static_cast<std::size_t>(first); i < end; ++i) items.push_back(record(snapshot[i]));
  json page = {{"items", std::move(items)},
               {"total", snapshot.size()},
               {"nextOffset", end < snapshot.size() ? json(end) : json(nullptr)},
               {"limited", false},
               {"scan", *s.catalog_token}};
  return give(page, kCatalogCap);
}

char* ostrel_photos_catalog_since(int64_t since, uint64_t offset) {
  if (level() != kAccessFull || since < 0) return nullptr;
  auto assets = library()->assets();
  if (!assets) return nullptr;
  std::erase_if(*assets, [&](const Asset& a) { return !a.created_ms || *a.created_ms < since; });
  sort_newest_first(*assets);
  std::reverse(assets->begin(), assets->end());
  json items = json::array();
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(offset, assets->size()));
       i < assets->size() && items.size() < kCatalogBatch; ++i) {
    items.push_back(record((*assets)[i]));
  }
  return give(json{{"items", std::move(items)}, {"total", assets->size()}}, kCatalogCap);
}

char* ostrel_photos_page(uint64_t offset, uint64_t limit) {
  int l = level();
  if (!listing_level(l)) return nullptr;
  auto& s = state();
  if (offset == 0) {
    auto assets = library()->assets();
    if (!assets) return nullptr;
    sort_newest_first(*assets);
    std::lock_guard guard(s.lock);
    s.photo_snapshot = std::move(*assets);
  }
  std::optional<std::vector<Asset>> snapshot;
  {
    std::lock_guard guard(s.lock);
    snapshot = s.photo_snapshot;
  }
  if (!snapshot) return nullptr;
  return page_from(*snapshot, offset, limit, l == kAccessLimited);
}

char* ostrel_photos_query(const char* query, uint64_t offset) {
  int l = level();
  if (!listing_level(l)) return nullptr;
  auto text = text_arg(query);
  if (!text) return nullptr;
  auto filter = json::parse(*text, nullptr, false);
  if (!filter.is_object()) return nullptr;
  auto& s = state();
  if (offset != 0) {
    std::optional<std::vector<Asset>> snapshot;
    {
      std::lock_guard guard(s.lock);
      if (!s.query_key || *s.query_key != *text || !s.query_snapshot) return nullptr;
      snapshot = s.query_snapshot;
    }
    return page_from(*snapshot, offset, kPageMost, l == kAccessLimited);
  }
  std::optional<std::string> album;
  if (auto it = filter.find("album"); it != filter.end() && it->is_string()) {
    album = it->get<std::string>();
    if (!library()->album(*album)) return nullptr;
  }
  auto assets = library()->assets();
  if (!assets) return nullptr;
  auto flag = [&](const char* key) {
    auto it = filter.find(key);
    return it != filter.end() && it->is_boolean() && it->get<bool>();
  };
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = filter.find(key);
    if (it == filter.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  std::string kind = filter.contains("kind") && filter["kind"].is_string() ? filter["kind"].get<std::string>() : "";
  auto from = number("from");
  auto to = number("to");
  bool favorites = flag("favorites");
  bool screenshots = flag("screenshots");
  std::erase_if(*assets, [&](const Asset& a) {
    if (favorites && !a.favorite) return true;
    if (kind == "photo" && a.video) return true;
    if (kind == "video" && !a.video) return true;
    if (screenshots && !a.screenshot) return true;
    if (from && (!a.created_ms || static_cast<double>(*a.created_ms) < *from)) return true;
    if (to && (!a.created_ms || static_cast<double>(*a.created_ms) >= *to)) return true;
    if (album && a.album != *album) return true;
    return false;
  });
  sort_newest_first(*assets);
  std::vector<Asset> snapshot;
  {
    std::lock_guard guard(s.lock);
    s.query_snapshot = std::move(*assets);
    s.query_key = *text;
    snapshot = *s.query_snapshot;
  }
  return page_from(snapshot, 0, kPageMost, l == kAccessLimited);
}

char* ostrel_photos_albums(void) {
  if (!listing_level(level())) return nullptr;
  auto lib = library();
  auto assets = lib->assets();
  auto albums = lib->albums();
  if (!assets || !albums) return nullptr;
  std::map<std::string, std::size_t> counts;
  for (const auto& a : *assets) {
    if (!a.album.empty()) ++counts[a.album];
  }
  json list = json::array();
  for (const auto& album : *albums) {
    if (list.size() >= kAlbumsMost) break;
    auto count = counts.find(album.id);
    if (album.title.empty() || count == counts.end()) continue;
    list.push_back({{"id", album.id}, {"title", cut_utf16(album.title, kTitleUnits)}, {"count", count->second}, {"kind", "album"}});
  }
  return give(json{{"albums", std::move(list)}}, kAlbumsCap);
}

char* ostrel_photos_preview(const char* id, int32_t allow_network, int32_t side) {
  return image_of(id, allow_network != 0, true, side);
}

char* ostrel_photos_thumbnail(const char* id, int32_t side) { return image_of(id, false, false, side); }

char* ostrel_photos_thumbnail_network(const char* id, int32_t side) { return image_of(id, true, false, side); }

char* ostrel_photos_details(const char* id_text) {
  if (!listing_level(level())) return nullptr;
  auto id = text_arg(id_text);
  if (!id) return nullptr;
  auto a = library()->asset(*id);
  if (!a) return nullptr;
  json traits = json::array();
  if (a->screenshot) traits.push_back("Screenshot");
  json albums = json::array();
  if (!a->album.empty() && albums.size() < kAlbumEntriesOfDetails) {
    if (auto album = library()->album(a->album); album && !album->title.empty()) {
      albums.push_back({{"id", album->id}, {"title", cut_utf16(album->title, kTitleUnits)}, {"kind", "album"}});
    }
  }
  json out = {{"id", *id}, {"traits", std::move(traits)}, {"albums", std::move(albums)}, {"cameraStatus", "unavailable"}};
  if (a->video) {
    out["cameraStatus"] = "not_photo";
  } else if (a->cloud_only) {
    out["cameraStatus"] = "not_local";
  } else if (auto header = picture_header(a->path)) {
    out["cameraStatus"] = "ready";
    out["camera"] = header->exif ? camera_json(header->exif->camera) : json::object();
  }
  return give(out, kDetailsCap);
}

int32_t ostrel_photos_coordinate(const char* id_text, double* latitude, double* longitude) {
  if (latitude == nullptr || longitude == nullptr || !listing_level(level())) return 0;
  auto id = text_arg(id_text);
  if (!id) return 0;
  auto a = library()->asset(*id);
  if (!a || !a->location) return 0;
  const auto& c = *a->location;
  if (!(c.latitude >= -90 && c.latitude <= 90 && c.longitude >= -180 && c.longitude <= 180)) return 0;
  *latitude = c.latitude;
  *longitude = c.longitude;
  return 1;
}

void ostrel_photos_use_places(const char* folder) {
  auto& p = places();
  std::lock_guard guard(p.lock);
  p.folder = folder == nullptr ? std::filesystem::path() : std::filesystem::path(folder);
  p.gazetteer.reset();
}

char* ostrel_photos_reverse_geocode(double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 || std::abs(longitude) > 180) {
    return nullptr;
  }
  auto gazetteer = loaded_places();
  if (!gazetteer) return nullptr;
  auto found = gazetteer->nearest(latitude, longitude);
  if (!found) return give(json{{"name", nullptr}}, kDetailsCap);
  return give(json{{"name", cut_utf16(gazetteer->place_name(found->town), kTitleUnits)}}, kDetailsCap);
}

int32_t ostrel_photos_prepare_video(const char* id_text) {
  auto& s = state();
  {
    std::lock_guard guard(s.lock);
    s.pending_video.reset();
    s.pending_title.clear();
  }
  if (!listing_level(level())) return 0;
  auto id = text_arg(id_text);
  if (!id) return 0;
  auto a = library()->asset(*id);
  if (!a || !a->video || a->cloud_only) return 0;
  std::lock_guard guard(s.lock);
  s.pending_video = a->path;
  s.pending_title = a->filename;
  return 1;
}

int32_t ostrel_photos_show_video(void) {
  auto& s = state();
  std::filesystem::path path;
  std::string title;
  VideoOpener opener;
  {
    std::lock_guard guard(s.lock);
    if (!s.pending_video) return 0;
    path = *s.pending_video;
    title = s.pending_title.empty() ? "Ostrel Video" : s.pending_title;
    s.pending_video.reset();
    s.pending_title.clear();
    opener = s.opener ? s.opener : VideoOpener(open_video_window);
  }
  return opener(path, title) ? 1 : 0;
}

void ostrel_photos_observe_library(void) {
  if (level() != kAccessFull) return;
  std::call_once(observer_once, [] {
    watch_changes(library()->watch_root(), [] { library_changed.store(1); });
  });
}

int32_t ostrel_photos_library_changed(int32_t take) {
  return take != 0 ? library_changed.exchange(0) : library_changed.load();
}

}  // extern "C"
