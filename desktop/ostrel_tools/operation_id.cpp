#include "desktop/ostrel_tools/operation_id.h"

#include "core/crypto.h"

namespace ostrel::ostrel_tools {

std::string operation_id(std::string_view owner, std::string_view run, std::string_view tool,
                         const json::Json& arguments) {
  json::Json parts = json::Json::array({std::string(owner), std::string(run), std::string(tool), arguments});
  std::string hex = crypto::sha256_hex(json::dump(parts));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace ostrel::ostrel_tools
