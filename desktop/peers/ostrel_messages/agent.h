// The owner's agent inside the messaging service: the busy times the
// interface hands over, the contacts it knows (only the owner's handle),
// the policy built from the agent modes, the agent key and certificate, the
// start of the agent host, the sentences of its notices and the needs-you
// views of its waiting items.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/peers/ostrel_messages/agent_modes.h"
#include "desktop/peers/ostrel_messages/store.h"
#include "msg/agent_intents/host.h"

namespace ostrel::ostrel_messages {

namespace agents = msg::agent_intents;

inline constexpr std::string_view kAgentKeySecret = "agent-key";
inline constexpr std::string_view kAgentCertRecord = "agent-cert";
inline constexpr std::uint64_t kAgentCertLifetime = 2'592'000'000;  // 30 days
inline constexpr std::uint64_t kAgentCertMargin = 604'800'000;      // 7 days
inline constexpr std::uint64_t kMaxBusyWindow = 1'209'600'000;      // 14 days
inline constexpr std::size_t kMaxBusyPairs = 2'000;
inline constexpr std::string_view kNotSetUpHere = "Ostrel Messages isn't set up on this computer";
inline constexpr std::string_view kNoAccountKey = "The Ostrel agent runs on the computer that holds your account key";
inline constexpr std::string_view kAgentKeyDamaged = "The Ostrel agent key is damaged";
inline constexpr std::string_view kAuditUnavailable =
    "The Ostrel agent's activity log couldn't be opened, so the agent stays off";
inline constexpr std::string_view kAgentLabel = "Your Ostrel agent";

// The owner's busy times for one window, shared by the service and its
// agent host. A window it does not cover counts as wholly busy.
class BusySnapshot {
 public:
  void set(std::uint64_t from, std::uint64_t to, std::vector<agents::Interval> busy);
  std::vector<agents::Interval> busy(std::uint64_t from, std::uint64_t to);

 private:
  struct Window {
    std::uint64_t from = 0, to = 0;
    std::vector<agents::Interval> busy;
  };
  std::mutex mutex_;
  std::optional<Window> window_;
};

// A fresh policy with the free/busy and RSVP test kits passed.
agents::PolicyTable new_policy();
std::expected<void, agents::PolicyError> apply_mode(agents::PolicyTable& policy, const msg::Handle& contact,
                                                    AgentMode mode);

bool cert_usable(const agents::AgentCertificate& cert, const msg::Handle& own, const msg::Key32& account,
                 const msg::Key32& agent, std::uint64_t now);

struct AgentStart {
  SealedStore& store;
  const AgentModes& modes;
  std::shared_ptr<BusySnapshot> busy;
  std::filesystem::path audit_path;
  std::int32_t utc_offset_minutes = 0;
  std::uint64_t now = 0;
};
// The agent host, or the sentence for why the agent stays off.
std::expected<std::unique_ptr<agents::AgentHost>, std::string> start_agent(const AgentStart& start);

// The owner's sentence for a notice, or none for notices not shown.
std::optional<std::string> notice_text(const agents::Notice& notice, std::string_view name, std::int32_t offset);

enum class Tone : std::uint8_t { Primary, Neutral, Decline };
std::pair<std::string, Tone> choice_label(const agents::OwnerChoice& choice, std::int32_t offset);
json::Json needs_you_view(const agents::NeedsYouItem& item, std::int32_t offset);

}  // namespace ostrel::ostrel_messages
