#include "core/jsonrpc.h"

namespace ostrel::jsonrpc {

using json::Json;

Json request(std::string_view id, std::string_view method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::string(id)}, {"method", std::string(method)}, {"params", params}};
}

std::expected<Json, std::string> result(const Json& reply, std::string_view id, ReplyTexts texts) {
  if (!reply.is_object()) return std::unexpected(std::string(texts.not_confirmed));
  auto answered = reply.find("id");
  if (answered == reply.end() || !answered->is_string() || answered->get_ref<const std::string&>() != id ||
      reply.contains("error")) {
    return std::unexpected(std::string(texts.not_confirmed));
  }
  auto found = reply.find("result");
  if (found == reply.end()) return std::unexpected(std::string(texts.no_result));
  return *found;
}

}  // namespace ostrel::jsonrpc
