// The session's passage through the worker's input and reply lines: pure
// functions of their bytes, without the keyring.
#include <cstring>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/sources/instagram/session_store.h"

namespace ostrel::instagram::session {

namespace {

constexpr std::size_t kMaxLine = kSessionLimit + kSendLimit + 32;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// Overwrites every text of a parsed session before the tree is freed: its
// cookies and authorisation are texts in it.
void wipe_texts(json::Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) wipe_texts(element);
  }
}

}  // namespace

Target worker_target(const std::vector<std::string>& args) {
  Target target;
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == flag) {
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  target.root = after("--root");
  target.action = after("--action");
  if (target.action && !valid_utf8(*target.action)) target.action.reset();
  return target;
}

std::expected<SecretBytes, std::string> input_line_with(ByteView session, std::optional<std::string_view> extra) {
  auto has_newline = [](const std::uint8_t* data, std::size_t size) { return std::memchr(data, '\n', size) != nullptr; };
  if (session.empty() || session.size() > kSessionLimit || session[0] != '{' ||
      has_newline(session.data(), session.size())) {
    return fail(kSignedOutText);
  }
  if (extra) {
    if (extra->empty() || extra->size() > kSendLimit || extra->front() != '{' || extra->back() != '}' ||
        extra->find('\n') != std::string_view::npos) {
      return fail(kSignedOutText);
    }
  }
  static constexpr std::string_view kPrefix = R"({"sessionSettings":)";
  static constexpr std::string_view kSeparator = R"(,"sendDm":)";
  SecretBytes line;
  line.reserve(kMaxLine);
  line.append(kPrefix.data(), kPrefix.size());
  line.append(session.data(), session.size());
  if (extra) {
    line.append(kSeparator.data(), kSeparator.size());
    line.append(extra->data(), extra->size());
  }
  line.append("}\n", 2);
  return line;
}

Stripped strip(SecretBytes output) {
  static constexpr std::string_view kField = kSessionField;
  Stripped result;
  const std::string_view text = output.text();
  if (text.size() < kField.size() || text.find(kField) == std::string_view::npos) {
    result.output.assign(text);
    return result;
  }
  auto parsed = json::parse_strict(text);
  output.clear();
  if (!parsed || !parsed->is_object()) {
    result.output = kInvalidOutput;
    return result;
  }
  json::Json refreshed;
  if (auto it = parsed->find(kField); it != parsed->end()) {
    refreshed = std::move(*it);
    parsed->erase(kField);
  }
  result.output = json::dump(*parsed);
  if (refreshed.is_object()) {
    std::string settings = json::dump(refreshed);
    result.session = normalize(crypto::as_bytes(settings));
    wipe(settings);
  }
  wipe_texts(refreshed);
  return result;
}

std::optional<SecretBytes> normalize(ByteView bytes) {
  if (bytes.size() > kSessionLimit) return std::nullopt;
  auto parsed = json::parse_strict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  struct Wiped {
    json::Json& tree;
    ~Wiped() { wipe_texts(tree); }
  } wiped{*parsed};
  if (!parsed->is_object()) return std::nullopt;
  auto authorization = parsed->find("authorization_data");
  if (authorization == parsed->end() || !authorization->is_object()) return std::nullopt;
  std::string compact = json::dump(*parsed);
  if (compact.size() > kSessionLimit) {
    wipe(compact);
    return std::nullopt;
  }
  SecretBytes out(crypto::as_bytes(compact));
  wipe(compact);
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace ostrel::instagram::session
