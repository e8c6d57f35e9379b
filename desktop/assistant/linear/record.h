// The saved Linear connection of an owner and the record that a connection
// run of the Linear tool server yields.
//
// One record per owner is kept as a keychain item: service = the
// application identifier and ".linear", account = the SHA-256 digest of the
// owner's `sub` in lower-case hex, so another owner never sees it. Its
// stored form is the compact JSON object {access, source, label,
// credentials, binding} in this order. Reading ignores other keys; a missing
// `source` or `label`, a key given twice or a value of the wrong type makes
// the stored record unreadable.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::app {
class AppHandle;
}

namespace ostrel::linear {

inline constexpr char kReadWrite[] = "read_write";
inline constexpr char kDirect[] = "direct";
inline constexpr char kCodex[] = "codex";
inline constexpr char kDirectLabel[] = "Linear connected directly";
inline constexpr char kCodexLabel[] = "Linear through Codex";

inline constexpr char kKeychainAccessText[] =
    "Allow Ostrel to access the saved Linear connection in the keyring.";
inline constexpr char kUnreadableText[] = "Saved Linear connection is unreadable. Reconnect Linear.";
inline constexpr char kEncodeText[] = "Could not encode Linear connection";
inline constexpr char kSaveText[] = "Could not save Linear connection";
inline constexpr char kDisconnectText[] = "Could not disconnect Linear";
inline constexpr char kInvalidConnectionText[] = "Invalid Linear connection";
inline constexpr char kWriteAccessText[] = "Reconnect Linear with write access";

struct Record {
  std::string access;     // "read_write" for a connection that may change Linear records
  std::string source;     // "direct" or "codex"
  std::string label;      // what the owner is shown
  json::Json credentials;  // direct: what the tool server saved; codex: {}
  json::Json binding;      // what the tool server reported; opaque here

  bool operator==(const Record&) const = default;
};

// The stored form, and its reading; none when the bytes are not a record.
std::string write_record(const Record& record);
std::optional<Record> read_record(std::string_view stored);

// The record a "connect" run's output describes, with the given credentials
// for a direct connection: "Invalid Linear connection" without a `source`
// of "direct" or "codex", "Reconnect Linear with write access" without a
// whole `toolCount` of at least 1 and an `access` of "read_write".
std::expected<Record, std::string> connection_record(const json::Json& output, const json::Json& credentials);

// The keychain service and account of an owner's record.
std::string service(const app::AppHandle& app);
std::string slot(std::string_view owner);

// The owner's record; none when nothing is saved.
std::expected<std::optional<Record>, std::string> load(const app::AppHandle& app, std::string_view owner);
// Saves the record, or with none removes it (removing nothing succeeds).
std::expected<void, std::string> save(const app::AppHandle& app, std::string_view owner,
                                      const std::optional<Record>& record);

}  // namespace ostrel::linear
