// The seven AI usage commands of the interface: the usage summary, a live
// limit check of one runtime, the report of daily totals to the account
// service, and the planning, ordering and recording of runtime switches.
// Store work runs on the blocking pool under the usage service's lock.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ai_usage {

inline constexpr char kUnknownRuntimeText[] = "Unknown runtime";
inline constexpr char kInvalidRecordText[] = "Invalid failover record";
inline constexpr char kInvalidRequestText[] = "Invalid failover request";
inline constexpr char kShorterOrderText[] = "Choose a shorter order";
inline constexpr char kSyncPath[] = "desktop/ai-usage";
inline constexpr char kSyncLabel[] = "AI usage";
inline constexpr std::size_t kSyncChunk = 500;
inline constexpr std::size_t kMaxOrderEntries = 8;

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ai_usage
