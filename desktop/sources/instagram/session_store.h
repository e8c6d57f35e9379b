// The Instagram session: the client's settings object, a secret kept in the
// keyring, one item per account, and handed to the worker only on its
// standard input.
//
// The store binds each account folder to its keyring slot, moves a
// `session.json` hand-over file left by the interactive sign-in into the
// keyring (erasing it afterwards, and erasing it unread when it is unfit or
// readable by others), and keeps refreshed sessions the worker hands back
// only for the slot whose folder is still bound to it and still holds a
// session. Every buffer that held a session is wiped when released.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "desktop/account/secret_backend.h"
#include "desktop/account/session_cache.h"

namespace ostrel::instagram::session {

inline constexpr std::size_t kSessionLimit = 2'000'000;
inline constexpr std::size_t kSendLimit = 65'536;
inline constexpr char kSessionField[] = "sessionSettings";
inline constexpr char kHandOverName[] = "session.json";
inline constexpr char kInvalidOutput[] = R"({"error":"InvalidWorkerOutput"})";

inline constexpr char kSignedOutText[] = "Instagram is signed out on this computer. Sign in to Instagram again.";
inline constexpr char kReadFailedText[] = "Could not read the Instagram session";
inline constexpr char kMoveFailedText[] = "Could not move the Instagram session into the keyring";
inline constexpr char kNotSessionText[] = "Not an Instagram session file";
inline constexpr char kInvalidRefreshText[] = "Invalid refreshed session";

using Loaded = std::expected<std::optional<SecretBytes>, std::string>;

class Store {
 public:
  Store(std::string service, keychain::SecretBackend& backend) : service_(std::move(service)), backend_(backend) {}

  std::string bind(std::string_view account, const std::filesystem::path& root);
  std::optional<std::string> bound(const std::filesystem::path& root);
  Loaded load_slot(std::string_view slot, const std::filesystem::path& root);
  bool present(std::string_view account, const std::filesystem::path& root);
  std::expected<void, std::string> save(std::string_view account, const std::filesystem::path& root, ByteView bytes);
  std::expected<void, std::string> refresh_slot(std::string_view slot, const std::filesystem::path& root,
                                                ByteView bytes);
  std::expected<void, std::string> remove(std::string_view account, const std::filesystem::path& root);

  const std::string& service() const { return service_; }

 private:
  Loaded read_cached(std::string_view slot);
  std::expected<void, std::string> save_cached(std::string_view slot, ByteView bytes);
  std::optional<std::string> take_hand_over(std::string_view slot, const std::filesystem::path& root);

  std::string service_;
  keychain::SecretBackend& backend_;
  std::mutex lock_;
  keychain::SessionCache cache_;
  std::map<std::string, std::string> roots_;
};

// The keyring slot of an account in one folder.
std::string slot(std::string_view account, const std::filesystem::path& root);

struct Target {
  std::optional<std::string> root;
  std::optional<std::string> action;
};
// The folder after the first `--root` and the action after the first
// `--action` (only when it is UTF-8).
Target worker_target(const std::vector<std::string>& args);

// The standard-input line: the session, and for a send the reviewed message.
std::expected<SecretBytes, std::string> input_line_with(ByteView session, std::optional<std::string_view> extra);

struct Stripped {
  std::string output;                  // what the caller sees
  std::optional<SecretBytes> session;  // a refreshed session, normalised
};
// Takes a refreshed session out of a worker's output; `output` is wiped.
Stripped strip(SecretBytes output);

// The compact, key-sorted form of session settings, or nothing when the
// bytes are not settings with an `authorization_data` object.
std::optional<SecretBytes> normalize(ByteView bytes);

// Overwrites a regular file with zeros, then removes the path whatever it
// is. Never follows a link and never fails.
void erase(const std::filesystem::path& path);

bool valid_utf8(std::string_view text);

}  // namespace ostrel::instagram::session
