// The state objects of the desktop program's features, one per type, as
// they stand at start: empty slots and tables, free locks, flags false and
// counters at zero. Each feature area owns its type and adds the fields it
// needs; nothing here reads a file, the keychain or the network.
//
// `register_states` registers all of them in their fixed order. The exit
// sequence and the start-up sweeps rely on the flags, counters and sweep
// times declared here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/json.h"
#include "desktop/account/account_state.h"
#include "desktop/account/source_access.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_registry.h"
#include "desktop/local_store/local_store_state.h"
#include "desktop/shell/permission_connect.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/sign_in/account_neighbours.h"
#include "desktop/updates/update_state.h"

namespace ostrel {

namespace app {

// A short critical section around an optional value.
template <typename T>
struct Slot {
  mutable std::mutex lock;
  std::optional<T> value;
};

// When a sweep was last accepted; sweeps asked for within the quiet period
// after it are dropped.
struct SweepClock {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_accepted;
};
}  // namespace app

using app::AsyncLock;
using app::Slot;
using JsonMap = std::map<std::string, json::Json>;

namespace deep_links { struct DeepLinkState { Slot<json::Json> pending; }; }
namespace ostrel_data { struct DataState { AsyncLock lock; }; }
namespace ostrel_contacts { struct ContactsState { AsyncLock lock; }; }
namespace recent_interactions { struct RecentState { std::mutex lock; JsonMap key_locks; Slot<json::Json> snapshot; }; }
namespace message_actions {
struct MessageState {
  std::mutex reads_lock, sends_lock;
  JsonMap reads, sends;
  std::atomic<std::uint64_t> generation{0};  // the access generation
  AsyncLock send_lock;
  std::atomic<bool> stop{false};  // set when the program exits
  std::mutex access_lock;
  std::map<std::string, std::string> access;  // source -> "off", "read_only" or "interact"
};
}  // namespace message_actions
namespace interaction_sync {
struct InteractionSyncState {
  Slot<json::Json> grant;
  Slot<json::Json> status;
  std::mutex lock;
  JsonMap sources;
  std::atomic<bool> stop{false};
  std::atomic<bool> wake{false};  // set to ask for a run at once
};
}  // namespace interaction_sync
namespace message_archive {
struct MessageArchiveState {
  AsyncLock lock;
  Slot<json::Json> grant, status;
  std::atomic<bool> stop{false};
};
}  // namespace message_archive
namespace reply_drafts { struct ReplyDraftState { AsyncLock lock; Slot<json::Json> running; }; }
namespace auto_reply { struct AutoReplyState { AsyncLock lock; std::mutex set_lock; std::set<std::string> active; }; }
namespace face_queue { struct FaceQueueState { AsyncLock lock; std::mutex counts_lock; std::string key; JsonMap counts; }; }
namespace overnight {
struct OvernightState {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  Slot<json::Json> owner;   // the owner the pending run is for
  Slot<json::Json> value;
  std::mutex instance_lock_mutex;
  int instance_lock_fd = -1;  // the held `instance.lock`, or -1
  std::atomic<bool> run_active{false};
  std::atomic<bool> headless{false};
  std::atomic<bool> run_requested{false};
};
}  // namespace overnight
namespace ai_usage { struct AiUsageState { Slot<json::Json> store; }; }
namespace chat_context { struct HistorySummaries { JsonMap summaries; AsyncLock lock; }; }
namespace runtime_install { struct InstallLock { AsyncLock lock; }; }
namespace signal {
struct SignalState {
  std::shared_ptr<AsyncLock> operations = std::make_shared<AsyncLock>();
  Slot<json::Json> device;
  std::atomic<bool> access{false};
  std::atomic<bool> stopping{false};
};
}  // namespace signal
namespace telegram {
struct TelegramState {
  AsyncLock lock;
  std::shared_ptr<std::atomic<std::uint64_t>> access_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> read_only{false};
};
}  // namespace telegram
namespace linkedin { struct LinkedInState { AsyncLock import_lock, save_lock; Slot<json::Json> pending; }; }
namespace ostrel_calendar {
// At most two calendar operations at a time.
struct CalendarState { static constexpr std::size_t kPermits = 2; AsyncLock permits{kPermits}; };
}  // namespace ostrel_calendar
namespace ostrel_events { struct EventHistoryState { AsyncLock lock; }; }
namespace offline_edits { struct OfflineEditsState { AsyncLock lock; }; }
namespace ostrel_agent {
struct AgentState { JsonMap runs; AsyncLock turn_lock, control_lock; Slot<json::Json> current; };
struct AcpSessions { Slot<json::Json> session; AsyncLock lock; };
struct HostedConnectors { JsonMap connectors; AsyncLock lock; };
}  // namespace ostrel_agent
namespace linear { struct LinearState { AsyncLock connect_lock, tools_lock; }; }
namespace browser_tools { struct BrowserApprovals { JsonMap approvals; AsyncLock lock; }; }
namespace instagram { struct InstagramState { AsyncLock worker_lock, session_lock; JsonMap accounts; }; }
namespace instagram_links { struct LinkSyncState { AsyncLock lock; }; }
namespace contact_links { struct PeerLinkState { AsyncLock lock; }; }
namespace instagram_scan { struct ScanState { Slot<json::Json> status; Slot<json::Json> progress; std::atomic<bool> stop{false}; }; }
namespace social_mirror {
struct SocialMirrorState {
  AsyncLock sweep_lock, settings_lock;
  JsonMap queues;
  app::SweepClock sweeps;
};
}  // namespace social_mirror
namespace instagram_relationships_sync { struct RelationshipSyncState { AsyncLock lock; app::SweepClock sweeps; }; }
namespace photos { struct PhotosState { AsyncLock lock; std::shared_ptr<json::Json> record = std::make_shared<json::Json>(json::Json::object()); }; }
namespace source_avatars { struct SourceAvatarState { AsyncLock collect_lock, upload_lock; std::mutex lock; JsonMap cache; }; }
namespace whatsapp_helper { struct WhatsAppHelperState { static constexpr std::size_t kDeliveryRoom = 1024; std::mutex lock; json::Json status; }; }
namespace telegram_helper { struct TelegramHelperState { static constexpr std::size_t kDeliveryRoom = 1024; std::mutex lock; json::Json status; }; }
namespace ostrel_messages { struct OstrelMessagesState { AsyncLock service_lock; Slot<json::Json> service; std::atomic<std::uint64_t> generation{0}; }; }
namespace computer_input { struct ComputerInputState { std::mutex lock; json::Json configuration = json::Json::object(); bool double_tap = false; Slot<json::Json> capture; }; }

namespace app {

inline constexpr std::size_t kManagedStateCount = 44;

// Registers the state objects in their fixed order.
void register_states(StateRegistry& registry);

}  // namespace app
}  // namespace ostrel
