// Where a reviewed message goes: the one concrete route of a Messages or
// WhatsApp peer read from the source's own database, the fingerprint of
// everything that could silently change that route (the database file, the
// chat, its sending account), the binding of a WhatsApp route to the
// helper's direct-send account, and the transport a saved route leads to.
//
// The database functions block on SQLite and run on the blocking pool; each
// opens its own read-only, query-only connection with a one-second busy wait
// and drops it before returning. Query failures never show SQLite's text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/sqlite.h"

namespace ostrel::message_actions {

namespace fs = std::filesystem;

inline constexpr char kInvalidRecipientText[] = "Invalid recipient";
inline constexpr char kAutomaticIMessageOnlyText[] = "Automatic sends are iMessage only";
inline constexpr char kWhatsAppJidSuffix[] = "@s.whatsapp.net";
// The statement that finds the direct iMessage chat of a peer (?1).
extern const char kMessagesRouteSql[];

// 1 to 320 bytes of UTF-8 without a character below U+0020 or in U+007F to U+009F.
bool valid_peer(std::string_view peer);

// The source's database ("messages" or "whatsapp"), read only; a missing
// file says which copy to bring here.
std::expected<sqlite::Database, std::string> open(const fs::path& path, std::string_view source = "messages");

std::expected<std::string, std::string> send_route(const fs::path& path, std::string_view source, std::string_view peer);
std::expected<std::string, std::string> source_fingerprint(const fs::path& path, std::string_view source,
                                                           std::string_view peer);

std::string whatsapp_route(std::string_view route, const std::optional<std::string>& account);
std::string bind_transport(std::string_view fingerprint, const std::optional<std::string>& account);

namespace transport_kind {
struct IMessage {
  bool operator==(const IMessage&) const = default;
};
struct WhatsAppHandoff {
  bool operator==(const WhatsAppHandoff&) const = default;
};
struct WhatsAppDirect {
  std::string digits;
  bool operator==(const WhatsAppDirect&) const = default;
};
struct Instagram {
  bool operator==(const Instagram&) const = default;
};
struct Signal {
  std::string recipient;
  bool operator==(const Signal&) const = default;
};
struct Telegram {
  std::string user_id;
  bool operator==(const Telegram&) const = default;
};
}  // namespace transport_kind

using Transport = std::variant<transport_kind::IMessage, transport_kind::WhatsAppHandoff, transport_kind::WhatsAppDirect,
                               transport_kind::Instagram, transport_kind::Signal, transport_kind::Telegram>;

std::expected<Transport, std::string> transport(std::string_view source, std::string_view route, bool automatic);

// 7 to 15 ASCII digits not beginning with "0".
bool international_digits(std::string_view text);

}  // namespace ostrel::message_actions
