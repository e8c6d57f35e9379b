// The interface's views of the sealed history and contacts, and the two
// changes the owner makes to a conversation: seen marks and acknowledging a
// changed safety number.
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "core/crypto.h"
#include "desktop/peers/ostrel_messages/service.h"

namespace ostrel::ostrel_messages {

namespace {

constexpr std::string_view kSafetyLabel = "OstrelMsg-v1/SafetyNumber";
constexpr std::size_t kSafetyGroups = 12;
constexpr std::size_t kGroupBytes = 5;

std::string_view state_name(std::uint8_t state) {
  switch (state) {
    case static_cast<std::uint8_t>(msg::ContactState::Accepted): return "accepted";
    case static_cast<std::uint8_t>(msg::ContactState::Request): return "request";
    case static_cast<std::uint8_t>(msg::ContactState::Blocked): return "blocked";
    default: return "new";
  }
}

std::string local_part(std::string_view handle) { return std::string(handle.substr(0, handle.find('@'))); }

}  // namespace

json::Json Service::message_view(const HistoryEntry& entry) {
  json::Json delivery = nullptr;
  if (entry.outgoing) {
    if (auto outgoing = store.load_outgoing(entry.id)) delivery = std::string(msg::delivery_name(outgoing->summary()));
  }
  return json::Json{{"id", id_text(entry.id)},
                    {"outgoing", entry.outgoing},
                    {"at", entry.at},
                    {"text", entry.text},
                    {"agentLabel", entry.agent_label ? json::Json(*entry.agent_label) : json::Json(nullptr)},
                    {"delivery", std::move(delivery)},
                    {"read", entry.read}};
}

json::Json Service::thread(const msg::Handle& peer) {
  auto contact = store.contact(peer);
  std::uint8_t state = contact ? static_cast<std::uint8_t>(contact->state) : msg::kNoRecord;
  json::Json messages = json::Json::array();
  if (state == static_cast<std::uint8_t>(msg::ContactState::Accepted)) {
    for (const auto& line : store.history(peer)) messages.push_back(message_view(line));
  }
  auto number = safety_number(peer);
  std::size_t waiting = 0;
  for (const auto& kept : store.awaiting_identity()) waiting += kept.from.handle == peer ? 1 : 0;
  return json::Json{{"peer", peer.text()},
                    {"name", std::string(peer.local())},
                    {"state", std::string(state_name(state))},
                    {"messages", std::move(messages)},
                    {"agentMode", std::string(mode_name(agent_mode(peer)))},
                    {"identityChanged", identity_changed.contains(peer.text())},
                    {"waiting", waiting},
                    {"safetyNumber", number ? json::Json(*number) : json::Json(nullptr)}};
}

std::optional<std::string> Service::safety_number(const msg::Handle& peer) {
  if (!client) return std::nullopt;
  auto pinned = store.pinned_list(peer);
  if (!pinned) return std::nullopt;
  using Pair = std::pair<std::string, msg::Key32>;
  std::array<Pair, 2> pairs{Pair{handle.text(), client->local_identity().account_public},
                            Pair{peer.text(), pinned->account_key}};
  std::sort(pairs.begin(), pairs.end());
  Bytes input(kSafetyLabel.begin(), kSafetyLabel.end());
  for (const auto& [text, key] : pairs) {
    input.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    input.insert(input.end(), text.begin(), text.end());
    input.insert(input.end(), key.begin(), key.end());
  }
  std::array<std::uint8_t, SHA512_DIGEST_LENGTH> digest{};
  ::SHA512(input.data(), input.size(), digest.data());
  std::string out;
  for (std::size_t g = 0; g < kSafetyGroups; ++g) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < kGroupBytes; ++b) value = (value << 8) | digest[g * kGroupBytes + b];
    char group[8];
    std::snprintf(group, sizeof group, "%05u", static_cast<unsigned>(value % 100'000));
    if (!out.empty()) out += ' ';
    out += group;
  }
  return out;
}

json::Json Service::conversations() {
  std::map<std::string, msg::ContactState> states;
  for (const auto& contact : store.contacts()) states[contact.handle.text()] = contact.state;
  std::map<std::string, std::vector<HistoryEntry>> groups;
  for (auto& line : store.all_history()) groups[line.peer].push_back(std::move(line));
  for (const auto& [peer, state] : states) {
    if (state == msg::ContactState::Accepted) groups[peer];
  }
  struct Row {
    std::string peer;
    std::int64_t last_at = 0;
    json::Json view;
  };
  std::vector<Row> rows;
  for (auto& [peer, lines] : groups) {
    auto state = states.find(peer);
    if (state == states.end() || state->second != msg::ContactState::Accepted) continue;
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::size_t unread = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return !l.outgoing && !l.seen; });
    const HistoryEntry* last = lines.empty() ? nullptr : &lines.back();
    auto parsed = msg::Handle::from_canonical(peer);
    AgentMode mode = parsed ? agent_mode(*parsed) : AgentMode::Off;
    Row row{peer, last ? last->at : 0, {}};
    row.view = json::Json{{"peer", peer},
                          {"name", local_part(peer)},
                          {"lastAt", row.last_at},
                          {"preview", last ? json::Json(last->text) : json::Json(nullptr)},
                          {"lastFromMe", last ? last->outgoing : false},
                          {"unread", unread},
                          {"agentMode", std::string(mode_name(mode))}};
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.last_at != b.last_at) return a.last_at > b.last_at;
    return a.peer < b.peer;
  });
  json::Json out = json::Json::array();
  for (auto& row : rows) out.push_back(std::move(row.view));
  return out;
}

json::Json Service::request_views() {
  struct Row {
    std::int64_t last_at = 0;
    json::Json view;
  };
  std::vector<Row> rows;
  for (const auto& contact : store.contacts()) {
    if (contact.state != msg::ContactState::Request) continue;
    auto held = store.held_messages(contact.handle);
    std::int64_t last_at = held.empty() ? static_cast<std::int64_t>(contact.changed_at)
                                        : static_cast<std::int64_t>(held.back().sent_at);
    std::string preview = held.empty() ? std::string() : msg::limited_preview(held.back().text, msg::kRequestPreview);
    rows.push_back(Row{last_at, json::Json{{"peer", contact.handle.text()},
                                           {"name", std::string(contact.handle.local())},
                                           {"messages", held.size()},
                                           {"preview", std::move(preview)},
                                           {"lastAt", last_at}}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.last_at > b.last_at; });
  json::Json out = json::Json::array();
  for (auto& row : rows) out.push_back(std::move(row.view));
  return out;
}

void Service::mark_seen(const msg::Handle& peer) {
  for (auto& line : store.history(peer)) {
    if (line.outgoing || line.seen) continue;
    line.seen = true;
    store.put_history(line);
  }
}

void Service::acknowledge_identity(const msg::Handle& peer) {
  // Unpinned even before this process has connected once: what waits from
  // the peer is read after the next connect, against the new list, instead
  // of asking the owner again.
  if (auto pinned = store.pinned_list(peer)) {
    for (const auto& cert : pinned->devices) store.remove(KIND_SESSION, addr_key({peer, cert.device_id}));
  }
  store.remove(KIND_PINNED, crypto::as_bytes(peer.text()));
  if (client) client->forget_list_check(peer);
  identity_changed.erase(peer.text());
}

}  // namespace ostrel::ostrel_messages
