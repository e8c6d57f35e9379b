// The who-is-this command: reads the recent conversation with a number
// saved to none of the owner's contacts, asks the owner's assistant which
// of the offered people it may be, and answers at most three of them with
// a reason. Nothing is stored or sent and no event is emitted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/practice/drafting_seam.h"
#include "desktop/replies/who_is_this/who_is_this.h"

namespace ostrel::who_is_this {

inline constexpr char kChooseSourceText[] = "Choose an iMessage or WhatsApp conversation";
inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kNoAccessText[] = "Turn on access for this app in Ostrel first. Nothing was read.";
inline constexpr std::size_t kThreadLimit = 20;
inline constexpr std::size_t kMaxPeerBytes = 320;

struct SuggestArgs {
  std::string owner;
  std::string source;
  std::string peer;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::vector<Candidate> candidates;
};

boost::asio::awaitable<std::expected<json::Json, std::string>> who_is_this_suggest(app::AppHandle app,
                                                                                  const practice::DraftingRoad& road,
                                                                                  SuggestArgs args);

// The people of the command's "candidates" argument.
std::vector<Candidate> candidates_of(const json::Json& list);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::who_is_this
