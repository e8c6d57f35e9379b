#include "desktop/assistant/ostrel_tools/operation_id.h"

#include "core/crypto.h"

namespace ostrel::ostrel_tools {

std::string operation_id(std::string_view owner, std::string_view run, std::string_view tool,
                         const json::Json& arguments) {
  json::Json parts = json::Json::array({std::string(owner), std::string(run), std::string(tool), arguments});
  std::string hex = crypto::sha256_hex(json::dump(parts));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

json::Json canonical(const json::Json& value) {
  // Objects are kept as maps ordered by their keys' bytes, so a copy is
  // already canonical; the copy is what callers change afterwards.
  return value;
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
