#include "desktop/sign_in/oauth_client.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/uuid.h"
#include "desktop/account/keychain.h"

namespace ostrel::oauth_client {

namespace {

using json::Json;

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupOtherBits = 077;
constexpr char kPendingPrefix[] = ".pending-";

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// mkdir for every missing component, each with the private mode; an
// existing entry is left for the check that follows.
bool make_dirs(const fs::path& folder) {
  fs::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The cached record's members, each required and of its type, and no other.
struct CachedClient {
  std::uint64_t schema = 0;
  std::string issuer, resource, scope, client_id;
};

std::optional<CachedClient> read_cached(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !value->is_object() || value->size() != 5) return std::nullopt;
  CachedClient c;
  for (const auto& [key, member] : value->items()) {
    if (key == "schema") {
      if (!member.is_number_unsigned()) return std::nullopt;
      c.schema = member.get<std::uint64_t>();
    } else if (key == "issuer" || key == "resource" || key == "scope" || key == "client_id") {
      if (!member.is_string()) return std::nullopt;
      std::string& field = key == "issuer" ? c.issuer : key == "resource" ? c.resource
                           : key == "scope"  ? c.scope
                                             : c.client_id;
      field = member.get<std::string>();
    } else {
      return std::nullopt;
    }
  }
  return c;
}

// Compact JSON with the members in their fixed order.
std::string write_cached(std::string_view issuer, std::string_view resource, std::string_view scope,
                         std::string_view client_id) {
  std::string out;
  json::OrderedWriter(out)
      .begin_object()
      .integer_member("schema", kSchema)
      .text_member("issuer", issuer)
      .text_member("resource", resource)
      .text_member("scope", scope)
      .text_member("client_id", client_id)
      .end_object();
  return out;
}

}  // namespace

RegistrationLock::RegistrationLock(RegistrationLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RegistrationLock& RegistrationLock::operator=(RegistrationLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RegistrationLock::~RegistrationLock() { release(); }

void RegistrationLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::optional<RegistrationResponse> RegistrationResponse::read(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("client_id");
  auto method = value->find("token_endpoint_auth_method");
  if (id == value->end() || !id->is_string() || method == value->end() || !method->is_string()) return std::nullopt;
  RegistrationResponse r;
  r.client_id = id->get<std::string>();
  r.token_endpoint_auth_method = method->get<std::string>();
  auto secret = value->find("client_secret");
  r.client_secret = secret != value->end() && !secret->is_null();
  return r;
}

Result<std::string> RegistrationResponse::public_client() const {
  if (token_endpoint_auth_method != "none" || client_secret || !valid_id(client_id)) {
    return fail(kUnexpectedClientText);
  }
  return client_id;
}

bool valid_id(std::string_view id) {
  if (!id.starts_with(kClientIdPrefix)) return false;
  std::string_view tail = id.substr(sizeof(kClientIdPrefix) - 1);
  if (tail.size() < kMinIdTail || tail.size() > kMaxIdTail) return false;
  for (char c : tail) {
    if (!id_character(c)) return false;
  }
  return true;
}

Result<void> private_dir(const fs::path& folder) {
  if (!make_dirs(folder)) return fail(kPrepareFailedText);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(kSetupUnavailableText);
  if (!S_ISDIR(st.st_mode)) return fail(kNotPrivateDirText);
  if ((st.st_mode & kGroupOtherBits) != 0) return fail(kPermissionsText);
  return {};
}

Result<RegistrationLock> registration_lock(const fs::path& folder) {
  fs::path file = folder / kLockFileName;
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return fail(kLockUnavailableText);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(kLockUnavailableText);
  if (!S_ISREG(st.st_mode)) return fail(kLockInvalidText);
  if ((st.st_mode & kGroupOtherBits) != 0) return fail(kLockNotPrivateText);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? kLockHeldText : kLockUnavailableText);
  }
  return RegistrationLock(fd.release());
}

fs::path path(const fs::path& folder, std::string_view issuer, std::string_view scope, std::string_view resource) {
  std::string key;
  key.append(issuer);
  key.push_back('\0');
  key.append(resource);
  key.push_back('\0');
  key.append(scope);
  return folder / (crypto::sha256_hex(key) + ".json");
}

Result<std::optional<std::string>> load(const fs::path& file, std::string_view issuer, std::string_view scope,
                                        std::string_view resource) {
  // Non-blocking, so that a named pipe in the file's place cannot stall us.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(kCacheOpenText);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(kCacheStatusText);
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) return fail(kCacheInvalidText);
  if ((st.st_mode & kGroupOtherBits) != 0) return fail(kCacheNotPrivateText);

  std::string bytes(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kCacheReadText);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) return fail(kCacheTooLargeText);
  bytes.resize(got);

  auto cached = read_cached(bytes);
  if (!cached) return fail(kCacheUnreadableText);
  if (cached->schema != kSchema || cached->issuer != issuer || cached->resource != resource ||
      cached->scope != scope || !valid_id(cached->client_id)) {
    return fail(kCacheMismatchText);
  }
  return std::optional<std::string>(std::move(cached->client_id));
}

Result<void> save(const fs::path& folder, const fs::path& file, std::string_view issuer, std::string_view scope,
                  std::string_view resource, std::string_view client_id) {
  if (!valid_id(client_id)) return fail(kInvalidClientText);
  std::string bytes;
  try {
    bytes = write_cached(issuer, resource, scope, client_id);
  } catch (const std::exception&) {
    return fail(kEncodeFailedText);
  }

  auto id = uuid::random();
  if (!id) return fail(kSaveFailedText);
  fs::path pending = folder / (std::string(kPendingPrefix) + uuid::hyphenated(*id));
  int raw = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (raw < 0) return fail(kSaveFailedText);
  bool written = false;
  {
    Fd fd(raw);
    written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  }
  if (!written) {
    ::unlink(pending.c_str());
    return fail(kSaveFailedText);
  }
  if (::rename(pending.c_str(), file.c_str()) != 0) {
    ::unlink(pending.c_str());
    return fail(kFinishFailedText);
  }
  return {};
}

boost::asio::awaitable<Result<std::string>> cached_or_register(std::optional<fs::path> data_dir, std::string issuer,
                                                               std::string resource, std::string scope,
                                                               RegistrationRequest request) {
  if (!data_dir) co_return fail(kSetupUnavailableText);
  fs::path folder = *data_dir / keychain::namespace_name(kFolderName);
  if (auto made = private_dir(folder); !made) co_return std::unexpected(std::move(made.error()));
  auto lock = registration_lock(folder);
  if (!lock) co_return std::unexpected(std::move(lock.error()));

  fs::path file = path(folder, issuer, scope, resource);
  auto cached = load(file, issuer, scope, resource);
  if (!cached) co_return std::unexpected(std::move(cached.error()));
  if (*cached) co_return std::move(**cached);

  // Earlier builds kept the cache one folder deeper, in a second
  // "public-oauth-clients" inside this one. A client id found there is used
  // and copied here; that folder is never written.
  fs::path earlier = path(folder / keychain::namespace_name(kFolderName), issuer, scope, resource);
  auto kept = load(earlier, issuer, scope, resource);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (*kept) {
    // A failed copy costs only the next lookup another read of the old file.
    (void)save(folder, file, issuer, scope, resource, **kept);
    co_return std::move(**kept);
  }

  auto answer = co_await request();
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto id = answer->public_client();
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (auto saved = save(folder, file, issuer, scope, resource, *id); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return std::move(*id);
}

}  // namespace ostrel::oauth_client
