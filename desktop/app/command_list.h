// The fixed list of the commands that the web interface can call: each
// command's name, the area that serves it, whether it runs synchronously on
// the delivering thread, and its argument signature (see arguments.h).
//
// The list is the contract with the interface. It never changes at run
// time; areas attach bodies to its names through the command table.
#pragma once

#include <span>
#include <string_view>

namespace ostrel::app {

// The area of the desktop program that serves a command.
enum class Area {
  Startup,
  LocalStore,
  Account,
  Shell,
  LocalReaders,
  InstagramBridge,
  InstagramScans,
  InstagramMirror,
  InteractionSync,
  People,
  ContactLinks,
  MessageArchive,
  WhatsAppHelper,
  Telegram,
  Signal,
  SourceAvatars,
  AgentRuntimes,
  AgentTurns,
  AgentTools,
  Calendar,
  CalendarTools,
  ReplyDrafting,
  MessageActions,
  AutoReply,
  PersonaFaces,
  Overnight,
  Photos,
  LinkedIn,
  PeerMessaging,
  AiUsage,
  LocalAssistant,
  QuickAsk,
};

// The name by which the owner knows an area, as in "Calendar is not available yet".
std::string_view area_name(Area area);

enum class Execution { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Area area;
  Execution execution;
  std::string_view signature;
};

inline constexpr std::size_t kCommandCount = 315;
inline constexpr std::size_t kSyncCommandCount = 50;

std::span<const CommandSpec> command_list();

}  // namespace ostrel::app
