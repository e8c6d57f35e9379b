#include "desktop/sources/signal/recent_messages.h"

#include <limits>

#include "core/crypto.h"
#include "core/uuid.h"

namespace ostrel::signal {

namespace {

using json::Json;

// One line's fields as far as they are read; a field of the wrong type
// makes the whole line unreadable, JSON null counts as absent.
struct Bad {};

const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw Bad{};
  return value->get<std::string>();
}

std::optional<std::int64_t> int64(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Bad{};
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  if (!value->is_number_integer()) throw Bad{};
  return value->get<std::int64_t>();
}

bool flag(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) throw Bad{};
  return value->get<bool>();
}

std::size_t entries(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return 0;
  if (!value->is_array()) throw Bad{};
  return value->size();
}

const Json* object_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_object()) throw Bad{};
  return value;
}

// What is read of one message (a received one or a copy of a sent one).
struct Data {
  std::int64_t timestamp = 0;
  bool shown = false;     // text, attachments, a sticker or contacts
  bool excluded = false;  // a kind that never becomes an event

  static Data read(const Json& object) {
    Data data;
    auto timestamp = int64(object, "timestamp");
    if (!timestamp) throw Bad{};
    data.timestamp = *timestamp;
    const bool message = member(object, "message") != nullptr;
    const bool sticker = member(object, "sticker") != nullptr;
    const std::size_t attachments = entries(object, "attachments"), contacts = entries(object, "contacts");
    for (const char* key : {"groupInfo", "storyContext", "reaction", "remoteDelete", "editMessage"}) {
      data.excluded = data.excluded || member(object, key) != nullptr;
    }
    for (const char* key : {"isExpirationUpdate", "isEndSession", "isProfileKeyUpdate", "viewOnce"}) {
      data.excluded = flag(object, key) || data.excluded;
    }
    data.excluded = int64(object, "expiresInSeconds").value_or(0) > 0 || data.excluded;
    data.shown = message || attachments > 0 || sticker || contacts > 0;
    return data;
  }
};

struct Sent {
  std::optional<std::string> number, id;
  Data data;
};

struct Received {
  std::optional<std::string> account;
  bool exception = false;
  std::optional<std::string> number, id, name;
  std::optional<Data> data;
  bool sync = false;
  std::optional<Sent> sent;

  static std::optional<Received> read(std::string_view line) {
    auto parsed = json::parse_strict(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
      Received r;
      r.account = text(*parsed, "account");
      r.exception = member(*parsed, "exception") != nullptr;
      const Json* envelope = object_member(*parsed, "envelope");
      if (envelope == nullptr) return std::nullopt;
      r.number = text(*envelope, "sourceNumber");
      r.id = text(*envelope, "sourceUuid");
      r.name = text(*envelope, "sourceName");
      if (const Json* data = object_member(*envelope, "dataMessage")) r.data = Data::read(*data);
      if (const Json* sync = object_member(*envelope, "syncMessage")) {
        r.sync = true;
        if (const Json* sent = object_member(*sync, "sentMessage")) {
          r.sent = Sent{text(*sent, "destinationNumber"), text(*sent, "destinationUuid"), Data::read(*sent)};
        }
      }
      return r;
    } catch (const Bad&) {
      return std::nullopt;
    }
  }
};

// The first `limit` characters of valid UTF-8.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

Json CommunicationEvent::to_json() const {
  return Json{{"id", id}, {"peer", peer}, {"name", name}, {"at", at}, {"sent", sent}};
}

std::optional<std::string> peer(const std::optional<std::string>& number, const std::optional<std::string>& id) {
  if (number && number->size() >= 8 && number->size() <= 16 && number->front() == '+' &&
      number->find_first_not_of("0123456789", 1) == std::string::npos) {
    return *number;
  }
  if (id) {
    if (auto parsed = uuid::parse(*id)) return "signal:" + uuid::hyphenated(*parsed);
  }
  return std::nullopt;
}

std::expected<Projection, std::string> project(std::string_view output, std::int64_t now) {
  Projection projection;
  std::size_t lines = 0, parsed = 0;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.empty()) continue;
    if (lines == kMaxReceiveLines) return std::unexpected(std::string(kBatchTooLargeText));
    ++lines;
    auto received = Received::read(line);
    if (!received) {
      projection.partial = true;
      continue;
    }
    ++parsed;
    if (received->exception) {
      projection.partial = true;
      continue;
    }
    std::optional<std::string> who;
    const Data* data = nullptr;
    bool sent = false;
    if (!received->sync) {
      who = peer(received->number, received->id);
      if (received->data) data = &*received->data;
    } else if (received->sent) {
      who = peer(received->sent->number, received->sent->id);
      data = &received->sent->data;
      sent = true;
    }
    if (data == nullptr || !who) continue;
    if (data->excluded || !data->shown) continue;
    const std::int64_t at = data->timestamp / 1000;
    if (at < now - kWindowSeconds || at > now) continue;
    if (received->account && peer(received->account, received->account) == who) continue;
    CommunicationEvent event;
    event.id = crypto::sha256_hex(*who + ":" + std::to_string(data->timestamp) + ":" + (sent ? "true" : "false"));
    event.name = first_characters(!sent && received->name ? *received->name : *who, kMaxNameCharacters);
    event.peer = std::move(*who);
    event.at = at;
    event.sent = sent;
    projection.events.push_back(std::move(event));
  }
  if (lines > 0 && parsed == 0) return std::unexpected(std::string(kUnsupportedReceiveText));
  projection.partial = projection.partial || lines == kMaxReceiveLines;
  return projection;
}

}  // namespace ostrel::signal
