#include "desktop/assistant/artifacts/preview_output.h"

#include "core/json.h"

namespace ostrel::chat_artifacts {

std::expected<std::string, PreviewFault> compiled_script(std::string_view output) {
  if (output.size() > kMaxPreviewOutputBytes) return std::unexpected(PreviewFault::NoScript);
  auto document = json::parse_strict(output);
  if (!document) return std::unexpected(PreviewFault::NotJson);
  if (!document->is_object()) return std::unexpected(PreviewFault::NoScript);
  auto script = document->find("script");
  // A script is never longer than the capped output that carries it.
  if (script == document->end() || !script->is_string()) return std::unexpected(PreviewFault::NoScript);
  return script->get<std::string>();
}

}  // namespace ostrel::chat_artifacts
