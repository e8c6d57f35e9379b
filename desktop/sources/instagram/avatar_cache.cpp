#include "desktop/sources/instagram/avatar_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "desktop/shell/web_address.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/media.h"
#include "desktop/sources/instagram/worker_run.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::optional<std::string> file_name(std::string_view url) {
  auto parsed = web_address::parse(url);
  if (!parsed) return std::nullopt;
  return crypto::sha256_hex(parsed->path);
}

bool write_file(const fs::path& file, ByteView bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

void trim(const fs::path& folder) {
  struct Kept {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Kept> kept;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code step;
    // Another writer's temporary file is not a kept picture.
    if (entry.path().filename().string().starts_with(".")) continue;
    if (!entry.is_regular_file(step) || step) continue;
    auto time = entry.last_write_time(step);
    if (step) continue;
    kept.push_back({entry.path(), time});
  }
  if (kept.size() <= kMaxKeptAvatars) return;
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.time < b.time; });
  for (std::size_t i = 0; i + kMaxKeptAvatars < kept.size(); ++i) fs::remove(kept[i].path, error);
}

bool account_id(std::string_view id) {
  return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<fs::path, std::string> avatar_cache_dir(const app::AppHandle& app, const std::string& owner) {
  auto root = account_root(app, owner);
  if (!root) return root;
  return *root / kAvatarFolderName;
}

std::optional<std::string> picture_type(ByteView b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return "image/png";
  if (b.size() >= 13 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }
  return std::nullopt;
}

std::optional<Bytes> kept_avatar_bytes(const fs::path& folder, std::string_view url) {
  auto name = file_name(url);
  if (!name) return std::nullopt;
  std::ifstream in(folder / *name, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes(kMaxKeptAvatar + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxKeptAvatar || !picture_type(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> cached_avatar(const fs::path& folder, std::string_view url) {
  auto bytes = kept_avatar_bytes(folder, url);
  if (!bytes) return std::nullopt;
  return data_url(Image{*picture_type(*bytes), std::move(*bytes)});
}

void keep_avatar(const fs::path& folder, std::string_view url, ByteView bytes) {
  static std::atomic<std::uint64_t> writes{0};
  if (bytes.size() < 3 || bytes.size() > kMaxKeptAvatar || !picture_type(bytes)) return;
  auto name = file_name(url);
  if (!name || !private_dir(folder)) return;
  const fs::path temporary =
      folder / ("." + *name + "." + std::to_string(::getpid()) + "." + std::to_string(writes.fetch_add(1)) + ".tmp");
  if (!write_file(temporary, bytes)) {
    ::unlink(temporary.c_str());
    return;
  }
  if (::rename(temporary.c_str(), (folder / *name).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  trim(folder);
}

asio::awaitable<std::expected<Json, std::string>> cached_avatars(app::AppHandle app, std::string owner,
                                                                 std::vector<std::string> ids) {
  if (ids.size() > kMaxAvatarIds || !std::all_of(ids.begin(), ids.end(), account_id)) {
    co_return fail(kInvalidAvatarRequestText);
  }
  auto root = account_root(app, owner);
  if (!root) co_return fail(root.error());
  auto folder = base(app);
  if (!folder) co_return fail(folder.error());
  std::error_code error;
  if (ids.empty() || !fs::is_regular_file(*root / "cache.sqlite", error) ||
      !fs::is_regular_file(*folder / kVenvPython, error)) {
    co_return Json::object();
  }
  // The script from a file renamed into place: a lookup takes no lock, so
  // it must never meet half a script (and the script is too long for one
  // command-line argument).
  auto script = write_script(*folder);
  if (!script) co_return fail(script.error());
  std::string joined;
  for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
  WorkerCommand child = command(*folder / kVenvPython);
  child.args = {script->string(), "--root", root->string(), "--action", "avatars", "--handle", joined};
  auto ran = co_await run(app, std::move(child), kAvatarTimeout);
  if (!ran) co_return fail(ran.error());
  auto parsed = json::parse_strict(ran->output);
  if (ran->status != 0 || !parsed) co_return fail(kAvatarsUnavailableText);
  Json answer = Json::object();
  if (!parsed->is_object() || !parsed->contains("avatars") || !(*parsed)["avatars"].is_object()) co_return answer;
  for (const auto& [id, link] : (*parsed)["avatars"].items()) {
    if (!link.is_string() || std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    const auto& text = link.get_ref<const std::string&>();
    if (text.size() <= kMaxAvatarLink && media_url(text)) answer[id] = text;
  }
  co_return answer;
}

}  // namespace ostrel::instagram
