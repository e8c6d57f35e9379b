// The desktop's public OAuth client registrations, kept on disk so that the
// desktop registers once per issuer, resource and scope and reuses the id
// across runs and sign-outs.
//
// Each client id lives in its own small JSON file in the private folder
// "public-oauth-clients" of the application data folder, named after the
// SHA-256 of issuer, resource and scope. A registration is serialised across
// every process of the program by an exclusive, non-blocking `flock` on
// "registration.lock" in that folder: a second attempt fails at once, it
// never waits. Files are opened without following symbolic links and must be
// private (no group or other permission bits); a cache file is at most 4096
// bytes. A file that fails a check is reported and left exactly as it is.
// New cache files appear only by rename, so a reader never sees half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace ostrel::oauth_client {

namespace fs = std::filesystem;

inline constexpr char kFolderName[] = "public-oauth-clients";
inline constexpr char kLockFileName[] = "registration.lock";
inline constexpr std::size_t kMaxFileBytes = 4096;
inline constexpr std::uint64_t kSchema = 1;
inline constexpr char kClientIdPrefix[] = "ostrel_client_";
inline constexpr std::size_t kMinIdTail = 16;
inline constexpr std::size_t kMaxIdTail = 128;

inline constexpr char kSetupUnavailableText[] = "Ostrel sign-in setup unavailable";
inline constexpr char kPrepareFailedText[] = "Could not prepare Ostrel sign-in setup";
inline constexpr char kPermissionsText[] = "Ostrel sign-in setup permissions need attention";
inline constexpr char kNotPrivateDirText[] = "Ostrel sign-in setup is not a private directory";
inline constexpr char kLockUnavailableText[] = "Ostrel sign-in setup lock unavailable";
inline constexpr char kLockInvalidText[] = "Ostrel sign-in setup lock is invalid";
inline constexpr char kLockNotPrivateText[] = "Ostrel sign-in setup lock is not private";
inline constexpr char kLockHeldText[] =
    "Ostrel sign-in setup is already running in another app process. Try again after it finishes.";
inline constexpr char kCacheOpenText[] = "Saved Ostrel sign-in setup could not open";
inline constexpr char kCacheStatusText[] = "Saved Ostrel sign-in setup unavailable";
inline constexpr char kCacheInvalidText[] = "Saved Ostrel sign-in setup is invalid; it was preserved";
inline constexpr char kCacheNotPrivateText[] = "Saved Ostrel sign-in setup is not private";
inline constexpr char kCacheReadText[] = "Saved Ostrel sign-in setup could not read";
inline constexpr char kCacheTooLargeText[] = "Saved Ostrel sign-in setup is too large";
inline constexpr char kCacheUnreadableText[] = "Saved Ostrel sign-in setup is unreadable; it was preserved";
inline constexpr char kCacheMismatchText[] =
    "Saved Ostrel sign-in setup does not match this request; it was preserved";
inline constexpr char kUnexpectedClientText[] = "Ostrel returned unexpected public client metadata";
inline constexpr char kInvalidClientText[] = "Ostrel returned invalid public client metadata";
inline constexpr char kEncodeFailedText[] = "Could not encode Ostrel sign-in setup";
inline constexpr char kSaveFailedText[] = "Could not save Ostrel sign-in setup";
inline constexpr char kFinishFailedText[] = "Could not finish Ostrel sign-in setup";

template <typename T>
using Result = std::expected<T, std::string>;

// The held registration lock: the open lock file with its exclusive lock.
// Dropping it unlocks the file (an unlock failure changes nothing) and
// closes it; the file itself stays.
class RegistrationLock {
 public:
  explicit RegistrationLock(int fd) : fd_(fd) {}
  RegistrationLock(RegistrationLock&& other) noexcept;
  RegistrationLock& operator=(RegistrationLock&& other) noexcept;
  RegistrationLock(const RegistrationLock&) = delete;
  RegistrationLock& operator=(const RegistrationLock&) = delete;
  ~RegistrationLock();

 private:
  void release();
  int fd_ = -1;
};

// The registration endpoint's answer, as far as the desktop reads it.
struct RegistrationResponse {
  std::string client_id;
  std::string token_endpoint_auth_method;
  bool client_secret = false;  // a non-null `client_secret` was issued

  // Nothing when the body is not a JSON object with the two texts (and a
  // `client_secret` of any kind, or none).
  static std::optional<RegistrationResponse> read(std::string_view body);
  // The client id when the answer describes a public client with a
  // well-formed id; else "Ostrel returned unexpected public client metadata".
  Result<std::string> public_client() const;
};

// Creates the folder (with its parents) with mode 0700 when missing, then
// checks it without following a link: a directory with no group or other bits.
Result<void> private_dir(const fs::path& folder);

// Opens or creates "registration.lock" in the folder and takes its exclusive
// lock without waiting.
Result<RegistrationLock> registration_lock(const fs::path& folder);

// The cache file of an (issuer, resource, scope) combination.
fs::path path(const fs::path& folder, std::string_view issuer, std::string_view scope, std::string_view resource);

// The cached client id; nothing when there is no cache file.
Result<std::optional<std::string>> load(const fs::path& file, std::string_view issuer, std::string_view scope,
                                        std::string_view resource);

// Writes the cache file through a private temporary file and a rename.
Result<void> save(const fs::path& folder, const fs::path& file, std::string_view issuer, std::string_view scope,
                  std::string_view resource, std::string_view client_id);

// "ostrel_client_" followed by 16 to 128 ASCII letters, digits, "_" or "-".
bool valid_id(std::string_view id);

// The caller's registration request: the service's answer or a failure text.
using RegistrationRequest = std::function<boost::asio::awaitable<Result<RegistrationResponse>>()>;

// The client id for a grant's resource and scope: the cached one (from the
// cache folder "public-oauth-clients" of `data_dir`, else from a second
// "public-oauth-clients" inside it, where earlier builds kept the cache; an
// id found there is copied into the cache folder), or a new
// registration (the request runs at most once, only when nothing usable is
// cached) that is then saved. The registration lock is held throughout and
// released on every way out, also when the caller abandons the wait.
// `data_dir` none: "Ostrel sign-in setup unavailable".
boost::asio::awaitable<Result<std::string>> cached_or_register(std::optional<fs::path> data_dir, std::string issuer,
                                                               std::string resource, std::string scope,
                                                               RegistrationRequest request);

}  // namespace ostrel::oauth_client
