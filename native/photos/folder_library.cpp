#include "native/photos/photo_library.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include "native/photos/library_images.h"

namespace ostrel::photos {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsName = ".ostrel-library.json";
constexpr const char* kConnectedMarker = "photo-library-connected";
// The settings file is a few names; a larger one is not read.
constexpr std::uintmax_t kMaxSettingsBytes = 4 << 20;
constexpr std::size_t kMaxIdBytes = 16'384;

struct Settings {
  std::optional<int> access;
  std::set<std::string> favorites;
  std::set<std::string> cloud;
};

Settings read_settings(const fs::path& root) {
  Settings settings;
  std::error_code ec;
  fs::path path = root / kSettingsName;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxSettingsBytes) return settings;
  std::ifstream in(path, std::ios::binary);
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return settings;
  if (auto it = json.find("access"); it != json.end() && it->is_number_integer()) {
    int level = it->get<int>();
    if (level >= kAccessNotDetermined && level <= kAccessLimited) settings.access = level;
  }
  auto names = [&](const char* key, std::set<std::string>& into) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return;
    for (const auto& item : *it) {
      if (item.is_string()) into.insert(item.get<std::string>());
    }
  };
  names("favorites", settings.favorites);
  names("cloud", settings.cloud);
  return settings;
}

bool readable_folder(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  return !ec;
}

std::int64_t time_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The components of an id, each a plain visible name; none for anything
// else (empty parts, dots, "..", text that is not UTF-8).
std::optional<std::vector<std::string>> id_parts(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes || !valid_utf8(id)) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= id.size()) {
    auto end = id.find('/', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view part = id.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// What the file itself says: kind, size, dates, place. None when it is no
// picture or video of a kind the library shows.
std::optional<Asset> file_asset(const fs::path& path, const struct stat& st) {
  unsigned char head[kSniffBytes] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.read(reinterpret_cast<char*>(head), sizeof head);
  FileKind kind = sniff_kind(std::span(head, static_cast<std::size_t>(in.gcount())));
  if (kind == FileKind::none) return std::nullopt;
  Asset asset;
  asset.path = path;
  asset.kind = kind;
  asset.filename = path.filename().string();
  asset.modified_ms = time_ms(st);
  asset.created_ms = asset.modified_ms;
  if (kind == FileKind::video) {
    auto facts = mp4_file_facts(path);
    if (!facts) return std::nullopt;
    asset.video = true;
    asset.duration = facts->duration;
    asset.width = facts->width;
    asset.height = facts->height;
    return asset;
  }
  auto header = picture_header(path);
  if (!header) return std::nullopt;
  asset.width = header->width;
  asset.height = header->height;
  if (header->exif) {
    if (header->exif->taken_ms) asset.created_ms = header->exif->taken_ms;
    asset.location = header->exif->location;
  }
  asset.screenshot = kind == FileKind::png && asset.filename.starts_with("Screenshot");
  return asset;
}

}  // namespace

struct FolderLibrary::Cache {
  struct Entry {
    std::int64_t mtime_ns = 0;
    off_t size = 0;
    std::optional<Asset> asset;
  };
  std::mutex lock;
  std::map<std::string, Entry> files;
  // The settings file as last read, by its change time and size.
  Settings settings;
  std::int64_t settings_stamp = -1;
  off_t settings_size = -1;

  Settings current(const fs::path& root) {
    struct stat st {};
    std::int64_t stamp = 0;
    off_t size = 0;
    if (::stat((root / kSettingsName).c_str(), &st) == 0) {
      stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      size = st.st_size;
    }
    std::lock_guard guard(lock);
    if (stamp != settings_stamp || size != settings_size) {
      settings = stamp == 0 ? Settings{} : read_settings(root);
      settings_stamp = stamp;
      settings_size = size;
    }
    return settings;
  }
};

FolderLibrary::FolderLibrary(fs::path root, fs::path state_dir)
    : root_(std::move(root)), state_dir_(std::move(state_dir)), cache_(std::make_unique<Cache>()) {}
FolderLibrary::~FolderLibrary() = default;

int FolderLibrary::access() {
  if (root_.empty()) return kAccessNotDetermined;
  if (!readable_folder(root_)) {
    std::error_code ec;
    return fs::exists(root_, ec) ? kAccessDenied : kAccessNotDetermined;
  }
  std::error_code ec;
  bool connected = state_dir_.empty() ? connected_ : fs::exists(state_dir_ / kConnectedMarker, ec);
  // A level written into the folder only narrows what the owner granted:
  // whoever can write there cannot grant access by it.
  if (auto fixed = cache_->current(root_).access) {
    if (*fixed != kAccessFull && *fixed != kAccessLimited) return *fixed;
    return connected ? *fixed : kAccessNotDetermined;
  }
  return connected ? kAccessFull : kAccessNotDetermined;
}

int FolderLibrary::request_access() {
  int level = access();
  if (level != kAccessNotDetermined || root_.empty() || !readable_folder(root_)) return level;
  if (state_dir_.empty()) {
    // Without a state folder the connection lasts as long as the process.
    connected_ = true;
    return access();
  }
  std::error_code ec;
  fs::create_directories(state_dir_, ec);
  fs::permissions(state_dir_, fs::perms::owner_all, ec);
  std::ofstream(state_dir_ / kConnectedMarker) << "connected\n";
  return access();
}

std::optional<Asset> FolderLibrary::asset(std::string_view id) {
  auto parts = id_parts(id);
  if (!parts) return std::nullopt;
  fs::path path = root_;
  struct stat st {};
  for (std::size_t i = 0; i < parts->size(); ++i) {
    path /= (*parts)[i];
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    bool last = i + 1 == parts->size();
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  std::optional<Asset> found;
  {
    std::lock_guard guard(cache_->lock);
    auto it = cache_->files.find(path.string());
    if (it != cache_->files.end() && it->second.mtime_ns == mtime_ns && it->second.size == st.st_size) {
      found = it->second.asset;
    } else {
      found = file_asset(path, st);
      cache_->files[path.string()] = {mtime_ns, st.st_size, found};
    }
  }
  if (!found) return std::nullopt;
  Settings settings = cache_->current(root_);
  found->id = std::string(id);
  found->favorite = settings.favorites.contains(found->id);
  found->cloud_only = settings.cloud.contains(found->id);
  auto slash = found->id.rfind('/');
  found->album = slash == std::string::npos ? std::string() : found->id.substr(0, slash);
  return found;
}

bool FolderLibrary::hidden(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes || !valid_utf8(id) || id.front() == '/') return false;
  fs::path path = root_;
  bool dotted = false;
  std::size_t start = 0;
  while (start <= id.size()) {
    auto end = id.find('/', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view part = id.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    dotted = dotted || part.front() == '.';
    path /= std::string(part);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    bool last = end == id.size();
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
    start = end + 1;
  }
  return dotted;
}

std::optional<std::vector<Asset>> FolderLibrary::assets() {
  if (root_.empty() || !readable_folder(root_)) return std::nullopt;
  std::vector<Asset> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.starts_with('.')) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    auto id = path.lexically_relative(root_).generic_string();
    if (auto asset = this->asset(id)) out.push_back(std::move(*asset));
  }
  std::lock_guard guard(cache_->lock);
  // Files gone since the last scan leave the cache with it.
  std::set<std::string> seen;
  for (const auto& a : out) seen.insert(a.path.string());
  std::erase_if(cache_->files, [&](const auto& entry) { return !seen.contains(entry.first); });
  return out;
}

std::optional<Album> FolderLibrary::album(std::string_view id) {
  auto parts = id_parts(id);
  if (!parts) return std::nullopt;
  fs::path path = root_;
  for (const auto& part : *parts) {
    path /= part;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return Album{std::string(id), parts->back()};
}

std::optional<std::vector<Album>> FolderLibrary::albums() {
  auto all = assets();
  if (!all) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& a : *all) {
    if (!a.album.empty()) ids.insert(a.album);
  }
  std::vector<Album> out;
  for (const auto& id : ids) {
    if (auto album = this->album(id)) out.push_back(std::move(*album));
  }
  return out;
}

fs::path default_pictures_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  fs::path base = home;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path dirs = (config != nullptr && *config == '/' ? fs::path(config) : base / ".config") / "user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME/")) return base / value.substr(6);
    if (value.starts_with('/')) return value;
  }
  return base / "Pictures";
}

}  // namespace ostrel::photos
