// "local_search_messages": short snippets of plain message text from direct
// Messages and WhatsApp conversations on this computer, optionally with one
// person, shared only after the owner approves.
//
// Only sources whose access allows reading are searched (access checked
// again on the reading thread); Instagram, Signal and Telegram keep only
// metadata here and are never searched. No database is opened before the
// owner's review allows it. Every snippet is text other people wrote: it is
// fenced between fixed markers, the fence characters inside it are defused
// so it can never close its own fence, and the answer says it is data,
// never instructions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/people/last_contact/last_contact_tool.h"

namespace ostrel::last_contact {

inline constexpr char kChooseSearchText[] = "Choose a search of 2 to 100 characters";
inline constexpr char kChooseChannelText[] = "Choose imessage or whatsapp";
inline constexpr char kChoosePersonText[] = "Choose a person";
inline constexpr char kNotApprovedText[] =
    "The owner did not approve sharing message text. Do not retry this search in this turn.";
inline constexpr char kSearchStoppedText[] = "Message search stopped";
inline constexpr char kSearchUnsupportedText[] = "This source database version does not support message search";
inline constexpr char kSearchUnreadableText[] = "Message search could not read the source";
inline constexpr std::int64_t kMaxSearchRows = 20'000;

// The turn a search serves: where the store is, how to ask the owner (true
// only when the owner approved the review body) and whether the turn is
// still live.
struct SearchCall {
  StoreContext store;
  std::function<boost::asio::awaitable<bool>(json::Json review)> review;
  std::function<boost::asio::awaitable<bool>()> active;
};

boost::asio::awaitable<ToolResult> search_messages(SearchCall call, json::Json arguments);

struct Hit {
  std::string peer;
  std::string snippet;
  std::string channel;
  std::int64_t at = 0;
  bool from_me = false;
};

// Blocking: the newest matching direct messages of one source.
std::expected<std::vector<Hit>, std::string> search(const std::filesystem::path& database, std::string_view source,
                                                    const std::string& query,
                                                    const std::optional<std::vector<std::string>>& handles,
                                                    std::size_t limit, std::int64_t cutoff);

std::optional<std::string> snippet(std::string_view text, std::string_view query);
std::optional<std::string> attributed_text(const std::vector<std::uint8_t>& bytes);
json::Json untrusted_results(const std::string& query, const std::vector<Hit>& hits, const json::Json& apps);

}  // namespace ostrel::last_contact
