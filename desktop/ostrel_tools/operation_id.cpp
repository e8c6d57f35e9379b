#include "desktop/ostrel_tools/operation_id.h"

#include "core/bytes.h"
#include "core/crypto.h"

namespace ostrel::ostrel_tools {

namespace {

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};

}  // namespace

json::Json canonical(const json::Json& value) {
  // Objects are kept as maps ordered by their keys' bytes, so a copy is
  // already canonical; the copy is what callers change afterwards.
  return value;
}

std::string operation_id(std::string_view first, std::string_view second, std::string_view third,
                         const json::Json& arguments) {
  json::Json parts = json::Json::array({std::string(first), std::string(second), std::string(third), canonical(arguments)});
  std::string text = json::dump(parts);
  auto digest = crypto::sha256(crypto::as_bytes(text));
  std::string hex = to_hex(ByteView(digest.data(), kIdBytes));
  std::string id;
  std::size_t at = 0;
  for (std::size_t group : kGroups) {
    if (!id.empty()) id += '-';
    id += hex.substr(at, group);
    at += group;
  }
  return id;
}

bool operation_form(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ostrel::ostrel_tools
