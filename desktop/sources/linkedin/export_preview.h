// The preview of a LinkedIn export: what an import would do, worked out
// without changing anything, and left in `LinkedInState` under a fresh
// token that the import must send back.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/match_plan.h"
#include "desktop/sources/linkedin/messages_projection.h"

namespace ostrel::linkedin {

inline constexpr std::size_t kMaxPreviewSamples = 200;
inline constexpr char kNoExportFilesText[] =
    "No Connections.csv or messages.csv found. Choose the LinkedIn export .zip, or the folder you extracted it to.";
inline constexpr char kNoNameColumnsText[] = "Connections.csv has no First Name and Last Name columns";

struct Preview {
  Plan plan;
  Messages messages;
  std::optional<Profile> profile;
  bool has_connections = false;
  bool has_messages = false;
};

std::expected<Preview, std::string> build_preview(ExportFiles files, const json::Json& directory);

json::Json preview_json(const Plan& plan, const Messages& messages, const std::optional<Profile>& profile,
                        const json::Json& directory, const std::string& token, bool has_connections, bool has_messages);

}  // namespace ostrel::linkedin
