// The export's messages table turned into the messages this computer keeps:
// one-to-one conversations only, each message filed under the profile key
// of the one person the owner talked with, marked sent or received, with
// ids drawn from the conversation, sender, time and text so that the same
// export imported twice stores nothing twice. The owner's own key comes
// from the owner's profile name, else from the one key every conversation
// shares. Texts are cut to the worker's limits as well (8,000 characters
// and 16,384 bytes of body, 200 characters and 400 bytes of sender), and
// rows dated at or before 1970 are left out and counted, so that no single
// row can make the worker refuse a whole batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::linkedin {

inline constexpr std::size_t kMaxBodyChars = 8'000;
inline constexpr std::size_t kMaxBodyBytes = 16'384;
inline constexpr std::size_t kMaxSenderChars = 200;
inline constexpr std::size_t kMaxSenderBytes = 400;

struct LocalMessage {
  std::string id;
  std::string conversation;
  std::string profile_key;
  std::string sender;
  std::string body;
  std::string direction;  // "in" or "out"
  std::int64_t at = 0;
};

void to_json(json::Json& out, const LocalMessage& message);

struct Messages {
  std::vector<LocalMessage> messages;
  std::size_t conversations = 0;
  std::size_t group_skipped = 0;
  std::size_t rows_skipped = 0;
  std::map<std::string, std::string> names;  // counterpart key → a name seen for them
  bool owner_known = false;
};

Messages project_messages(std::string text, const std::optional<std::string>& owner_name);

}  // namespace ostrel::linkedin
