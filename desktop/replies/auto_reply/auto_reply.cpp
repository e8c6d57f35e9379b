#include "desktop/replies/auto_reply/auto_reply.h"

#include <array>
#include <chrono>

#include "core/ascii.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

constexpr std::array<std::string_view, 7> kAutomatedNames = {
    "info", "alerts", "noreply", "support", "donotreply", "notification", "notifications"};

bool automated_address(std::string_view peer, std::size_t at) {
  const std::string_view domain = peer.substr(at + 1);
  if (domain.find('.') == std::string_view::npos) return true;
  std::string local;
  for (char c : peer.substr(0, at)) {
    if (c != '-' && c != '.' && c != '_') local += c;
  }
  local = ascii_lower(local);
  if (local.empty()) return true;
  for (std::string_view name : kAutomatedNames) {
    if (local == name) return true;
  }
  return false;
}

bool phone_number(std::string_view peer) {
  if (peer.starts_with('+')) peer.remove_prefix(1);
  if (peer.size() < 8 || peer.size() > 15) return false;
  for (char c : peer) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int64_t unix_now() { return local_clock().now; }

Json store_action(std::string operation, Json args) {
  return Json{{"command", "auto_reply"}, {"operation", std::move(operation)}, {"args", std::move(args)},
              {"now", unix_now()}};
}

}  // namespace

std::optional<std::string> ineligible(std::string_view source, std::string_view person_id, std::string_view peer) {
  if (source != "messages") return kMessagesOnlyText;
  if (person_id.empty()) return kContactsOnlyText;
  const std::string trimmed = local_messages::trim(std::string_view(local_messages::repair_utf8(peer)));
  peer = trimmed;
  if (peer.empty() || peer.starts_with("urn:") || peer.find(';') != std::string_view::npos) return kNotAPersonText;
  if (const auto at = peer.find('@'); at != std::string_view::npos) {
    if (automated_address(peer, at)) return kNotAPersonText;
  } else if (!phone_number(peer)) {
    return kNotAPersonText;
  }
  return std::nullopt;
}

boost::asio::awaitable<std::expected<Json, std::string>> store(app::AppHandle app, std::string expected_owner,
                                                               std::string operation, Json args) {
  auto generation = co_await ostrel_account::owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto answer = co_await local_store::request(app, *generation, expected_owner,
                                              store_action(std::move(operation), std::move(args)));
  if (!answer) co_return answer;
  app.emit(kAutoReplyChangedEvent, Json{{"owner", expected_owner}});
  co_return answer;
}

}  // namespace ostrel::auto_reply
