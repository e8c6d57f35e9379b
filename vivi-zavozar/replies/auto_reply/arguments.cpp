#include "replies/auto_reply/arguments.h"

#include "store/values.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::size_t kItemIdBytes = 36;
constexpr std::size_t kHashBytes = 64;
constexpr std::size_t kMinuteChars = 16;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? Json(nullptr) : *it;
}

Result<std::string> text_arg(const Json& args, std::string_view key) {
  auto value = arg(args, key);
  if (!value.is_string()) return std::unexpected(Error::InvalidPage);
  return value.get<std::string>();
}

Result<std::int64_t> integer_arg(const Json& args, std::string_view key) {
  auto n = json_integer(arg(args, key));
  if (!n) return std::unexpected(Error::InvalidPage);
  return *n;
}

Result<std::int64_t> timestamp_arg(const Json& args, std::string_view key) {
  auto n = integer_arg(args, key);
  if (!n || !valid_time(*n)) return std::unexpected(Error::InvalidPage);
  return *n;
}

Result<bool> flag_arg(const Json& args, std::string_view key) {
  auto value = arg(args, key);
  if (!value.is_boolean()) return std::unexpected(Error::InvalidPage);
  return value.get<bool>();
}

Result<std::int64_t> int_arg(const Json& args, std::string_view key, std::int64_t low, std::int64_t high,
                             std::int64_t fallback) {
  auto value = arg(args, key);
  if (value.is_null()) return fallback;
  auto n = json_integer(value);
  if (!n || *n < low || *n > high) return std::unexpected(Error::InvalidPage);
  return *n;
}

Result<std::optional<std::string>> minute_arg(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(Error::InvalidPage);
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != kMinuteChars) return std::unexpected(Error::InvalidPage);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 ? ':' : '0';
    bool ok = want == '0' ? digit(text[i]) : text[i] == want;
    if (!ok) return std::unexpected(Error::InvalidPage);
  }
  return std::optional<std::string>(text);
}

bool item_id(std::string_view text) {
  if (text.size() != kItemIdBytes) return false;
  for (char c : text) {
    if (!hex_digit(c) && c != '-') return false;
  }
  return true;
}

bool context_hash(std::string_view text) {
  if (text.size() != kHashBytes) return false;
  for (char c : text) {
    if (!hex_digit(c)) return false;
  }
  return true;
}

}  // namespace ostrel::worker::auto_reply
