#include "desktop/sources/telegram/export_reader.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/json_scanner.h"

namespace ostrel::telegram {

namespace {

using json::Json;

constexpr char kCoverage[] =
    "Selected Telegram export only; not a live connection. Export date range and completeness are unknown. Groups, "
    "bots, service events and saved messages excluded.";
constexpr std::size_t kMaxNameChars = 160;
constexpr std::size_t kMaxDays = 30;

struct Message {
  std::int64_t id = 0;
  bool is_message = false;
  std::optional<std::int64_t> time;
  std::optional<std::string> from;
};

struct Chat {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  bool personal = false;
  std::vector<Message> messages;
};

struct Export {
  std::uint64_t user_id = 0;
  std::size_t chats = 0;
  std::size_t messages = 0;
  std::vector<Chat> personal;  // the personal chats, in export order
};

// "date_unixtime": an optional sign and decimal digits within 64 bits.
std::optional<std::int64_t> unix_time(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = std::uint64_t(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
  return std::int64_t(value);
}

// The events of the JSON reader, turned into the few fields counted. Every
// object the export is made of is a frame; keys outside the known ones are
// skipped whatever their value. A known key twice, a wrong type or a
// missing required key stops the reading.
class Reader : public nlohmann::json_sax<Json> {
 public:
  Export result;

  bool null() override { return scalar(Value::Null); }
  bool boolean(bool) override { return scalar(Value::Other); }
  bool number_integer(number_integer_t value) override {
    number_ = value;
    if (value >= 0) unsigned_ = number_unsigned_t(value);
    return scalar(value < 0 ? Value::Negative : Value::Unsigned);
  }
  bool number_unsigned(number_unsigned_t value) override {
    unsigned_ = value;
    return scalar(Value::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::Other); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    text_ = &value;
    return scalar(Value::String);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (frame()) {
      case Frame::Root:
        return push(Frame::Export);
      case Frame::List:
        if (result.chats++ < kMaxExportChats + 1) chat_.emplace();
        return push(Frame::Chat);
      case Frame::Messages:
        ++result.messages;
        message_ = Message{};
        return push(Frame::Message);
      case Frame::Export:
        if (key_ == Key::PersonalInformation) return take(Seen::Personal) && push(Frame::Personal);
        if (key_ == Key::Chats) return take(Seen::Chats) && push(Frame::Chats);
        break;
      default:
        break;
    }
    return nested();
  }

  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (frame()) {
      case Frame::Chats:
        if (key_ == Key::List) return take(Seen::List) && push(Frame::List);
        break;
      case Frame::Chat:
        if (key_ == Key::Messages) return take(Seen::Messages) && push(Frame::Messages);
        break;
      case Frame::Root:
      case Frame::List:
      case Frame::Messages:
        return false;
      default:
        break;
    }
    return nested();
  }

  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    return pop();
  }

  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    key_ = Key::Other;
    switch (frame()) {
      case Frame::Export:
        if (name == "personal_information") key_ = Key::PersonalInformation;
        if (name == "chats") key_ = Key::Chats;
        break;
      case Frame::Personal:
        if (name == "user_id") key_ = Key::UserId;
        break;
      case Frame::Chats:
        if (name == "list") key_ = Key::List;
        break;
      case Frame::Chat:
        if (name == "id") key_ = Key::Id;
        if (name == "name") key_ = Key::Name;
        if (name == "type") key_ = Key::Type;
        if (name == "messages") key_ = Key::Messages;
        break;
      case Frame::Message:
        if (name == "id") key_ = Key::Id;
        if (name == "type") key_ = Key::Type;
        if (name == "date_unixtime") key_ = Key::DateUnixtime;
        if (name == "from_id") key_ = Key::FromId;
        break;
      default:
        break;
    }
    return true;
  }

  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    const unsigned seen = seen_.back();
    auto has = [&](std::initializer_list<Seen> keys) {
      return std::all_of(keys.begin(), keys.end(), [&](Seen key) { return (seen & unsigned(key)) != 0; });
    };
    switch (frame()) {
      case Frame::Export:
        if (!has({Seen::Personal, Seen::Chats})) return false;
        break;
      case Frame::Personal:
        if (!has({Seen::UserId})) return false;
        break;
      case Frame::Chats:
        if (!has({Seen::List})) return false;
        break;
      case Frame::Chat:
        if (!has({Seen::Id, Seen::Type, Seen::Messages})) return false;
        if (chat_ && chat_->personal && result.messages <= kMaxExportMessages) result.personal.push_back(std::move(*chat_));
        chat_.reset();
        break;
      case Frame::Message:
        if (!has({Seen::Id, Seen::Type})) return false;
        if (chat_ && result.messages <= kMaxExportMessages) chat_->messages.push_back(std::move(message_));
        break;
      default:
        break;
    }
    return pop();
  }

 private:
  enum class Frame { Root, Export, Personal, Chats, List, Chat, Messages, Message };
  enum class Key { Other, PersonalInformation, Chats, UserId, List, Id, Name, Type, Messages, DateUnixtime, FromId };
  enum class Value { Null, Negative, Unsigned, String, Other };
  enum class Seen : unsigned {
    Personal = 1,
    Chats = 2,
    UserId = 4,
    List = 8,
    Id = 16,
    Name = 32,
    Type = 64,
    Messages = 128,
    Date = 256,
    From = 512,
  };

  Frame frame() const { return frames_.empty() ? Frame::Root : frames_.back(); }
  bool push(Frame next) {
    frames_.push_back(next);
    seen_.push_back(0);
    key_ = Key::Other;
    return true;
  }
  bool pop() {
    if (frames_.empty()) return false;
    frames_.pop_back();
    seen_.pop_back();
    return true;
  }
  // Marks a known key of the current object; a second one is refused.
  bool take(Seen key) {
    unsigned& seen = seen_.back();
    if (seen & unsigned(key)) return false;
    seen |= unsigned(key);
    return true;
  }
  // An object or array where a known key wants another kind is refused;
  // under an unknown key it is skipped whole.
  bool nested() {
    if (key_ != Key::Other || frame() == Frame::Root) return false;
    skip_ = 1;
    return true;
  }

  bool scalar(Value value) {
    if (skip_ > 0) return true;
    switch (frame()) {
      case Frame::Root:
      case Frame::List:
      case Frame::Messages:
        return false;  // where only objects belong
      case Frame::Personal:
        if (key_ != Key::UserId) return true;
        if (value != Value::Unsigned || !take(Seen::UserId)) return false;
        result.user_id = unsigned_value();
        return true;
      case Frame::Chat:
        return chat_field(value);
      case Frame::Message:
        return message_field(value);
      default:
        // personal_information, chats and list must be what they name.
        return key_ == Key::Other;
    }
  }

  std::uint64_t unsigned_value() const { return unsigned_; }

  bool chat_field(Value value) {
    switch (key_) {
      case Key::Id:
        if (value != Value::Unsigned || !take(Seen::Id)) return false;
        if (chat_) chat_->id = unsigned_value();
        return true;
      case Key::Name:
        if ((value != Value::String && value != Value::Null) || !take(Seen::Name)) return false;
        if (chat_ && value == Value::String) chat_->name = std::move(*text_);
        return true;
      case Key::Type:
        if (value != Value::String || !take(Seen::Type)) return false;
        if (chat_) chat_->personal = *text_ == "personal_chat";
        return true;
      case Key::Messages:
        return false;
      default:
        return true;
    }
  }

  bool message_field(Value value) {
    switch (key_) {
      case Key::Id:
        if (!take(Seen::Id)) return false;
        if (value == Value::Negative) {
          message_.id = number_;
        } else if (value == Value::Unsigned && unsigned_value() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
          message_.id = std::int64_t(unsigned_value());
        } else {
          return false;
        }
        return true;
      case Key::Type:
        if (value != Value::String || !take(Seen::Type)) return false;
        message_.is_message = *text_ == "message";
        return true;
      case Key::DateUnixtime:
        if ((value != Value::String && value != Value::Null) || !take(Seen::Date)) return false;
        if (value == Value::String) message_.time = unix_time(*text_);
        return true;
      case Key::FromId:
        if ((value != Value::String && value != Value::Null) || !take(Seen::From)) return false;
        if (value == Value::String) message_.from = std::move(*text_);
        return true;
      default:
        return true;
    }
  }

  std::vector<Frame> frames_;
  std::vector<unsigned> seen_;
  Key key_ = Key::Other;
  std::size_t skip_ = 0;
  std::optional<Chat> chat_;
  Message message_;
  string_t* text_ = nullptr;
  number_integer_t number_ = 0;
  number_unsigned_t unsigned_ = 0;
};

std::string local_day(std::int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  struct tm parts {};
  if (::localtime_r(&value, &parts) == nullptr) return "";
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return std::string(text, length);
}

std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return text.substr(0, i);
  }
  return text;
}

struct Day {
  std::optional<std::int64_t> first_in, first_out;
};

struct Row {
  std::uint64_t chat = 0;
  std::string name;
  std::int64_t last_at = 0;
  std::uint64_t sent = 0, received = 0;
  std::optional<std::int64_t> last_out, last_in;
  std::map<std::string, Day> days;
};

Json row_json(const Row& row) {
  Json days = Json::array();
  for (auto day = row.days.rbegin(); day != row.days.rend() && days.size() < kMaxDays; ++day) {
    const Day& d = day->second;
    days.push_back(Json{{"day", day->first},
                        {"in", d.first_in.has_value()},
                        {"out", d.first_out.has_value()},
                        {"firstInAt", d.first_in ? Json(*d.first_in) : Json(nullptr)},
                        {"firstOutAt", d.first_out ? Json(*d.first_out) : Json(nullptr)}});
  }
  Json out{{"peer", "telegram:user:" + std::to_string(row.chat)},
           {"name", row.name},
           {"lastAt", row.last_at},
           {"sent", row.sent},
           {"received", row.received},
           {"days", std::move(days)}};
  if (row.last_out) out["lastOutboundAt"] = *row.last_out;
  if (row.last_in) out["lastInboundAt"] = *row.last_in;
  return out;
}

// Takes every event: a scan with it fails only where the JSON itself does.
struct AnyJson : nlohmann::json_sax<Json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Whether `bytes` stop before their JSON does: the file was cut short.
bool cut_short(std::string_view bytes) {
  if (bytes.empty()) return false;
  AnyJson any;
  json::Scanner<AnyJson> scanner(bytes, any);
  try {
    return !scanner.parse() && scanner.ran_out();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::expected<Json, std::string> project(std::string_view bytes, std::int64_t now) {
  if (bytes.size() > kMaxExportBytes) return std::unexpected(std::string(kTooLargeText));
  Reader reader;
  bool parsed = false;
  try {
    parsed = json::Scanner<Reader>(bytes, reader).parse();
  } catch (...) {
    parsed = false;
  }
  if (!parsed) return std::unexpected(std::string(cut_short(bytes) ? kDamagedText : kNotExportText));
  const Export& exported = reader.result;
  if (exported.user_id == 0 || exported.chats > kMaxExportChats) return std::unexpected(std::string(kUnsupportedText));
  if (exported.messages > kMaxExportMessages) return std::unexpected(std::string(kTooManyText));

  const std::string owner = "user" + std::to_string(exported.user_id);
  const std::int64_t from = now - kWindowSeconds;
  bool partial = false;
  std::map<std::uint64_t, Row> rows;
  std::set<std::pair<std::uint64_t, std::int64_t>> counted;
  for (const Chat& chat : exported.personal) {
    if (chat.id == 0 || chat.id == exported.user_id) continue;
    const std::string person = "user" + std::to_string(chat.id);
    for (const Message& message : chat.messages) {
      if (!message.is_message) continue;
      if (!message.time) {
        partial = true;
        continue;
      }
      const std::int64_t at = *message.time;
      if (at < from || at > now) continue;
      bool outbound;
      if (!message.from) {
        partial = true;
        continue;
      } else if (*message.from == owner) {
        outbound = true;
      } else if (*message.from == person) {
        outbound = false;
      } else {
        partial = true;
        continue;
      }
      if (message.id <= 0) {
        partial = true;
        continue;
      }
      if (!counted.emplace(chat.id, message.id).second) continue;
      auto [found, created] = rows.try_emplace(chat.id);
      Row& row = found->second;
      if (created) {
        row.chat = chat.id;
        row.name = chat.name ? first_chars(*chat.name, kMaxNameChars) : "Telegram contact";
        row.last_at = at;
      }
      row.last_at = std::max(row.last_at, at);
      Day& day = row.days[local_day(at)];
      if (outbound) {
        ++row.sent;
        row.last_out = std::max(row.last_out.value_or(at), at);
        day.first_out = std::min(day.first_out.value_or(at), at);
      } else {
        ++row.received;
        row.last_in = std::max(row.last_in.value_or(at), at);
        day.first_in = std::min(day.first_in.value_or(at), at);
      }
    }
  }
  std::vector<const Row*> ordered;
  ordered.reserve(rows.size());
  for (const auto& [id, row] : rows) ordered.push_back(&row);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Row* a, const Row* b) { return a->last_at > b->last_at; });
  if (ordered.size() > kMaxActivityRows) {
    partial = true;
    ordered.resize(kMaxActivityRows);
  }
  Json out_rows = Json::array();
  for (const Row* row : ordered) out_rows.push_back(row_json(*row));
  return Json{{"schemaVersion", 2},      {"source", "telegram"}, {"checkedAt", now},
              {"partial", partial},      {"windowDays", 30},     {"coverage", kCoverage},
              {"rows", std::move(out_rows)}};
}

}  // namespace ostrel::telegram
