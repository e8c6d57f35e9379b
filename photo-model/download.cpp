#include "photo-model/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "photo-model/content_range.h"

namespace ostrel::photo_model {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class Attempt { Ended, Retry, Stopped, Disk, Remote };

std::unexpected<Failure> fail(FailureKind kind, std::string path = {}) {
  return std::unexpected(Failure{kind, std::move(path)});
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  const char* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  char* value = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &value, 0) != CURLUE_OK) return std::nullopt;
  parts.scheme = lower(value);
  curl_free(value);
  value = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK && value) {
    parts.host = lower(value);
    curl_free(value);
  }
  return parts;
}

bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// https, or plain http to this computer only.
bool scheme_allowed(const Source& source, const UrlParts& parts) {
  if (parts.scheme == "https") return true;
  return parts.scheme == "http" && (!source.https_only || loopback(parts.host));
}

void pause_for(const Limits& limits, std::chrono::milliseconds time) {
  if (limits.sleep) {
    limits.sleep(time);
  } else {
    std::this_thread::sleep_for(time);
  }
}

// One GET of one address, from `offset` of the part file.
class Transfer {
 public:
  Transfer(const Source& source, const fs::path& part, std::uint64_t offset, std::uint64_t expected,
           std::uint64_t base, std::uint64_t total, const StopTest& stop, const ProgressSink& progress)
      : source_(source), part_(part), offset_(offset), expected_(expected), base_(base), total_(total),
        stop_(stop), progress_(progress) {}

  ~Transfer() { close_file(); }

  // The verdict of the answer at `url`; `redirect` receives the target of
  // a redirect answer.
  Attempt request(const std::string& url, std::string& redirect) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!easy || !multi) return Attempt::Retry;
    easy_ = easy.get();
    const std::string range = "bytes=" + std::to_string(offset_) + "-";
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");  // the address was checked before
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source_.limits.connect.count()));
    if (offset_ > 0) curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str() + 6);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi.get(), easy_);

    auto last_byte = Clock::now();
    std::uint64_t seen = 0;
    for (;;) {
      if (stop_()) {
        verdict_ = Attempt::Stopped;
        break;
      }
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      if (verdict_) break;
      if (running == 0) break;
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(source_.limits.poll.count()), nullptr);
      if (received_ != seen) {
        seen = received_;
        last_byte = Clock::now();
      } else if (Clock::now() - last_byte >= source_.limits.idle) {
        verdict_ = Attempt::Retry;  // no byte for the idle limit, headers included
        break;
      }
    }
    if (!verdict_) decide();
    if (verdict_ == Attempt::Ended && redirecting_) redirect = location_;
    curl_multi_remove_handle(multi.get(), easy_);
    easy_ = nullptr;
    if (!finish_file()) return Attempt::Disk;
    return *verdict_;
  }

  bool redirected() const { return redirecting_; }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    self->received_ += length;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      self->content_range_.reset();
      self->location_.clear();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = lower(std::string(line.substr(0, colon)));
      if (name == "content-range") self->content_range_ = trim(line.substr(colon + 1));
      if (name == "location") self->location_ = trim(line.substr(colon + 1));
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    self->received_ += length;
    if (!self->decided_) self->decide();
    if (self->verdict_) return 0;  // the answer is not taken: end the transfer
    const std::uint64_t room = self->expected_ - self->written_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
    if (take > 0 && std::fwrite(data, 1, take, self->file_) != take) {
      self->verdict_ = Attempt::Disk;
      return 0;
    }
    self->written_ += take;
    if (self->written_ >= self->expected_) {
      self->verdict_ = Attempt::Ended;
      return 0;
    }
    if (self->progress_) self->progress_(Progress{self->base_ + self->written_, self->total_, false});
    return length;
  }

  // Acts on the answer's status once, before its first body byte or at
  // its end.
  void decide() {
    if (decided_) return;
    decided_ = true;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
      verdict_ = Attempt::Retry;  // no answer
    } else if (status == 200) {
      open_file(offset_ > 0);  // a range that was ignored starts again from zero
      written_ = 0;
    } else if (status == 206) {
      if (content_range_ && content_range_matches(*content_range_, offset_, expected_)) {
        open_file(false);
        written_ = offset_;
      } else {
        verdict_ = delete_part() ? Attempt::Retry : Attempt::Disk;
      }
    } else if (status == 416) {
      verdict_ = delete_part() ? Attempt::Retry : Attempt::Disk;
    } else if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
      verdict_ = Attempt::Retry;
    } else if (status >= 300 && status <= 399 && !location_.empty()) {
      redirecting_ = true;
      verdict_ = Attempt::Ended;
    } else {
      verdict_ = Attempt::Remote;
    }
  }

  void open_file(bool truncate) {
    file_ = std::fopen(part_.c_str(), truncate ? "wb" : "ab");
    if (!file_) verdict_ = Attempt::Disk;
  }

  bool delete_part() {
    std::error_code ec;
    fs::remove(part_, ec);
    return !ec;
  }

  bool finish_file() {
    if (!file_) return true;
    const bool flushed = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
    close_file();
    return flushed;
  }

  void close_file() {
    if (file_) std::fclose(std::exchange(file_, nullptr));
  }

  const Source& source_;
  fs::path part_;
  std::uint64_t offset_, expected_, base_, total_;
  const StopTest& stop_;
  const ProgressSink& progress_;
  CURL* easy_ = nullptr;
  std::FILE* file_ = nullptr;
  std::optional<std::string> content_range_;
  std::string location_;
  bool decided_ = false;
  bool redirecting_ = false;
  std::optional<Attempt> verdict_;
  std::uint64_t written_ = 0;
  std::uint64_t received_ = 0;
};

// One attempt at one file, redirects followed by hand.
Attempt transfer(const Source& source, const std::string& url, const fs::path& part, std::uint64_t offset,
                 std::uint64_t expected, std::uint64_t base, std::uint64_t total, const StopTest& stop,
                 const ProgressSink& progress) {
  std::string address = url;
  for (int requested = 0;; ++requested) {
    auto parts = parse_url(address);
    if (!parts || !scheme_allowed(source, *parts) || parts->host.empty()) return Attempt::Remote;
    if (requested > 0 && (!source.allowed_host || !source.allowed_host(parts->host))) return Attempt::Remote;
    Transfer one(source, part, offset, expected, base, total, stop, progress);
    std::string target;
    Attempt verdict = one.request(address, target);
    if (!one.redirected()) return verdict;
    if (requested + 1 > source.limits.max_redirects) return Attempt::Remote;
    // A relative target is taken against the address that answered.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> next(curl_url(), &curl_url_cleanup);
    char* joined = nullptr;
    if (!next || curl_url_set(next.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
        curl_url_set(next.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK ||
        curl_url_get(next.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
      return Attempt::Remote;
    }
    address = joined;
    curl_free(joined);
  }
}

Result<void> fetch(const Source& source, const Store& store, const Manifest& manifest, const std::string& path,
                   const fs::path& final_path, const StopTest& stop, const ProgressSink& progress) {
  const std::uint64_t expected = manifest.sizes.at(path);
  const fs::path part = part_path(final_path);
  const std::uint64_t total = manifest.total_bytes();
  int fruitless = 0;
  for (;;) {
    std::uint64_t offset = size_of(part).value_or(0);
    if (offset > expected) {
      std::error_code ec;
      fs::remove(part, ec);
      if (ec) return fail(FailureKind::Disk);
      continue;
    }
    if (offset == expected) return {};
    if (stop()) return fail(FailureKind::Stopped);
    const std::uint64_t staged = store.staged_bytes(manifest);
    const std::uint64_t base = staged > offset ? staged - offset : 0;
    Attempt verdict = transfer(source, source.url(manifest, path), part, offset, expected, base, total, stop, progress);
    if (verdict == Attempt::Stopped) return fail(FailureKind::Stopped);
    if (verdict == Attempt::Disk) return fail(FailureKind::Disk);
    if (verdict == Attempt::Remote) return fail(FailureKind::Remote);
    const std::uint64_t now_size = size_of(part).value_or(0);
    if (now_size > offset) {
      fruitless = 0;
    } else {
      fruitless += 1;
    }
    if (now_size == expected) return {};
    if (fruitless >= source.limits.fruitless_attempts) return fail(FailureKind::Network);
    std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
        source.limits.retry_delay * (std::int64_t{1} << fruitless), source.limits.max_backoff);
    while (wait.count() > 0) {
      if (stop()) return fail(FailureKind::Stopped);
      const auto slice = std::min(wait, source.limits.backoff_slice);
      pause_for(source.limits, slice);
      wait -= slice;
    }
  }
}

Result<void> check_file(const fs::path& file, const std::string& digest, const std::string& path) {
  auto actual = sha256_file(file);
  if (!actual) return std::unexpected(actual.error());
  if (same_digest(*actual, digest)) return {};
  std::error_code ec;
  fs::remove(file, ec);
  return fail(FailureKind::Checksum, path);
}

Result<void> install(const Store& store, const Manifest& manifest, const fs::path& staging) {
  {
    const int fd = ::open((staging / "model.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(FailureKind::Disk);
    std::size_t at = 0;
    while (at < manifest.text.size()) {
      const ssize_t n = ::write(fd, manifest.text.data() + at, manifest.text.size() - at);
      if (n <= 0) {
        ::close(fd);
        return fail(FailureKind::Disk);
      }
      at += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return fail(FailureKind::Disk);
  }
  if (auto gone = remove_folder(store.root / manifest.id); !gone) return gone;
  std::error_code ec;
  fs::rename(staging, store.root / manifest.id, ec);
  if (ec) return fail(FailureKind::Disk);
  const int dir = ::open(store.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(FailureKind::Disk);
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  if (!synced) return fail(FailureKind::Disk);
  return {};
}

}  // namespace

bool host_within(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

Result<fs::path> run(const Source& source, const Store& store, const Manifest& manifest, const StopTest& stop,
                     const ProgressSink& progress) {
  if (auto found = store.installed(manifest)) return *found;
  if (auto made = store.ensure_root(); !made) return std::unexpected(made.error());
  const std::uint64_t total = manifest.total_bytes();
  const std::uint64_t staged = store.staged_bytes(manifest);
  if (auto free = free_bytes(store.root)) {
    // 2 × total − staged + margin, without overflow.
    const unsigned __int128 need = static_cast<unsigned __int128>(total) * 2 - staged + source.limits.free_margin;
    if (static_cast<unsigned __int128>(*free) < need) return fail(FailureKind::DiskFull);
  }
  const fs::path staging = store.staging(manifest);
  auto report = [&](const Progress& p) {
    if (progress) progress(p);
  };
  for (const auto& [path, digest] : manifest.files) {
    const fs::path final_path = staging / path;
    if (size_of(final_path) == manifest.sizes.at(path)) continue;
    std::error_code ec;
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) return fail(FailureKind::Disk);
    if (auto fetched = fetch(source, store, manifest, path, final_path, stop, report); !fetched) {
      return std::unexpected(fetched.error());
    }
    report(Progress{store.staged_bytes(manifest), total, true});
    const fs::path part = part_path(final_path);
    if (auto checked = check_file(part, digest, path); !checked) return std::unexpected(checked.error());
    fs::rename(part, final_path, ec);
    if (ec) return fail(FailureKind::Disk);
  }
  report(Progress{total, total, true});
  for (const auto& [path, digest] : manifest.files) {
    if (stop()) return fail(FailureKind::Stopped);
    if (auto checked = check_file(staging / path, digest, path); !checked) return std::unexpected(checked.error());
  }
  if (auto done = install(store, manifest, staging); !done) return std::unexpected(done.error());
  if (auto found = store.installed(manifest)) return *found;
  return fail(FailureKind::Disk);
}

}  // namespace ostrel::photo_model
