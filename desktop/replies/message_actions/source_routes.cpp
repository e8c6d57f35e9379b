#include "desktop/replies/message_actions/source_routes.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/crypto.h"
#include "desktop/sources/messages/source_database.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/signal/signal_accounts.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::message_actions {

namespace {

constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxRouteBytes = 512;
constexpr std::string_view kChatPrefix = "iMessage;-;";
constexpr std::string_view kDirectPrefix = "direct:";

// Linux has neither app: a missing database is a copy that was not brought
// from a macOS computer, and the text says which one and where it goes.
constexpr char kCannotOpenText[] = "Source database cannot open. Check that Ostrel can read its files.";
constexpr local_messages::OpenTexts kMessagesTexts{
    "Source database unavailable. Ostrel reads ~/Library/Messages/chat.db on this computer: copy chat.db with its "
    "chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer into "
    "that folder.",
    kCannotOpenText, "Source database busy", local_messages::kReadOnlyUnavailableText};
constexpr local_messages::OpenTexts kWhatsAppTexts{
    "Source database unavailable. Ostrel reads ChatStorage.sqlite in the folder ~/Library/Group "
    "Containers/group.net.whatsapp.WhatsApp.shared on this computer: copy that folder from a macOS computer with "
    "everything in it to the same place here.",
    kCannotOpenText, "Source database busy", local_messages::kReadOnlyUnavailableText};

constexpr char kAmbiguousIMessageText[] =
    "Choose one existing direct iMessage conversation; SMS and ambiguous accounts are not supported for sending yet";
constexpr char kWhatsAppComposerText[] =
    "WhatsApp composer needs one direct conversation with an international phone number";

}  // namespace

const char kMessagesRouteSql[] =
    "SELECT DISTINCT c.guid FROM chat c JOIN chat_handle_join ch ON ch.chat_id=c.ROWID JOIN handle h ON "
    "h.ROWID=ch.handle_id WHERE c.style=45 AND h.id=?1 AND (SELECT COUNT(*) FROM chat_handle_join x WHERE "
    "x.chat_id=c.ROWID)=1 AND c.guid LIKE 'iMessage;-%' LIMIT 2";
namespace {

constexpr char kWhatsAppRoute[] =
    "SELECT COUNT(*) FROM ZWACHATSESSION WHERE ZSESSIONTYPE=0 AND (ZCONTACTJID=?1 OR ZCONTACTIDENTIFIER=?1)";
constexpr char kChatAccount[] = "SELECT account_id FROM chat WHERE guid=?1";

std::string sha256_of(std::initializer_list<std::string_view> fields) {
  std::string material;
  bool first = true;
  for (auto f : fields) {
    if (!first) material.push_back('\0');
    material.append(f);
    first = false;
  }
  return crypto::sha256_hex(material);
}

std::expected<std::string, std::string> messages_route(sqlite::Database& db, std::string_view peer) {
  const std::string unavailable = "iMessage routing unavailable";
  auto stmt = db.prepare(kMessagesRouteSql);
  if (!stmt || !stmt->bind(1, peer)) return std::unexpected(unavailable);
  std::vector<std::optional<std::string>> guids;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(unavailable);
    if (*step == sqlite::Step::Done) break;
    guids.push_back(stmt->column_type(0) == sqlite::ColumnType::Text ? stmt->column_optional_text(0) : std::nullopt);
  }
  if (guids.size() != 1 || !guids[0] || !guids[0]->starts_with(kChatPrefix) || guids[0]->size() > kMaxRouteBytes) {
    return std::unexpected(std::string(kAmbiguousIMessageText));
  }
  return std::move(*guids[0]);
}

std::expected<std::string, std::string> whatsapp_digits_route(sqlite::Database& db, std::string_view peer) {
  const std::string unavailable = "WhatsApp routing unavailable";
  auto stmt = db.prepare(kWhatsAppRoute);
  if (!stmt || !stmt->bind(1, peer)) return std::unexpected(unavailable);
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::unexpected(unavailable);
  const std::int64_t count = stmt->column_int64(0);
  std::string_view number = peer;
  if (number.ends_with(kWhatsAppJidSuffix)) number.remove_suffix(std::string_view(kWhatsAppJidSuffix).size());
  while (number.starts_with('+')) number.remove_prefix(1);
  if (count != 1 || !international_digits(number)) return std::unexpected(std::string(kWhatsAppComposerText));
  return std::string(number);
}

}  // namespace

bool valid_peer(std::string_view peer) {
  if (peer.empty() || peer.size() > kMaxPeerBytes) return false;
  auto chars = local_messages::decode_utf8(peer);
  if (!chars) return false;
  return std::none_of(chars->begin(), chars->end(),
                      [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

bool international_digits(std::string_view text) {
  return text.size() >= 7 && text.size() <= 15 && text.front() != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<sqlite::Database, std::string> open(const fs::path& path, std::string_view source) {
  return local_messages::open_source(path, source == "whatsapp" ? kWhatsAppTexts : kMessagesTexts);
}

std::expected<std::string, std::string> send_route(const fs::path& path, std::string_view source,
                                                   std::string_view peer) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kInvalidRecipientText));
  auto db = open(path, source);
  if (!db) return std::unexpected(db.error());
  if (source == "messages") return messages_route(*db, peer);
  return whatsapp_digits_route(*db, peer);
}

std::expected<std::string, std::string> source_fingerprint(const fs::path& path, std::string_view source,
                                                           std::string_view peer) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(std::string((source == "whatsapp" ? kWhatsAppTexts : kMessagesTexts).unavailable));
  }
  const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  auto route = send_route(path, source, peer);
  if (!route) return std::unexpected(route.error());
  std::string account;
  if (source == "messages") {
    const std::string unverified = "The iMessage sending account could not be verified";
    auto db = open(path);
    if (!db) return std::unexpected(unverified);
    auto stmt = db->prepare(kChatAccount);
    if (!stmt || !stmt->bind(1, std::string_view(*route))) return std::unexpected(unverified);
    auto step = stmt->step();
    if (!step || *step != sqlite::Step::Row || stmt->column_type(0) != sqlite::ColumnType::Text) {
      return std::unexpected(unverified);
    }
    account = stmt->column_text(0);
    if (account.empty()) return std::unexpected(unverified);
  }
  return sha256_of({identity, *route, account});
}

std::string whatsapp_route(std::string_view route, const std::optional<std::string>& account) {
  if (!account) return std::string(route);
  return std::string(kDirectPrefix) + std::string(route);
}

std::string bind_transport(std::string_view fingerprint, const std::optional<std::string>& account) {
  std::string label = "handoff";
  if (account) {
    label = "direct";
    label.push_back('\0');
    label.append(*account);
  }
  return sha256_of({fingerprint, label});
}

std::expected<Transport, std::string> transport(std::string_view source, std::string_view route, bool automatic) {
  using namespace transport_kind;
  if (source == "messages") return IMessage{};
  if (automatic) return std::unexpected(std::string(kAutomaticIMessageOnlyText));
  if (source == "whatsapp") {
    if (!route.starts_with(kDirectPrefix)) return WhatsAppHandoff{};
    std::string_view digits = route.substr(kDirectPrefix.size());
    if (!international_digits(digits)) return std::unexpected(std::string("Invalid saved WhatsApp route"));
    return WhatsAppDirect{std::string(digits)};
  }
  if (source == "telegram") {
    if (route.starts_with("tg:") && telegram_helper::valid_user_id(route.substr(3))) {
      return Telegram{std::string(route.substr(3))};
    }
    return std::unexpected(std::string("Invalid saved Telegram route"));
  }
  if (source == "signal") {
    if (route.starts_with("signal:") && signal::valid_recipient(route.substr(7))) {
      return Signal{std::string(route.substr(7))};
    }
    return std::unexpected(std::string("Invalid saved Signal route"));
  }
  if (source == "instagram") {
    if (route.starts_with("ig:")) return Instagram{};
    return std::unexpected(std::string("Invalid saved Instagram route"));
  }
  return std::unexpected(std::string(kAutomaticIMessageOnlyText));
}

}  // namespace ostrel::message_actions
