#include "desktop/assistant/folder_index/model_fetch.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include "desktop/assistant/folder_index/model_listing.h"
#include "desktop/assistant/folder_index/text_model.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;

// The digest of the pinned revision's model.onnx.
constexpr char kPinnedModelSha256[] = "bbd7b466f6d58e646fdc2bd5fd67b2f5e93c0b687011bd4548c420f7bd46f0c5";
constexpr long kMaxRedirects = 5;
constexpr char kUserAgent[] = "Ostrel/0.1.1";
constexpr char kPartSuffix[] = ".part";
constexpr char kLockFile[] = "fetch.lock";
constexpr std::size_t kHashPiece = 1 << 20;

std::atomic<bool> fetches_stopped{false};

std::string not_installed() { return kModelNotInstalledText; }
std::string unverified() { return kModelUnverifiedText; }

std::optional<std::string> url_part(CURLU* parsed, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(parsed, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool allowed_address(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

enum class Got { whole, cut, unreachable, refused, too_large, stopped };

// One GET of `url`, its body handed to `sink` from byte `from` on (a range
// request when `from` is above 0). `restart` learns that the server sent
// the whole body instead of the range, before its first piece.
struct Transfer {
  std::function<bool(std::string_view)> sink;
  std::function<void()> restart;
  const StopTest* stopped = nullptr;
  std::uint64_t from = 0;
  bool checked_status = false;
  bool bad_status = false;
  bool refused_write = false;
  bool past_end = false;
  CURL* curl = nullptr;
};

std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.checked_status) {
    t.checked_status = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 416 && t.from > 0) {
      t.past_end = true;  // nothing lies past what is already here
      return 0;
    }
    if (status == 200 && t.from > 0) {
      t.restart();
    } else if (!(status == 200 || (status == 206 && t.from > 0))) {
      t.bad_status = true;
      return 0;
    }
  }
  if (!t.sink(std::string_view(data, size * count))) {
    t.refused_write = true;
    return 0;
  }
  return size * count;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  return (*t.stopped)() ? 1 : 0;
}

Got get(const std::string& url, Transfer& t, const FetchLimits& limits, std::chrono::seconds whole) {
  if (!allowed_address(url)) return Got::refused;
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(ready ? curl_easy_init() : nullptr, curl_easy_cleanup);
  if (!curl) return Got::unreachable;
  CURL* c = t.curl = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(std::max<std::int64_t>(1, whole.count())));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // A plain range, not curl's resume: a server that sends the whole file
  // instead is taken too (`restart`), and the check judges the result.
  const std::string range = std::to_string(t.from) + "-";
  if (t.from > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  CURLcode result = curl_easy_perform(c);
  if (t.past_end) return Got::whole;
  if (result == CURLE_OK && !t.checked_status) {
    // An empty body never reached the write callback.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status == 416 && t.from > 0) return Got::whole;
    if (status != 200 && !(status == 206 && t.from > 0)) return Got::unreachable;
  }
  if (t.bad_status) return Got::unreachable;
  if (t.refused_write) return Got::too_large;
  if (result == CURLE_ABORTED_BY_CALLBACK) return Got::stopped;
  if (result == CURLE_OK) return Got::whole;
  // A body that broke off after it began can be resumed.
  curl_off_t received = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
  return t.checked_status && received > 0 ? Got::cut : Got::unreachable;
}

// The listing's text, bounded; none when it cannot be had.
std::optional<std::string> fetch_listing(const ModelSource& source, const FetchLimits& limits, const StopTest& stopped) {
  std::string body;
  Transfer t;
  t.stopped = &stopped;
  t.restart = [&body] { body.clear(); };
  t.sink = [&body](std::string_view piece) {
    if (body.size() + piece.size() > kMaxListingBytes) return false;
    body += piece;
    return true;
  };
  std::string url = source.host + "/api/models/" + kModelRepository + "/tree/" + kModelRevision;
  if (get(url, t, limits, limits.whole) != Got::whole) return std::nullopt;
  return body;
}

// The file's digest of the kind `wanted` holds: SHA-256, or the Git blob id
// ("blob <size>\0" before the content, SHA-1).
bool matches(const fs::path& path, const FileDigest& wanted) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || (wanted.size && *wanted.size != size)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool blob = wanted.sha256.empty();
  if (!ctx || EVP_DigestInit_ex(ctx.get(), blob ? EVP_sha1() : EVP_sha256(), nullptr) != 1) return false;
  if (blob) {
    std::string head = "blob " + std::to_string(size);
    EVP_DigestUpdate(ctx.get(), head.data(), head.size() + 1);  // with its NUL
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(kHashPiece);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex == (blob ? wanted.git_blob : wanted.sha256);
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// A folder of the owner's alone; a link in its place is refused.
bool private_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (fs::symlink_status(path, ec).type() != fs::file_type::directory) return false;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  return !ec;
}

// Fetches one file into `<file>.part`, resuming it, then checks and renames it.
Result<void> fetch_file(const ModelSource& source, const fs::path& folder, const std::string& name,
                        const FileDigest& digest, const FetchLimits& limits, const StopTest& stopped) {
  const fs::path part = folder / (name + kPartSuffix);
  const fs::path final_path = folder / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(part, ec)) && !regular_file(part)) return std::unexpected(not_installed());
  const std::uint64_t bound = digest.size.value_or(limits.max_file_bytes);
  if (bound > limits.max_file_bytes) return std::unexpected(not_installed());
  const std::string url = source.host + "/" + kModelRepository + "/resolve/" + kModelRevision + "/" + name;
  const auto deadline = std::chrono::steady_clock::now() + limits.whole;
  bool whole = false;
  for (int attempt = 0; attempt < limits.attempts && !whole; ++attempt) {
    std::uint64_t have = regular_file(part) ? fs::file_size(part, ec) : 0;
    if (ec) have = 0;
    if (have >= bound) break;  // nothing left to ask for: the check decides
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(not_installed());
    // Never through a link put in the part's place.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (have > 0 ? O_APPEND : O_TRUNC),
                          0600);
    std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, have > 0 ? "ab" : "wb");
    if (out == nullptr) {
      if (fd >= 0) ::close(fd);
      return std::unexpected(not_installed());
    }
    std::uint64_t written = have;
    Transfer t;
    t.stopped = &stopped;
    t.from = have;
    bool truncated = true;
    t.restart = [&] {
      // The server sent the whole file instead of the rest: start over.
      std::fflush(out);
      truncated = ::ftruncate(fileno(out), 0) == 0;
      written = 0;
    };
    t.sink = [&](std::string_view piece) {
      if (!truncated) return false;
      if (written + piece.size() > bound) return false;
      if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) return false;
      written += piece.size();
      return true;
    };
    Got got = get(url, t, limits, left);
    bool closed = std::fclose(out) == 0;
    if (got == Got::too_large) {
      // More than the file may hold: nothing of it can be right.
      fs::remove(part, ec);
      return std::unexpected(unverified());
    }
    if (got == Got::refused || got == Got::unreachable || got == Got::stopped || !closed) {
      return std::unexpected(not_installed());
    }
    whole = got == Got::whole;
  }
  if (!whole && !(regular_file(part) && fs::file_size(part, ec) >= bound)) return std::unexpected(not_installed());
  if (!matches(part, digest)) {
    spdlog::warn("the text-embedding model's {} failed its check and was deleted", name);
    fs::remove(part, ec);
    return std::unexpected(unverified());
  }
  fs::rename(part, final_path, ec);
  if (ec) return std::unexpected(not_installed());
  return {};
}

}  // namespace

const std::vector<std::string>& model_files() {
  static const std::vector<std::string> files = {"model.onnx", "tokenizer.json", "config.json"};
  return files;
}

Result<fs::path> model_folder(const ModelSource& source, const FetchLimits& limits, const StopTest& stopped) {
  if (source.folder) return *source.folder;
  if (!source.cache || source.cache->empty()) return std::unexpected(not_installed());
  const fs::path root = *source.cache / kModelCacheFolder;
  const fs::path folder = root / kModelRevision;
  auto missing_files = [&folder] {
    std::vector<std::string> out;
    for (const auto& name : model_files()) {
      if (!regular_file(folder / name)) out.push_back(name);
    }
    return out;
  };
  if (missing_files().empty()) return folder;
  // One fetch at a time: a second one waits, then finds the files there.
  if (!private_folder(root)) return std::unexpected(not_installed());
  const int lock = ::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected(not_installed());
  std::unique_ptr<int, void (*)(int*)> unlock(new int(lock), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  if (::flock(lock, LOCK_EX) != 0) return std::unexpected(not_installed());
  const std::vector<std::string> missing = missing_files();
  if (missing.empty()) return folder;

  // 1. What each missing file must be.
  std::map<std::string, FileDigest> wanted;
  for (const auto& name : missing) {
    if (auto it = source.digests.find(name); it != source.digests.end()) {
      if (!lower_hex(it->second, 64)) return std::unexpected(unverified());
      wanted[name].sha256 = it->second;
    } else if (name == "model.onnx") {
      wanted[name].sha256 = kPinnedModelSha256;
    }
  }
  // The listing is asked only for a file whose digest is not known here;
  // it then also bounds the others' sizes.
  bool unknown = false;
  for (const auto& name : missing) unknown = unknown || wanted[name].sha256.empty();
  std::map<std::string, FileDigest> listed;
  if (unknown) {
    auto text = fetch_listing(source, limits, stopped);
    if (!text) return std::unexpected(not_installed());
    auto read = read_listing(*text);
    if (!read) return std::unexpected(unverified());
    listed = std::move(*read);
  }
  for (const auto& name : missing) {
    auto entry = listed.find(name);
    auto& w = wanted[name];
    if (entry == listed.end()) {
      if (w.sha256.empty()) return std::unexpected(unverified());
      continue;
    }
    // A size the listing gives bounds the fetch; a digest already known
    // stays the one that decides.
    w.size = entry->second.size;
    if (w.sha256.empty()) {
      w.sha256 = entry->second.sha256;
      w.git_blob = entry->second.git_blob;
    } else if (!entry->second.sha256.empty() && entry->second.sha256 != w.sha256) {
      return std::unexpected(unverified());
    }
  }

  // 2. Fetch, check and rename each one.
  if (!private_folder(folder)) return std::unexpected(not_installed());
  for (const auto& name : missing) {
    if (auto got = fetch_file(source, folder, name, wanted[name], limits, stopped); !got) {
      return std::unexpected(got.error());
    }
  }
  return folder;
}

IndexerFactory model_indexers(ModelSource source) {
  return [source = std::move(source)]() -> Result<std::unique_ptr<Indexer>> {
    auto folder = model_folder(source, {}, [] { return fetches_stopped.load(); });
    if (!folder) return std::unexpected(folder.error());
    return open_text_model(*folder);
  };
}

void stop_model_fetches() { fetches_stopped = true; }

}  // namespace ostrel::folder_index
