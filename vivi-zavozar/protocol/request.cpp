#include "protocol/request.h"

#include <optional>
#include <tuple>

#include "core/json_bytes.h"

namespace ostrel::worker {

using json::Json;

namespace {

constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::size_t kStoreKeyBytes = std::tuple_size_v<StoreKey>;

// The three members of a handshake or request, from either of its forms.
std::expected<std::array<const Json*, 3>, std::string> three_members(const Json& value,
                                                                        const std::array<const char*, 3>& keys) {
  std::array<const Json*, 3> out{};
  if (value.is_array()) {
    if (value.size() != 3) return std::unexpected(std::string("not three elements"));
    for (std::size_t i = 0; i < 3; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object() || value.size() != 3) return std::unexpected(std::string("not a three-key object"));
  for (std::size_t i = 0; i < 3; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) return std::unexpected(std::string("missing key"));
    out[i] = &*it;
  }
  return out;
}

// Byte spans of a line: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the top level of a handshake line without decoding it, to find
// where the key's value stands: the third element of an array, or the
// value of the member named "key". It is exact for valid JSON; a line that
// is not valid JSON is refused by the strict reader afterwards.
class KeyFinder {
 public:
  explicit KeyFinder(std::string_view text) : text_(text) {}

  std::optional<Span> find() {
    space();
    if (at('[')) return in_array();
    if (at('{')) return in_object();
    return std::nullopt;
  }

 private:
  std::optional<Span> in_array() {
    ++pos_;
    std::optional<Span> key;
    for (std::size_t index = 0;; ++index) {
      space();
      Span value{pos_, 0};
      if (!skip_value()) return std::nullopt;
      value.end = pos_;
      if (index == 2) key = value;
      space();
      if (at(']')) return key;
      if (!at(',')) return std::nullopt;
      ++pos_;
    }
  }

  std::optional<Span> in_object() {
    ++pos_;
    std::optional<Span> key;
    for (;;) {
      space();
      Span name{pos_, 0};
      if (!at('"') || !skip_string()) return std::nullopt;
      name.end = pos_;
      space();
      if (!at(':')) return std::nullopt;
      ++pos_;
      space();
      Span value{pos_, 0};
      if (!skip_value()) return std::nullopt;
      value.end = pos_;
      if (names_key(name)) {
        if (key) return std::nullopt;  // a key given twice
        key = value;
      }
      space();
      if (at('}')) return key;
      if (!at(',')) return std::nullopt;
      ++pos_;
    }
  }

  // A member name is decoded only when it holds an escape.
  bool names_key(Span name) const {
    std::string_view token = text_.substr(name.begin, name.end - name.begin);
    if (token.find('\\') == std::string_view::npos) return token == R"("key")";
    auto decoded = json::parse_strict(token);
    return decoded && decoded->is_string() && *decoded == "key";
  }

  bool skip_value() {
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '"') return skip_string();
    if (c == '[' || c == '{') return skip_container();
    std::size_t start = pos_;
    while (pos_ < text_.size() && !json_space(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ']' &&
           text_[pos_] != '}') {
      ++pos_;
    }
    return pos_ > start;
  }

  // From an opening quotation mark to just past its closing one.
  bool skip_string() {
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  bool skip_container() {
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++pos_;
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  void space() {
    while (pos_ < text_.size() && json_space(text_[pos_])) ++pos_;
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads `[n, n, ...]` of exactly kStoreKeyBytes integers 0..255, written as
// JSON writes them (no sign, fraction, exponent or leading zero), from the
// line's bytes straight into `key`.
bool read_key(std::string_view text, SecretBytes& key) {
  std::size_t pos = 0;
  auto space = [&] {
    while (pos < text.size() && json_space(text[pos])) ++pos;
  };
  if (!text.starts_with('[')) return false;
  ++pos;
  key.resize(kStoreKeyBytes);
  for (std::size_t count = 0; count < kStoreKeyBytes; ++count) {
    space();
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    const bool ok = digits > 0 && value <= 255 && !(digits > 1 && text[start] == '0');
    key[count] = static_cast<std::uint8_t>(value);
    value = 0;
    if (!ok) return false;
    space();
    const char next = count + 1 == kStoreKeyBytes ? ']' : ',';
    if (pos >= text.size() || text[pos] != next) return false;
    ++pos;
  }
  return pos == text.size();
}

}  // namespace

std::expected<Open, std::string> decode_open(std::string_view line) {
  auto span = KeyFinder(line).find();
  if (!span) return std::unexpected(std::string("no single key"));
  Open open;
  if (!read_key(line.substr(span->begin, span->end - span->begin), open.key)) {
    return std::unexpected(std::string("key"));
  }
  // The strict reader checks everything else on the line with the key
  // array left empty.
  std::string masked;
  masked.reserve(line.size());
  masked.append(line.substr(0, span->begin)).append("[]").append(line.substr(span->end));
  auto value = json::parse_strict(masked);
  if (!value) return std::unexpected(std::move(value.error()));
  auto members = three_members(*value, {"protocol", "owner", "key"});
  if (!members) return std::unexpected(std::move(members.error()));
  const Json& protocol = *(*members)[0];
  const Json& owner = *(*members)[1];
  if (!protocol.is_number_unsigned() || protocol.get<std::uint64_t>() != kProtocolVersion) {
    return std::unexpected(std::string("protocol"));
  }
  if (!owner.is_string()) return std::unexpected(std::string("owner"));
  if (*(*members)[2] != Json::array()) return std::unexpected(std::string("key not where it was found"));
  open.owner = owner.get<std::string>();
  return open;
}

std::expected<Request, std::string> decode_request(std::string_view line) {
  // A chunk of media to store arrives as one binary value.
  auto value = json::parse_strict_lifting_bytes(line, {"action", "bytes"});
  if (!value) return std::unexpected(std::move(value.error()));
  auto members = three_members(*value, {"id", "owner", "action"});
  if (!members) return std::unexpected(std::move(members.error()));
  const Json& id = *(*members)[0];
  const Json& owner = *(*members)[1];
  if (!id.is_string() || !owner.is_string()) return std::unexpected(std::string("id or owner not text"));
  auto action = decode_action(*(*members)[2]);
  if (!action) return std::unexpected(std::move(action.error()));
  return Request{id.get<std::string>(), owner.get<std::string>(), std::move(*action)};
}

std::string ready_line(const std::string& owner) {
  return json::dump(Json{{"owner", owner}, {"protocol", kProtocolVersion}, {"ready", true}});
}

std::string success_line(const std::string& id, const std::string& owner, Json result) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["owner"] = owner;
  reply["result"] = std::move(result);
  return json::dump(reply);
}

std::string failure_line(const std::string& id, const std::string& owner, Error error) {
  return json::dump(Json{{"error", error_name(error)}, {"id", id}, {"owner", owner}});
}

std::string closed_line(const std::string& id, const std::string& owner) {
  return json::dump(Json{{"closed", true}, {"id", id}, {"owner", owner}});
}

std::string invalid_request_line() { return R"({"error":"invalid_request"})"; }
std::string invalid_owner_or_id_line() { return R"({"error":"invalid_owner_or_id"})"; }

}  // namespace ostrel::worker
